#include "orvane/core/bookmarks/bookmarks_ops.hpp"

#include <gtest/gtest.h>

#include "bookmarks_fixtures.hpp"
#include "orvane/core/bookmarks/bookmark_tree.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::core::bookmarks_ops {
namespace {

using namespace bookmarks_testing;
using bookmarks_store::assign_slot;
using bookmarks_store::SlotError;
using M = BookmarkMutation;
using P = BookmarkMovePosition;

// a, G[b, H[c]], d, with H collapsed and G open; F is a group without a children list.
std::vector<BookmarkNode> sample() {
    BookmarkNode f = group("F", {});
    f.children.reset();
    return {place("a", "/a"), group("G", {place("b", "/b"), group("H", {place("c", "/c")})}, true),
            place("d", "/d"), f};
}

// 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string show(const std::expected<void, BookmarkOpError>& r) {
    return r ? "ok" : r.error().to_string();
}

TEST(BookmarkMove, Table) {
    struct Case {
        M::Move move;
        std::optional<BookmarkOpError::Kind> error;
        std::string shape;
    };
    const std::string unchanged = "a G+[b H[c]] d F[-]";
    const Case cases[] = {
        {{"a", "a", P::After}, BookmarkOpError::Invalid, unchanged},
        {{"a", "zz", P::After}, BookmarkOpError::NotFound, unchanged},
        {{"zz", "a", P::After}, BookmarkOpError::NotFound, unchanged},
        {{"G", "c", P::Before}, BookmarkOpError::IntoOwnSubtree, unchanged},
        {{"G", "H", P::Into}, BookmarkOpError::IntoOwnSubtree, unchanged},
        {{"a", "d", P::Into}, BookmarkOpError::NotAGroup, unchanged},
        {{"a", "G", P::After}, std::nullopt, "G+[b H[c]] a d F[-]"},
        {{"a", "d", P::Before}, std::nullopt, "G+[b H[c]] a d F[-]"},
        {{"d", "a", P::Before}, std::nullopt, "d a G+[b H[c]] F[-]"},
        {{"c", "b", P::Before}, std::nullopt, "a G+[c b H[]] d F[-]"},
        {{"a", "H", P::Into}, std::nullopt, "G+[b H+[c a]] d F[-]"},
        {{"H", "d", P::After}, std::nullopt, "a G+[b] d H[c] F[-]"},
        {{"d", "F", P::Into}, std::nullopt, "a G+[b H[c]] F+[d]"},
    };
    for (const Case& c : cases) {
        auto tree = sample();
        auto r = apply_mutation(tree, M{c.move});
        const std::string what = c.move.node_id + " -> " + c.move.target_id + " (" +
                                 std::to_string(static_cast<int>(c.move.position)) + ")";
        if (c.error) {
            EXPECT_FALSE(r.has_value()) << what;
            if (!r) {
                EXPECT_EQ(r.error().kind(), *c.error) << what << ": " << show(r);
            }
        } else {
            EXPECT_TRUE(r.has_value()) << what << ": " << show(r);
        }
        EXPECT_EQ(shape(tree), c.shape) << what;
    }
}

TEST(BookmarkMove, FirstOfThreeSiblings) {
    for (auto [target, pos] : {std::pair{"y", P::After}, std::pair{"z", P::Before}}) {
        std::vector<BookmarkNode> tree = {place("x", "/"), place("y", "/"), place("z", "/")};
        ASSERT_TRUE(apply_mutation(tree, M{M::Move{"x", target, pos}}));
        EXPECT_EQ(shape(tree), "y x z") << target;
    }
}

