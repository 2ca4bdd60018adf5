/*
 * Turns the bookmark tree into flat lists of rows with a depth, for the normal view, a search and
 * a group picker. The normal view resolves its scope to a span of nodes and walks into the
 * expanded groups. A search takes two passes over the same span: the first collects the ids to
 * show and the groups to open, the second emits rows from those sets. The picker gathers groups
 * alone and puts a root row before them. The tree itself is not modified.
 */
#include "orvane/core/bookmarks/bookmarks_flatten.hpp"

#include <span>

#include "orvane/core/bookmarks/bookmark_tree.hpp"
#include "orvane/core/text.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::bookmarks_flatten {

namespace {

// "/a/b//" becomes "/a/b", and "/" becomes empty.
std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

void set_icon(const BookmarkNode& node, BookmarkVisibleRow& row) {
    if (!node.is_place() || !node.target) return;
    const auto& t = *node.target;
    // An absent or empty mount URI counts as local; places on other mounts get neither icon path
    // nor hint.
    if (t.mount_uri && !t.mount_uri->empty() && !t.mount_uri->starts_with("file://")) return;
    const std::filesystem::path trimmed{std::string(without_trailing_slashes(t.path))};
    std::filesystem::path icon = trimmed;
    if (t.focused_entry && !t.focused_entry->empty()) icon /= *t.focused_entry;
    row.icon_path = std::move(icon);
    BookmarkIconHint hint;
    // For path "/home/u/Docs/" the hint is "Docs" as a directory. With focused entry "a.txt" the
    // icon path is /home/u/Docs/a.txt and the hint is "a.txt", not a directory.
    hint.name =
        t.focused_entry ? *t.focused_entry : vfs_types::utf8_lossy(trimmed.filename().native());
    hint.is_dir = !t.focused_entry;
    row.icon_hint = std::move(hint);
}

// The expanded flag is passed in because a scope or a search can open a group whose own flag is
// off.
BookmarkVisibleRow row_of(const BookmarkNode& node, std::uint64_t depth, bool expanded,
                          const IdSet& invalid_place_ids) {
    BookmarkVisibleRow row;
    row.id = node.id;
    row.label = node_display_label(node);
    set_icon(node, row);
    row.depth = depth;
    row.slot = node.slot;
    row.kind = node.kind;
    row.invalid =
        node.is_place() && !invalid_place_ids.empty() && invalid_place_ids.contains(node.id);
    row.expanded = expanded;
    // Set for a collapsed group too, whose children get no rows.
    row.has_children = node.is_group() && node.children && !node.children->empty();
    return row;
}

using Nodes = std::span<const BookmarkNode>;

// The nodes a scope stands for, and the group it forces open.
struct Scoped {
    // A view into the caller's tree, so it holds only as long as that tree is unchanged.
    Nodes nodes;
    std::optional<std::string> force_open_id;
};

// No scope gives the top level. A group gives a span of one, the group itself, so it appears as
// the row at depth 0 with its content below. An unknown id or a place gives no nodes and thus no
// rows.
Scoped resolve_scope(const std::vector<BookmarkNode>& tree,
                     const std::optional<std::string>& scope) {
    if (!scope) return {Nodes(tree), std::nullopt};
    const BookmarkNode* group = bookmarks_store::find_node(tree, *scope);
    if (!group || !group->is_group()) return {};
    return {Nodes(group, 1), scope};
}

void flatten_into(Nodes nodes, std::uint64_t depth, const IdSet& invalid_place_ids,
                  const std::optional<std::string>& force_open_id,
                  std::vector<BookmarkVisibleRow>& rows) {
    for (const BookmarkNode& node : nodes) {
        // An empty optional equals no id, so without a forced group the node's own flag decides.
        const bool expanded = node.is_group() && (node.expanded || node.id == force_open_id);
        rows.push_back(row_of(node, depth, expanded, invalid_place_ids));
        if (expanded && node.children)
            flatten_into(*node.children, depth + 1, invalid_place_ids, force_open_id, rows);
    }
}

// Ids that get a row, and the groups among them that are shown expanded.
struct SearchSets {
    IdSet visible;
    IdSet open;
};

// Expects the query in lower case. The ancestors list holds pointers to ids inside the tree and is
// restored to its former state on return.
void mark_matches(Nodes nodes, const std::string& query, std::vector<const std::string*>& ancestors,
                  SearchSets& sets) {
    for (const BookmarkNode& node : nodes) {
        // A group goes on the list before its own label is tested, so a matching group opens
        // itself as well. Its children still need a match of their own to be shown.
        if (node.is_group()) ancestors.push_back(&node.id);
        if (text::to_lower(node_display_label(node)).find(query) != std::string::npos) {
            sets.visible.insert(node.id);
            for (const std::string* id : ancestors) {
                sets.visible.insert(*id);
                sets.open.insert(*id);
            }
        }
        if (node.children) mark_matches(*node.children, query, ancestors, sets);
        if (node.is_group()) ancestors.pop_back();
    }
}

void flatten_matches(Nodes nodes, std::uint64_t depth, const IdSet& invalid_place_ids,
                     const std::optional<std::string>& scope, const SearchSets& sets,
                     std::vector<BookmarkVisibleRow>& rows) {
    for (const BookmarkNode& node : nodes) {
        // Skipping a node drops its whole subtree. No match is lost, since the first pass marked
        // the groups above it as visible.
        if (!sets.visible.contains(node.id)) continue;
        const bool expanded =
            node.is_group() && (node.expanded || node.id == scope || sets.open.contains(node.id));
        rows.push_back(row_of(node, depth, expanded, invalid_place_ids));
        if (expanded && node.children)
            flatten_matches(*node.children, depth + 1, invalid_place_ids, scope, sets, rows);
    }
}

// Walks depth first, so a group is directly followed by its subgroups; the picker relies on this
// order.
void collect_groups(const std::vector<BookmarkNode>& nodes, std::uint64_t depth,
                    std::vector<BookmarkGroupPickRow>& out) {
    for (const BookmarkNode& node : nodes) {
        if (!node.is_group()) continue;
        out.push_back({node_display_label(node), node.id, depth});
        if (node.children) collect_groups(*node.children, depth + 1, out);
    }
}

}  // namespace

