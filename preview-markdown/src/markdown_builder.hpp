#pragma once

// Builds a Markdown document from one md4c parse of the text (GitHub's dialect: tables,
// strikethrough, autolinks, task lists). The parser's callbacks go straight to a cursor:
// blocks, headings, quotes, lists, code, tables, emphasis, links and pictures get the
// formats of the Markdown look as they are made.
//
// The HTML that Markdown lets through is read for the part of it a README uses: pictures
// (img, also within picture), links, line breaks, paragraphs, divisions and headings with
// their alignment, bold, italic, code, keys, struck, sub- and superscript text, lists,
// quotes, preformatted text, rules, details with their summary (shown open) and tables with
// their spans, clamped to the rows and columns the table has. Other tags are dropped and
// their text kept; script and style show nothing, nor do comments and declarations. A
// closing tag closes only an element of its own name that is open.
//
// Bounded by construction: no block holds more than a frame's layout (long paragraphs are
// cut into blocks of a frame's cost each, by what their characters cost to shape), no run
// goes long without a place to break, a table holds at most kTableCells cells in
// kTableColumns columns (the rest of its rows are left out, and a line says how many),
// tables nest at most kDeepestTable deep, and everything the builder makes adds to a count
// of its cost: past the budget, the build stops and the caller shows the plain text.
//
// Any thread; the document is not laid out while it is built.

#include <QImage>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::preview_markdown {

inline constexpr std::size_t kTableCells = 1000;
inline constexpr std::size_t kTableColumns = 64;
inline constexpr std::size_t kDeepestTable = 4;
// Open HTML elements beyond this many are read as if they were not there.
inline constexpr std::size_t kDeepestHtml = 256;

// A picture the text names, decoded, or nothing (a frame with its alt text is shown).
struct BuiltPicture {
    QImage image;
};
using PictureLookup = std::function<std::optional<BuiltPicture>(std::string_view url)>;

struct BuildOutcome {
    // The text was built as Markdown within the budget; false: the document holds what was
    // built before the count passed the budget, and the caller shows the plain text.
    bool built = false;
    // The cost counted, in units of about a nanosecond.
    double cost = 0;
};

// Builds `text` into the empty `document`. `pictures` may be empty: every picture is then
// a frame.
BuildOutcome build_markdown(MarkdownDocument& document, std::string_view text,
                            const MarkdownLook& look, const PictureLookup& pictures,
                            double budget, std::stop_token stop = {});

}  // namespace orvane::preview_markdown
