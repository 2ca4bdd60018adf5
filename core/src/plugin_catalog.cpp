/*
 * Keeps the list of known plugins with their enabled and approval flags, looked up by manifest id.
 * Ids are unique because registration refuses one that is present, so each lookup can stop at its
 * first match. The setters and remove return false for an unknown id and change nothing.
 */
#include "orvane/core/plugin_catalog.hpp"

#include <algorithm>
#include <utility>

namespace orvane::core::plugin_catalog {

bool PluginCatalog::register_plugin(vfs::PluginManifest manifest, bool wasm, bool enabled,
                                    bool grants_approve_required) {
    if (contains_id(manifest.id)) return false;
    entries_.push_back(CatalogEntry{std::move(manifest), wasm, enabled, grants_approve_required});
    return true;
}

bool PluginCatalog::remove(std::string_view id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const CatalogEntry& e) { return e.manifest.id == id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// The pointer leads into entries_, so it must not be kept once that entry is removed.
const CatalogEntry* PluginCatalog::entry(std::string_view id) const {
    for (const CatalogEntry& e : entries_) {
        if (e.manifest.id == id) return &e;
    }
    return nullptr;
}

CatalogEntry* PluginCatalog::find(std::string_view id) {
    // Casting const away is allowed because this method is non-const, so the catalog itself may be
    // changed.
    return const_cast<CatalogEntry*>(std::as_const(*this).entry(id));
}

bool PluginCatalog::set_enabled(std::string_view id, bool enabled) {
    CatalogEntry* e = find(id);
    if (e) e->enabled = enabled;
    return e != nullptr;
}

bool PluginCatalog::set_grants_approve_required(std::string_view id, bool required) {
    CatalogEntry* e = find(id);
    if (e) e->grants_approve_required = required;
    return e != nullptr;
}

}  // namespace orvane::core::plugin_catalog
