/*
 * Pins down the arithmetic behind a file list's rows: column and content widths, highlight ranges
 * in names, click modes, dimming and scrollbar geometry. The functions are called with plain
 * values and need no window. In the scrollbar tests one set of metrics feeds the jump or the grab,
 * and the anchor that returns feeds the drag.
 */
#include <gtest/gtest.h>

#include <vector>

#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/panel/scrollbar_metrics.hpp"
#include "orvane/core/panel/search.hpp"

namespace orvane::app::panel {
namespace {

using core::GlyphIconDisplay;
using ui_model::ListColumnId;

TEST(ColumnWidth, StoredWidthsAreClampedAndDefaultsApply) {
    struct Case {
        ListColumnId column;
        std::optional<float> stored;
        float width;
    };
    // Bounds and defaults belong to the column: for Name, 100 is raised to 120 and 600 cut to 480,
    // while Symlink falls back to 60 and cuts 90 to 80.
    const Case cases[] = {
        {ListColumnId::Name, std::nullopt, 160}, {ListColumnId::Name, 100, 120},
        {ListColumnId::Name, 600, 480},          {ListColumnId::Size, std::nullopt, 100},
        {ListColumnId::Size, 300, 280},          {ListColumnId::Modified, std::nullopt, 150},
        {ListColumnId::Created, 10, 60},         {ListColumnId::Permissions, std::nullopt, 110},
        {ListColumnId::Mime, 400, 320},          {ListColumnId::Symlink, std::nullopt, 60},
        {ListColumnId::Symlink, 90, 80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(column_width(c.column, c.stored), c.width)
            << c.column << " stored " << c.stored.value_or(-1);
}

TEST(ContentWidth, NameAloneHasNoTailAndNoGaps) {
    // Only Name has a stored width; Size and Symlink below take their defaults of 100 and 60.
    const ColumnWidthMap widths = {{ListColumnId::Name, 200}};
    const std::vector<ListColumnId> name = {ListColumnId::Name};
    EXPECT_EQ(content_width(name, widths, GlyphIconDisplay::Left), 212);
    EXPECT_EQ(content_width(name, widths, GlyphIconDisplay::Overlay), 224);
    EXPECT_EQ(content_width(name, widths, GlyphIconDisplay::Never), 224);

    const std::vector<ListColumnId> three = {ListColumnId::Name, ListColumnId::Size,
                                             ListColumnId::Symlink};
    // 200 + 100 + 60, two gaps of 5, the 13 px tail, the 12 px glyph column.
    EXPECT_EQ(content_width(three, widths, GlyphIconDisplay::Left), 200 + 100 + 60 + 10 + 13 + 12);
}

TEST(HighlightRanges, WholeCharactersAndMergedNeighbours) {
    // "é" and "ü" take two bytes, the emoji four.
    const std::string name = "caf\u00e9 \u00fc\U0001F600x";
    struct Case {
        std::vector<std::size_t> indices;
        std::vector<ByteRange> ranges;
    };
    // Indices count characters, ranges count bytes with the end excluded. "é" is character 3 at
    // byte 3, "ü" is 5 at byte 6, the emoji is 6 at byte 8 and "x" is 7 at byte 12, so 5, 6 and 7
    // touch and merge into [6, 13). Index 42 lies past the end and adds nothing.
    const Case cases[] = {
        {{3}, {{3, 5}}},
        {{2, 3}, {{2, 5}}},
        {{0, 3}, {{0, 1}, {3, 5}}},
        {{5, 6, 7}, {{6, 13}}},
        {{7}, {{12, 13}}},
        {{6}, {{8, 12}}},
        {{42}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(highlight_byte_ranges(name, c.indices), c.ranges);
}

TEST(HighlightRanges, FollowTheMatcherOverMultiByteNames) {
    const std::string name = "\u00c9t\u00e9-\u00e9t\u00e9";
    auto indices = core::panel::search::search_match_indices(name, "\u00e9t\u00e9", 2);
    ASSERT_TRUE(indices);
    // Both occurrences, case folded: bytes [0, 5) and [6, 11).
    EXPECT_EQ(highlight_byte_ranges(name, *indices), (std::vector<ByteRange>{{0, 5}, {6, 11}}));
}

// The first flag overrides the other two and gives 0; the second beats the third, giving 2 even
// when both are set.
TEST(ClickMode, KeyboardThenShiftThenCommand) {
    EXPECT_EQ(click_mode(false, false, false), 0);
    EXPECT_EQ(click_mode(false, false, true), 1);
    EXPECT_EQ(click_mode(false, true, false), 2);
    EXPECT_EQ(click_mode(false, true, true), 2);
    EXPECT_EQ(click_mode(true, true, true), 0);
}

TEST(HiddenDimmed, OnlyDotNamesWhileHiddenFilesShow) {
    EXPECT_TRUE(hidden_dimmed(true, false, ".profile"));
    EXPECT_FALSE(hidden_dimmed(false, false, ".profile"));
    // The ".." row starts with a dot as well, and its flag keeps it from being dimmed.
    EXPECT_FALSE(hidden_dimmed(true, true, ".."));
    EXPECT_FALSE(hidden_dimmed(true, false, "a.txt"));
    EXPECT_FALSE(hidden_dimmed(true, false, ""));
}

// ---- Scrollbar

using scrollbar::scrollbar_thumb_metrics;

TEST(ScrollbarMetrics, ThumbLengthOffsetAndFreeTrack) {
    // 1,000 rows in 480 px: 9.6 px drawn as 28.
    auto m = scrollbar_thumb_metrics(24000.0f, 480, 0);
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->thumb, 28);
    // The free track is 480 - 28, measured with the thumb as drawn; the scroll range stays 24000 -
    // 480.
    EXPECT_FLOAT_EQ(m->free_track(), 452);
    EXPECT_FLOAT_EQ(m->max_scroll, 23520);

    // 30 rows: a 320 px thumb; at the bottom its offset is the free track.
    m = scrollbar_thumb_metrics(720.0f, 480, 240);
    ASSERT_TRUE(m);
    // 480 * 480 / 720 is 320, and the scroll range is 720 - 480 = 240, so a scroll of 240 is the
    // bottom.
    EXPECT_FLOAT_EQ(m->thumb, 320);
    EXPECT_FLOAT_EQ(m->free_track(), 160);
    EXPECT_FLOAT_EQ(m->offset, 160);
}

TEST(ScrollbarMetrics, NoneWhenNothingScrolls) {
    EXPECT_FALSE(scrollbar_thumb_metrics(std::nullopt, 480, 0));
    // One pixel of overflow shows no bar, two pixels do.
    EXPECT_FALSE(scrollbar_thumb_metrics(481.0f, 480, 0));
    EXPECT_FALSE(scrollbar_thumb_metrics(100.0f, 0, 0));
    EXPECT_TRUE(scrollbar_thumb_metrics(482.0f, 480, 0));
}

TEST(ScrollbarMetrics, TrackJumpThenDragWithTheThumbsMiddle) {
    const auto m = *scrollbar_thumb_metrics(24000.0f, 480, 0);
    // Position 10 is taken as 10 of the 452 free pixels, and the anchor is half the 28 px thumb.
    // The drag subtracts that anchor: a pointer at 100 puts the thumb's top at 86.
    const auto jump = scrollbar::jump_to_track_position(m, 10);
    EXPECT_FLOAT_EQ(jump.distance, m.max_scroll * 10 / 452);
    EXPECT_FLOAT_EQ(jump.anchor, 14);
    // The thumb's middle under the pointer from now on.
    EXPECT_FLOAT_EQ(scrollbar::drag_scroll_distance(m, 100, jump.anchor), m.max_scroll * 86 / 452);
}

TEST(ScrollbarMetrics, DragsClampToTheTrackEnds) {
    const auto m = *scrollbar_thumb_metrics(24000.0f, 480, 0);
    const float anchor = scrollbar::thumb_drag_anchor(m, 5);
    EXPECT_FLOAT_EQ(anchor, 5);
    EXPECT_FLOAT_EQ(scrollbar::drag_scroll_distance(m, -50, anchor), 0);
    // The pointer is still where it grabbed the thumb, so nothing scrolls.
    EXPECT_FLOAT_EQ(scrollbar::drag_scroll_distance(m, 5, anchor), 0);
    EXPECT_FLOAT_EQ(scrollbar::drag_scroll_distance(m, 900, anchor), m.max_scroll);
    EXPECT_FLOAT_EQ(scrollbar::jump_to_track_position(m, 1000).distance, m.max_scroll);
}

}  // namespace
}  // namespace orvane::app::panel
