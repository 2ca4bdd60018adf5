/*
 * Loads, cleans and saves the bookmark tree kept in a YAML file. load_state seeds and saves a
 * starting tree when there is no file yet; otherwise it reads the bytes, checks the encoding,
 * parses, checks the version and passes the tree through sanitize_nodes. save goes the other way,
 * from tree to text to an atomic write. With no path to work on, both still succeed and leave the
 * disk alone.
 */
#include "orvane/core/bookmarks/bookmarks_store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "orvane/core/bookmarks/bookmark_tree.hpp"
#include "orvane/core/bookmarks/bookmarks_yaml.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::bookmarks_store {

namespace fs = std::filesystem;

namespace {

bool is_in_mount_path(const std::string& path) {
    return !path.empty() && vfs::VPath::make(std::string_view(path)).has_value();
}

std::unexpected<BookmarksLoadError> io_failure(const IoError& e) {
    return std::unexpected(BookmarksLoadError(BookmarksLoadError::Io{e.to_string()}));
}

}  // namespace

std::optional<fs::path> bookmarks_path(const std::optional<fs::path>& explicit_file) {
    return core::bookmarks_path(explicit_file);
}

std::expected<BookmarksState, BookmarksLoadError> load_state(
    const std::optional<fs::path>& explicit_file) {
    const std::optional<fs::path> file = bookmarks_path(explicit_file);
    if (!file) return autoseed_state();

    struct stat st {};
    if (::stat(file->c_str(), &st) != 0) {
        // Copied at once, since a later call may overwrite errno.
        const int err = errno;
        // Seeding is for a profile without the file (ENOTDIR: a folder on the way is a
        // file, so there is none either; the save then reports it). Any other failure must
        // not let the seeded tree replace a file that may well exist.
        if (err != ENOENT && err != ENOTDIR) return io_failure(IoError::from_errno(err));
        BookmarksState seeded = autoseed_state();
        // A seed that cannot be written fails the whole load, and the seeded tree is dropped.
        if (auto saved = save(seeded.tree, explicit_file); !saved) return io_failure(saved.error());
        return seeded;
    }

    auto bytes = read_file_bytes(*file);
    if (!bytes) return io_failure(bytes.error());
    if (!vfs_types::is_valid_utf8(*bytes))
        return std::unexpected(
            BookmarksLoadError(BookmarksLoadError::Io{"stream did not contain valid UTF-8"}));

    auto parsed = parse_bookmarks_yaml(*bytes);
    if (!parsed)
        return std::unexpected(
            BookmarksLoadError(BookmarksLoadError::Parse{std::move(parsed.error())}));
    // Checked after the parse, so a file of another version whose shape does not parse is reported
    // as Parse instead.
    if (parsed->version != 1)
        return std::unexpected(
            BookmarksLoadError(BookmarksLoadError::UnsupportedVersion{parsed->version}));

    BookmarksState state;
    IdSet seen;
    SlotSet slots;
    // Both sets start empty and are shared by the whole recursion, which makes ids and slots
    // unique across the tree, not just among siblings.
    state.tree = sanitize_nodes(std::move(parsed->tree), seen, slots, state.invalid_place_ids);
    return state;
}

std::expected<void, IoError> save(const std::vector<BookmarkNode>& tree,
                                  const std::optional<fs::path>& explicit_file) {
    const std::optional<fs::path> file = bookmarks_path(explicit_file);
    if (!file) return {};
    auto text = render_bookmarks_yaml(BookmarksFile{1, tree});
    // Rendering comes before any disk access, so a tree that cannot be rendered leaves the
    // existing file as it was.
    if (!text) return std::unexpected(IoError(vfs_types::IoErrorKind::InvalidData, text.error()));
    if (auto made = create_parent_directories(*file); !made) return made;
    return write_file_atomically(*file, *text);
}

std::vector<BookmarkNode> sanitize_nodes(std::vector<BookmarkNode> nodes, IdSet& seen_ids,
                                         SlotSet& used_slots, IdSet& invalid_place_ids) {
    std::vector<BookmarkNode> out;
    out.reserve(nodes.size());
    for (BookmarkNode& node : nodes) {
        // The first node in document order keeps the id. A later one goes with its whole subtree,
        // whose ids and slots are never claimed.
        if (!seen_ids.insert(node.id).second) continue;
        // An invalid slot is not entered in the set. The node itself stays and loses just its
        // slot.
        if (node.slot && !(is_valid_slot(*node.slot) && used_slots.insert(*node.slot).second))
            node.slot.reset();
        if (node.is_place()) {
            node.children.reset();
            node.expanded = false;
            // The place is kept; its id is recorded for the caller.
            if (!node.target || !is_in_mount_path(node.target->path))
                invalid_place_ids.insert(node.id);
        } else {
            node.target.reset();
            // A group leaves here with a children list, even if an empty one.
            node.children = sanitize_nodes(
                node.children ? std::move(*node.children) : std::vector<BookmarkNode>{}, seen_ids,
                used_slots, invalid_place_ids);
        }
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace orvane::core::bookmarks_store
