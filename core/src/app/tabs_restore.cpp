#include "orvane/core/app/tabs_restore.hpp"

#include <algorithm>
#include <string_view>

#include "orvane/core/panel/mount_for_uri.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::tabs_store {

namespace {

// The mount id naming the container of a nested container URI,
// "{scheme}://{container}/{path}".
std::string_view container_of(std::string_view uri) {
    const std::size_t sep = uri.find("://");
    if (sep == std::string_view::npos) return {};
    const std::string_view rest = uri.substr(sep + 3);
    return rest.substr(0, rest.find('/'));
}

std::vector<NavLocation> restore_locations(const std::vector<NavLocationFile>& files) {
    std::vector<NavLocation> out;
    out.reserve(files.size());
    for (const NavLocationFile& f : files)
        out.push_back(restore_nav_location(f));
    return out;
}

// history.json holds text: a location whose mount URI is not (a container inside a folder
// named by bytes that are not UTF-8) is left out rather than written as another place.
bool storable_uri(std::string_view mount_uri) {
    return vfs_types::is_valid_utf8(mount_uri);
}

std::vector<NavLocationFile> location_files(const std::vector<NavLocation>& locations) {
    std::vector<NavLocationFile> out;
    out.reserve(locations.size());
    for (const NavLocation& l : locations)
        if (storable_uri(l.mount_uri)) out.push_back(nav_location_file(l));
    return out;
}

}  // namespace

// --- Restoring -----------------------------------------------------------------------------

NavLocation restore_nav_location(const NavLocationFile& file) {
    NavLocation l;
    l.mount_uri = mount_uri_of(file.mount_uri);
    l.cwd = folder_of(file.cwd);
    l.focused_entry = file.focused_entry;
    l.active_volume = file.active_volume;
    return l;
}

std::optional<TabSession> restore_tab_session(const TabSessionFile& file,
                                              const vfs::MountRegistry& registry) {
    const std::string uri = mount_uri_of(file.mount_uri);
    if (registry.is_nested_container_uri(uri) &&
        container_of(uri) != registry.local_mount()->id()) {
        return std::nullopt;
    }
    auto mount = panel::mount_for_uri(registry, uri);
    if (!mount) return std::nullopt;
    TabSession tab = TabSession::for_mount_with_history(
        std::move(*mount), folder_of(file.cwd), static_cast<std::size_t>(file.active_volume),
        kRestoredVisibleRows);
    TabSession::Listing& l = *tab.listing();
    l.nav_back = restore_locations(file.nav_back);
    l.nav_forward = restore_locations(file.nav_forward);
    return tab;
}

namespace {

// The record's tabs that can be opened, in file order.
std::vector<TabSession> restore_tab_sessions(const PanelTabsFile& file,
                                             const vfs::MountRegistry& registry) {
    std::vector<TabSession> tabs;
    for (const TabSessionFile& f : file.tabs) {
        if (auto tab = restore_tab_session(f, registry)) tabs.push_back(std::move(*tab));
    }
    return tabs;
}

PanelState panel_from_tabs(const PanelTabsFile& file, std::vector<TabSession> tabs,
                           std::vector<VolumeEntry> volumes, bool show_hidden_files,
                           const panel::ListingSource& read_ahead = {}) {
    const auto active = static_cast<std::size_t>(restored_active_tab(file.active_tab, tabs.size()));
    return PanelState::from_tabs(std::move(tabs), active, std::move(volumes), show_hidden_files,
                                 read_ahead);
}

}  // namespace

std::optional<PanelState> restore_panel_tabs(const PanelTabsFile& file,
                                             const vfs::MountRegistry& registry,
                                             std::vector<VolumeEntry> volumes,
                                             bool show_hidden_files) {
    std::vector<TabSession> tabs = restore_tab_sessions(file, registry);
    if (tabs.empty()) return std::nullopt;
    return panel_from_tabs(file, std::move(tabs), std::move(volumes), show_hidden_files);
}

