#pragma once

// The manifest a plug-in file carries: the payload of its custom sections named
// "manifest", found without any WebAssembly engine. Pure functions, callable from any
// thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "orvane/plugin_host/error.hpp"
#include "orvane/vfs/manifest.hpp"

namespace orvane::plugin_host {

struct ManifestBundle {
    orvane::vfs::PluginManifest manifest;
    // The section's bytes exactly as stored in the file.
    std::shared_ptr<const std::vector<std::uint8_t>> manifest_json;
};

// Reads the whole file, then as read_manifest_bundle_from_wasm_bytes. Fails with
// "read wasm plugin <path>", caused by the I/O error, when the file cannot be read.
std::expected<ManifestBundle, Error> read_manifest_bundle_from_wasm_path(
    const std::filesystem::path& path);

// Walks a core module or a component, nested modules and components included, and
// collects the distinct payloads of the custom sections named exactly "manifest". Fails
// on malformed input (every length is checked against the bytes), with "module section
// range out of bounds" or "component section range out of bounds" for a nested binary
// beyond its input, "no custom section named manifest", "ambiguous manifest: found <n>
// distinct custom sections named manifest", or "manifest JSON: <parse error>".
std::expected<ManifestBundle, Error> read_manifest_bundle_from_wasm_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace orvane::plugin_host
