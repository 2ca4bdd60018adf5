#pragma once

// A streaming, tolerant reader of the raw HTML that Markdown lets through, one piece at a
// time as the Markdown parser hands it over: inline HTML a tag at a time, an HTML block line
// by line. It only cuts the HTML into tokens; which elements mean what is the builder's.
//
// The reading follows HTML's own tokenizer where a browser would show a difference, and
// CommonMark's where a '<' begins nothing:
//   - A tag is '<' or "</", an ASCII letter, letters, digits or '-', then attributes up to
//     the '>' outside quotes. Attributes are unquoted, '...', "..." or valueless; "/>" sets
//     self_closing (also on end tags, where it is ignored, as are an end tag's attributes).
//   - A '<' that begins no tag ("a < b", "<3", "< p>", "<a.b>") is text, and so is one whose
//     tag is cut short by the cap: the '<' becomes text and reading resumes right after it,
//     so that the tags inside an unclosed quote still count. A tag the input ends in (a
//     name read, no '>') is dropped with the rest, as a browser drops it. Every '<' is tried
//     as the bytes come, so nothing is read twice for it.
//   - Comments ("<!--" to "-->" or "--!>"; "<!-->" and "<!--->" close at once), declarations
//     and other "<!" forms (to '>'), processing instructions ("<?" to "?>") and CDATA
//     ("<![CDATA[" to "]]>"), and "</>", are Hidden tokens. Once begun they run to their end
//     or to the end of the input, as a browser reads them; processing instructions and
//     CDATA end where CommonMark ends them, where a browser would stop at the first '>' and
//     show the rest.
//   - After a start tag of script, style, xmp, iframe, noembed, noframes or noscript (raw
//     text, as a browser with scripts on reads them), everything up to "</name" followed by
//     a space, '/' or '>' (any case) is RawText, as written; after textarea or title
//     (escapable raw text) it is Text, entities decoded; then comes the EndTag. After
//     plaintext, everything to the end of the input is RawText. A script's "<!--" does not
//     hide its end tag: the first "</script" ends it (a browser's escaped-script quirk is
//     not followed, which shows more, never less).
//   - Text has its character references decoded (html_entities.hpp); attribute values too,
//     by the attribute rule.
//
// Bounds, whatever the input: each byte costs at most a few dozen steps (one for each
// reading still open, and those in the same state join; a few in practice), and what the
// reader holds besides the piece being fed is of the order of kLongestTag: under twice
// that many bytes of input, and a record for each '<' among them.
//   - A tag longer than kLongestTag bytes ('<' to '>') is not one: its '<' is text. Hidden
//     markup and raw text are not held and have no cap.
//   - Past kMostAttributes attributes a tag's further ones are dropped; a repeated name
//     keeps its first value.
//   - Names and values are bounded by the tag's length.
//
// Not thread-safe; one reader per parse.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::preview_markdown::html {

namespace detail {
enum class TagState : std::uint8_t;  // the recognizer's states, html_reader.cpp
}

struct Attribute {
    std::string name;   // lower-cased
    std::string value;  // entity-decoded UTF-8
};

enum class TokenKind { Text, StartTag, EndTag, RawText, Hidden };

struct Token {
    TokenKind kind = TokenKind::Text;
    std::string name;                   // StartTag, EndTag: the tag name, lower-cased
    std::vector<Attribute> attributes;  // StartTag only; a repeated name keeps the first
    bool self_closing = false;          // written with "/>"
    std::string text;                   // Text: entity-decoded UTF-8; RawText: as written
};

class Tokenizer {
  public:
    static constexpr std::size_t kLongestTag = 64 * 1024;
    static constexpr std::size_t kMostAttributes = 64;

    // `longest_tag` replaces kLongestTag, for tests that reach the cap with short inputs.
    explicit Tokenizer(std::size_t longest_tag = kLongestTag) : longest_tag_(longest_tag) {}

