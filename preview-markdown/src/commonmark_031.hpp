#pragma once

// The parser the system has (md4c 0.4.8) reads CommonMark 0.30; where 0.31 reads a text
// otherwise, the builder mends md4c's reading with these, from the source it was given:
//   - Symbols outside ASCII (currency, mathematics, modifiers, other symbols) count as
//     punctuation beside emphasis: "*£*bravo" is no emphasis.
//   - A comment may hold "--", and "<!-->" and "<!--->" are comments: md4c hands them over
//     as text.
//   - A textarea starts an HTML block that ends at its end tag (the builder keeps the text
//     between them as it is).
//
// Pure computation over the source; any thread.

#include <cstddef>
#include <string_view>

namespace orvane::preview_markdown::commonmark {

// Whether the emphasis md4c made, whose content lies at [content_begin, content_end) of
// `source` between its delimiters (`length` of them each side, '*' or '_'), is none under
// 0.31. False whenever the content does not stand between delimiters there.
bool emphasis_undone(std::string_view source, std::size_t content_begin,
                     std::size_t content_end, std::size_t length);

// What the searches for a comment's end have read of one source: a comment that starts
// within the reach of the last search is answered from what it found, and the search goes
// on from where that one stopped, so that comments opened one after the other read each
// byte once.
struct CommentScan {
    // The last search read [from, to) and found there neither "-->" nor a blank line; it
    // stopped at `to` for `stop`.
    std::size_t from = std::string_view::npos;
    std::size_t to = 0;
    enum class Stop { Reach, End, Blank } stop = Stop::Reach;
    // The bytes read, all searches together: what they cost.
    std::size_t read = 0;
};

// The end (one past its "-->") of the comment that starts at `at` ("<!--") of `source`, as
// 0.31 reads it within its paragraph (before a blank line) and at most 64 KiB on; npos when
// it has none. `scan` is the one kept for `source`.
std::size_t comment_end(std::string_view source, std::size_t at, CommentScan& scan);

}  // namespace orvane::preview_markdown::commonmark
