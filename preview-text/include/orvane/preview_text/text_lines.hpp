#pragma once

// A file's text as the editor shows it, one line per block, with what the editor cannot
// hold kept aside: each line's own break (LF, CRLF, a lone CR, U+2029) and a byte-order
// mark. A save puts them back, so only the lines the user changed differ from the file.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_text {

struct TextLines {
    // The text began with U+FEFF, which belongs to no line.
    bool bom = false;
    // At least one; the last is what follows the final break (empty when the text ends
    // with a break).
    std::vector<std::string> lines;
    // The break after each line, as many as lines; the last is always empty.
    std::vector<std::string> breaks;
};

// Splits at LF, CRLF, a lone CR, U+2029 and the frame marks U+FDD0 and U+FDD1: every
// character the editor starts a new block at. join_lines gives the text back.
TextLines split_lines(std::string_view text);
std::string join_lines(const TextLines& text);

// The lines joined by LF, as they go into the editor (no mark).
std::string editor_text(const TextLines& text);

// The bytes to save for the editor's lines, given the lines as loaded: a line diff keeps
// each unchanged line's own break; a changed line keeps the break of the line at its
// place; a line added takes the break of the line it was split from, else the file's
// first break, else LF. The mark stays as loaded, and so does a missing final break.
std::string restore_breaks(const TextLines& loaded, std::span<const std::string> edited);

}  // namespace orvane::preview_text
