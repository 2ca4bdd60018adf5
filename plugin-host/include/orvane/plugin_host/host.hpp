#pragma once

// The plug-in host's engine: compiles plug-in files into CompiledPlugins, and keeps the
// linker that plug-in instances are made with (new_plugin_instance, plugin.hpp).
//
// Threads: a PluginHost and the CompiledPlugins it makes may be used from any thread;
// copies of a PluginHost share one engine and one linker, built once on first use.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"
#include "orvane/vfs/vfs_plugin_types.hpp"

namespace orvane::plugin_host {

// The engine settings the host turns on; everything else stays at the engine's defaults.
struct EngineSettings {
    bool component_model = true;
    bool component_model_async = true;
    bool concurrency = true;
};

namespace component {
class Linker;
}

// The two classes of guest calls and their time budgets. UI calls (the UI facet,
// activation, probes and protocol look-ups) may come from the UI thread; file-system calls
// and pump runs come from workers.
enum class CallClass { Ui, FileSystem };
struct CallBudgets {
    std::chrono::milliseconds ui{2000};
    std::chrono::milliseconds file_system{30000};
};

// One plug-in's compiled component: the decoded component layer with every core module
// compiled once. Shared by all its instances and threads; the file's bytes are gone.
class CompiledPlugin {
  public:
    CompiledPlugin(std::shared_ptr<const component::Component> component,
                   std::vector<component::InstanceView> instances)
        : component_(std::move(component)), instances_(std::move(instances)) {}

    const component::Component& component() const { return *component_; }
    const std::shared_ptr<const component::Component>& shared_component() const {
        return component_;
    }
    size_t module_count() const;
    // The imported and exported instances with their functions' types.
    const std::vector<component::InstanceView>& instances() const { return instances_; }

  private:
    std::shared_ptr<const component::Component> component_;
    std::vector<component::InstanceView> instances_;
};

class PluginHost {
  public:
    // Configures and creates the engine ("PluginHost::new"); fails with the engine's text.
    static std::expected<PluginHost, Error> make();
    // A host on an existing engine, with a linker of its own still to be built.
    static PluginHost from_engine(std::shared_ptr<wasm::Engine> engine, CallBudgets budgets = {});

    // Reads and compiles a plug-in file. Fails with "read wasm plugin <path>" (caused by
    // the I/O error) or "load wasm component: <what and where>".
    std::expected<std::shared_ptr<const CompiledPlugin>, Error> compile(
        const std::filesystem::path& path) const;
    std::expected<std::shared_ptr<const CompiledPlugin>, Error> compile_bytes(
        std::span<const uint8_t> bytes) const;

    // Asks the guest's protocol `proto_id` whether it can open `path`, on an instance of its
    // own without any directory, and gives the permissions it requires. Fails with "unknown
    // proto-id <id>", the guest's mapped error's text, or the runtime's text.
    std::expected<::orvane::vfs::ProbeResult, Error> probe_open(
        const std::shared_ptr<const CompiledPlugin>& plugin, const std::string& proto_id,
        const std::string& path, const ::orvane::vfs::OpenRequest& request) const;

    const std::shared_ptr<wasm::Engine>& engine() const { return engine_; }
    const EngineSettings& settings() const { return settings_; }
    // The time budgets of the instances this host makes from now on.
    const CallBudgets& call_budgets() const { return budgets_; }
    void set_call_budgets(CallBudgets budgets) { budgets_ = budgets; }

    // The plug-in world's linker, built at the first call through this host or a copy;
    // concurrent first callers wait for the one build.
    const component::Linker& linker() const;
    bool linker_built() const;
    // Linkers built in this process, for tests of the once-guard.
    static uint64_t linker_builds();

  private:
    struct LinkerCell;
    PluginHost(std::shared_ptr<wasm::Engine> engine, EngineSettings settings);

    std::shared_ptr<wasm::Engine> engine_;
    EngineSettings settings_;
    CallBudgets budgets_;
    std::shared_ptr<LinkerCell> linker_;
};

// The permissions a UI plug-in asks for before its activation, from its request-activate on an
// instance of its own without any directory. Fails like probe_open.
std::expected<std::vector<::orvane::vfs::RequiredPermission>, Error> new_ui_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin);

}  // namespace orvane::plugin_host
