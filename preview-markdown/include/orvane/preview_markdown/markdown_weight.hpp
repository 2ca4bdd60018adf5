#pragma once

// What a text would cost Qt's Markdown reader and the view's layout, weighed in one pass of
// the parser the reader itself runs (md4c). The reader's time grows with the square of some
// shapes: every piece of text it inserts measures the whole paragraph again, a list or a
// table grows by searching what it holds, and a text run without a place to break is
// wrapped by trying every place. A few kilobytes of such a shape take seconds where the
// parser alone takes microseconds; the weight sees them before the reader does.
//
// Pure computation; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::preview_markdown {

struct MarkdownWeight {
    // The reader's work, in units of about a nanosecond on a current desktop processor.
    double import_units = 0;
    // The most characters of one paragraph, heading, cell or code line: the layout of a
    // block is one piece of work.
    std::size_t longest_block = 0;
    // The longest run of characters without white space in one such block.
    std::size_t longest_run = 0;
    // The most cells of one table: a table is laid out at once.
    std::size_t largest_table = 0;
    // What laying out the costliest outermost table would take, in units of about a
    // nanosecond: its cells and characters, each weighed by how deep in tables it lies.
    double table_layout_units = 0;
    // The deepest nesting of tables (Markdown's and HTML's), and of HTML's block elements
    // (tables, divisions, lists, quotes) within one another.
    std::size_t deepest_table = 0;
    std::size_t deepest_html = 0;
    // The parser gave up (out of memory).
    bool failed = false;
};

// Layout on the window's thread: a block of this many characters takes a few milliseconds,
// and a run without white space (outside code, which does not wrap) is wrapped by trying
// every place in it, so its time grows with its length squared.
inline constexpr std::size_t kLongestBlock = 65536;
inline constexpr std::size_t kLongestRun = 2048;
// A text shown as it is has its lines cut at this many characters: the layout of a line
// costs more than its length, and 2 MiB in lines of this length show within a frame or two.
inline constexpr std::size_t kLongestPlainLine = 4096;
// Tables nested deeper than this take the layout seconds however little they hold; HTML's
// blocks nested deeper than this are no document a person wrote.
inline constexpr std::size_t kDeepestTable = 6;
inline constexpr std::size_t kDeepestHtml = 32;
// The layout of one outermost table on the window's thread: a frame or two.
inline constexpr double kTableLayoutBudget = 20e6;

// `flags` are md4c's parser flags; Qt's MarkdownFeatures have the same values.
MarkdownWeight weigh_markdown(std::string_view text, unsigned flags);

// What the reader may cost: off the window's thread (the previewer builds its documents on
// the pool), and on it (a dialog's text), where it must fit in a frame.
inline constexpr double kPoolImportBudget = 2.5e9;
inline constexpr double kWindowImportBudget = 16e6;

// Whether the reader's work stays within the budget and no block's or table's layout on the
// window's thread takes more than a frame or two.
bool markdown_fits(const MarkdownWeight& weight, double import_budget);

}  // namespace orvane::preview_markdown
