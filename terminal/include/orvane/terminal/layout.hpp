#pragma once

// The grid picture turned into what the pane paints: background and cursor quads and one
// styled text line per row. Pure functions; nothing is painted here.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvane/terminal/cell.hpp"
#include "orvane/terminal/colors.hpp"

namespace orvane::terminal {

// The terminal's font: "Fira Code" without ligatures, bold and italic as asked.
struct TerminalFont {
    std::string family;
    int weight = 400;
    bool italic = false;
    // The OpenType features calt, liga and dlig are all off.
    bool ligatures = false;
    friend bool operator==(const TerminalFont&, const TerminalFont&) = default;
};
TerminalFont terminal_font(bool bold, bool italic);

constexpr float kTerminalFontSize = 13.0f;

struct Underline {
    Hsla color;
    float thickness = 1.0f;
    bool wavy = false;
    friend bool operator==(const Underline&, const Underline&) = default;
};

struct StyleRun {
    // Length in bytes of the line text.
    size_t len = 0;
    TerminalFont font;
    Hsla color;
    std::optional<Hsla> background;
    std::optional<Underline> underline;
    bool strikethrough = false;
    friend bool operator==(const StyleRun&, const StyleRun&) = default;
};

struct LineRecord {
    // 0 is the top row of the grid.
    size_t row = 0;
    std::string text;
    std::vector<StyleRun> runs;
};

struct Quad {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    Hsla color;
    friend bool operator==(const Quad&, const Quad&) = default;
};

struct GridLayout {
    // Cell backgrounds and the cursor, in painting order.
    std::vector<Quad> quads;
    std::vector<LineRecord> lines;
};

struct GridOrigin {
    float x = 0;
    float y = 0;
};

// Lays out the visible cells: quads for selected, inverse and coloured cells and, when
// focused, the cursor; text runs sharing font, colour and underline.
GridLayout layout_lines(const CellSnapshot& snapshot, bool focused, GridOrigin origin,
                        float cell_width, float line_height);

// A fixed text for a line's look: the text and each run's length, colour, weight, style,
// background and underline. Equal looks give equal keys.
std::string shaped_line_cache_key(const std::string& text, const std::vector<StyleRun>& runs);

}  // namespace orvane::terminal
