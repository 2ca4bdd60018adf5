#pragma once

// PluginCatalog: the plug-ins the application knows about, built-in and WebAssembly, in
// the order of registration, each with its manifest and three flags. A plain in-memory
// table: it reads no file and starts nothing. Ids are compared as exact bytes and are
// unique; the first registration of an id wins.
//
// Thread safety: none; the catalog has one owner on the UI thread.

#include <span>
#include <string_view>
#include <vector>

#include "orvane/vfs/manifest.hpp"

namespace orvane::core::plugin_catalog {

struct CatalogEntry {
    vfs::PluginManifest manifest;  // the entry's identity is manifest.id
    bool wasm = false;             // loaded from a WebAssembly file, not built in
    bool enabled = false;
    bool grants_approve_required = false;  // the required grants still need approval

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

class PluginCatalog {
  public:
    // --- Registration ----------------------------------------------------------------

    // Appends an entry for manifest. False, dropping manifest and changing nothing, when
    // an entry with its id exists.
    bool register_plugin(vfs::PluginManifest manifest, bool wasm, bool enabled,
                         bool grants_approve_required);
    // Removes the entry with id, keeping the order of the others; false when there is none.
    bool remove(std::string_view id);

    // --- Lookup ----------------------------------------------------------------------

    // The entry with id, or null.
    const CatalogEntry* entry(std::string_view id) const;
    bool contains_id(std::string_view id) const { return entry(id) != nullptr; }
    // Every entry, in the order of registration.
    std::span<const CatalogEntry> entries() const { return entries_; }

    // --- Flags -----------------------------------------------------------------------

    // Sets the entry's `enabled`; false, changing nothing, when no entry has id.
    bool set_enabled(std::string_view id, bool enabled);
    // Sets the entry's `grants_approve_required`; false, changing nothing, when no entry
    // has id.
    bool set_grants_approve_required(std::string_view id, bool required);

  private:
    CatalogEntry* find(std::string_view id);

    std::vector<CatalogEntry> entries_;
};

}  // namespace orvane::core::plugin_catalog
