#pragma once

// The picture of a terminal grid that painting and tests read: cells with their colours and
// attributes, the cursor, the selection and the colour overrides. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/terminal/colors.hpp"

namespace orvane::terminal {

// A grid position: line 0 is the top of the live screen, scroll-back lines are negative.
struct Point {
    int32_t line = 0;
    uint32_t column = 0;
    friend bool operator==(const Point&, const Point&) = default;
    friend auto operator<=>(const Point&, const Point&) = default;
};

// The half of a cell a selection boundary lies on.
enum class Side : uint8_t { Left, Right };

enum CellFlags : uint16_t {
    kInverse = 1 << 0,
    kBold = 1 << 1,
    kItalic = 1 << 2,
    kDim = 1 << 3,
    kHidden = 1 << 4,
    kUnderline = 1 << 5,
    kDoubleUnderline = 1 << 6,
    kUndercurl = 1 << 7,
    kDottedUnderline = 1 << 8,
    kDashedUnderline = 1 << 9,
    kWideChar = 1 << 10,
    kWideCharSpacer = 1 << 11,
    kLeadingWideCharSpacer = 1 << 12,
};
constexpr uint16_t kAnyUnderline =
    kUnderline | kDoubleUnderline | kUndercurl | kDottedUnderline | kDashedUnderline;

struct Cell {
    char32_t c = U' ';
    std::u32string zerowidth;
    TerminalColor fg = NamedColor::Foreground;
    TerminalColor bg = NamedColor::Background;
    uint16_t flags = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct IndexedCell {
    Point point;
    Cell cell;
};

enum class CursorShape : uint8_t { Block, Underline, Beam, HollowBlock, Hidden };

struct Cursor {
    Point point;
    CursorShape shape = CursorShape::Block;
};

// An inclusive range of cells in reading order.
struct SelectionRange {
    Point start;
    Point end;
    bool contains(Point p) const { return start <= p && p <= end; }
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

struct CellSnapshot {
    uint32_t columns = 0;
    uint32_t rows = 0;
    // Visible cells row by row, left to right.
    std::vector<IndexedCell> cells;
    int32_t display_offset = 0;
    Cursor cursor;
    std::optional<SelectionRange> selection;
    ColorOverrides overrides{};
};

}  // namespace orvane::terminal
