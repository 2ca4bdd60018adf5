#include <array>
#include <string>
#include <unordered_set>

#include "orvane/core/bookmarks/bookmarks_store.hpp"
#include "orvane/core/bookmarks/finder_favorites_import.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/platform/xdg_dirs.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::bookmarks_store {

namespace fs = std::filesystem;

namespace {

// Where the desktop keeps applications; the counterpart of a system's "/Applications".
constexpr const char* kApplicationsDir = "/usr/share/applications";

struct StandardPlace {
    const char* label;
    std::uint8_t slot;
    fs::path host_path;
};

std::vector<StandardPlace> standard_places() {
    const fs::path home = home_dir().value_or(fs::path("/"));
    const std::optional<fs::path> config = platform::xdg_config_home(home);
    // The folder the desktop names for key, else the home folder joined with the fallback.
    auto user_dir = [&](const char* key, const char* fallback) {
        if (config)
            if (auto dir = platform::xdg_user_dir(key, home, *config)) return *dir;
        return home / fallback;
    };
    return {
        {"Home", 1, home},
        {"Documents", 2, user_dir("XDG_DOCUMENTS_DIR", "Documents")},
        {"Downloads", 3, user_dir("XDG_DOWNLOAD_DIR", "Downloads")},
        {"Desktop", 4, user_dir("XDG_DESKTOP_DIR", "Desktop")},
        {"Applications", 5, fs::path(kApplicationsDir)},
    };
}

BookmarkNode place_node(std::optional<std::string> label, std::optional<std::uint8_t> slot,
                        BookmarkTarget target) {
    BookmarkNode node;
    node.id = new_uuid_v4();
    node.kind = BookmarkKind::place;
    node.label = std::move(label);
    node.slot = slot;
    node.target = std::move(target);
    return node;
}

// "mount:path" with the path as an in-mount path; none when it converts neither way.
std::optional<std::string> target_key(const BookmarkTarget& t) {
    auto path = vfs::VPath::from_host_path(fs::path(t.path));
    if (!path) path = vfs::VPath::make(std::string_view(t.path));
    if (!path) return std::nullopt;
    const std::string mount = t.mount_uri && !t.mount_uri->empty() ? *t.mount_uri : "file:///";
    return mount + ":" + path->str();
}

}  // namespace

BookmarksState autoseed_state() {
    BookmarksState state;
    std::unordered_set<std::string> keys;
    for (const StandardPlace& p : standard_places()) {
        // A folder whose name is not UTF-8 would be stored under a stand-in character,
        // which leads elsewhere; it is left out like one that does not convert.
        if (!vfs_types::is_valid_utf8(p.host_path.native())) continue;
        auto path = vfs::VPath::from_host_path(p.host_path);
        if (!path) continue;
        BookmarkTarget target;
        target.path = path->str();
        if (auto key = target_key(target)) keys.insert(std::move(*key));
        state.tree.push_back(place_node(std::string(p.label), p.slot, std::move(target)));
    }
    for (auto& favourite : finder_favorites_import::read_finder_favorites()) {
        auto key = target_key(favourite.target);
        if (!key || !keys.insert(std::move(*key)).second) continue;
        state.tree.push_back(
            place_node(std::move(favourite.label), std::nullopt, std::move(favourite.target)));
    }
    return state;
}

}  // namespace orvane::core::bookmarks_store
