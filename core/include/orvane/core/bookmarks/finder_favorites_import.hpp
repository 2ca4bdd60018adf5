#pragma once

// The user's sidebar favourites for the first-run bookmarks. On this desktop they are the
// GTK bookmarks (<config home>/gtk-3.0/bookmarks); only local folders are taken.

#include <string>
#include <vector>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::finder_favorites_import {

struct FinderFavoritePlace {
    std::string label;
    // path: the in-mount path text; mount_uri and focused_entry always absent.
    bookmarks_store::BookmarkTarget target;
    friend bool operator==(const FinderFavoritePlace&, const FinderFavoritePlace&) = default;
};

// The favourites in sidebar order; empty when there is no home or configuration folder or
// no bookmarks file. Entries whose path does not convert to an in-mount path, or is not
// UTF-8 (it would be stored under a stand-in character), are left out.
// Never fails.
std::vector<FinderFavoritePlace> read_finder_favorites();

}  // namespace orvane::core::finder_favorites_import