TEST(BookmarkRemove, StopsAtTheFirstMissingIdKeepingEarlierRemovals) {
    auto tree = sample();
    EXPECT_EQ(show(apply_mutation(tree, M{M::Remove{{"d", "H"}}})), "ok");
    EXPECT_EQ(shape(tree), "a G+[b] F[-]");

    tree = sample();
    auto r = apply_mutation(tree, M{M::Remove{{"G", "b", "a"}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), BookmarkOpError::NotFound);
    EXPECT_EQ(shape(tree), "a d F[-]");  // G went, b was inside it, a was never reached

    tree = sample();
    EXPECT_TRUE(apply_mutation(tree, M{M::Remove{}}));
    EXPECT_EQ(shape(tree), "a G+[b H[c]] d F[-]");
}

TEST(BookmarkAddGroup, DefaultsAndParents) {
    auto tree = sample();
    ASSERT_TRUE(apply_mutation(tree, M{M::AddGroup{}}));
    const BookmarkNode& added = tree.back();
    EXPECT_TRUE(added.is_group());
    EXPECT_EQ(added.label, "Folder");
    EXPECT_EQ(added.children, std::vector<BookmarkNode>{});
    EXPECT_FALSE(added.expanded);
    EXPECT_TRUE(is_uuid_v4(added.id)) << added.id;

    tree = sample();
    ASSERT_TRUE(apply_mutation(tree, M{M::AddGroup{"H", "Sub", "new"}}));
    EXPECT_EQ(shape(tree), "a G+[b H+[c new[]]] d F[-]");
    EXPECT_EQ(bookmarks_store::find_node(tree, "new")->label, "Sub");

    ASSERT_TRUE(apply_mutation(tree, M{M::AddGroup{"F", std::nullopt, "in-f"}}));
    EXPECT_EQ(shape(tree), "a G+[b H+[c new[]]] d F+[in-f[]]");

    for (const char* parent : {"a", "zz"}) {
        auto before = tree;
        auto r = apply_mutation(tree, M{M::AddGroup{parent, std::nullopt, "x"}});
        ASSERT_FALSE(r.has_value()) << parent;
        EXPECT_EQ(r.error().kind(), BookmarkOpError::NotFound) << parent;
        EXPECT_EQ(tree, before) << parent;
    }
}

TEST(BookmarkAddPlace, PathRules) {
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"/Users//me/", true}, {"/", true},        {"", false},
        {"relative", false},   {"/a/../b", false}, {std::string("/a\0b", 4), false},
        {"/caf\xE9", false},  // a folder named by bytes that are not UTF-8
    };
    for (const Case& c : cases) {
        auto tree = sample();
        auto r = apply_mutation(tree, M{M::AddPlace{"", local(c.path)}});
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << c.path << ": " << show(r);
            EXPECT_EQ(tree.back().target->path, c.path);  // kept as given, not normalised
            EXPECT_EQ(tree.back().label, "");
            EXPECT_EQ(tree.back().slot, std::nullopt);
        } else {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error().kind(), BookmarkOpError::InvalidPath) << c.path;
            EXPECT_EQ(tree, sample()) << c.path;
        }
    }
}

TEST(BookmarkAddPlace, AFocusedEntryThatIsNotUtf8IsLeftOut) {
    for (const auto& [focus, kept] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"caf\xC3\xA9", "caf\xC3\xA9"}, {"x\xFF", std::nullopt}}) {
        auto tree = sample();
        BookmarkTarget target = local("/a");
        target.focused_entry = focus;
        ASSERT_TRUE(apply_mutation(tree, M{M::AddPlace{"", target}}));
        EXPECT_EQ(tree.back().target->focused_entry, kept) << vfs_types::quote_debug(focus);
    }
}

