#include <gtest/gtest.h>

#include "bookmarks_fixtures.hpp"
#include "orvane/core/bookmarks/bookmarks_store.hpp"

namespace orvane::core::bookmarks_store {
namespace {

using namespace bookmarks_testing;

struct Cleaned {
    std::vector<BookmarkNode> tree;
    IdSet invalid;
};

Cleaned clean(std::vector<BookmarkNode> nodes) {
    IdSet seen, invalid;
    SlotSet slots;
    auto tree = sanitize_nodes(std::move(nodes), seen, slots, invalid);
    return {std::move(tree), std::move(invalid)};
}

TEST(BookmarkSanitize, LaterDuplicateIdsGoWithTheirSubtrees) {
    auto out = clean({
        place("a", "/a"),
        group("g", {place("a", "/dup"), place("b", "/b")}),
        group("a", {place("c", "/c")}),  // its child is never visited
        place("b", "/b2"),
        place("c", "/c"),
    });
    EXPECT_EQ(shape(out.tree), "a g[b] c");
    EXPECT_EQ(out.tree[0].target->path, "/a");
}

TEST(BookmarkSanitize, SlotsAreKeptOnceAndOnlyInRange) {
    auto out = clean({
        group("g", {place("inner", "/i")}, false, std::nullopt, 3),
        place("x", local("/x"), std::nullopt, 3),
        place("zero", local("/z"), std::nullopt, 0),
        place("eleven", local("/e"), std::nullopt, 11),
        place("ten", local("/t"), std::nullopt, 10),
    });
    auto again = clean({group("g", {place("inner", local("/i"), std::nullopt, 3)}),
                        place("x", local("/x"), std::nullopt, 3)});
    EXPECT_EQ(shape(out.tree), "g#3[inner] x zero eleven ten#10");
    EXPECT_EQ(shape(again.tree), "g[inner#3] x");  // pre-order: the group's child comes first
}

TEST(BookmarkSanitize, PlacesAndGroupsLoseWhatTheirKindCannotHave) {
    BookmarkNode p = place("p", "/p");
    p.children = std::vector<BookmarkNode>{place("lost", "/l")};
    p.expanded = true;
    BookmarkNode g = group("g", {});
    g.children.reset();
    g.target = local("/t");
    g.expanded = true;
    auto out = clean({p, g, place("lost", "/again")});
    ASSERT_EQ(out.tree.size(), 3u);
    EXPECT_EQ(out.tree[0].children, std::nullopt);
    EXPECT_FALSE(out.tree[0].expanded);
    EXPECT_EQ(out.tree[1].target, std::nullopt);
    EXPECT_EQ(out.tree[1].children, std::vector<BookmarkNode>{});
    EXPECT_TRUE(out.tree[1].expanded);
    EXPECT_EQ(out.tree[2].id, "lost");  // the dropped children's ids were never taken
}

TEST(BookmarkSanitize, UnusablePlacesAreListedWithTheirTargetsKept) {
    auto out = clean({
        place("none", std::nullopt),
        place("empty", ""),
        place("relative", "docs"),
        place("dotdot", "/a/../b"),
        place("nul", std::string("/a\0b", 4)),
        place("ok", "/a//b/./"),
        group("g", {place("deep", "x")}),
    });
    EXPECT_EQ(out.invalid, (IdSet{"none", "empty", "relative", "dotdot", "nul", "deep"}));
    EXPECT_EQ(out.tree[2].target->path, "docs");
    EXPECT_EQ(out.tree[5].target->path, "/a//b/./");
}

}  // namespace
}  // namespace orvane::core::bookmarks_store
