#pragma once

// history.json: the listing tabs of both panels with their navigation history, as plain
// records, and the index rules for turning tabs into records and back. The application
// state builds its panels from these; nothing here opens a mount.
//
// All functions are synchronous on the caller's thread and keep no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

// The only version that is restored and the one written.
inline constexpr std::uint32_t kTabsVersion = 3;

// The URI of the local disk, taken for a record without a mount URI.
inline constexpr std::string_view kLocalMountUri = "file:///";

// ---- Records, fields in key order

struct NavLocationFile {
    std::optional<std::string> mount_uri;  // absent and null alike
    std::string cwd;
    std::uint64_t active_volume = 0;
    std::optional<std::string> focused_entry;  // written as null when absent
    friend bool operator==(const NavLocationFile&, const NavLocationFile&) = default;
};

struct TabSessionFile {
    std::optional<std::string> mount_uri;
    std::string cwd;
    std::uint64_t active_volume = 0;
    std::vector<NavLocationFile> nav_back;     // oldest first
    std::vector<NavLocationFile> nav_forward;  // the last is where Forward goes first
    friend bool operator==(const TabSessionFile&, const TabSessionFile&) = default;
};

struct PanelTabsFile {
    std::uint64_t active_tab = 0;
    std::vector<TabSessionFile> tabs;
    friend bool operator==(const PanelTabsFile&, const PanelTabsFile&) = default;
};

struct TabsFile {
    std::uint32_t version = kTabsVersion;
    PanelTabsFile left;
    PanelTabsFile right;
    friend bool operator==(const TabsFile&, const TabsFile&) = default;
};

// ---- The file; `override_path` replaces history.json in the profile directory

// The records when the text reads cleanly and its version is 3; otherwise none.
std::optional<TabsFile> parse_tabs_text(std::string_view text);
// The records of the file, as parse_tabs_text; none without a path or a readable file.
std::optional<TabsFile> read_tabs_file(
    const std::optional<std::filesystem::path>& override_path = std::nullopt);

// The written form: version 3 whatever the record says; a missing mount URI is null.
std::string tabs_text(const TabsFile& tabs);
// Writes the whole file atomically; success without writing when there is no path. A text
// that is not UTF-8 (a folder or entry name of other bytes) cannot be stored: the save
// fails with InvalidData naming it, and the file stays as it was.
std::expected<void, vfs_types::IoError> write_tabs_file(
    const TabsFile& tabs, const std::optional<std::filesystem::path>& override_path = std::nullopt);

// ---- Index rules

// The "active_tab" to store for a panel whose tabs are listing tabs where `is_listing`
// is true: the active tab's position among the listing tabs, or, for an active preview
// tab, the nearest listing tab to its left, else the first; 0 without listing tabs.
std::uint64_t saved_active_tab(std::span<const bool> is_listing, std::uint64_t active_index);

// The active index after restoring `restored` tabs (at least one): the stored index,
// lowered to the last restored tab.
std::uint64_t restored_active_tab(std::uint64_t active_tab, std::size_t restored);

// A stored folder: its VPath, or the root when the text is not a valid path.
vfs::VPath folder_of(std::string_view cwd);

// A stored mount URI, or the local disk's when there is none.
std::string mount_uri_of(const std::optional<std::string>& mount_uri);

}  // namespace orvane::core
