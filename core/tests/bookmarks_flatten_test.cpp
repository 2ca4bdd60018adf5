/*
 * Checks how a bookmark tree becomes the flat list of rows that is displayed: plainly, narrowed to
 * one group, filtered by a query, or as a picker of groups. Most tests flatten a small tree, turn
 * the rows into one string with show and compare it with a literal, so depth, order, label and
 * marks are checked together. Labels and icon fields have tables of their own.
 */
#include "orvane/core/bookmarks/bookmarks_flatten.hpp"

#include <gtest/gtest.h>

#include "bookmarks_fixtures.hpp"

namespace orvane::core::bookmarks_flatten {
namespace {

using namespace bookmarks_testing;

// One row as "depth:label" plus marks: "+" expanded, "*" has children, "!" invalid, "#n".
std::string show(const std::vector<BookmarkVisibleRow>& rows) {
    std::string out;
    for (const BookmarkVisibleRow& r : rows) {
        if (!out.empty()) out += ' ';
        out += std::to_string(r.depth) + ":" + r.label;
        // Marks are appended in a fixed order, slot, "+", "*", "!", and expected strings must
        // follow it, as in "0:Work#2+*".
        if (r.slot) out += "#" + std::to_string(*r.slot);
        if (r.expanded) out += '+';
        if (r.has_children) out += '*';
        if (r.invalid) out += '!';
    }
    return out;
}

// Work (open): Documents, Shut (closed): [Docs/ unlabelled, Deep (closed): [x]]; Empty
// (open, no children); Other: a place with a remote target; Bad: an invalid place.
std::vector<BookmarkNode> sample() {
    // Work also carries slot 2, and a fifth top-level node follows Bad: a closed group with
    // neither label nor children, whose row reads "Folder".
    return {
        group("work",
              {place("documents", local("/home/me/Documents"), "Documents"),
               group("shut",
                     {place("docs", local("/srv/Docs/")),
                      group("deep", {place("x", local("/x"), "x")}, false, "Deep")},
                     false, "Shut")},
              true, "Work", 2),
        group("empty", {}, true, "Empty"),
        place("other", BookmarkTarget{"sftp://host/", "/srv", std::nullopt}, "Other"),
        place("bad", local("relative"), "Bad"),
        group("unnamed", {}),
    };
}

const IdSet kInvalid = {"bad", "work"};  // a group id in the set never marks a group

// A label counts only when it is not empty. Otherwise a group becomes "Folder", a place without a
// target "Place", and another place the last part of its path once trailing slashes are dropped:
// "/Users/me/Docs///" gives "Docs", while "/" has nothing left and gives an empty label.
TEST(BookmarkDisplayLabel, Table) {
    const std::pair<BookmarkNode, std::string> cases[] = {
        {place("p", local("/a/b"), "Given"), "Given"},
        {place("p", local("/a/b"), ""), "b"},
        {group("g", {}, false, ""), "Folder"},
        {group("g", {}), "Folder"},
        {place("p", std::nullopt), "Place"},
        {place("p", local("/")), ""},
        {place("p", local("/Users/me/Docs///")), "Docs"},
        {place("p", local("plain")), "plain"},
        {place("p", local("")), ""},
    };
    for (const auto& [node, want] : cases)
        EXPECT_EQ(node_display_label(node), want)
            << shape({node}) << " path " << (node.target ? node.target->path : "-");
}

// Shut is closed, so the first call gives its row a "*" but lists nothing under it. The second
// call names "shut" as the group to open: Docs and Deep appear, while x stays hidden because Deep
// is still closed. Its start depth of 3 shifts each row, and its empty invalid set removes the "!"
// from Bad.
TEST(BookmarkFlatten, VisibleFollowsExpansion) {
    const auto tree = sample();
    EXPECT_EQ(show(flatten_visible(tree, 0, kInvalid, std::nullopt)),
              "0:Work#2+* 1:Documents 1:Shut* 0:Empty+ 0:Other 0:Bad! 0:Folder");
    EXPECT_EQ(show(flatten_visible(tree, 3, {}, "shut")),
              "3:Work#2+* 4:Documents 4:Shut+* 5:Docs 5:Deep* 3:Empty+ 3:Other 3:Bad 3:Folder");
}

// The scoped group becomes the row at depth 0 and is shown open although it is stored closed. A
// scope that is a place, or that is not in the tree, gives no rows instead of falling back to the
// whole tree; only an absent scope does that.
TEST(BookmarkFlatten, ScopeNarrowsToOneGroupShownOpen) {
    const auto tree = sample();
    EXPECT_EQ(show(flatten_visible_scoped(tree, kInvalid, "shut")), "0:Shut+* 1:Docs 1:Deep*");
    EXPECT_EQ(show(flatten_visible_scoped(tree, kInvalid, "other")), "");
    EXPECT_EQ(show(flatten_visible_scoped(tree, kInvalid, "missing")), "");
    EXPECT_EQ(show(flatten_visible_scoped(tree, kInvalid, std::nullopt)),
              show(flatten_visible(tree, 0, kInvalid, std::nullopt)));
}

TEST(BookmarkFlatten, IconFields) {
    const std::vector<BookmarkNode> nodes = {
        place("dir", local("/srv/Docs/")),
        place("file", local("/srv/Docs", "a.txt")),
        place("empty-entry", local("/srv", "")),
        place("root", local("/")),
        place("file-uri", BookmarkTarget{"file:///", "/x", std::nullopt}),
        place("empty-uri", BookmarkTarget{"", "/y", std::nullopt}),
        place("remote", BookmarkTarget{"sftp://h/", "/z", std::nullopt}),
        place("no-target", std::nullopt),
        group("group", {}),
    };
    const auto rows = flatten_visible(nodes, 0, {}, std::nullopt);
    struct Want {
        std::optional<std::string> path;
        std::string name;
        bool is_dir;
    };
    const std::optional<Want> wants[] = {
        Want{"/srv/Docs", "Docs", true},
        Want{"/srv/Docs/a.txt", "a.txt", false},
        Want{"/srv", "", false},
        Want{"", "", true},
        Want{"/x", "x", true},
        Want{"/y", "y", true},
        std::nullopt,
        std::nullopt,
        std::nullopt,
    };
    // Stops here on a wrong row count, because the loop indexes wants by row.
    ASSERT_EQ(rows.size(), std::size(wants));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (!wants[i]) {
            EXPECT_EQ(row.icon_path, std::nullopt) << row.id;
            EXPECT_EQ(row.icon_hint, std::nullopt) << row.id;
            continue;
        }
        ASSERT_TRUE(row.icon_path && row.icon_hint) << row.id;
        EXPECT_EQ(row.icon_path->native(), *wants[i]->path) << row.id;
        EXPECT_EQ(row.icon_hint->name, wants[i]->name) << row.id;
        EXPECT_EQ(row.icon_hint->is_dir, wants[i]->is_dir) << row.id;
        EXPECT_EQ(row.icon_hint->mime, std::nullopt) << row.id;
    }
}

TEST(BookmarkFlatten, SearchTable) {
    const auto tree = sample();
    struct Case {
        std::optional<std::string> scope;
        std::string query, rows;
    };
    const Case cases[] = {
        {std::nullopt, "   ", show(flatten_visible(tree, 0, kInvalid, std::nullopt))},
        {"shut", "\u3000", "0:Shut+* 1:Docs 1:Deep*"},
        // A labelled place and an unlabelled one whose path ends in Docs/, with the groups
        // above them shown open even where they were shut.
        {std::nullopt, " DOC ", "0:Work#2+* 1:Documents 1:Shut+* 2:Docs"},
        {std::nullopt, "folder", "0:Folder+"},
        // A matching group is shown open, here with no matching child under it.
        {std::nullopt, "deep", "0:Work#2+* 1:Shut+* 2:Deep+*"},
        {std::nullopt, "x", "0:Work#2+* 1:Shut+* 2:Deep+* 3:x"},
        {"shut", "x", "0:Shut+* 1:Deep+* 2:x"},
        {"shut", "documents", ""},
        {"other", "other", ""},
        {std::nullopt, "nothing like it", ""},
        {std::nullopt, "bad", "0:Bad!"},
        {std::nullopt, "empty", "0:Empty+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(flatten_visible_search(tree, kInvalid, c.scope, c.query)), c.rows)
            << "scope " << c.scope.value_or("-") << " query \"" << c.query << "\"";
    }
}

TEST(BookmarkFlatten, SearchLowerCasesFully) {
    const std::vector<BookmarkNode> tree = {
        place("s", local("/"), "STRASSE \u039f\u0394\u039f\u03a3"),
        place("i", local("/"), "İstanbul")};
    // The capital sigma lower-cases to the final form at the end of a word.
    EXPECT_EQ(show(flatten_visible_search(tree, {}, std::nullopt, "\u03bf\u03b4\u03bf\u03c2")),
              "0:STRASSE \u039f\u0394\u039f\u03a3");
    // In the full Unicode mapping İ becomes two code points, i and a combining dot. Label and
    // query both go through it, so they still match.
    EXPECT_EQ(show(flatten_visible_search(tree, {}, std::nullopt, "İST")), "0:İstanbul");
}

// Places are left out and each group is shown open, whatever its stored state, one level below an
// added root row. "*" here means that a group has groups inside: A holds B and gets it, while a
// root above a single place does not.
TEST(BookmarkGroupPicker, ListsEveryGroupUnderTheRoot) {
    EXPECT_EQ(show(flatten_group_picker_visible({place("p", "/p")}, "Bookmarks")), "0:Bookmarks+");
    const std::vector<BookmarkNode> tree = {
        group("a", {place("p", "/p"), group("b", {}, false, "B")}, false, "A"),
        place("q", "/q"),
        group("c", {}, false, "C"),
    };
    const auto rows = flatten_group_picker_visible(tree, "Bookmarks");
    EXPECT_EQ(show(rows), "0:Bookmarks+* 1:A+* 2:B+ 1:C+");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, kPickerRootId);
    EXPECT_EQ(rows[1].id, "a");
    for (const auto& row : rows) {
        EXPECT_EQ(row.kind, BookmarkKind::group);
        EXPECT_FALSE(row.invalid || row.slot || row.icon_path || row.icon_hint) << row.id;
    }
    // The root row stands for the top level, so its id maps to no parent. The comparison is exact:
    // with a trailing space the text is an ordinary id and comes back unchanged.
    EXPECT_EQ(group_picker_parent_id("__bookmark_picker_root__"), std::nullopt);
    EXPECT_EQ(group_picker_parent_id("a"), "a");
    EXPECT_EQ(group_picker_parent_id("__bookmark_picker_root__ "), "__bookmark_picker_root__ ");
}

}  // namespace
}  // namespace orvane::core::bookmarks_flatten
