#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/plugin_registry.hpp"

// The committed test guests, by name ("engine_basic" is guests/bin/engine_basic.wasm).
inline std::string guest_path(const std::string& name) {
    return std::string(ORVANE_GUESTS_DIR) + "/bin/" + name + ".wasm";
}

inline std::vector<uint8_t> guest_bytes(const std::string& name) {
    std::ifstream in(guest_path(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing test guest " + guest_path(name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace orvane::plugin_host {

// One plug-in host for the whole test run: each one makes an engine of its own.
inline const PluginHost& host() {
    static const PluginHost shared = [] {
        auto made = PluginHost::make();
        if (!made) throw std::runtime_error(made.error().message());
        return *made;
    }();
    return shared;
}

// A committed guest compiled by the shared host; a guest that does not compile ends the test.
inline std::shared_ptr<const CompiledPlugin> compiled_guest(const std::string& name) {
    auto compiled = host().compile(guest_path(name));
    if (!compiled) throw std::runtime_error(name + ": " + compiled.error().chain());
    return *compiled;
}

// A committed guest registered with its embedded manifest, which `edit` may change first.
inline std::shared_ptr<RegisteredPlugin> registered_guest(
    const std::string& name, const std::function<void(::orvane::vfs::PluginManifest&)>& edit = {}) {
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path(name));
    if (!bundle) throw std::runtime_error(name + ": " + bundle.error().chain());
    if (edit) edit(bundle->manifest);
    return RegisteredPlugin::make(std::move(bundle->manifest), guest_path(name),
                                  bundle->manifest_json, host());
}

}  // namespace orvane::plugin_host
