#pragma once

// The records of the user's bookmark tree, as bookmarks.yml holds them and as the program
// keeps them in memory. Plain values; no thread affinity of their own.
//
// After loading, and after every change, the tree keeps these rules: ids are unique in the
// whole tree; each slot 1 to 10 is held by at most one node; a place has no children and
// is never expanded; a group has no target and always has a children list.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace orvane::core::bookmarks_store {

enum class BookmarkKind : std::uint8_t {
    group = 0,  // a folder of nodes, written "group"
    place = 1,  // a bookmarked location, written "place"
};

// "group" or "place".
std::string_view to_string(BookmarkKind kind);
std::ostream& operator<<(std::ostream& os, BookmarkKind kind);

// Where a place leads.
struct BookmarkTarget {
    // The mount the place belongs to; absent means the local disk, "file:///".
    std::optional<std::string> mount_uri;
    // An absolute "/"-separated path inside that mount (not checked: see invalid_place_ids).
    std::string path;
    // The entry the cursor is put on once the place is open.
    std::optional<std::string> focused_entry;

    friend bool operator==(const BookmarkTarget&, const BookmarkTarget&) = default;
};

struct BookmarkNode {
    std::string id;
    BookmarkKind kind = BookmarkKind::place;
    // The name the user gave; without it the views derive one (node_display_label).
    std::optional<std::string> label;
    // Quick slot 1 to 10: 1 to 9 are the digit keys 1 to 9, 10 is the digit key 0.
    std::optional<std::uint8_t> slot;
    // The members of a group, in display order.
    std::optional<std::vector<BookmarkNode>> children;
    // Whether a group is shown open in the bookmarks list.
    bool expanded = false;
    std::optional<BookmarkTarget> target;

    bool is_group() const { return kind == BookmarkKind::group; }
    bool is_place() const { return kind == BookmarkKind::place; }

    friend bool operator==(const BookmarkNode&, const BookmarkNode&) = default;
};

// The root record of bookmarks.yml.
struct BookmarksFile {
    std::uint32_t version = 1;
    std::vector<BookmarkNode> tree;

    friend bool operator==(const BookmarksFile&, const BookmarksFile&) = default;
};

using IdSet = std::unordered_set<std::string>;

struct BookmarksState {
    std::vector<BookmarkNode> tree;
    // Places whose target is absent, has an empty path or breaks the in-mount path rules.
    // Filled by the load and not changed afterwards; such places cannot be opened.
    IdSet invalid_place_ids;

    friend bool operator==(const BookmarksState&, const BookmarksState&) = default;
};

// Why bookmarks are disabled for this run.
class BookmarksLoadError {
  public:
    struct Io {
        std::string text;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct Parse {
        std::string text;
        friend bool operator==(const Parse&, const Parse&) = default;
    };
    struct UnsupportedVersion {
        std::uint32_t version;
        friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
    };
    using Value = std::variant<Io, Parse, UnsupportedVersion>;

    // Implicit, so a case reads as the error it is.
    BookmarksLoadError(Io e) : value_(std::move(e)) {}                  // NOLINT
    BookmarksLoadError(Parse e) : value_(std::move(e)) {}               // NOLINT
    BookmarksLoadError(UnsupportedVersion e) : value_(std::move(e)) {}  // NOLINT

    const Value& value() const { return value_; }

    // The reason shown to the user: the text of Io and Parse, "unsupported version {}".
    std::string to_string() const;

    friend bool operator==(const BookmarksLoadError&, const BookmarksLoadError&) = default;

  private:
    Value value_;
};

std::ostream& operator<<(std::ostream& os, const BookmarksLoadError& error);

}  // namespace orvane::core::bookmarks_store
