#include "orvane/plugin_host/host.hpp"

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "orvane/plugin_host/plugin.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

size_t count_modules(const component::Component& c) {
    size_t n = c.modules.size();
    for (const auto& nested : c.components)
        n += count_modules(*nested);
    return n;
}

// Compiles every core module once, nested components included, and lets go of the
// file's bytes.
std::expected<void, Error> compile_modules(component::Component& c, wasm::Engine& engine) {
    for (auto& m : c.modules) {
        auto compiled = engine.compile(m.bytes);
        if (!compiled) {
            return std::unexpected(Error(fmt::format("core module at offset 0x{:x}: {}", m.offset,
                                                     compiled.error().message())));
        }
        m.compiled = std::move(*compiled);
        m.bytes = {};
    }
    for (auto& nested : c.components)
        PH_TRY_VOID(compile_modules(*nested, engine));
    return {};
}

std::atomic<uint64_t> g_linker_builds{0};

}  // namespace

struct PluginHost::LinkerCell {
    std::once_flag once;
    std::unique_ptr<component::Linker> linker;
    std::atomic<bool> built{false};
};

PluginHost::PluginHost(std::shared_ptr<wasm::Engine> engine, EngineSettings settings)
    : engine_(std::move(engine)), settings_(settings), linker_(std::make_shared<LinkerCell>()) {}

PluginHost PluginHost::from_engine(std::shared_ptr<wasm::Engine> engine, CallBudgets budgets) {
    PluginHost host(std::move(engine), EngineSettings{});
    host.budgets_ = budgets;
    return host;
}

const component::Linker& PluginHost::linker() const {
    std::call_once(linker_->once, [this] {
        linker_->linker = build_plugin_linker();
        ++g_linker_builds;
        linker_->built = true;
    });
    return *linker_->linker;
}

bool PluginHost::linker_built() const {
    return linker_->built;
}

uint64_t PluginHost::linker_builds() {
    return g_linker_builds;
}

size_t CompiledPlugin::module_count() const {
    return count_modules(*component_);
}

std::expected<PluginHost, Error> PluginHost::make() {
    auto engine = wasm::Engine::make();
    if (!engine) return std::unexpected(Error(engine.error().message()));
    return PluginHost(std::move(*engine), EngineSettings{});
}

std::expected<std::shared_ptr<const CompiledPlugin>, Error> PluginHost::compile(
    const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        const int err = errno;
        return std::unexpected(
            Error(fmt::format("read wasm plugin {}", path.string()),
                  Error(std::error_code(err, std::generic_category()).message())));
    }
    return compile_bytes(bytes);
}

std::expected<std::shared_ptr<const CompiledPlugin>, Error> PluginHost::compile_bytes(
    std::span<const uint8_t> bytes) const {
    auto failed = [](const Error& e) {
        return std::unexpected(Error(fmt::format("load wasm component: {}", e.message()), e));
    };
    auto decoded = component::decode_component(bytes);
    if (!decoded) return failed(decoded.error());
    if (auto v = component::validate(**decoded); !v) return failed(v.error());
    if (auto f = component::check_host_features(**decoded); !f) return failed(f.error());
    auto instances = component::describe_instances(**decoded);
    if (!instances) return failed(instances.error());
    if (auto c = compile_modules(**decoded, *engine_); !c) return failed(c.error());
    return std::make_shared<const CompiledPlugin>(std::move(*decoded), std::move(*instances));
}

}  // namespace orvane::plugin_host
