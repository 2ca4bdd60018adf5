/*
 * Turns the GTK bookmarks under the user's XDG config directory into favourite places, each a
 * label and a path string, in the order they were read.
 */
#include "orvane/core/bookmarks/finder_favorites_import.hpp"

#include "orvane/core/settings/app_data.hpp"
#include "orvane/platform/gtk_bookmarks.hpp"
#include "orvane/platform/xdg_dirs.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::finder_favorites_import {

std::vector<FinderFavoritePlace> read_finder_favorites() {
    const auto home = home_dir();
    // With no home or config directory the result is an empty list, not an error.
    if (!home) return {};
    const auto config = platform::xdg_config_home(home);
    if (!config) return {};
    std::vector<FinderFavoritePlace> out;
    for (platform::GtkBookmark& b : platform::read_gtk_bookmarks(*config)) {
        // Not UTF-8: the stored path would hold a stand-in character and lead elsewhere.
        if (!vfs_types::is_valid_utf8(b.path.native())) continue;
        auto path = vfs::VPath::from_host_path(b.path);
        // A path with no VPath form drops only its own bookmark.
        if (!path) continue;
        FinderFavoritePlace place;
        place.label = std::move(b.label);
        place.target.path = path->str();
        out.push_back(std::move(place));
    }
    return out;
}

}  // namespace orvane::core::finder_favorites_import
