/*
 * Cuts streamed HTML bytes into tags, text, raw text and hidden markup. While in markup, each byte
 * first advances every open reading of an earlier '<' through one state machine, and a reader that
 * trails behind then settles the oldest undecided '<' as a tag, hidden markup or plain text.
 * Raw-text content and hidden markup leave that path for modes of their own, which go back to
 * markup once their end is read. Positions count from the start of the input, so the window, the
 * candidates and the end marks must be dropped in step with each other. Settled text collects
 * undecoded until a token or the end of a piece flushes it.
 */
#include "html_reader.hpp"

#include "html_entities.hpp"

#include <algorithm>
#include <array>

namespace orvane::preview_markdown::html {

namespace detail {

// A deterministic recognizer of one piece of markup from its '<'. Two readings in the same
// state at the same byte read the same from then on, which is what lets the tokenizer try
// every '<' at once.
enum class TagState : std::uint8_t {
    // The order of the states carries meaning: resolve() takes TagName and everything after it as
    // "a name is read", is_hidden() tests a range, the Cdata states are counted through by adding
    // one, and kStates needs Dead to be last.
    TagOpen,  // "<"
    EndTagOpen,  // "</"
    TagName,
    BeforeAttrName,
    AttrName,
    AfterAttrName,
    BeforeAttrValue,
    ValueDoubleQuoted,
    ValueSingleQuoted,
    ValueUnquoted,
    AfterValueQuoted,
    SelfClosingStart,
    // From here to PiQuestion the markup is hidden and never turns back into text.
    MarkupOpen,  // "<!"
    MarkupDash,  // "<!-"
    Cdata1,      // "<![" ... "<![CDATA" : how much of "[CDATA[" is read
    Cdata2,
    Cdata3,
    Cdata4,
    Cdata5,
    Cdata6,
    CdataBody,
    CdataBracket,
    CdataBrackets,
    Bogus,  // "<!x", "</ ": to the next '>'
    CommentStart,
    CommentStartDash,
    Comment,
    CommentEndDash,
    CommentEnd,
    CommentEndBang,
    Pi,
    PiQuestion,
    Done,  // the '>' is read
    Dead,  // not markup: the '<' is text
};

}  // namespace detail

namespace {

using State = detail::TagState;
// Sizes the per-state table in step_candidates(), so a state added after Dead would index past its
// end.
constexpr std::size_t kStates = static_cast<std::size_t>(State::Dead) + 1;

// What a step means to the builder of the token.
enum class Action : std::uint8_t { None, StartName, EndName, NameChar, AttrStart, AttrChar, ValueChar, SelfClose };

struct Step {
    State state;
    Action action = Action::None;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
// A carriage return counts as the line feed HTML's input stage makes of it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hidden(State s) { return s >= State::MarkupOpen && s <= State::PiQuestion; }

// Defined for every state and byte and free of side effects, so the same function can drive the
// lookahead, the replay in build_token() and the modes that store no bytes. Done and Dead stay as
// they are.
Step step(State s, char c) {
    switch (s) {
        case State::TagOpen:
            if (is_alpha(c)) return {State::TagName, Action::StartName};
            if (c == '!') return {State::MarkupOpen};
            if (c == '/') return {State::EndTagOpen};
            if (c == '?') return {State::Pi};
            return {State::Dead};
        case State::EndTagOpen:
            if (is_alpha(c)) return {State::TagName, Action::EndName};
            // "</>" is complete here, without a name; build_token() makes it Hidden.
            if (c == '>') return {State::Done};
            return {State::Bogus};
        case State::TagName:
            if (is_name_char(c)) return {State::TagName, Action::NameChar};
            if (is_space(c)) return {State::BeforeAttrName};
            if (c == '/') return {State::SelfClosingStart};
            if (c == '>') return {State::Done};
            // Any other byte within a name, such as the '.' of "<a.b>", shows that the '<' began
            // no tag. Past the name no tag state leads to Dead: odd bytes there become attribute
            // names or values.
            return {State::Dead};
        case State::BeforeAttrName:
        // Shares the rules of BeforeAttrName, so the attributes of <a b="1"c="2"> are split
        // without a space between them.
        case State::AfterValueQuoted:
            if (is_space(c)) return {State::BeforeAttrName};
            if (c == '/') return {State::SelfClosingStart};
            if (c == '>') return {State::Done};
            // Even a quote or '=' starts a name here: "<a =x>" has one attribute, named "=x".
            return {State::AttrName, Action::AttrStart};
        case State::AttrName:
            if (is_space(c)) return {State::AfterAttrName};
            if (c == '/') return {State::SelfClosingStart};
            if (c == '>') return {State::Done};
            if (c == '=') return {State::BeforeAttrValue};
            return {State::AttrName, Action::AttrChar};
        case State::AfterAttrName:
            if (is_space(c)) return {State::AfterAttrName};
            if (c == '/') return {State::SelfClosingStart};
            if (c == '>') return {State::Done};
            if (c == '=') return {State::BeforeAttrValue};
            return {State::AttrName, Action::AttrStart};
        case State::BeforeAttrValue:
            if (is_space(c)) return {State::BeforeAttrValue};
            if (c == '"') return {State::ValueDoubleQuoted};
            if (c == '\'') return {State::ValueSingleQuoted};
            // "<a b=>" ends here and leaves b with an empty value.
            if (c == '>') return {State::Done};
            return {State::ValueUnquoted, Action::ValueChar};
        case State::ValueDoubleQuoted:
            if (c == '"') return {State::AfterValueQuoted};
            return {State::ValueDoubleQuoted, Action::ValueChar};
        case State::ValueSingleQuoted:
            if (c == '\'') return {State::AfterValueQuoted};
            return {State::ValueSingleQuoted, Action::ValueChar};
        case State::ValueUnquoted:
            if (is_space(c)) return {State::BeforeAttrName};
            if (c == '>') return {State::Done};
            // A '/' belongs to an unquoted value: "<a b=x/>" gives b the value "x/" and is not
            // self-closing.
            return {State::ValueUnquoted, Action::ValueChar};
        case State::SelfClosingStart:
            if (c == '>') return {State::Done, Action::SelfClose};
            if (is_space(c)) return {State::BeforeAttrName};
            if (c == '/') return {State::SelfClosingStart};
            // A '/' without '>' after it only separates, so "<a/b>" reads as a tag with the
            // attribute b.
            return {State::AttrName, Action::AttrStart};
        case State::MarkupOpen:
            if (c == '-') return {State::MarkupDash};
            if (c == '[') return {State::Cdata1};
            if (c == '>') return {State::Done};
            return {State::Bogus};
        case State::MarkupDash:
            if (c == '-') return {State::CommentStart};
            if (c == '>') return {State::Done};
            return {State::Bogus};
        case State::Cdata1:
        case State::Cdata2:
        case State::Cdata3:
        case State::Cdata4:
        case State::Cdata5:
        case State::Cdata6: {
            constexpr std::string_view kCdata = "[CDATA[";
            // Cdata1 means that one character, the '[', is read, so the next expected is
            // kCdata[1], 'C'. In Cdata6 it is kCdata[6], the second '[', and adding one to that
            // state gives CdataBody.
            const auto read = static_cast<std::size_t>(s) - static_cast<std::size_t>(State::Cdata1) + 1;
            if (c == kCdata[read]) return {static_cast<State>(static_cast<std::size_t>(s) + 1)};
            return {c == '>' ? State::Done : State::Bogus};
        }
        case State::CdataBody:
            return {c == ']' ? State::CdataBracket : State::CdataBody};
        case State::CdataBracket:
            return {c == ']' ? State::CdataBrackets : State::CdataBody};
        case State::CdataBrackets:
            if (c == '>') return {State::Done};
            // A further ']' keeps the last two brackets in view, so "]]]>" ends the section as
            // well.
            return {c == ']' ? State::CdataBrackets : State::CdataBody};
        case State::Bogus:
            return {c == '>' ? State::Done : State::Bogus};
        case State::CommentStart:
            if (c == '-') return {State::CommentStartDash};
            return {c == '>' ? State::Done : State::Comment};
        case State::CommentStartDash:
            if (c == '-') return {State::CommentEnd};
            return {c == '>' ? State::Done : State::Comment};
        case State::Comment:
            return {c == '-' ? State::CommentEndDash : State::Comment};
        case State::CommentEndDash:
            return {c == '-' ? State::CommentEnd : State::Comment};
        case State::CommentEnd:
            if (c == '>') return {State::Done};
            if (c == '!') return {State::CommentEndBang};
            // More dashes stay in CommentEnd, so "--->" closes a comment just as "-->" does.
            return {c == '-' ? State::CommentEnd : State::Comment};
        case State::CommentEndBang:
            if (c == '>') return {State::Done};
            return {c == '-' ? State::CommentEndDash : State::Comment};
        case State::Pi:
            return {c == '?' ? State::PiQuestion : State::Pi};
        case State::PiQuestion:
            if (c == '>') return {State::Done};
            return {c == '?' ? State::PiQuestion : State::Pi};
        case State::Done:
        case State::Dead:
            break;
    }
    return {s};
}

// The elements whose content is not markup. Ids are index + 1; 0 is none.
struct RawElement {
    std::string_view name;
    bool escapable;  // entities decoded, given as Text
};
// The position in this table is the id stored in end marks and in raw_element_. Reordering it
// needs kPlaintext changed too, which is index 9 + 1.
constexpr std::array<RawElement, 10> kRawElements = {{
    {"script", false},
    {"style", false},
    {"xmp", false},
    {"iframe", false},
    {"noembed", false},
    {"noframes", false},
    {"noscript", false},
    {"textarea", true},
    {"title", true},
    {"plaintext", false},  // never ends
}};
constexpr std::uint8_t kPlaintext = 10;
// The length of "noframes", "noscript" and "textarea", and the size of mark_name_, which
// step_end_marks() fills up to this bound. "plaintext" is longer but has no end tag to look for.
constexpr std::size_t kLongestEndingName = 8;

// Compares exactly, so the name must already be lower-cased, as build_token() and step_end_marks()
// do.
std::uint8_t raw_element(std::string_view name) {
    for (std::size_t i = 0; i < kRawElements.size(); ++i) {
        if (kRawElements[i].name == name) return static_cast<std::uint8_t>(i + 1);
    }
    return 0;
}

Token token_of(TokenKind kind, std::string_view name = {}) {
    Token token;
    token.kind = kind;
    token.name = name;
    return token;
}

// The token of one whole piece of markup, '<' to '>'.
Token build_token(std::string_view markup) {
    Token token;
    // Needs markup that the recognizer has read to Done, which is at least three bytes long
    // ("<a>", "</>", "<!>"), so both indexes are in range.
    if (markup[1] == '!' || markup[1] == '?' || (markup[1] == '/' && !is_alpha(markup[2]))) {
        token.kind = TokenKind::Hidden;
        return token;
    }
    std::string attr_name;
    std::string attr_value;
    bool in_attribute = false;
    // Stores the attribute being read, if there is one. Its end shows only when the next one
    // starts or the tag is over, so this runs at both points. End tags store nothing.
    auto keep_attribute = [&] {
        if (!in_attribute || token.kind != TokenKind::StartTag) return;
        in_attribute = false;
        if (token.attributes.size() >= Tokenizer::kMostAttributes) return;
        for (const Attribute& a : token.attributes) {
            // The first value wins: <a b="1" B=2> keeps b as "1". The scan stays short because of
            // the cap checked above.
            if (a.name == attr_name) return;
        }
        token.attributes.push_back({std::move(attr_name), decode_entities(attr_value, true)});
    };
    State s = State::TagOpen;
    // Replays the bytes through the step() that found the end of the tag, so the two readings
    // cannot disagree. TagOpen already stands for the '<', hence the start at 1.
    for (std::size_t i = 1; i < markup.size(); ++i) {
        const char c = markup[i];
        const Step st = step(s, c);
        s = st.state;
        switch (st.action) {
            case Action::None:
                break;
            case Action::StartName:
            case Action::EndName:
                token.kind = st.action == Action::StartName ? TokenKind::StartTag : TokenKind::EndTag;
                token.name += lower(c);
                break;
            case Action::NameChar:
                token.name += lower(c);
                break;
            case Action::AttrStart:
                keep_attribute();
                in_attribute = true;
                // Assigning also refills the string that keep_attribute() may have moved from.
                attr_name.assign(1, lower(c));
                attr_value.clear();
                break;
            case Action::AttrChar:
                attr_name += lower(c);
                break;
            case Action::ValueChar:
                attr_value += c;
                break;
            case Action::SelfClose:
                token.self_closing = true;
                break;
        }
    }
    keep_attribute();
    return token;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_decimal(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool is_alnum(char c) { return is_alpha(c) || is_decimal(c); }

// Where the text's end may still be the start of a character reference that more text
// would read otherwise: the offset of its '&', or the text's size when nothing may change.
// The digits of an open numeric reference are shortened to a number that reads the same
// however the digits go on, so that what waits stays short.
std::size_t open_reference(std::string& text) {
    const std::size_t end = text.size();
    std::size_t k = end;
    while (k > 0 && is_alnum(text[k - 1])) --k;
    // A name still growing, or a bare '&'. "x &am" gives k = 3 and returns 2, so "&am" waits. With
    // kLongestEntityName or more letters and digits, no name with its ';' can still come of it,
    // and nothing waits.
    if (k >= 1 && text[k - 1] == '&') return end - k < kLongestEntityName ? k - 1 : end;
    if (k < 2 || text[k - 1] != '#' || text[k - 2] != '&') return end;
    const bool hex = k < end && (text[k] == 'x' || text[k] == 'X');
    const std::size_t first = hex ? k + 1 : k;
    std::uint32_t value = 0;
    for (std::size_t i = first; i < end; ++i) {
        // A letter that is no digit of this base has already ended the number, so later text
        // cannot change it.
        if (!(hex ? is_hex(text[i]) : is_decimal(text[i]))) return end;
        const std::uint32_t d = is_decimal(text[i]) ? text[i] - '0' : lower(text[i]) - 'a' + 10;
        // Stops at the first value past U+10FFFF, which more digits cannot bring back into range
        // and which decodes to U+FFFD like any larger one. It also keeps the multiplication from
        // overflowing.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (first < end) {
        char digits[16];
        int n = 0;
        const std::uint32_t base = hex ? 16 : 10;
        // Writes the number back without leading zeros: "&#000065" becomes "&#65" and "&#99999999"
        // becomes "&#1114112". At least one digit is written, so a zero remains a number rather
        // than a bare "&#".
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value > 0);
        text.resize(first);
        while (n > 0) text += digits[--n];
    }
    return k - 2;
}

}  // namespace

void Tokenizer::feed(std::string_view piece, std::vector<Token>& out) {
    // Marks where this call's tokens begin, so that emit_text() does not add to a token handed out
    // by an earlier call.
    first_new_ = out.size();
    for (const char c : piece) step_byte(c, out);
    switch (mode_) {
        case Mode::Markup:
            flush_text(out, false);
            break;
        case Mode::Raw:
            // A possible end tag still being read is held back from its '<'; the content before it
            // can go out now.
            release_raw(out, mark_length_ > 0 ? mark_pos_ : pos_, false);
            break;
        case Mode::Hidden:
        case Mode::EndTagTail:
            break;
    }
}

void Tokenizer::finish(std::vector<Token>& out) {
    first_new_ = out.size();
    // Must come before the switch, since settling the last '<' can move the reader into Hidden or
    // into a raw-text element, which the switch then closes.
    if (mode_ == Mode::Markup) resolve(out, true);
    switch (mode_) {
        case Mode::Markup:
            break;
        case Mode::Raw:
            release_raw(out, pos_, true);
            break;
        case Mode::Hidden:
            out.push_back(token_of(TokenKind::Hidden));
            break;
        case Mode::EndTagTail:
            out.push_back(token_of(TokenKind::EndTag, kRawElements[raw_element_ - 1].name));
            break;
    }
    flush_text(out, true);
    // The reset clears everything but the cap; the step count is carried over because it runs
    // since construction.
    const std::uint64_t steps = steps_;
    *this = Tokenizer(longest_tag_);
    steps_ = steps;
}

void Tokenizer::step_byte(char c, std::vector<Token>& out) {
    const std::uint64_t at = pos_++;
    ++steps_;
    switch (mode_) {
        case Mode::Markup:
            // With no reading open, nothing held and no end mark begun, a byte other than '<'
            // cannot become part of markup, so it skips the window altogether.
            if (c != '<' && groups_.empty() && window_.empty() && mark_length_ == 0) {
                // Nothing is open: plain text.
                text_ += c;
                window_pos_ = d_ = pos_;
                return;
            }
            window_ += c;
            // Older readings take this byte before a new candidate is added below; otherwise a new
            // '<' would be stepped over itself and die at once.
            step_candidates(c);
            // End marks are collected even outside raw text, because the reader may settle a
            // "<script>" only after its "</script>" has gone by. enter_raw() then looks the mark
            // up.
            if (const std::uint8_t element = step_end_marks(c, at)) end_marks_.push_back({mark_pos_, element});
            if (c == '<') {
                const std::uint64_t id = first_id_ + candidates_.size();
                candidates_.push_back({at, id, 0, State::TagOpen});
                groups_.push_back(id);
            }
            resolve(out, false);
            return;
        case Mode::Raw:
            window_ += c;
            if (step_end_marks(c, at) == raw_element_) {
                release_raw(out, mark_pos_, true);
                end_raw(c, out);
            }
            return;
        case Mode::Hidden:
        case Mode::EndTagTail:
            // Only the state is kept here, no bytes, which is why markup in these modes can be of
            // any length.
            hidden_state_ = step(hidden_state_, c).state;
            if (hidden_state_ != State::Done) return;
            if (mode_ == Mode::Hidden) {
                out.push_back(token_of(TokenKind::Hidden));
            } else {
                out.push_back(token_of(TokenKind::EndTag, kRawElements[raw_element_ - 1].name));
            }
            enter_markup();
            return;
    }
}

// Advances each group by one byte and packs the survivors to the front of groups_. For "<a <b x",
// the first '<' reads AfterAttrName and the second BeforeAttrName after the last space; the 'x'
// takes both to AttrName, and they continue as one group.
void Tokenizer::step_candidates(char c) {
    // Where each state's group sits in groups_, for this byte.
    std::array<std::uint32_t, kStates> slot;
    slot.fill(UINT32_MAX);
    std::size_t kept = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const std::uint64_t id = groups_[g];
        // The root is the newest of its group, so once it has been dropped the older members have
        // gone too.
        if (id < first_id_) continue;  // all its candidates are behind the reader
        ++steps_;
        Candidate& root = node(id);
        root.state = step(root.state, c).state;
        if (root.state == State::Done) {
            // pos_ already counts this byte, so the end lies one past the '>'. A finished or dead
            // root leaves groups_ but stays among the candidates, where resolve() reads its
            // outcome.
            root.end = pos_;
            continue;
        }
        if (root.state == State::Dead) continue;
        std::uint32_t& s = slot[static_cast<std::size_t>(root.state)];
        if (s != UINT32_MAX) {
            // Same state, same future: join, the newer candidate the root.
            const std::uint64_t other = groups_[s];
            // Candidates are dropped oldest first, so the root has to be the newer one: it then
            // lasts as long as any member that points to it.
            node(std::min(id, other)).parent = std::max(id, other);
            groups_[s] = std::max(id, other);
            continue;
        }
        s = static_cast<std::uint32_t>(kept);
        groups_[kept++] = id;
    }
    groups_.resize(kept);
}

// Returns an element's id only on the byte that ends the name, with mark_pos_ left at the '<'. For
// "</title>" the letters take mark_length_ from 2 to 7, and the '>' returns 9.
std::uint8_t Tokenizer::step_end_marks(char c, std::uint64_t at) {
    if (c == '<') {
        // A '<' restarts the detector wherever it was, so "</scr</script>" is still found from its
        // second '<'.
        mark_length_ = 1;
        mark_pos_ = at;
        return 0;
    }
    if (mark_length_ == 0) return 0;
    if (mark_length_ == 1) {
        mark_length_ = c == '/' ? 2 : 0;
        return 0;
    }
    const std::size_t n = mark_length_ - 2u;
    if (is_alpha(c) && n < kLongestEndingName) {
        mark_name_[n] = lower(c);
        ++mark_length_;
        return 0;
    }
    // Reached by a delimiter, a byte that is no letter, or a ninth letter; the name is over in
    // each case, and only a delimiter can make it count.
    mark_length_ = 0;
    if (n == 0 || !(is_space(c) || c == '/' || c == '>')) return 0;
    const std::uint8_t element = raw_element(std::string_view(mark_name_, n));
    return element == kPlaintext ? 0 : element;
}

// Moves d_ forward over all that can be decided by now. It stops at a '<' that may still become a
// tag, at the end of the bytes read, or when the mode changes.
void Tokenizer::resolve(std::vector<Token>& out, bool at_end) {
    while (mode_ == Mode::Markup && d_ < pos_) {
        const std::size_t at = d_ - window_pos_;
        if (window_[at] != '<') {
            std::size_t next = window_.find('<', at);
            if (next == std::string::npos) next = window_.size();
            text_.append(window_, at, next - at);
            d_ = window_pos_ + next;
            continue;
        }
        // Each '<' in the window has its candidate, so after this the front one is the '<' at d_.
        drop_before(d_);
        const Candidate& root = node(find(first_id_));
        // The reader is never further than the cap behind, so hidden markup done by now fits.
        const bool fits = root.state == State::Done && root.end - d_ <= longest_tag_;
        if (fits) {
            // The replay in build_token() reads these bytes a second time, so they are counted
            // again.
            steps_ += root.end - d_;
            Token token = build_token(std::string_view(window_).substr(at, root.end - d_));
            flush_text(out, true);
            // Read before enter_raw(), which may drop the candidate that root refers to.
            d_ = root.end;
            // Only the name decides: a self-closing "<script/>" opens raw text as well.
            const std::uint8_t element = token.kind == TokenKind::StartTag ? raw_element(token.name) : 0;
            out.push_back(std::move(token));
            if (element) enter_raw(element, out);
            continue;
        }
        if (is_hidden(root.state)) {
            // A comment or the like, still open: it reads to its end whatever comes.
            flush_text(out, true);
            // The state has to be copied before clear_lookahead() destroys the candidate. It
            // stands for all the bytes read so far, so none of them need be kept.
            hidden_state_ = root.state;
            mode_ = Mode::Hidden;
            clear_lookahead();
            return;
        }
        const bool open = root.state != State::Done && root.state != State::Dead;
        // With a cap of 4, "<ab" waits at three bytes and "<ab>" fits at four, but "<abc" is given
        // up at four and its '<' becomes text.
        if (open && !at_end && pos_ - d_ < longest_tag_) break;  // may still become a tag
        if (open && at_end && root.state >= State::TagName && pos_ - d_ < longest_tag_) {
            // The input ended within a tag, which a browser drops with the rest of it.
            flush_text(out, true);
            d_ = pos_;
            break;
        }
        // Only the '<' is given up. The loop goes on behind it, where any later '<' has its own
        // candidate already read up to pos_.
        text_ += '<';
        ++d_;
    }
    if (mode_ == Mode::Markup) {
        drop_before(d_);
        // Erasing only when at least half of the window is read makes the bytes moved no more than
        // the bytes removed, so a long wait does not cost a shift for each byte.
        if (d_ - window_pos_ >= window_.size() / 2) {
            window_.erase(0, d_ - window_pos_);
            window_pos_ = d_;
        }
    }
}

// Expects d_ just past the start tag and text_ flushed. It either finds the end tag among the
// bytes already read, or leaves the rest of the window to Raw mode as content.
void Tokenizer::enter_raw(std::uint8_t element, std::vector<Token>& out) {
    raw_element_ = element;
    while (!end_marks_.empty()) {
        const EndMark mark = end_marks_.front();
        end_marks_.pop_front();
        // Marks before d_ lie in what is already settled, and a mark of another element is plain
        // content here: "</style>" does not end a script.
        if (mark.pos < d_ || mark.element != element) continue;
        // Its end is already read: the content, then the end tag, whose reading started
        // with the others at its '<'.
        release_raw(out, mark.pos, true);
        drop_before(mark.pos);
        const Candidate& root = node(find(first_id_));
        if (root.state == State::Done) {
            out.push_back(token_of(TokenKind::EndTag, kRawElements[element - 1].name));
            d_ = root.end;
            return;
        }
        // The mark was recorded at the delimiter after the name, so a reading not done by now is
        // among the end tag's attributes and cannot die.
        hidden_state_ = root.state;
        mode_ = Mode::EndTagTail;
        clear_lookahead();
        return;
    }
    // The content goes on past what is read (plaintext's never ends): the readings begun
    // inside it are void.
    mode_ = Mode::Raw;
    // Ids move on instead of starting over, which keeps node() right. Unlike clear_lookahead(),
    // this leaves window_ and mark_length_ alone: the window holds content not yet released, and
    // an end tag begun in it, such as "</scr", must go on being matched.
    first_id_ += candidates_.size();
    candidates_.clear();
    groups_.clear();
    end_marks_.clear();
}

void Tokenizer::end_raw(char delimiter, std::vector<Token>& out) {
    if (delimiter == '>') {
        out.push_back(token_of(TokenKind::EndTag, kRawElements[raw_element_ - 1].name));
        enter_markup();
        return;
    }
    // The state the recognizer would have after the name and this delimiter, so the rest of the
    // end tag is read like that of any tag, quotes included.
    hidden_state_ = is_space(delimiter) ? State::BeforeAttrName : State::SelfClosingStart;
    mode_ = Mode::EndTagTail;
    window_.clear();
    window_pos_ = d_ = pos_;
}

// Gives out the content from d_ to `until`. Escapable content goes through text_, so that a
// reference split between pieces is still decoded whole; the other kind is emitted as written.
void Tokenizer::release_raw(std::vector<Token>& out, std::uint64_t until, bool complete) {
    if (until > d_) {
        const std::string_view content = std::string_view(window_).substr(d_ - window_pos_, until - d_);
        if (kRawElements[raw_element_ - 1].escapable) {
            text_.append(content);
        } else {
            emit_text(out, TokenKind::RawText, std::string(content));
        }
        d_ = until;
    }
    flush_text(out, complete);
    // When enter_raw() calls this the mode is still Markup, and the window must stay, because the
    // end tag and what follows it are yet to be settled from it.
    if (mode_ != Mode::Markup) {
        window_.erase(0, d_ - window_pos_);
        window_pos_ = d_;
    }
}

void Tokenizer::flush_text(std::vector<Token>& out, bool complete) {
    if (text_.empty()) return;
    // `complete` says that no more text can join this run, so an open reference is decoded as it
    // stands. Otherwise "x &am" gives out "x " and keeps "&am", which open_reference() may also
    // have shortened in place.
    const std::size_t ready = complete ? text_.size() : open_reference(text_);
    if (ready == 0) return;
    std::string decoded = decode_entities(std::string_view(text_).substr(0, ready), false);
    steps_ += ready;
    text_.erase(0, ready);
    emit_text(out, TokenKind::Text, std::move(decoded));
}

void Tokenizer::emit_text(std::vector<Token>& out, TokenKind kind, std::string text) {
    if (text.empty()) return;
    // Joins pieces of one run, such as text on both sides of a '<' that began nothing, but leaves
    // tokens from before this call untouched.
    if (out.size() > first_new_ && out.back().kind == kind) {
        out.back().text += text;
        return;
    }
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    out.push_back(std::move(token));
}

// Needs the candidates and groups to be empty already, as they are on leaving the other modes;
// only the window and the detector are reset.
void Tokenizer::enter_markup() {
    mode_ = Mode::Markup;
    mark_length_ = 0;
    window_.clear();
    window_pos_ = d_ = pos_;
}

// Popping from the front and raising first_id_ go together, since node() finds a candidate by the
// difference. Stale ids in groups_ are left for step_candidates() to skip.
void Tokenizer::drop_before(std::uint64_t pos) {
    while (!candidates_.empty() && candidates_.front().pos < pos) {
        candidates_.pop_front();
        ++first_id_;
    }
    while (!end_marks_.empty() && end_marks_.front().pos < pos) end_marks_.pop_front();
}

// For when everything up to pos_ is accounted for by the mode being entered; the window is thrown
// away with the readings.
void Tokenizer::clear_lookahead() {
    first_id_ += candidates_.size();
    candidates_.clear();
    groups_.clear();
    end_marks_.clear();
    mark_length_ = 0;
    window_.clear();
    window_pos_ = d_ = pos_;
}

// Parents have higher ids than their children, so the way up from a candidate still held does not
// meet a dropped one. The second loop points each candidate passed straight at the root, which
// keeps later lookups short.
std::uint64_t Tokenizer::find(std::uint64_t id) {
    std::uint64_t root = id;
    while (node(root).parent != root) root = node(root).parent;
    while (id != root) {
        const std::uint64_t next = node(id).parent;
        node(id).parent = root;
        id = next;
    }
    return root;
}

}  // namespace orvane::preview_markdown::html
