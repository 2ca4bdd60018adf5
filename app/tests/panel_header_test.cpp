// The column header's rules: which columns it shows and how wide, the splitter drag's step
// over its record, what the release saves, and the localised titles.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orvane/app/drag.hpp"
#include "orvane/app/panel/row_layout.hpp"

namespace orvane::app {
namespace {

using core::GlyphIconDisplay;
using panel::ColumnWidthMap;
using ui_model::ListColumnId;
using Columns = std::vector<ListColumnId>;

TEST(ColumnTitle, EveryColumnAndOneOutsideTheRange) {
    // The last entry casts 7, a value outside the named columns, and expects the title of Name as
    // the fallback.
    const std::pair<ListColumnId, const char*> cases[] = {
        {ListColumnId::Name, "Name"},
        {ListColumnId::Size, "Size"},
        {ListColumnId::Modified, "Modified"},
        {ListColumnId::Created, "Created"},
        {ListColumnId::Permissions, "Permissions"},
        {ListColumnId::Mime, "Type"},
        {ListColumnId::Symlink, "Link"},
        {ListColumnId(ListColumnId::Value(7)), "Name"},
    };
    for (const auto& [column, title] : cases)
        EXPECT_EQ(column_title(column), title) << int(column);
}

// The header's columns and width: Name first, then what is both enabled and offered; the
// widths as stored within their limits, or the defaults.
TEST(HeaderWidth, EffectiveColumnsWithStoredWidthsForEachGlyphDisplay) {
    // The stored widths go in unclamped; columns_sum is what remains after limits and defaults are
    // applied, without gaps, tail or margin.
    struct Case {
        const char* what;
        Columns enabled, offered;
        ColumnWidthMap stored;
        Columns shown;
        float columns_sum;  // of the shown columns' widths
    };
    const Columns all = {ListColumnId::Name,    ListColumnId::Size,        ListColumnId::Modified,
                         ListColumnId::Created, ListColumnId::Permissions, ListColumnId::Mime,
                         ListColumnId::Symlink};
    // The sums show the limits at work. Name 90 and Size 10 rise to 120 and 60; Name 900, Size 500
    // and Symlink 81 drop to 480, 280 and 80. Without a stored width Name takes 160, Size 100 and
    // Symlink 60.
    const Case cases[] = {
        {"nothing enabled", {}, all, {}, {ListColumnId::Name}, 160},
        {"enabled but not offered",
         {ListColumnId::Size, ListColumnId::Modified},
         {ListColumnId::Name, ListColumnId::Size},
         {},
         {ListColumnId::Name, ListColumnId::Size},
         160 + 100},
        {"below the limits",
         {ListColumnId::Size},
         all,
         {{ListColumnId::Name, 90}, {ListColumnId::Size, 10}},
         {ListColumnId::Name, ListColumnId::Size},
         120 + 60},
        {"inside the limits",
         {ListColumnId::Mime, ListColumnId::Size},
         all,
         {{ListColumnId::Name, 200}, {ListColumnId::Size, 90}, {ListColumnId::Mime, 150}},
         {ListColumnId::Name, ListColumnId::Size, ListColumnId::Mime},
         200 + 90 + 150},
        {"above the limits",
         {ListColumnId::Size, ListColumnId::Symlink},
         all,
         {{ListColumnId::Name, 900}, {ListColumnId::Size, 500}, {ListColumnId::Symlink, 81}},
         {ListColumnId::Name, ListColumnId::Size, ListColumnId::Symlink},
         480 + 280 + 80},
        {"no stored Symlink width",
         {ListColumnId::Symlink},
         all,
         {},
         {ListColumnId::Name, ListColumnId::Symlink},
         160 + 60},
    };
    for (const Case& c : cases) {
        // Name appears even when it is not enabled, and the rest come in the fixed column order:
        // enabling Mime before Size still shows Size first.
        const Columns shown = ui_model::ListColumnLayout{c.enabled}.effective_columns(c.offered);
        EXPECT_EQ(shown, c.shown) << c.what;
        float sum = 0;
        for (ListColumnId column : shown)
            sum += panel::column_width(column, c.stored);
        // Exact comparison of floats works here because the widths are small whole numbers, which
        // a float holds without rounding.
        EXPECT_EQ(sum, c.columns_sum) << c.what;
        // Gaps of 5 and the 13 px tail only with more than Name; 12 px beside glyphs on
        // the left, 24 px otherwise.
        const float tail = shown.size() > 1 ? 5.0f * float(shown.size() - 1) + 13 : 0;
        // For the "inside the limits" case the columns take 440, two gaps 10 and the tail 13, so
        // the width is 475 with glyphs on the left and 487 otherwise. With Name alone it is 160 +
        // 12 = 172.
        EXPECT_EQ(panel::content_width(shown, c.stored, GlyphIconDisplay::Left),
                  c.columns_sum + tail + 12)
            << c.what;
        for (GlyphIconDisplay glyph : {GlyphIconDisplay::Overlay, GlyphIconDisplay::Never})
            EXPECT_EQ(panel::content_width(shown, c.stored, glyph), c.columns_sum + tail + 24)
                << c.what << " " << glyph;
    }
}

// Fills the record as a column drag uses it: start_value is the width of the column left of the
// splitter, second_start_value that of the column being dragged. Other kinds read these fields
// differently; the panel splitter keeps its ratio in start_value.
DragState column_drag(DragKind kind, bool side, std::uint8_t left, ListColumnId column,
                      float start_x, float left_width, float width) {
    DragState d;
    d.kind = kind;
    d.side = side;
    d.left_column = left;
    d.column = column;
    d.start_position = start_x;
    d.start_value = left_width;
    d.second_start_value = width;
    return d;
}

// Returns nothing for a column without an entry, so a test can tell an untouched column from one
// stored at its default width.
std::optional<float> stored(const ColumnWidthMap& widths, ListColumnId column) {
    const auto it = widths.find(column);
    if (it == widths.end()) return std::nullopt;
    return it->second;
}

TEST(SplitterDrag, OuterEdgeFollowsThePointerWithinTheColumnsLimits) {
    struct Case {
        ListColumnId column;
        float start, x;  // start width; pointer x (the drag starts at x 500)
        float width;
    };
    // The new width is start + (x - 500), then clamped. Size from 100 at x 460 gives 60; Name from
    // 160 at x 900 would be 560 and stops at 480. A pointer that has not moved still stores the
    // width, as the Mime case shows.
    const Case cases[] = {
        {ListColumnId::Size, 100, 530, 130},
        {ListColumnId::Size, 100, 460, 60},
        {ListColumnId::Size, 100, 5000, 280},
        {ListColumnId::Size, 100, -5000, 60},
        {ListColumnId::Name, 160, 900, 480},
        {ListColumnId::Symlink, 60, 400, 60},
        {ListColumnId::Symlink, 60, 550, 80},
        {ListColumnId::Mime, 140, 500, 140},
        // A start outside the limits (a hand-edited file) still ends inside them.
        {ListColumnId::Size, 500, 510, 280},
    };
    // Each case runs for both panels, since side decides which of the two width maps is written.
    for (bool side : {false, true})
        for (const Case& c : cases) {
            core::ColumnWidths columns;
            float split = 0.5f;
            drag::apply_splitter_drag(
                column_drag(DragKind::ColumnSplitter1, side, kNoColumn, c.column, 500, 0, c.start),
                c.x, 1200, split, columns);
            const ColumnWidthMap& mine = side ? columns.right : columns.left;
            const ColumnWidthMap& other = side ? columns.left : columns.right;
            EXPECT_EQ(stored(mine, c.column), c.width)
                << c.column << " from " << c.start << " to x " << c.x;
            // The other panel's widths and the panel ratio must stay untouched by a column drag.
            EXPECT_TRUE(other.empty());
            EXPECT_EQ(split, 0.5f);
        }
}

// The left column gains what the right one loses. The movement is limited first and then applied
// to both, because clamping each width on its own would break their sum.
TEST(SplitterDrag, InnerSplitterKeepsTheSumAndBothLimits) {
    struct Case {
        ListColumnId left, column;
        float a, w, dx;
        std::optional<float> left_width, width;  // none: unchanged (nothing stored)
    };
    // Moving right by 300 is cut to 40, as Size may only shrink from 100 to 60, so Name ends at
    // 240. In the Symlink case at -300, Size could give 40 but Symlink has room for only 20 up to
    // its maximum of 80, so both end at 80.
    const Case cases[] = {
        {ListColumnId::Name, ListColumnId::Size, 200, 100, 30, 230, 70},
        {ListColumnId::Name, ListColumnId::Size, 200, 100, -30, 170, 130},
        // Far right: Size stops at 60; far left: Name stops at 120.
        {ListColumnId::Name, ListColumnId::Size, 200, 100, 300, 240, 60},
        {ListColumnId::Name, ListColumnId::Size, 200, 100, -5000, 120, 180},
        // Far left where the right column's maximum comes first.
        {ListColumnId::Size, ListColumnId::Symlink, 100, 60, -300, 80, 80},
        {ListColumnId::Size, ListColumnId::Modified, 100, 150, 0, 100, 150},
        // Starts outside the limits leave no move that keeps both inside: unchanged.
        {ListColumnId::Name, ListColumnId::Size, 90, 70, 10, std::nullopt, std::nullopt},
        {ListColumnId::Size, ListColumnId::Symlink, 10, 100, -40, std::nullopt, std::nullopt},
        {ListColumnId::Size, ListColumnId::Symlink, 500, 5, 1e6f, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        core::ColumnWidths columns;
        float split = 0.5f;
        // The drag starts at x 300 and the pointer is at 300 + dx, so the movement is exactly dx.
        drag::apply_splitter_drag(column_drag(DragKind::ColumnSplitter0, true, std::uint8_t(c.left),
                                              c.column, 300, c.a, c.w),
                                  300 + c.dx, 1200, split, columns);
        EXPECT_EQ(stored(columns.right, c.left), c.left_width)
            << c.left << "|" << c.column << " " << c.a << "+" << c.w << " by " << c.dx;
        EXPECT_EQ(stored(columns.right, c.column), c.width)
            << c.left << "|" << c.column << " " << c.a << "+" << c.w << " by " << c.dx;
        // Guards the dereferences below: the table gives both widths or neither.
        if (c.width) {
            EXPECT_EQ(*c.left_width + *c.width, c.a + c.w);
        }
        EXPECT_TRUE(columns.left.empty());
    }
}

TEST(SplitterDrag, OtherKindsLeaveTheColumnsAlone) {
    // None of these kinds may write a width or the ratio here, although the record carries a
    // column, its widths and a 50 px movement.
    for (DragKind kind : {DragKind::ListScrollbar, DragKind::TerminalSplitter, DragKind::None}) {
        core::ColumnWidths columns;
        float split = 0.4f;
        drag::apply_splitter_drag(column_drag(kind, false, 0, ListColumnId::Size, 0, 200, 100), 50,
                                  1024, split, columns);
        EXPECT_EQ(columns, core::ColumnWidths{});
        EXPECT_EQ(split, 0.4f);
    }
    // The panel splitter moves the ratio only: 100 px in a 1,024 px window is 0.1.
    core::ColumnWidths columns;
    // Starts at 0 to show that the result comes from the ratio recorded at the start of the drag,
    // not from the current value.
    float split = 0;
    DragState panel;
    panel.kind = DragKind::PanelSplitter;
    panel.start_position = 400;
    panel.start_value = 0.5f;
    drag::apply_splitter_drag(panel, 500, 1024, split, columns);
    // The expected 0.6 is 0.5 + 100 / 1000. Dividing by the full 1024 would give about 0.598, far
    // outside the tolerance, so 24 px of the window width do not count.
    EXPECT_NEAR(split, 0.6f, 1e-6);
    EXPECT_EQ(columns, core::ColumnWidths{});
}

TEST(SplitterDragDeathTest, InnerSplitterWithoutLeftColumnStops) {
    // The threadsafe style runs the test binary again for the dying statement instead of only
    // forking, which is more reliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core::ColumnWidths columns;
    float split = 0.5f;
    // An inner splitter always needs a left column, so kNoColumn with this kind must end the
    // process. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(drag::apply_splitter_drag(column_drag(DragKind::ColumnSplitter0, false, kNoColumn,
                                                       ListColumnId::Size, 0, 0, 100),
                                           10, 1200, split, columns),
                 "internal column splitter needs left column");
}

TEST(FinishDrag, SavesByKindAndAlwaysEndsTheDrag) {
    // Column splitters save the list columns; the panel and terminal splitters save the layout. A
    // scrollbar drag has nothing to keep.
    const std::pair<DragKind, drag::DragSave> cases[] = {
        {DragKind::ColumnSplitter0, drag::DragSave::ListColumns},
        {DragKind::ColumnSplitter1, drag::DragSave::ListColumns},
        {DragKind::PanelSplitter, drag::DragSave::Layout},
        {DragKind::TerminalSplitter, drag::DragSave::Layout},
        {DragKind::ListScrollbar, drag::DragSave::Nothing},
        {DragKind::None, drag::DragSave::Nothing},
    };
    for (const auto& [kind, save] : cases) {
        DragState d;
        d.kind = kind;
        EXPECT_EQ(drag::finish_drag(d), save) << int(kind);
        // finish_drag resets the kind in the caller's record, and that reset is what makes a
        // second call return Nothing.
        EXPECT_EQ(d.kind, DragKind::None);
        // A second release writes nothing more.
        EXPECT_EQ(drag::finish_drag(d), drag::DragSave::Nothing);
    }
}

}  // namespace
}  // namespace orvane::app
