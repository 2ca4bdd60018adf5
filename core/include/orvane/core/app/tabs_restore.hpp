#pragma once

// The listing tabs of both panels across runs: history.json's records turned into panels
// at start-up, and panels turned into records for a save. Preview tabs are never stored.
// The records, the file and the index rules are the settings store's (tabs_store.hpp).
//
// Threads: the UI thread, which owns the panels; the caller holds the mount registry's
// lock for a restore.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core::tabs_store {

using panel::NavLocation;
using panel::PanelState;
using panel::TabSession;
using panel::VolumeEntry;

// The rows a restored tab assumes on screen until the view reports its height.
inline constexpr std::size_t kRestoredVisibleRows = 30;

// --- Restoring ---------------------------------------------------------------------------------

// Both panels from history.json (none: the profile's), each with its own copy of the
// volumes and the hidden-files flag. None when the file is missing, unreadable, invalid,
// of another version, or when either panel keeps no tab; nothing is reported.
// A panel whose first load read_ahead answers takes that read instead of reading.
std::optional<std::pair<PanelState, PanelState>> load_tabs(
    const vfs::MountRegistry& registry, const std::vector<VolumeEntry>& volumes,
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt,
    bool show_hidden_files = false, const panel::ListingSource& read_ahead = {});

// The left panel's first load as load_tabs would run it, nothing read.
struct FirstLoad {
    // load_tabs would open the panels from the file.
    bool restored = false;
    // The left panel's load; none when its active tab is no listing or when telling would
    // open a mount other than the local disk.
    std::optional<panel::listing_load::ListingLoadContext> load;
};
FirstLoad restored_first_load(
    const vfs::MountRegistry& registry, bool show_hidden_files,
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt);

// The panel of the record's tabs that can be opened, the active index lowered to the last
// of them; none when no tab is left.
std::optional<PanelState> restore_panel_tabs(const PanelTabsFile& file,
                                             const vfs::MountRegistry& registry,
                                             std::vector<VolumeEntry> volumes,
                                             bool show_hidden_files = false);

// A listing tab on the record's mount (the local disk without one) with its histories;
// none when the mount cannot be opened. A nested container is reopened only when it lies
// on the local disk: the mount ids of another run name other mounts now.
std::optional<TabSession> restore_tab_session(const TabSessionFile& file,
                                              const vfs::MountRegistry& registry);

// The history entry of the record; a folder that is no valid path is the root.
NavLocation restore_nav_location(const NavLocationFile& file);

// --- Saving ------------------------------------------------------------------------------------

// Writes both panels' listing tabs to history.json (none: the profile's). Success without
// writing when there is no profile directory.
std::expected<void, vfs_types::IoError> save_tabs(
    const PanelState& left, const PanelState& right,
    const std::optional<std::filesystem::path>& explicit_file = std::nullopt);

// The panel's listing tabs, with the active tab's position among them.
PanelTabsFile panel_tabs_file(const PanelState& panel);
TabSessionFile tab_session_file(const TabSession::Listing& tab);
NavLocationFile nav_location_file(const NavLocation& location);

}  // namespace orvane::core::tabs_store
