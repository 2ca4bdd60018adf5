/*
 * Turns the saved tabs of both panels into JSON text and back, and holds the rules for the active
 * tab's index. Reading goes from the store's text through a UTF-8 check, the record tables and a
 * version check; writing renders the whole document first and then hands it to the store. The keys
 * in the record tables and in the writers must stay the same, or a written file no longer reads
 * back.
 */
#include "orvane/core/settings/tabs_store.hpp"

#include <algorithm>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/pretty_json.hpp"
#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace json = vfs::json;

// ---- Reading. Every field is required in the array form, except that a history entry
// may stop before its focused entry.

bool json_read(json::Reader& r, NavLocationFile& out) {
    // Built on the first call and shared by later ones, as are the tables below. The minimum of
    // three covers the fields up to active_volume, so only focused_entry may be left off the end
    // of an array.
    static const auto table = json::Record<NavLocationFile>("NavLocationFile")
                                  .optional("mount_uri", &NavLocationFile::mount_uri)
                                  .required("cwd", &NavLocationFile::cwd)
                                  .required("active_volume", &NavLocationFile::active_volume)
                                  .optional("focused_entry", &NavLocationFile::focused_entry)
                                  .min_elements(3);
    return table.read(r, out);
}

bool json_read(json::Reader& r, TabSessionFile& out) {
    static const auto table = json::Record<TabSessionFile>("TabSessionFile")
                                  .optional("mount_uri", &TabSessionFile::mount_uri)
                                  .required("cwd", &TabSessionFile::cwd)
                                  .required("active_volume", &TabSessionFile::active_volume)
                                  .required("nav_back", &TabSessionFile::nav_back)
                                  .required("nav_forward", &TabSessionFile::nav_forward);
    return table.read(r, out);
}

bool json_read(json::Reader& r, PanelTabsFile& out) {
    static const auto table = json::Record<PanelTabsFile>("PanelTabsFile")
                                  .required("active_tab", &PanelTabsFile::active_tab)
                                  .required("tabs", &PanelTabsFile::tabs);
    return table.read(r, out);
}

bool json_read(json::Reader& r, TabsFile& out) {
    static const auto table = json::Record<TabsFile>("TabsFile")
                                  .required("version", &TabsFile::version)
                                  .required("left", &TabsFile::left)
                                  .required("right", &TabsFile::right);
    return table.read(r, out);
}

std::optional<TabsFile> parse_tabs_text(std::string_view text) {
    if (!vfs_types::is_valid_utf8(text)) return std::nullopt;
    auto tabs = json::read_document<TabsFile>(text);
    // The version must match exactly: an older or newer document is refused as a whole, not read
    // in part.
    if (!tabs || tabs->version != kTabsVersion) return std::nullopt;
    return std::move(*tabs);
}

// No stored text and a text that does not parse both give nullopt, so a caller cannot tell them
// apart.
std::optional<TabsFile> read_tabs_file(const std::optional<std::filesystem::path>& override_path) {
    auto text = read_store_text(history_path(override_path));
    if (!text) return std::nullopt;
    return parse_tabs_text(*text);
}

// ---- Writing