// The label wins, then a fixed word, then the last part of the path: "/home/u/Docs/" gives "Docs".
// The path "/" gives an empty label.
std::string node_display_label(const BookmarkNode& node) {
    if (node.label && !node.label->empty()) return *node.label;
    if (node.is_group()) return "Folder";
    if (!node.target) return "Place";
    const std::string_view path = without_trailing_slashes(node.target->path);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<BookmarkVisibleRow> flatten_visible(const std::vector<BookmarkNode>& nodes,
                                                std::uint64_t depth, const IdSet& invalid_place_ids,
                                                const std::optional<std::string>& force_open_id) {
    std::vector<BookmarkVisibleRow> rows;
    flatten_into(nodes, depth, invalid_place_ids, force_open_id, rows);
    return rows;
}

std::vector<BookmarkVisibleRow> flatten_visible_scoped(const std::vector<BookmarkNode>& tree,
                                                       const IdSet& invalid_place_ids,
                                                       const std::optional<std::string>& scope) {
    const Scoped scoped = resolve_scope(tree, scope);
    std::vector<BookmarkVisibleRow> rows;
    flatten_into(scoped.nodes, 0, invalid_place_ids, scoped.force_open_id, rows);
    return rows;
}

std::vector<BookmarkVisibleRow> flatten_visible_search(const std::vector<BookmarkNode>& tree,
                                                       const IdSet& invalid_place_ids,
                                                       const std::optional<std::string>& scope,
                                                       std::string_view query) {
    const std::string_view trimmed = text::trim_white_space(query);
    // A query of nothing but white space shows the normal view rather than no rows.
    if (trimmed.empty()) return flatten_visible_scoped(tree, invalid_place_ids, scope);
    const Scoped scoped = resolve_scope(tree, scope);
    const std::string lowered = text::to_lower(trimmed);

    SearchSets sets;
    std::vector<const std::string*> ancestors;
    // Marking starts from the scoped nodes, so matches outside the scope do not count.
    mark_matches(scoped.nodes, lowered, ancestors, sets);
    std::vector<BookmarkVisibleRow> rows;
    if (sets.visible.empty()) return rows;
    flatten_matches(scoped.nodes, 0, invalid_place_ids, scoped.force_open_id, sets, rows);
    return rows;
}

std::vector<BookmarkVisibleRow> flatten_group_picker_visible(const std::vector<BookmarkNode>& tree,
                                                             std::string_view root_title) {
    std::vector<BookmarkGroupPickRow> groups;
    collect_groups(tree, 0, groups);

    std::vector<BookmarkVisibleRow> rows;
    rows.reserve(groups.size() + 1);
    BookmarkVisibleRow root;
    root.id = std::string(kPickerRootId);
    root.label = std::string(root_title);
    root.kind = BookmarkKind::group;
    root.expanded = true;
    root.has_children = !groups.empty();
    rows.push_back(std::move(root));
    for (BookmarkGroupPickRow& g : groups) {
        BookmarkVisibleRow row;
        // collect_groups fills in this id for each row it adds, so it can be read unchecked.
        row.id = std::move(*g.parent_id);
        row.label = std::move(g.label);
        // One level deeper, as the root row takes depth 0.
        row.depth = g.depth + 1;
        row.kind = BookmarkKind::group;
        row.expanded = true;
        rows.push_back(std::move(row));
    }
    // A group has subgroups exactly when the next row is deeper: for depths 0, 1, 2, 1 the second
    // row has some and the third has none. The root was set above, and the last row has no
    // successor to compare with.
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
        rows[i].has_children = rows[i + 1].depth > rows[i].depth;
    return rows;
}

std::optional<std::string> group_picker_parent_id(std::string_view row_id) {
    // The root row stands for the top level, which has no parent id.
    if (row_id == kPickerRootId) return std::nullopt;
    return std::string(row_id);
}

}  // namespace orvane::core::bookmarks_flatten