std::optional<std::pair<PanelState, PanelState>> load_tabs(
    const vfs::MountRegistry& registry, const std::vector<VolumeEntry>& volumes,
    const std::optional<std::filesystem::path>& explicit_file, bool show_hidden_files,
    const panel::ListingSource& read_ahead) {
    std::optional<TabsFile> file = read_tabs_file(explicit_file);
    if (!file) return std::nullopt;
    // Both panels' tabs are found before either panel reads its listing, so a right panel
    // that cannot be restored costs no listing of the left one.
    std::vector<TabSession> left = restore_tab_sessions(file->left, registry);
    if (left.empty()) return std::nullopt;
    std::vector<TabSession> right = restore_tab_sessions(file->right, registry);
    if (right.empty()) return std::nullopt;
    return std::pair<PanelState, PanelState>(
        panel_from_tabs(file->left, std::move(left), volumes, show_hidden_files, read_ahead),
        panel_from_tabs(file->right, std::move(right), volumes, show_hidden_files, read_ahead));
}

FirstLoad restored_first_load(const vfs::MountRegistry& registry, bool show_hidden_files,
                              const std::optional<std::filesystem::path>& explicit_file) {
    std::optional<TabsFile> file = read_tabs_file(explicit_file);
    if (!file) return {};
    // Restoring a tab on another mount connects it or opens its container.
    const auto local = [](const PanelTabsFile& panel) {
        return std::all_of(panel.tabs.begin(), panel.tabs.end(), [](const TabSessionFile& f) {
            const std::string uri = mount_uri_of(f.mount_uri);
            const std::size_t sep = uri.find("://");
            return uri.empty() || (sep != std::string::npos && uri.compare(0, sep, "file") == 0);
        });
    };
    if (!local(file->left) || !local(file->right)) {
        const bool any = !file->left.tabs.empty() && !file->right.tabs.empty();
        return {.restored = any, .load = std::nullopt};
    }
    std::vector<TabSession> left = restore_tab_sessions(file->left, registry);
    if (left.empty() || restore_tab_sessions(file->right, registry).empty()) return {};
    const auto active =
        static_cast<std::size_t>(restored_active_tab(file->left.active_tab, left.size()));
    return {.restored = true,
            .load = PanelState::first_load(std::move(left), active, show_hidden_files)};
}

// --- Saving --------------------------------------------------------------------------------

namespace {

// history.json holds UTF-8 text, and a name that is not UTF-8 would be written as another
// name. Such a folder is kept as its nearest ancestor that is text, without a focused
// entry; a focused entry that is not text is left out.
struct StorableFolder {
    std::string cwd;
    std::optional<std::string> focused_entry;
};

StorableFolder storable_folder(const vfs::VPath& cwd, const std::optional<std::string>& focused) {
    vfs::VPath folder = cwd;
    while (!vfs_types::is_valid_utf8(folder.str()))
        folder = *folder.parent();
    const bool kept = folder == cwd && focused && vfs_types::is_valid_utf8(*focused);
    return {folder.str(), kept ? focused : std::nullopt};
}

}  // namespace

NavLocationFile nav_location_file(const NavLocation& location) {
    StorableFolder folder = storable_folder(location.cwd, location.focused_entry);
    return NavLocationFile{location.mount_uri, std::move(folder.cwd), location.active_volume,
                           std::move(folder.focused_entry)};
}

TabSessionFile tab_session_file(const TabSession::Listing& tab) {
    TabSessionFile f;
    f.mount_uri = tab.mount->uri();
    f.cwd = storable_folder(tab.path, std::nullopt).cwd;
    f.active_volume = tab.active_volume;
    f.nav_back = location_files(tab.nav_back);
    f.nav_forward = location_files(tab.nav_forward);
    return f;
}

PanelTabsFile panel_tabs_file(const PanelState& panel) {
    PanelTabsFile f;
    std::vector<bool> listing;
    listing.reserve(panel.tabs.size());
    for (const TabSession& tab : panel.tabs) {
        // Left out like a preview tab when its mount URI cannot be stored.
        const TabSession::Listing* l = tab.listing();
        const bool stored = l && storable_uri(l->mount->uri());
        listing.push_back(stored);
        if (stored) f.tabs.push_back(tab_session_file(*l));
    }
    // std::vector<bool> has no contiguous storage to view.
    const auto flags = std::make_unique<bool[]>(listing.size());
    std::copy(listing.begin(), listing.end(), flags.get());
    f.active_tab =
        saved_active_tab(std::span<const bool>(flags.get(), listing.size()), panel.active_tab);
    return f;
}

std::expected<void, vfs_types::IoError> save_tabs(
    const PanelState& left, const PanelState& right,
    const std::optional<std::filesystem::path>& explicit_file) {
    TabsFile file;
    file.left = panel_tabs_file(left);
    file.right = panel_tabs_file(right);
    return write_tabs_file(file, explicit_file);
}

}  // namespace orvane::core::tabs_store