namespace {

void optional_text(PrettyJsonWriter& w, std::string_view key,
                   const std::optional<std::string>& text) {
    // The key is written even without a value, with null after it, so each object has the same set
    // of keys.
    w.key(key);
    if (text)
        w.string_value(*text);
    else
        w.null_value();
}

void write_location(PrettyJsonWriter& w, const NavLocationFile& location) {
    w.begin_object();
    optional_text(w, "mount_uri", location.mount_uri);
    w.key("cwd");
    w.string_value(location.cwd);
    w.key("active_volume");
    w.unsigned_value(location.active_volume);
    optional_text(w, "focused_entry", location.focused_entry);
    w.end_object();
}

void write_locations(PrettyJsonWriter& w, const std::vector<NavLocationFile>& locations) {
    w.begin_array();
    for (const auto& location : locations)
        write_location(w, location);
    w.end_array();
}

void write_panel(PrettyJsonWriter& w, const PanelTabsFile& panel) {
    w.begin_object();
    w.key("active_tab");
    w.unsigned_value(panel.active_tab);
    w.key("tabs");
    w.begin_array();
    for (const auto& tab : panel.tabs) {
        w.begin_object();
        optional_text(w, "mount_uri", tab.mount_uri);
        w.key("cwd");
        w.string_value(tab.cwd);
        w.key("active_volume");
        w.unsigned_value(tab.active_volume);
        w.key("nav_back");
        write_locations(w, tab.nav_back);
        w.key("nav_forward");
        write_locations(w, tab.nav_forward);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

PrettyJsonWriter rendered(const TabsFile& tabs) {
    PrettyJsonWriter w;
    w.begin_object();
    w.key("version");
    // The constant is written, not tabs.version, so the text passes the version check in
    // parse_tabs_text whatever the caller left in that field.
    w.unsigned_value(kTabsVersion);
    w.key("left");
    write_panel(w, tabs.left);
    w.key("right");
    write_panel(w, tabs.right);
    w.end_object();
    // The writer itself is returned because the callers end it differently: tabs_text takes the
    // plain text, while write_tabs_file needs the error that finish can report.
    return w;
}

}  // namespace

std::string tabs_text(const TabsFile& tabs) {
    return rendered(tabs).take();
}

std::expected<void, vfs_types::IoError> write_tabs_file(
    const TabsFile& tabs, const std::optional<std::filesystem::path>& override_path) {
    const auto path = history_path(override_path);
    // Without a path there is nowhere to save, and that counts as success.
    if (!path) return {};
    auto text = rendered(tabs).finish();
    // A rendering error returns before the store is touched, so the earlier file stays as it was.
    if (!text) return std::unexpected(std::move(text.error()));
    return write_store_file(path, *text);
}

// ---- Index rules

std::uint64_t saved_active_tab(std::span<const bool> is_listing, std::uint64_t active_index) {
    // Converts an index among all tabs into one among the listing tabs alone. With listings {true,
    // false, true}, active index 2 counts two listings and gives 1. Index 1 is no listing and
    // gives 0, the listing before it; with no listing at or before the active tab the result is
    // also 0.
    const auto listing_total =
        static_cast<std::uint64_t>(std::count(is_listing.begin(), is_listing.end(), true));
    // The comparison comes before the cast and the + 1, so a huge index can neither wrap nor be
    // cut short; an index past the end counts all tabs.
    const std::size_t end = active_index < is_listing.size()
                                ? static_cast<std::size_t>(active_index) + 1
                                : is_listing.size();
    const auto through_active = static_cast<std::uint64_t>(std::count(
        is_listing.begin(), is_listing.begin() + static_cast<std::ptrdiff_t>(end), true));
    const std::uint64_t by_position = through_active == 0 ? 0 : through_active - 1;
    const std::uint64_t last = listing_total == 0 ? 0 : listing_total - 1;
    return std::min(by_position, last);
}

// Clamps the saved index to the tabs that came back: index 4 with three restored gives 2, and none
// restored gives 0 instead of wrapping below zero.
std::uint64_t restored_active_tab(std::uint64_t active_tab, std::size_t restored) {
    const std::uint64_t last = restored == 0 ? 0 : restored - 1;
    return std::min<std::uint64_t>(active_tab, last);
}

// A stored folder text that VPath refuses opens the root instead of failing the restore.
vfs::VPath folder_of(std::string_view cwd) {
    auto path = vfs::VPath::make(cwd);
    return path ? std::move(*path) : vfs::VPath::root();
}

std::string mount_uri_of(const std::optional<std::string>& mount_uri) {
    return mount_uri ? *mount_uri : std::string(kLocalMountUri);
}

}  // namespace orvane::core
