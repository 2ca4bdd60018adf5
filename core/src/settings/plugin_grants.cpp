/*
 * Decides whether a plug-in's required grants need approval: an empty list does not, while
 * otherwise a missing stored hash or one that differs from the current hash does.
 */
#include "orvane/core/settings/plugin_grants.hpp"

#include "orvane/vfs/grants_hash.hpp"

namespace orvane::core {

std::string wasm_grants_hash(const vfs::PluginManifest& manifest) {
    return vfs::grants_manifest_hash(manifest.required_grants);
}

bool wasm_grants_need_approval(const vfs::PluginManifest& manifest,
                               std::optional<std::string_view> stored_hash) {
    if (manifest.required_grants.empty()) return false;
    return !stored_hash || *stored_hash != wasm_grants_hash(manifest);
}

}  // namespace orvane::core
