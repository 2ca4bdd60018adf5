#pragma once

// The plug-in host's engine: compiles plug-in files into CompiledPlugins.
//
// Threads: a PluginHost and the CompiledPlugins it makes may be used from any thread;
// copies of a PluginHost share one engine.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"

namespace orvane::plugin_host {

// The engine settings the host turns on; everything else stays at the engine's defaults.
struct EngineSettings {
    bool component_model = true;
    bool component_model_async = true;
    bool concurrency = true;
};

// One plug-in's compiled component: the decoded component layer with every core module
// compiled once. Shared by all its instances and threads; the file's bytes are gone.
class CompiledPlugin {
  public:
    explicit CompiledPlugin(std::shared_ptr<const component::Component> component)
        : component_(std::move(component)) {}

    const component::Component& component() const { return *component_; }
    const std::shared_ptr<const component::Component>& shared_component() const {
        return component_;
    }
    size_t module_count() const;

  private:
    std::shared_ptr<const component::Component> component_;
};

class PluginHost {
  public:
    // Configures and creates the engine ("PluginHost::new"); fails with the engine's text.
    static std::expected<PluginHost, Error> make();

    // Reads and compiles a plug-in file. Fails with "read wasm plugin <path>" (caused by
    // the I/O error) or "load wasm component: <what and where>".
    std::expected<std::shared_ptr<const CompiledPlugin>, Error> compile(
        const std::filesystem::path& path) const;
    std::expected<std::shared_ptr<const CompiledPlugin>, Error> compile_bytes(
        std::span<const uint8_t> bytes) const;

    const std::shared_ptr<wasm::Engine>& engine() const { return engine_; }
    const EngineSettings& settings() const { return settings_; }

  private:
    PluginHost(std::shared_ptr<wasm::Engine> engine, EngineSettings settings)
        : engine_(std::move(engine)), settings_(settings) {}

    std::shared_ptr<wasm::Engine> engine_;
    EngineSettings settings_;
};

}  // namespace orvane::plugin_host
