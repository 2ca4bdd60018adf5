#pragma once

// What a character costs the layout: shaping and measuring, in units of about a nanosecond
// of the window's thread on a current desktop processor (Qt 6.4, measured at a pane's
// width). Letters of the Latin script cost little; a colour emoji costs some thousand
// times more, as its glyph is a picture the font gives per cluster. Both the Markdown
// builder and the plain text cut their blocks by these costs, so that no block's layout
// holds the window's thread for long.
//
// Pure computation; any thread.

#include <QString>
#include <cstddef>

namespace orvane::preview_markdown {

// The layout of one block on the window's thread may take about this long.
inline constexpr double kBlockLayoutBudget = 20e6;
// A run of characters without a place to break is wrapped by trying every place in it,
// which grows with its length squared; runs are given a place to break this often.
inline constexpr std::size_t kLongestRun = 1024;

// The cost of the code point `c`.
double character_cost(char32_t c);

// Whether a block may be cut between the code points `before` and `after` without
// splitting what shows as one character: a base and its marks, an emoji and its modifier,
// variation selector or joined parts.
bool may_cut_between(char32_t before, char32_t after);

// Whether the code point breaks a run for the layout's wrapping.
inline bool is_break_space(char32_t c) {
    return c == ' ' || c == '\t' || c == 0x200B || c == 0x3000 || c == 0x2028;
}

// The code point at `i` of `text` (a surrogate pair read as one), and its length.
inline char32_t code_point_at(const QString& text, qsizetype i, qsizetype* length) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *length = 1;
    return c.unicode();
}

// The text cut into lines whose layout stays within kBlockLayoutBudget, each run without a
// place to break given one every kLongestRun characters, never inside a character: the
// plain text a document shows when its Markdown cannot be shown within its budgets.
QString within_layout_bounds(const QString& text);

}  // namespace orvane::preview_markdown
