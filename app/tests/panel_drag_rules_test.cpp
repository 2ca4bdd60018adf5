/*
 * Checks the decisions behind dragging files between panels and from outside: what the drag card
 * shows, whether a drop copies or moves, which panel the pointer is over, and which panels accept
 * a drop. The rules are plain functions of their arguments, so tables of inputs and results cover
 * them without a window or real files. The copy badge and the internal move rule must stay
 * opposites, or the card would promise something other than what the drop does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/app/panel/drag_rules.hpp"

namespace orvane::app::panel::drag_drop {
namespace {

// Each text must be a valid path, because the result of make is dereferenced without a check.
std::vector<vfs::VPath> paths_of(std::vector<std::string> texts) {
    std::vector<vfs::VPath> out;
    for (const std::string& text : texts)
        out.push_back(*vfs::VPath::make(text));
    return out;
}

// Builds n distinct paths, /d/f0 up to /d/f(n-1), for counts around the badge's limit.
std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back("/d/f" + std::to_string(i));
    return out;
}

TEST(DragCard, LabelAndCountBadgeFollowTheSelection) {
    struct Case {
        std::vector<std::string> paths;
        std::string label;
        std::optional<int> badge;
    };
    // The label gives the true count while the badge stops at 99, so 250 paths read "250 items"
    // with a badge of 99. One path or none has no badge. The root has no file name to show and
    // falls back to "item", as does an empty drag.
    const std::vector<Case> cases = {
        {{"/docs/report.pdf"}, "report.pdf", std::nullopt},
        {{"/docs/report.pdf", "/docs/a", "/docs/b"}, "3 items", 3},
        {{"/d/a", "/d/b"}, "2 items", 2},
        {numbered(99), "99 items", 99},
        {numbered(100), "100 items", 99},
        {numbered(250), "250 items", 99},
        {{"/"}, "item", std::nullopt},
        {{}, "item", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto paths = paths_of(c.paths);
        EXPECT_EQ(drag_label(paths), c.label) << c.paths.size() << " paths";
        EXPECT_EQ(count_badge(paths.size()), c.badge) << c.paths.size() << " paths";
    }
}

TEST(DragCard, CopyBadgeOnlyOverTheOtherPanelWhenTheDropWouldCopy) {
    struct Case {
        std::optional<bool> hover;
        bool same_mount, alt, badge;
    };
    const bool L = false, R = true;
    // The drag comes from the left panel.
    const std::vector<Case> cases = {
        {std::nullopt, false, false, false},
        {std::nullopt, true, true, false},
        {L, false, false, false},
        {L, true, true, false},
        {R, true, false, false},
        {R, true, true, true},
        {R, false, false, true},
        {R, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shows_copy_badge(c.hover, L, c.same_mount, c.alt), c.badge)
            << "hover " << (c.hover ? int(*c.hover) : 2) << " same mount " << c.same_mount
            << " alt " << c.alt;
    EXPECT_TRUE(shows_copy_badge(L, R, false, false)) << "from the right onto the left";
}

TEST(DropMove, InternalDropsMoveWithinAMountAndAltTurnsItRound) {
    // The drop moves exactly when the two flags differ, so swapping the arguments would not change
    // the answer.
    EXPECT_TRUE(drop_is_move(false, true));
    EXPECT_FALSE(drop_is_move(true, true));
    EXPECT_FALSE(drop_is_move(false, false));
    EXPECT_TRUE(drop_is_move(true, false));
}

TEST(DropMove, ExternalDropsMoveOntoTheLocalDiskOnlyWhenAMoveIsOffered) {
    struct Case {
        bool alt, local, offered, move;
    };
    // All eight combinations: a move needs offered, and then local and alt must differ. When no
    // move is offered, alt cannot force one.
    const std::vector<Case> cases = {
        {false, true, true, true},    {true, true, true, false},   {false, false, true, false},
        {true, false, true, true},    {false, true, false, false}, {true, false, false, false},
        {false, false, false, false}, {true, true, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(external_drop_is_move(c.alt, c.local, c.offered), c.move)
            << "alt " << c.alt << " local " << c.local << " offered " << c.offered;
}

TEST(HoverSide, LeftOfTheSplittersShareOfTheWidth) {
    struct Case {
        float x, splitter, width;
        bool side;
    };
    // The boundary belongs to the right side: with a splitter of 0.3 and a width of 1000, x 300 is
    // already right. Positions beyond the window still get a side, -20 left and 1400 right.
    const std::vector<Case> cases = {
        {0, 0.5f, 1000, false},   {499.9f, 0.5f, 1000, false}, {500, 0.5f, 1000, true},
        {999, 0.5f, 1000, true},  {250, 0.3f, 1000, false},    {300, 0.3f, 1000, true},
        {-20, 0.5f, 1000, false}, {1400, 0.5f, 1000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hover_side_at(c.x, c.splitter, c.width), c.side)
            << "x " << c.x << " splitter " << c.splitter;

    // The window covers 0 up to but not including its size, so 799 is inside and 800 is outside.
    EXPECT_FALSE(pointer_outside(0, 0, 800, 600));
    EXPECT_FALSE(pointer_outside(799, 599, 800, 600));
    EXPECT_TRUE(pointer_outside(800, 10, 800, 600));
    EXPECT_TRUE(pointer_outside(10, 600, 800, 600));
    EXPECT_TRUE(pointer_outside(-1, 10, 800, 600));
    EXPECT_TRUE(pointer_outside(10, -1, 800, 600));
}

TEST(DropTargets, PreviewsReadOnlyMountsAndEditsTakeNoDrops) {
    core::panel::PanelSnapshot listing;
    listing.writable = true;
    EXPECT_TRUE(panel_takes_drops(listing));
    EXPECT_TRUE(panel_may_activate_for_drop(listing));

    auto preview = listing;
    preview.is_preview = true;
    auto read_only = listing;
    read_only.writable = false;
    auto editing = listing;
    editing.inline_edit = core::panel::InlineEdit{"a.txt", 1};
    // Each copy differs from the accepting listing in one field, so each field alone is enough to
    // refuse.
    for (const auto* p : {&preview, &read_only, &editing}) {
        EXPECT_FALSE(panel_takes_drops(*p));
        EXPECT_FALSE(panel_may_activate_for_drop(*p));
    }

    // A locked panel still counts as a drop target, but must not be activated for the drop; this
    // is where the two functions part.
    auto reloading = listing;
    reloading.interaction_locked = true;
    EXPECT_TRUE(panel_takes_drops(reloading));
    EXPECT_FALSE(panel_may_activate_for_drop(reloading)) << "a reload keeps it inactive";
}

}  // namespace
}  // namespace orvane::app::panel::drag_drop