    // Feeds the next piece of raw HTML; the tokens it completes are appended to `out`. One
    // call never appends two Text (or two RawText) tokens in a row, but text may go on in
    // the next call's first token; at the end of a piece, what could still be the start of
    // a reference or of the end tag waits for the next.
    void feed(std::string_view piece, std::vector<Token>& out);

    // The input ended (an HTML block, or the inline HTML of a paragraph): what is left is
    // flushed and the reader is as new. A tag it ends in is dropped with what follows its
    // '<', as a browser drops it ("<" or "</" alone is text); an unfinished comment,
    // declaration, processing instruction or CDATA is Hidden and takes the rest with it,
    // and unfinished raw text is RawText (or Text), as a browser reads them. No EndTag is
    // made up for an element the input left open, except that a raw-text element's end tag
    // whose '>' is missing still comes.
    void finish(std::vector<Token>& out);

    // The reading steps taken since construction, a few per byte: a bound for tests.
    std::uint64_t steps() const { return steps_; }

  private:
    using State = detail::TagState;
    // Markup: text and tags, each '<' tried. Hidden: inside a comment or the like that has
    // begun. Raw: inside a raw-text element. EndTagTail: in the attributes of its end tag.
    enum class Mode : std::uint8_t { Markup, Hidden, EndTagTail, Raw };
    // A '<' whose reading is still open. Candidates reading the same state at the same byte
    // read the same from then on, so they join into one group (union-find, the newest
    // candidate the root) and each byte steps every live group once.
    struct Candidate {
        std::uint64_t pos;
        std::uint64_t parent;  // an id; a root is its own parent
        std::uint64_t end;     // a root that is done: one past its '>'
        State state;           // a root's state
    };
    // A "</name" of a raw-text element followed by a space, '/' or '>'.
    struct EndMark {
        std::uint64_t pos;
        std::uint8_t element;
    };

    void step_byte(char c, std::vector<Token>& out);
    void step_candidates(char c);
    std::uint8_t step_end_marks(char c, std::uint64_t at);
    void resolve(std::vector<Token>& out, bool at_end);
    void enter_raw(std::uint8_t element, std::vector<Token>& out);
    void end_raw(char delimiter, std::vector<Token>& out);
    void release_raw(std::vector<Token>& out, std::uint64_t until, bool complete);
    void enter_markup();
    void flush_text(std::vector<Token>& out, bool complete);
    void emit_text(std::vector<Token>& out, TokenKind kind, std::string text);
    void drop_before(std::uint64_t pos);
    void clear_lookahead();
    std::uint64_t find(std::uint64_t id);
    Candidate& node(std::uint64_t id) { return candidates_[id - first_id_]; }

    std::size_t longest_tag_;
    Mode mode_ = Mode::Markup;
    State hidden_state_{};  // Hidden, EndTagTail: the recognizer's state
    std::uint8_t raw_element_ = 0;
    std::uint64_t pos_ = 0;  // the bytes stepped
    // Markup, Raw: the input from window_pos_ to pos_; what lies before d_ is read for good,
    // and the rest waits on the reading begun at d_ (Markup) or on a possible end tag (Raw).
    std::string window_;
    std::uint64_t window_pos_ = 0;
    std::uint64_t d_ = 0;
    std::deque<Candidate> candidates_;  // by position; ids are consecutive
    std::uint64_t first_id_ = 0;
    std::vector<std::uint64_t> groups_;  // the roots still reading
    std::deque<EndMark> end_marks_;
    // The end-tag detector: "</" and up to 8 letters of a raw-text element's name.
    std::uint64_t mark_pos_ = 0;
    std::uint8_t mark_length_ = 0;  // 0: idle; 1: '<'; 2: "</"; 2 + n: n letters
    char mark_name_[8] = {};
    // Text read for good, not yet decoded: its end may still be the start of a reference.
    std::string text_;
    std::size_t first_new_ = 0;  // the first token of `out` this call appended
    std::uint64_t steps_ = 0;
};

}  // namespace orvane::preview_markdown::html
