/*
 * Re-reads the source for two things md4c takes otherwise than CommonMark 0.31. emphasis_undone
 * decodes the code points beside the opening and closing delimiter runs into Run pairs and puts
 * them through the flanking rules twice, with symbols outside ASCII first as plain characters,
 * then as punctuation. comment_end scans bytes for a comment's end and leaves where and why it
 * stopped in the caller's CommentScan, so one scan must stay with one source. The two share no
 * state.
 */
#include "commonmark_031.hpp"

#include <QChar>
#include <QString>

namespace orvane::preview_markdown::commonmark {

namespace {

constexpr char32_t kEdge = ' ';  // the start or end of a line reads as white space

// The code point that ends at `end` (exclusive), decoded backwards from UTF-8.
char32_t before(std::string_view s, std::size_t end) {
    if (end == 0) return kEdge;
    std::size_t start = end - 1;
    int steps = 0;
    // Steps back over continuation bytes to the lead byte, three at most since a UTF-8 code point
    // has at most four bytes; a long run of stray continuation bytes is not walked to its start.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && steps < 3) {
        --start;
        ++steps;
    }
    const QString c = QString::fromUtf8(s.data() + start, qsizetype(end - start));
    if (c.isEmpty()) return kEdge;
    return c.size() > 1 && c[0].isHighSurrogate() ? QChar::surrogateToUcs4(c[0], c[1])
                                                   : c[0].unicode();
}

// The code point that starts at `at`.
char32_t after(std::string_view s, std::size_t at) {
    if (at >= s.size()) return kEdge;
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const QString c = QString::fromUtf8(s.data() + at, qsizetype(std::min(length, s.size() - at)));
    if (c.isEmpty()) return kEdge;
    return c.size() > 1 && c[0].isHighSurrogate() ? QChar::surrogateToUcs4(c[0], c[1])
                                                   : c[0].unicode();
}

bool is_white(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           QChar::category(c) == QChar::Separator_Space;
}

bool is_ascii_punct(char32_t c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

bool is_symbol(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
            // ASCII symbols such as '$' and '+' are punctuation in both readings, so they cannot
            // make the readings differ.
            return c >= 0x80;
        default:
            return false;
    }
}

// `symbols` picks the reading: false for 0.30, true for 0.31.
bool is_punct(char32_t c, bool symbols) {
    if (is_ascii_punct(c)) return true;
    switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
            return true;
        default:
            return symbols && is_symbol(c);
    }
}

struct Run {
    char32_t before;
    char32_t after;
};

bool left_flanking(Run r, bool symbols) {
    // In "a*£" the run is left-flanking while £ is a plain character; as punctuation it would need
    // white space or punctuation before the run, and 'a' is neither.
    return !is_white(r.after) &&
           (!is_punct(r.after, symbols) || is_white(r.before) || is_punct(r.before, symbols));
}

bool right_flanking(Run r, bool symbols) {
    return !is_white(r.before) &&
           (!is_punct(r.before, symbols) || is_white(r.after) || is_punct(r.after, symbols));
}

bool can_open(Run r, char delimiter, bool symbols) {
    if (delimiter == '*') return left_flanking(r, symbols);
    // An underscore within a word, as in snake_case, flanks both ways and so opens nothing, unless
    // punctuation stands before it.
    return left_flanking(r, symbols) && (!right_flanking(r, symbols) || is_punct(r.before, symbols));
}

bool can_close(Run r, char delimiter, bool symbols) {
    if (delimiter == '*') return right_flanking(r, symbols);
    return right_flanking(r, symbols) && (!left_flanking(r, symbols) || is_punct(r.after, symbols));
}

}  // namespace

bool emphasis_undone(std::string_view source, std::size_t content_begin,
                     std::size_t content_end, std::size_t length) {
    // Both delimiters must lie within the source, or the indexing below would leave it.
    if (content_begin < length || content_end + length > source.size() || content_end < content_begin)
        return false;
    const char delimiter = source[content_begin - 1];
    if (delimiter != '*' && delimiter != '_') return false;
    for (std::size_t i = 0; i < length; ++i)
        if (source[content_begin - 1 - i] != delimiter || source[content_end + i] != delimiter)
            return false;
    // The whole runs the delimiters stand in.
    std::size_t open_begin = content_begin - length;
    while (open_begin > 0 && source[open_begin - 1] == delimiter) --open_begin;
    std::size_t close_end = content_end + length;
    while (close_end < source.size() && source[close_end] == delimiter) ++close_end;
    // "*£*bravo" has its content at [1, 3), £ being two bytes: the opener is (edge, £), the closer
    // (£, 'b'). £ as a plain character lets the closer close; as punctuation it needs white space
    // or punctuation after the run, finds 'b', and the result is true.
    const Run opener{before(source, open_begin), after(source, content_begin)};
    const Run closer{before(source, content_end), after(source, close_end)};
    // Only symbols beside the runs read otherwise.
    if (!is_symbol(opener.before) && !is_symbol(opener.after) && !is_symbol(closer.before) &&
        !is_symbol(closer.after))
        return false;
    // Emphasis that the older rules would not grant either gives false: symbols are then not what
    // changed the reading.
    const bool then = can_open(opener, delimiter, false) && can_close(closer, delimiter, false);
    const bool now = can_open(opener, delimiter, true) && can_close(closer, delimiter, true);
    return then && !now;
}

std::size_t comment_end(std::string_view source, std::size_t at, CommentScan& scan) {
    if (source.substr(at, 4) != "<!--") return std::string_view::npos;
    if (source.substr(at + 4, 1) == ">") return at + 5;
    if (source.substr(at + 4, 2) == "->") return at + 6;
    const std::size_t from = at + 4;
    const std::size_t limit = std::min(source.size(), from + 64 * 1024);
    std::size_t i = from;
    if (scan.from != std::string_view::npos && scan.from <= from && from <= scan.to) {
        // Nothing ends it before where the last search stopped.
        switch (scan.stop) {
            case CommentScan::Stop::End:
                return scan.to + 3;
            case CommentScan::Stop::Blank:
                return std::string_view::npos;
            case CommentScan::Stop::Reach:
                i = scan.to;
                break;
        }
    } else {
        // On a resumed search `from` stays as it was, so the stretch known to hold no end grows
        // instead of starting again.
        scan.from = from;
    }
    for (; i + 3 <= limit; ++i) {
        ++scan.read;
        if (source[i] == '\n') {
            // A line of white space ends the paragraph, and the comment with it.
            std::size_t j = i + 1;
            while (j < source.size() &&
                   (source[j] == ' ' || source[j] == '\t' || source[j] == '\r'))
                ++j;
            scan.read += j - i - 1;
            if (j >= source.size() || source[j] == '\n') {
                scan.to = i;
                scan.stop = CommentScan::Stop::Blank;
                return std::string_view::npos;
            }
        }
        if (source.compare(i, 3, "-->") == 0) {
            scan.to = i;
            scan.stop = CommentScan::Stop::End;
            return i + 3;
        }
    }
    // The loop stops two bytes short of the limit, where "-->" no longer fits. A search from 4 in
    // a long source has its limit at 65540 and leaves `to` at 65538; a later one resumes there and
    // so finds a "-->" that straddles the old limit.
    scan.to = i;
    scan.stop = CommentScan::Stop::Reach;
    return std::string_view::npos;
}

}  // namespace orvane::preview_markdown::commonmark
