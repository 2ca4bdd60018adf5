/*
 * Checks the step from a snapshot of cells to what gets painted: background and cursor quads, and
 * lines of text split into styled runs. The layout tests build a snapshot from plain strings,
 * change single cells in place and lay it out at a fixed origin and cell size, so expected
 * positions can be worked out by hand. The other tests need no snapshot: they cover the key under
 * which shaped lines are cached, and the arithmetic between pixels and cells. No window or shell
 * is involved.
 */
#include "orvane/terminal/layout.hpp"

#include <gtest/gtest.h>

#include "orvane/terminal/terminal.hpp"

namespace orvane::terminal {
namespace {

const Hsla kFg = to_hsla(kDefaultForeground);
const Hsla kBg = to_hsla(kDefaultBackground);
// With the origin at (10, 20), the cell at row r and column c starts at (10 + 8c, 20 + 18r). Width
// and height differ, so swapping them would show.
constexpr float kW = 8;
constexpr float kH = 18;

// A snapshot whose rows hold the given ASCII text; the cursor is hidden.
CellSnapshot snapshot_of(const std::vector<std::string>& rows, uint32_t columns) {
    CellSnapshot snap;
    snap.columns = columns;
    snap.rows = static_cast<uint32_t>(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (uint32_t c = 0; c < columns; ++c) {
            Cell cell;
            // Columns past the end of a string keep the default cell, and text beyond the last
            // column is dropped.
            if (c < rows[r].size()) cell.c = static_cast<char32_t>(rows[r][c]);
            snap.cells.push_back({Point{static_cast<int32_t>(r), c}, cell});
        }
    }
    // A visible cursor could add a quad and recolour text, which would disturb the tests that are
    // not about it.
    snap.cursor.shape = CursorShape::Hidden;
    return snap;
}

// Returns a reference into the snapshot so that a test can edit the cell in place. An unknown
// position throws, so a slip in a test cannot pass unnoticed.
Cell& cell_at(CellSnapshot& snap, int32_t line, uint32_t column) {
    for (auto& c : snap.cells) {
        if (c.point == Point{line, column}) return c.cell;
    }
    throw std::out_of_range("no such cell");
}

GridLayout lay_out(const CellSnapshot& snap, bool focused = true) {
    return layout_lines(snap, focused, GridOrigin{10, 20}, kW, kH);
}

TEST(LayoutLines, DefaultCellsShareOneRunAndPaintNoQuad) {
    auto layout = lay_out(snapshot_of({"ab ", "cd "}, 3));
    EXPECT_TRUE(layout.quads.empty());
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(layout.lines[0].row, 0u);
    EXPECT_EQ(layout.lines[0].text, "ab ");
    ASSERT_EQ(layout.lines[0].runs.size(), 1u);
    // Trailing blanks are part of the line, so the run covers all three columns.
    EXPECT_EQ(layout.lines[0].runs[0].len, 3u);
    EXPECT_EQ(layout.lines[0].runs[0].color, kFg);
    EXPECT_EQ(layout.lines[0].runs[0].font, terminal_font(false, false));
    EXPECT_FALSE(layout.lines[0].runs[0].underline);
    EXPECT_EQ(layout.lines[1].row, 1u);
    EXPECT_EQ(layout.lines[1].text, "cd ");
}

TEST(LayoutLines, InverseDefaultCellSwapsColours) {
    auto snap = snapshot_of({"ab"}, 2);
    cell_at(snap, 0, 1).flags |= kInverse;
    auto layout = lay_out(snap);
    // After the swap only the second cell has a background other than the default, so it alone
    // gets a quad, at x = 10 + 8 = 18. Its new text colour also ends the first run.
    ASSERT_EQ(layout.quads.size(), 1u);
    EXPECT_EQ(layout.quads[0], (Quad{10 + kW, 20, kW, kH, kFg}));
    ASSERT_EQ(layout.lines[0].runs.size(), 2u);
    EXPECT_EQ(layout.lines[0].runs[1].color, kBg);
}

TEST(LayoutLines, DimScalesTextLightness) {
    auto snap = snapshot_of({"r"}, 1);
    cell_at(snap, 0, 0).fg = NamedColor::Red;
    cell_at(snap, 0, 0).flags |= kDim;
    auto layout = lay_out(snap);
    Hsla want = to_hsla(Rgb{0xe0, 0x6c, 0x75});
    // Dimming applies to the lightness after the palette lookup; hue and saturation stay as they
    // are.
    want.l *= 0.72f;
    EXPECT_EQ(layout.lines[0].runs[0].color, want);
}

TEST(LayoutLines, ColouredSelectedAndHiddenCells) {
    auto snap = snapshot_of({"abcd"}, 4);
    // In the 256-colour cube 196 is 16 + 36 * 5, which is full red without green or blue.
    cell_at(snap, 0, 0).bg = IndexedColor{196};
    cell_at(snap, 0, 2).flags |= kHidden;
    // Both ends are included, so columns 1 and 2 are selected.
    snap.selection = SelectionRange{{0, 1}, {0, 2}};
    auto layout = lay_out(snap);
    const Hsla sel = to_hsla(kSelectionBackground);
    // Neighbours of the same colour are not merged: the two selected cells give a quad each.
    ASSERT_EQ(layout.quads.size(), 3u);
    EXPECT_EQ(layout.quads[0], (Quad{10, 20, kW, kH, to_hsla(Rgb{0xff, 0, 0})}));
    EXPECT_EQ(layout.quads[1], (Quad{10 + kW, 20, kW, kH, sel}));
    EXPECT_EQ(layout.quads[2], (Quad{10 + 2 * kW, 20, kW, kH, sel}));
    // A hidden character turns into a space and is not left out, which keeps d in its column. Its
    // selection is still painted.
    EXPECT_EQ(layout.lines[0].text, "ab d");
}

TEST(LayoutLines, WideCharacterTextOnceAndZeroWidthFollows) {
    CellSnapshot snap = snapshot_of({"   "}, 3);
    cell_at(snap, 0, 0).c = U'中';
    cell_at(snap, 0, 0).flags |= kWideChar;
    cell_at(snap, 0, 1).flags |= kWideCharSpacer;
    cell_at(snap, 0, 2).c = U'e';
    cell_at(snap, 0, 2).zerowidth = U"\u0301";
    auto layout = lay_out(snap);
    // The spacer adds no text, so the wide character appears once, and the combining accent
    // follows its base letter directly.
    EXPECT_EQ(layout.lines[0].text, "中e\xcc\x81");
    // Run lengths count UTF-8 bytes, not cells: 3 + 1 + 2 = 6, all in one run.
    EXPECT_EQ(layout.lines[0].runs[0].len, layout.lines[0].text.size());
}

TEST(LayoutLines, CursorShapesAndFocus) {
    struct Case {
        CursorShape shape;
        bool focused;
        std::optional<Quad> quad;
        Hsla text;
    };
    const float x = 10 + kW, y = 20 + kH;
    const Hsla block_text = to_hsla(kBlockCursorText);
    // A hollow block is laid out like a full one. Underline is a strip 2 pixels high at the bottom
    // of the cell, from 38 + 18 - 2 = 54, and beam is one 2 pixels wide at the left; neither
    // changes the text colour. Without focus the block vanishes and the text keeps its own colour.
    const Case cases[] = {
        {CursorShape::Block, true, Quad{x, y, kW, kH, kFg}, block_text},
        {CursorShape::HollowBlock, true, Quad{x, y, kW, kH, kFg}, block_text},
        {CursorShape::Underline, true, Quad{x, y + kH - 2, kW, 2, kFg}, kFg},
        {CursorShape::Beam, true, Quad{x, y, 2, kH, kFg}, kFg},
        {CursorShape::Hidden, true, std::nullopt, kFg},
        {CursorShape::Block, false, std::nullopt, kFg},
    };
    for (const auto& c : cases) {
        auto snap = snapshot_of({"ab", "cd"}, 2);
        snap.cursor = Cursor{{1, 1}, c.shape};
        auto layout = lay_out(snap, c.focused);
        const std::string what = "shape " + std::to_string(static_cast<int>(c.shape)) +
                                 (c.focused ? " focused" : " unfocused");
        if (c.quad) {
            ASSERT_EQ(layout.quads.size(), 1u) << what;
            EXPECT_EQ(layout.quads[0], *c.quad) << what;
        } else {
            EXPECT_TRUE(layout.quads.empty()) << what;
        }
        ASSERT_FALSE(layout.lines[1].runs.empty()) << what;
        // The cursor sits on the last cell of the row, so the last run holds its colour whether or
        // not the cursor split the row.
        EXPECT_EQ(layout.lines[1].runs.back().color, c.text) << what;
    }
}

TEST(LayoutLines, UnderlineKindsAndFontsSplitRuns) {
    auto snap = snapshot_of({"abcdefg"}, 7);
    cell_at(snap, 0, 1).flags |= kUnderline;
    cell_at(snap, 0, 2).flags |= kDoubleUnderline;
    cell_at(snap, 0, 3).flags |= kUndercurl;
    cell_at(snap, 0, 4).flags |= kDottedUnderline;
    cell_at(snap, 0, 5).flags |= kDashedUnderline;
    cell_at(snap, 0, 6).flags |= kBold | kItalic;
    auto runs = lay_out(snap).lines[0].runs;
    // a | b c (same straight underline) | d (wavy) | e f (straight) | g (bold italic)
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_FALSE(runs[0].underline);
    // Double underline looks the same as single, so the two cells share a run. Only the undercurl
    // is wavy, and it separates them from the dotted and dashed cells, which share a run too.
    EXPECT_EQ(runs[1].len, 2u);
    EXPECT_EQ(runs[1].underline, (Underline{kFg, 1.0f, false}));
    EXPECT_EQ(runs[2].underline, (Underline{kFg, 1.0f, true}));
    EXPECT_EQ(runs[3].len, 2u);
    EXPECT_EQ(runs[3].underline, (Underline{kFg, 1.0f, false}));
    EXPECT_EQ(runs[4].font, terminal_font(true, true));
    EXPECT_EQ(runs[4].font.weight, 700);
    EXPECT_TRUE(runs[4].font.italic);
}

TEST(LayoutLines, ScrolledBackRowsUseTheDisplayOffset) {
    CellSnapshot snap;
    snap.columns = 1;
    snap.rows = 2;
    snap.display_offset = 1;
    snap.cursor.shape = CursorShape::Hidden;
    Cell old;
    old.c = U'o';
    Cell live;
    live.c = U'l';
    // A row on screen is the line plus the display offset, so lines -2, -1 and 0 land on rows -1,
    // 0 and 1. The first lies above the view and is dropped.
    snap.cells = {{{-2, 0}, old}, {{-1, 0}, old}, {{0, 0}, live}};
    auto layout = lay_out(snap);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(layout.lines[0].row, 0u);
    EXPECT_EQ(layout.lines[0].text, "o");
    EXPECT_EQ(layout.lines[1].row, 1u);
    EXPECT_EQ(layout.lines[1].text, "l");
}

TEST(ShapedLineCacheKey, ChangesWithEveryPartOfTheLook) {
    StyleRun base;
    base.len = 3;
    base.font = terminal_font(false, false);
    base.color = kFg;
    const std::string key = shaped_line_cache_key("abc", {base});
    // Equal input must give an equal key, or the cache would never hit.
    EXPECT_EQ(key, shaped_line_cache_key("abc", {base}));

    // Changes one property of a copy of the base run and returns its key. If a change left the key
    // the same, a line could be drawn from the cache with its old look.
    auto with = [&](auto change) {
        StyleRun run = base;
        change(run);
        return shaped_line_cache_key("abc", {run});
    };
    EXPECT_NE(key, with([&](StyleRun& r) { r.underline = Underline{kFg, 1.0f, false}; }));
    EXPECT_NE(with([&](StyleRun& r) {
                  r.underline = Underline{kFg, 1.0f, false};
              }),
              with([&](StyleRun& r) {
                  r.underline = Underline{kFg, 1.0f, true};
              }));
    EXPECT_NE(with([&](StyleRun& r) {
                  r.underline = Underline{kFg, 1.0f, false};
              }),
              with([&](StyleRun& r) {
                  r.underline = Underline{kBg, 1.0f, false};
              }));
    EXPECT_NE(key, with([&](StyleRun& r) { r.color = kBg; }));
    EXPECT_NE(key, with([&](StyleRun& r) { r.font = terminal_font(true, false); }));
    EXPECT_NE(key, with([&](StyleRun& r) { r.font = terminal_font(false, true); }));
    // The same text and style with a shorter run is a different line, since the run covers fewer
    // bytes.
    EXPECT_NE(key, with([&](StyleRun& r) { r.len = 2; }));
    EXPECT_NE(key, shaped_line_cache_key("abd", {base}));
}

TEST(GridGeometry, ExtentFromThePaneAndTheCell) {
    struct Case {
        float width, height, cw, ch;
        std::optional<GridExtent> want;
    };
    // Sizes are divided and rounded down: 400 / 8 = 50 columns and 180 / 18 = 10 rows. A pane too
    // small for that still gets 2 columns and 1 row, but an empty pane or a cell without width
    // gives no extent, as there is nothing sensible to divide.
    const Case cases[] = {
        {400, 180, 8, 18, GridExtent{50, 10}},
        {10, 180, 8, 18, GridExtent{2, 10}},
        {400, 10, 8, 18, GridExtent{50, 1}},
        {0, 180, 8, 18, std::nullopt},
        {400, 0, 8, 18, std::nullopt},
        {400, 180, 0, 18, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid_extent(c.width, c.height, c.cw, c.ch), c.want) << c.width << "x" << c.height;
}

TEST(GridGeometry, CellUnderAPoint) {
    struct Case {
        float x, y;
        uint32_t column, line;
        bool inside;
    };
    // The grid has 10 columns and 2 lines. 79.9 / 8 rounds down to column 9, still inside, while
    // 80 gives column 10, one past the last. Negative positions are pulled to 0 and count as
    // inside; positions past the far edges keep their true cell and are marked outside.
    const Case cases[] = {
        {0, 0, 0, 0, true},       {7.9f, 17.9f, 0, 0, true}, {8, 18, 1, 1, true},
        {-5, -5, 0, 0, true},     {79.9f, 35, 9, 1, true},   {80, 0, 10, 0, false},
        {0, 36, 0, 2, false},
    };
    for (const auto& c : cases) {
        // The qualified name selects the function under test and not the snapshot helper of the
        // same name above.
        auto cell = orvane::terminal::cell_at(c.x, c.y, 8, 18, 10, 2);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->column, c.column) << c.x;
        EXPECT_EQ(cell->line, c.line) << c.y;
        EXPECT_EQ(cell->inside, c.inside) << c.x << "," << c.y;
    }
    // A cell without width or a grid without columns has no cell to report.
    EXPECT_FALSE(orvane::terminal::cell_at(1, 1, 0, 18, 10, 2));
    EXPECT_FALSE(orvane::terminal::cell_at(1, 1, 8, 18, 0, 2));
}

}  // namespace
}  // namespace orvane::terminal
