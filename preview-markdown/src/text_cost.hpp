#pragma once

// What a character costs the layout: shaping and measuring, in units of about a nanosecond
// of the window's thread on a current desktop processor (Qt 6.4, measured at a pane's
// width). Letters of the Latin script cost little, those of other scripts a few times more.
// A colour emoji cost some thousand times more as text, as its glyph is a picture the font
// decodes for every occurrence at every layout: the documents show emoji as objects of
// their own instead (see markdown_document.hpp), drawn from one picture per kind, and an
// emoji costs what an object costs.
//
// Pure computation; any thread.

#include <QString>
#include <cstddef>

namespace orvane::preview_markdown {

// The layout of one block on the window's thread may take about this long.
inline constexpr double kBlockLayoutBudget = 20e6;
// A run of characters without a place to break is wrapped by trying every place in it,
// which grows with its length squared; runs are given a place to break this often (at 1,024
// wrapping cost 470 ns a character, at 128 240 ns).
inline constexpr std::size_t kLongestRun = 128;
// What an object (an emoji) costs the layout.
inline constexpr double kObjectCost = 3000;
// What a picture costs the layout of its block.
inline constexpr double kPictureCost = 50e3;

// The cost of the code point `c` as text.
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

// The end of the emoji that starts at `i`, or `i` when none does: a picture character
// (U+1F000 on, or another symbol asked for as a picture by U+FE0F) with its modifier,
// selectors, keycap and tag marks, and the pictures joined to it by U+200D; a pair of
// regional indicators (a flag). At most 16 code points.
qsizetype emoji_end(const QString& text, qsizetype i);

}  // namespace orvane::preview_markdown
