/*
 * Gives bookmark kinds and load errors their text form, with the stream operators printing what
 * to_string returns.
 */
#include "orvane/core/bookmarks/bookmark_types.hpp"

#include <ostream>

namespace orvane::core::bookmarks_store {

std::string_view to_string(BookmarkKind kind) {
    return kind == BookmarkKind::group ? "group" : "place";
}

std::ostream& operator<<(std::ostream& os, BookmarkKind kind) {
    return os << to_string(kind);
}

std::string BookmarksLoadError::to_string() const {
    // std::visit picks the overload for the error held: Io and Parse hand on their own text, while
    // version 7 reads "unsupported version 7".
    struct Reason {
        std::string operator()(const Io& e) const { return e.text; }
        std::string operator()(const Parse& e) const { return e.text; }
        std::string operator()(const UnsupportedVersion& e) const {
            return "unsupported version " + std::to_string(e.version);
        }
    };
    return std::visit(Reason{}, value_);
}

std::ostream& operator<<(std::ostream& os, const BookmarksLoadError& error) {
    return os << error.to_string();
}

}  // namespace orvane::core::bookmarks_store
