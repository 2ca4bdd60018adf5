/*
 * Turns component bytes into a CompiledPlugin and runs short guest calls against instances made
 * for one question. Loading goes from a path through compile to compile_bytes, which decodes,
 * validates and describes the component and only then compiles its modules. The linker is built on
 * first use and kept in a shared cell, while a counter tallies builds across the process. The
 * functions that query a plug-in instantiate it without preopens, take its store lock as a Ui
 * call, run the guest and convert the permissions it reports.
 */
#include "orvane/plugin_host/host.hpp"

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

// Counts modules at each depth: a component with two modules and one nested component holding
// three gives five.
size_t count_modules(const component::Component& c) {
    size_t n = c.modules.size();
    for (const auto& nested : c.components)
        n += count_modules(*nested);
    return n;
}

// Compiles every core module once, nested components included, and lets go of the
// file's bytes.
std::expected<void, Error> compile_modules(component::Component& c, wasm::Engine& engine) {
    // A failure part-way leaves the earlier modules compiled and stripped of their bytes, so the
    // component cannot be put through here again; compile_bytes discards it.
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

// Shared by the hosts of the process, hence atomic: call_once orders builds within one cell only.
std::atomic<uint64_t> g_linker_builds{0};

}  // namespace

// Held through a pointer because once_flag can be neither copied nor moved, while make and
// from_engine hand hosts out by value. The separate atomic lets linker_built look without starting
// a build or waiting for one.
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

// Concurrent first callers block in call_once until one of them has built the linker. The
// reference points into the cell, so it is valid only while something still holds that cell.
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
    // Compilation comes last, so a file refused by an earlier check costs no code generation. It
    // also empties the modules' byte storage, so a step that reads those bytes has to come before
    // it.
    if (auto c = compile_modules(**decoded, *engine_); !c) return failed(c.error());
    return std::make_shared<const CompiledPlugin>(std::move(*decoded), std::move(*instances));
}

std::expected<::orvane::vfs::ProbeResult, Error> PluginHost::probe_open(
    const std::shared_ptr<const CompiledPlugin>& plugin, const std::string& proto_id,
    const std::string& path, const ::orvane::vfs::OpenRequest& request) const {
    namespace gr = vfs::guest_runtime;
    // Declared before the guard so that it outlives it: the guard's destructor unlocks a mutex
    // that lives inside the instance.
    PH_TRY(instance, new_plugin_instance(*this, plugin, {}));
    auto guard = instance->lock_store(CallClass::Ui);
    if (!guard) return std::unexpected(Error(guard.error().to_string()));
    auto proto = gr::finish_get_proto(gr::run_get_proto(*guard, proto_id));
    if (!proto) return std::unexpected(Error(proto.error().to_string()));
    // Two layers of failure: the outer expected reports a call that went wrong, the inner optional
    // a guest that ran but knows no such proto.
    if (!*proto) return std::unexpected(Error(fmt::format("unknown proto-id {}", proto_id)));
    wit::OpenRequest asked;
    // Whatever is not ContainerFile reaches the guest as Volume, so a further intent would need
    // its own case here.
    asked.intent = request.intent == ::orvane::vfs::OpenIntent::ContainerFile
                       ? wit::OpenIntent::ContainerFile
                       : wit::OpenIntent::Volume;
    asked.parent_mount_id = request.parent_mount_id;
    asked.parent_path = request.parent_path;
    // A failed run keeps the runtime's text alone, as the finisher's Io displays it.
    auto probed = gr::finish_probe_open(
        gr::run_probe_open(*guard, gr::ProtoRef{(*proto)->handle}, path, std::move(asked)));
    if (!probed) return std::unexpected(Error(probed.error().to_string()));
    return ::orvane::vfs::ProbeResult{
        grant_policy::convert_permissions(std::move(probed->required_permissions))};
}

// Returns the permissions named by the guest's UI request, not an instance; the instance made here
// is a local one, used for this single question.
std::expected<std::vector<::orvane::vfs::RequiredPermission>, Error> new_ui_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin) {
    namespace gr = vfs::guest_runtime;
    PH_TRY(instance, new_plugin_instance(host, plugin, {}));
    auto guard = instance->lock_store(CallClass::Ui);
    if (!guard) return std::unexpected(Error(guard.error().to_string()));
    auto requested = gr::finish_ui_request(gr::run_ui_request(*guard));
    if (!requested) return std::unexpected(Error(requested.error().to_string()));
    return grant_policy::convert_permissions(std::move(*requested));
}

}  // namespace orvane::plugin_host