TEST(BookmarkAddPlace, ParentAndSlots) {
    auto tree = sample();
    ASSERT_TRUE(apply_mutation(tree, M{M::AddPlace{"In H", local("/h"), "H"}}));
    const BookmarkNode* h = bookmarks_store::find_node(tree, "H");
    EXPECT_FALSE(h->expanded);  // adding a place leaves the group shut
    ASSERT_EQ(h->children->size(), 2u);
    EXPECT_EQ(h->children->back().label, "In H");

    auto before = tree;
    auto r = apply_mutation(tree, M{M::AddPlace{"x", local("/x"), "a"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), BookmarkOpError::NotFound);
    EXPECT_EQ(tree, before);

    // A taken slot: the place is added without it, the holder keeps it.
    tree = sample();
    ASSERT_TRUE(assign_slot(tree, "d", true, 3, false));
    r = apply_mutation(tree, M{M::AddPlace{"new", local("/n"), std::nullopt, 3, false}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), BookmarkOpError::slot_taken("d", 3));
    EXPECT_EQ(tree.back().label, "new");
    EXPECT_EQ(tree.back().slot, std::nullopt);
    EXPECT_EQ(bookmarks_store::find_node(tree, "d")->slot, 3);

    // With replace the new place takes it over.
    ASSERT_TRUE(apply_mutation(tree, M{M::AddPlace{"newer", local("/n"), std::nullopt, 3, true}}));
    EXPECT_EQ(tree.back().slot, 3);
    EXPECT_EQ(bookmarks_store::find_node(tree, "d")->slot, std::nullopt);

    for (std::uint8_t slot : {0, 11}) {
        tree = sample();
        r = apply_mutation(tree, M{M::AddPlace{"s", local("/s"), std::nullopt, slot, false}});
        ASSERT_FALSE(r.has_value()) << int(slot);
        EXPECT_EQ(r.error().kind(), BookmarkOpError::Invalid) << int(slot);
        EXPECT_EQ(tree.back().label, "s");
        EXPECT_EQ(tree.back().slot, std::nullopt);
    }
}

TEST(BookmarkRename, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string label;
        std::optional<std::string> stored;  // none: Invalid
    };
    const Case cases[] = {
        {"  ", std::nullopt}, {"\u00a0\u3000\t\n", std::nullopt},
        {" word ", "word"},   {"\u2003two words\u00a0", "two words"},
        {"Group", "Group"},
    };
    for (const Case& c : cases) {
        auto tree = sample();
        auto r = apply_mutation(tree, M{M::Rename{"G", c.label}});
        if (!c.stored) {
            ASSERT_FALSE(r.has_value()) << c.label;
            EXPECT_EQ(r.error().kind(), BookmarkOpError::Invalid);
            EXPECT_EQ(bookmarks_store::find_node(tree, "G")->label, std::nullopt);
        } else {
            ASSERT_TRUE(r.has_value()) << c.label;
            EXPECT_EQ(bookmarks_store::find_node(tree, "G")->label, *c.stored) << c.label;
        }
    }
    auto tree = sample();
    auto r = apply_mutation(tree, M{M::Rename{"zz", "x"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), BookmarkOpError::NotFound);
    ASSERT_TRUE(apply_mutation(tree, M{M::Rename{"c", "place too"}}));
    EXPECT_EQ(bookmarks_store::find_node(tree, "c")->label, "place too");
}

TEST(BookmarkSlots, AssignTable) {
    struct Case {
        std::string id;
        bool enable;
        std::uint8_t slot;
        bool replace;
        std::optional<SlotError> error;
        std::string shape;
    };
    // Start: a holds 1, c holds 10.
    const Case cases[] = {
        {"b", true, 1, false, SlotError::taken("a", 1), "a#1 G+[b H[c#10]] d F[-]"},
        {"b", true, 1, true, std::nullopt, "a G+[b#1 H[c#10]] d F[-]"},
        {"a", true, 1, false, std::nullopt, "a#1 G+[b H[c#10]] d F[-]"},
        {"a", true, 2, false, std::nullopt, "a#2 G+[b H[c#10]] d F[-]"},
        {"a", true, 0, false, SlotError::OutOfRange, "a#1 G+[b H[c#10]] d F[-]"},
        {"a", true, 11, true, SlotError::OutOfRange, "a#1 G+[b H[c#10]] d F[-]"},
        {"zz", true, 5, false, SlotError::NotFound, "a#1 G+[b H[c#10]] d F[-]"},
        {"zz", true, 1, false, SlotError::taken("a", 1), "a#1 G+[b H[c#10]] d F[-]"},
        {"c", false, 0, false, std::nullopt, "a#1 G+[b H[c]] d F[-]"},
        {"c", false, 200, true, std::nullopt, "a#1 G+[b H[c]] d F[-]"},
        {"zz", false, 1, false, SlotError::NotFound, "a#1 G+[b H[c#10]] d F[-]"},
        {"G", true, 10, true, std::nullopt, "a#1 G#10+[b H[c]] d F[-]"},
    };
    for (const Case& c : cases) {
        auto tree = sample();
        tree[0].slot = 1;
        (*(*tree[1].children)[1].children)[0].slot = 10;
        auto r = assign_slot(tree, c.id, c.enable, c.slot, c.replace);
        const std::string what = c.id + (c.enable ? " on " : " off ") + std::to_string(c.slot) +
                                 (c.replace ? " replace" : "");
        if (c.error) {
            EXPECT_FALSE(r.has_value()) << what;
            if (!r) {
                EXPECT_EQ(r.error(), *c.error) << what << ": " << r.error();
            }
        } else {
            EXPECT_TRUE(r.has_value()) << what << ": " << r.error();
        }
        EXPECT_EQ(shape(tree), c.shape) << what;
    }
}

TEST(BookmarkGroups, ExpansionSwitches) {
    auto tree = sample();
    EXPECT_TRUE(bookmarks_store::set_group_expanded(tree, "H", true));
    EXPECT_TRUE(bookmarks_store::set_group_expanded(tree, "H", true));  // unchanged, still true
    EXPECT_FALSE(bookmarks_store::set_group_expanded(tree, "a", true));
    EXPECT_FALSE(bookmarks_store::set_group_expanded(tree, "zz", true));
    EXPECT_TRUE(bookmarks_store::toggle_group_expanded(tree, "G"));
    EXPECT_FALSE(bookmarks_store::toggle_group_expanded(tree, "c"));
    EXPECT_EQ(shape(tree), "a G[b H+[c]] d F[-]");
}

TEST(BookmarkGroups, NewGroupParent) {
    const auto tree = sample();
    EXPECT_EQ(new_group_parent_id(tree, std::nullopt), NewGroupParent::top_level());
    EXPECT_EQ(new_group_parent_id(tree, "a"), NewGroupParent::top_level());
    EXPECT_EQ(new_group_parent_id(tree, "b"), NewGroupParent::group("G"));
    EXPECT_EQ(new_group_parent_id(tree, "c"), NewGroupParent::group("H"));
    EXPECT_EQ(new_group_parent_id(tree, "H"), NewGroupParent::group("H"));
    EXPECT_EQ(new_group_parent_id(tree, "zz"), NewGroupParent::none());
}

TEST(BookmarkIds, UuidsAreVersionFourAndDistinct) {
    const std::string a = new_uuid_v4(), b = new_uuid_v4();
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_uuid_v4(a)) << a;
    EXPECT_TRUE(is_uuid_v4(b)) << b;
}

}  // namespace
}  // namespace orvane::core::bookmarks_ops
