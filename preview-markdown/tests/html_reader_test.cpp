/*
 * Checks the streaming Tokenizer of the HTML reader by turning its tokens into one-line strings
 * and comparing those. A table of inputs with expected strings is read whole, cut in two at each
 * byte, and a byte at a time, so that the result cannot depend on where the pieces end. Further
 * tests cover the reset by finish(), the cap on a tag's length, the cap on attributes, and a step
 * count that must stay linear. Last, random inputs are read both by the Tokenizer and by Oracle, a
 * slow second reading that rescans from each '<', and the two strings must match.
 */
#include "html_reader.hpp"

#include "html_entities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvane::preview_markdown::html {
namespace {

// Tokens as one line: T:text R:raw <name a="v"/> </name> #, separated by " | ". Adjacent
// Text or RawText tokens are joined first: where a piece ends is not the reader's output.
std::string show(const std::vector<Token>& tokens, bool with_attributes = true) {
    std::vector<Token> joined;
    for (const Token& t : tokens) {
        // Hidden tokens are not joined, so two comments in a row show as "# | #" and a lost or
        // doubled one changes the string.
        if (!joined.empty() && (t.kind == TokenKind::Text || t.kind == TokenKind::RawText) &&
            joined.back().kind == t.kind) {
            joined.back().text += t.text;
        } else {
            joined.push_back(t);
        }
    }
    std::string out;
    for (const Token& t : joined) {
        // The string is empty just before the first token, since each kind adds at least one
        // character; so no separator leads or trails.
        if (!out.empty()) out += " | ";
        switch (t.kind) {
            case TokenKind::Text:
                out += "T:" + t.text;
                break;
            case TokenKind::RawText:
                out += "R:" + t.text;
                break;
            case TokenKind::Hidden:
                out += "#";
                break;
            case TokenKind::StartTag:
                out += "<" + t.name;
                if (with_attributes) {
                    // Values are printed without escaping: alt='it"s' shows as alt="it"s".
                    // Expected strings have to be written the same way.
                    for (const Attribute& a : t.attributes) out += " " + a.name + "=\"" + a.value + "\"";
                }
                out += t.self_closing ? "/>" : ">";
                break;
            case TokenKind::EndTag:
                out += "</" + t.name + ">";
                break;
        }
    }
    return out;
}

std::string read(const std::vector<std::string_view>& pieces, std::size_t longest_tag = Tokenizer::kLongestTag,
                 bool with_attributes = true) {
    // Each call has a tokenizer of its own, so no state passes from one case to the next. The
    // tokens of all pieces gather in one vector, and finish() has to come last because it settles
    // what the input leaves open.
    Tokenizer tokenizer(longest_tag);
    std::vector<Token> tokens;
    for (std::string_view piece : pieces) tokenizer.feed(piece, tokens);
    tokenizer.finish(tokens);
    return show(tokens, with_attributes);
}

std::string read_bytes(std::string_view input) {
    std::vector<std::string_view> pieces;
    // Cuts inside UTF-8 sequences too, such as the two bytes of "é". The pieces are views into the
    // input, which must stay alive until read() returns.
    for (std::size_t i = 0; i < input.size(); ++i) pieces.push_back(input.substr(i, 1));
    return read(pieces);
}

// Both views point at string literals, so a row can be cut with substr without copying.
struct Case {
    std::string_view input;
    std::string_view tokens;
};

// Shared by the whole and the split test, so a new row is tried at every cut as well. Some rows
// guard arithmetic: 4294967361 is 2^32 + 65, which would turn into 'A' in a number that wraps at
// 32 bits, and the row expects U+FFFD; the long row of zeros before 65 must still give 'A'.
const Case kCases[] = {
    // Text, and '<' that begins nothing.
    {"plain text", "T:plain text"},
    {"a < b", "T:a < b"},
    {"<3 and <", "T:<3 and <"},
    {"< p>", "T:< p>"},
    {"<a.b>x", "T:<a.b>x"},
    {"x<>y", "T:x<>y"},
    {"<é>", "T:<é>"},
    {"1<2>3", "T:1<2>3"},
    // Tags and their attributes.
    {"x<br>y", "T:x | <br> | T:y"},
    {"<br/><br />", "<br/> | <br/>"},
    {"<br / >", "<br>"},
    {"<IMG SRC=\"Logo.PNG\">", "<img src=\"Logo.PNG\">"},
    {"<img src=a.png alt='it\"s' title=\"q'q\" hidden>",
     "<img src=\"a.png\" alt=\"it\"s\" title=\"q'q\" hidden=\"\">"},
    {"<a href=x HREF=y>", "<a href=\"x\">"},
    {"<my-element data-x=1>", "<my-element data-x=\"1\">"},
    {"<h1 align = center >", "<h1 align=\"center\">"},
    {"<a b=c/>", "<a b=\"c/\">"},
    {"<a b/c>", "<a b=\"\" c=\"\">"},
    {"<a =x>", "<a =x=\"\">"},
    {"<a b=\"1\"c='2'>", "<a b=\"1\" c=\"2\">"},
    {"<a title=\"x>y\">z", "<a title=\"x>y\"> | T:z"},
    {"<a title=\"<b>\">x</a>", "<a title=\"<b>\"> | T:x | </a>"},
    {"<a b\"c=d>", "<a b\"c=\"d\">"},
    {"<a\nhref=\"x\"\n\ttarget=_blank\n>", "<a href=\"x\" target=\"_blank\">"},
    {"<td colspan=\"5000\">", "<td colspan=\"5000\">"},
    {"<a href=\"?a=1&copy=2&amp;b&lt\">", "<a href=\"?a=1&copy=2&b<\">"},
    {"</div >x</P>", "</div> | T:x | </p>"},
    {"</a href=\"x\" />", "</a>"},
    {"</>x", "# | T:x"},
    {"</ x>y", "# | T:y"},
    // Hidden markup.
    {"a<!-- c -->b", "T:a | # | T:b"},
    {"<!-->a", "# | T:a"},
    {"<!--->a", "# | T:a"},
    {"<!---->a", "# | T:a"},
    {"<!-- a -- b > c -->d", "# | T:d"},
    {"<!-- a --!>b", "# | T:b"},
    {"<!-- <!-- -->x", "# | T:x"},
    {"<!DOCTYPE html>x", "# | T:x"},
    {"<!x>y<!>z", "# | T:y | # | T:z"},
    {"<?php echo 1 > 2; ?>x", "# | T:x"},
    {"<?" "?>x", "# | T:x"},  // apart: no trigraph
    {"<![CDATA[ a > b ]]>x", "# | T:x"},
    {"<![CDATA[ ]] ]]]>x", "# | T:x"},
    {"<![CDAT>x", "# | T:x"},
    // Character references in text.
    {"a &amp; b &copy c &notit; d &#65;&#x41;", "T:a & b © c ¬it; d AA"},
    {"&#0;&#xD800;&#x110000;&#128;", "T:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD€"},
    {"&#000000000000000065;&#999999999999999;&#4294967361;", "T:A\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"& &# &#x &#; &x; &", "T:& &# &#x &#; &x; &"},
    {"&lt;b&gt;<b>&amp</b>", "T:<b> | <b> | T:& | </b>"},
    // Raw text.
    {"<script>if (a<b) s = \"</scripty>\";</script>t", "<script> | R:if (a<b) s = \"</scripty>\"; | </script> | T:t"},
    {"<script>s = \"</script>\";</script>", "<script> | R:s = \" | </script> | T:\"; | </script>"},
    {"<SCRIPT type=x>a</SCRIPT >b", "<script type=\"x\"> | R:a | </script> | T:b"},
    {"<script>a</script\tx=\">\">b", "<script> | R:a | </script> | T:b"},
    {"<script>a</script/>b", "<script> | R:a | </script> | T:b"},
    {"<script/>x</script>", "<script/> | R:x | </script>"},
    {"<script><!-- <b> --></script>", "<script> | R:<!-- <b> --> | </script>"},
    {"<style>p > a { }</style>", "<style> | R:p > a { } | </style>"},
    {"<style></script></style>", "<style> | R:</script> | </style>"},
    {"<xmp><b>&amp;</xmp>", "<xmp> | R:<b>&amp; | </xmp>"},
    {"<noscript><img></noscript>", "<noscript> | R:<img> | </noscript>"},
    {"<iframe>x</iframe><noembed>y</noembed><noframes>z</noframes>",
     "<iframe> | R:x | </iframe> | <noembed> | R:y | </noembed> | <noframes> | R:z | </noframes>"},
    {"<textarea>&lt;b&gt; <i></textarea>", "<textarea> | T:<b> <i> | </textarea>"},
    {"<title>a &amp b</title>", "<title> | T:a & b | </title>"},
    {"<title>&amp</title>", "<title> | T:& | </title>"},
    {"<plaintext></plaintext><b>", "<plaintext> | R:</plaintext><b>"},
    {"<scripts>x</scripts>", "<scripts> | T:x | </scripts>"},
    // What the input leaves unfinished: a tag it ends in goes, with what follows it.
    {"<a href=\"x", ""},
    {"x</", "T:x</"},
    {"<a title=\"x <b>y</b>", ""},
    {"<a title=\"<a title='<b>", ""},
    {"<a title=\"<!-- c -->", ""},
    {"<a title=\"<!-- c", ""},
    {"<!-- abc", "#"},
    {"<!", "#"},
    {"<?x", "#"},
    {"<script>abc</scr", "<script> | R:abc</scr"},
    {"<script>a</script x=\"", "<script> | R:a | </script>"},
    {"<a title=\"<script>x", ""},
    {"<a title=\"<script>x</script>y", ""},
    {"<a title=\"<script>x</script y=\"", ""},
    {"<a title=\"<textarea>&amp;</textarea>&lt;", ""},
    {"<a title=\"<style></script>x</style>", ""},
    {"<a title=\"<plaintext>x", ""},
    {"<a title=\"&amp;", ""},
};

TEST(HtmlTokenizer, ReadsEachCaseWhole) {
    for (const Case& c : kCases) {
        EXPECT_EQ(read({c.input}), c.tokens) << "input: " << c.input;
    }
}

TEST(HtmlTokenizer, ReadsTheSameWhereverThePiecesEnd) {
    for (const Case& c : kCases) {
        // The split readings are compared with the whole reading, not with the table, so a wrong
        // expectation in a row fails the test above and not this one.
        const std::string whole = read({c.input});
        // Starts at 1 and stops before the size so that neither piece is empty: the 5 bytes of
        // "<br/>" are cut after 1, 2, 3 and 4.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            EXPECT_EQ(read({c.input.substr(0, cut), c.input.substr(cut)}), whole)
                << "input: " << c.input << "\ncut after byte " << cut;
        }
        EXPECT_EQ(read_bytes(c.input), whole) << "input fed a byte at a time: " << c.input;
    }
}

TEST(HtmlTokenizer, ReadsLinesOfAnHtmlBlockAsTheParserHandsThem) {
    // Pieces as the Markdown parser gives them: a tag over three lines, the line feeds
    // pieces of their own, and an inline tag cut at its line ends.
    EXPECT_EQ(read({"<p align=\"center\">", "\n", "<img", "\n", " ", "src=\"logo.png\"", "\n", ">", "\n", "</p>",
                    "\n"}),
              "<p align=\"center\"> | T:\n | <img src=\"logo.png\"> | T:\n | </p> | T:\n");
    // The line feeds here fall between attributes, so they separate them and must not come out as
    // text.
    EXPECT_EQ(read({"<a", "\n", "href=\"x\"", "\n", "title='y'>"}), "<a href=\"x\" title=\"y\">");
}

TEST(HtmlTokenizer, FinishLeavesItAsNew) {
    Tokenizer tokenizer;
    std::vector<Token> tokens;
    // Ends inside a script on purpose. If finish() kept that state, the "<b>y</b>" fed next would
    // come out as raw text instead of tags.
    tokenizer.feed("<script>x", tokens);
    tokenizer.finish(tokens);
    EXPECT_EQ(show(tokens), "<script> | R:x");
    // feed() appends to the vector it is given, so the first round's tokens have to go before the
    // second is shown.
    tokens.clear();
    tokenizer.feed("<b>y</b>", tokens);
    tokenizer.finish(tokens);
    EXPECT_EQ(show(tokens), "<b> | T:y | </b>");
}

TEST(HtmlTokenizer, ATagPastTheCapIsText) {
    const std::string filler(Tokenizer::kLongestTag, 'x');
    // The 12 is the markup around the value: 10 bytes of <img src=" and 2 of the closing quote and
    // '>'. The tag is thus exactly as long as the cap, the longest that is still read as one.
    const std::string longest = "<img src=\"" + filler.substr(0, Tokenizer::kLongestTag - 12) + "\">";
    ASSERT_EQ(longest.size(), Tokenizer::kLongestTag);
    EXPECT_EQ(read({longest, "t"}), "<img src=\"" + filler.substr(0, Tokenizer::kLongestTag - 12) + "\"> | T:t");

    // Twelve bytes over the cap up to its '>'. The <b> behind it shows that reading recovers once
    // the long tag has become text.
    const std::string too_long = "<img src=\"" + filler + "\"><b>";
    const std::string shown = read({too_long});
    EXPECT_EQ(shown, "T:<img src=\"" + filler + "\"> | <b>");

    // Inside the one that is too long, a tag that ends is still read.
    const std::string inner = "<a title=\"<i>" + filler + "</i>";
    // The open title value runs past the cap, so its '<' turns into text and the bytes after it
    // are read afresh, which is how <i> and </i> come out as tags.
    EXPECT_EQ(read({inner}), "T:<a title=\" | <i> | T:" + filler + " | </i>");
}

TEST(HtmlTokenizer, TheCapCountsFromEachLessThanSign) {
    // With a cap of 8: "<a b='c'>" (9 bytes) is too long, "<b c=d>" (7) is not.
    struct Capped {
        std::string_view input;
        std::string_view tokens;
    };
    // "<abcdef>" is 8 bytes and fits, "<abcdefg>" is 9 and does not. The comments are longer than
    // 8 bytes and are still hidden: the cap holds for tags, not for hidden markup.
    const Capped cases[] = {
        {"<a b=c>x", "<a b=\"c\"> | T:x"},
        {"<abcdef>", "<abcdef>"},
        {"<abcdefg>", "T:<abcdefg>"},
        {"<a b='c'>", "T:<a b='c'>"},
        {"<a b='<i>'>", "T:<a b=' | <i> | T:'>"},
        {"<a b='<b c=d>", "T:<a b=' | <b c=\"d\">"},
        {"<!-- long comment -->x", "# | T:x"},
        {"<a '<!-- long comment -->x", "T:<a ' | # | T:x"},
    };
    for (const Capped& c : cases) {
        EXPECT_EQ(read({c.input}, 8), c.tokens) << "input: " << c.input;
    }
}

TEST(HtmlTokenizer, KeepsTheFirstAttributesUpToTheCap) {
    std::string tag = "<img";
    for (int i = 0; i < 100; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    // Repeats the first name with another value, which must neither replace the first value nor
    // add an attribute. The whole tag is 694 bytes and has to stay within kLongestTag, or it would
    // be read as text.
    tag += " a0=again>";
    Tokenizer tokenizer;
    std::vector<Token> tokens;
    tokenizer.feed(tag, tokens);
    tokenizer.finish(tokens);
    // Asserted, not expected, because the lines below index into the vectors. With 100 names made
    // above, kMostAttributes may be at most 100 for this test to hold.
    ASSERT_EQ(tokens.size(), 1u);
    ASSERT_EQ(tokens[0].attributes.size(), Tokenizer::kMostAttributes);
    for (std::size_t i = 0; i < Tokenizer::kMostAttributes; ++i) {
        EXPECT_EQ(tokens[0].attributes[i].name, "a" + std::to_string(i));
        EXPECT_EQ(tokens[0].attributes[i].value, std::to_string(i));
    }
}

// Shapes that would make a reader that looks again at what it holds quadratic, fed a byte
// at a time: each byte must cost a bounded number of steps, and the text comes out whole.
TEST(HtmlTokenizer, StepsStayLinearInTheInputWhateverItsShape) {
    constexpr std::size_t kSize = 1 << 20;
    struct Shape {
        std::string_view name;
        std::string_view head;
        std::string_view unit;
    };
    const Shape shapes[] = {
        {"an open attribute value", "<a href=\"", "x"},
        {"tags inside open values", "", "<a title=\""},
        {"both quotes open", "", "<a title='<b title=\""},
        {"comments inside open values", "", "<a title=\"<!--"},
        {"scripts inside open values", "", "<a title=\"<script></script>"},
        {"escapable text inside open values", "", "<a title=\"<title>&amp</title>"},
        {"end tags that never end", "<script>", "</scrip"},
        {"an open numeric reference", "&#", "1"},
        {"an open named reference", "", "&a"},
        {"many short tags", "", "<b>"},
        {"many open tags", "", "<b"},
    };
    for (const Shape& shape : shapes) {
        // The head is written once and the unit repeated until the input is at least 1,048,576
        // bytes; it may run over by part of a unit.
        std::string input(shape.head);
        while (input.size() < kSize) input += shape.unit;
        Tokenizer tokenizer;
        std::vector<Token> tokens;
        std::size_t text = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            tokenizer.feed(std::string_view(input).substr(i, 1), tokens);
            for (const Token& t : tokens) text += t.text.size();
            // Cleared after each byte so that memory stays small and no token's text is counted
            // twice.
            tokens.clear();
        }
        tokenizer.finish(tokens);
        for (const Token& t : tokens) text += t.text.size();
        // For 1,048,576 bytes this allows about 67 million steps, while a reader that goes over
        // all it holds at each byte would need about half a million million.
        EXPECT_LE(tokenizer.steps(), 64 * input.size()) << shape.name;
        // A bound from above, as tags and comments add no text: it fails when bytes that were held
        // back are given out more than once.
        EXPECT_LE(text, input.size()) << shape.name;
    }
}

// An independent reading of the same rules, straight from their wording: at each '<' the
// markup is read to its end anew, which costs the square of the input but is plainly right.
class Oracle {
  public:
    // Keeps a view of the input, not a copy, so the input must outlive the object.
    Oracle(std::string_view in, std::size_t cap) : in_(in), cap_(cap) {}

    // Walks the input once, gathering text until markup begins. Call it once for each object: out_
    // is not cleared at the start, so a second call would return the tokens twice.
    std::vector<Token> tokens() {
        std::size_t i = 0;
        while (i < in_.size()) {
            if (in_[i] != '<') {
                text_ += in_[i++];
                continue;
            }
            const Markup m = markup(i);
            // Tested before the cap, since hidden markup of any length is hidden.
            if (m.kind == Kind::Hidden) {
                flush();
                out_.push_back(token_of(TokenKind::Hidden));
                i = m.end;
                continue;
            }
            // Strictly less, because an unfinished tag needs at least one more byte. With a cap of
            // 4, "<a " at the end is dropped, but "<a b" already holds 4 bytes, could not close
            // within the cap, and becomes text.
            if (m.kind == Kind::Unfinished && in_.size() - i < cap_) {
                // The input ends in the tag: it goes, with the rest.
                flush();
                return out_;
            }
            if (m.kind == Kind::Tag && m.end - i <= cap_) {
                flush();
                Token t;
                // Attributes are not collected here, which is why the comparison with the
                // Tokenizer leaves them out. The name loop below needs no bounds check: a markup
                // of kind Tag has a '>' before the input ends.
                t.kind = in_[i + 1] == '/' ? TokenKind::EndTag : TokenKind::StartTag;
                std::size_t k = i + (in_[i + 1] == '/' ? 2 : 1);
                while (is_name_char(in_[k])) t.name += lower(in_[k++]);
                t.self_closing = m.self_closing;
                out_.push_back(t);
                i = m.end;
                // The start tag is pushed first because raw() appends the element's text and end
                // tag itself. A self-closing <script/> takes this path too, so its content is
                // still raw.
                if (t.kind == TokenKind::StartTag) i = raw(t.name, i);
                continue;
            }
            // Only this one byte becomes text, so a '<' further on, even inside the tag that was
            // refused, gets its own chance to begin markup.
            text_ += in_[i++];
        }
        flush();
        return out_;
    }

  private:
    // Unfinished is for tags alone. A comment or declaration that never closes is Hidden and ends
    // where the input does.
    enum class Kind { None, Tag, Hidden, Unfinished };
    struct Markup {
        Kind kind;
        std::size_t end;  // one past the '>', or the input's end
        bool self_closing = false;
    };

    static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool is_name_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    // substr throws when i is past the end, so callers must keep i within the size. That is why
    // the byte after "!--" is looked at only once "!--" has matched.
    bool at(std::size_t i, std::string_view s) const { return in_.substr(i, s.size()) == s; }
    std::size_t after(std::size_t from, std::string_view s) const {
        const std::size_t k = in_.find(s, from);
        // When nothing closes the markup, it reaches to the end of the input.
        return k == std::string_view::npos ? in_.size() : k + s.size();
    }
    static Token token_of(TokenKind kind, std::string name = {}, std::string text = {}) {
        Token t;
        t.kind = kind;
        t.name = std::move(name);
        t.text = std::move(text);
        return t;
    }
    void flush() {
        if (text_.empty()) return;
        // Decoding waits until the run is complete, so a reference is never cut, and a '<' that
        // comes from "&lt;" is not taken for markup.
        out_.push_back(token_of(TokenKind::Text, {}, decode_entities(text_, false)));
        text_.clear();
    }

    Markup markup(std::size_t i) const {
        const std::size_t n = in_.size();
        std::size_t k = i + 1;
        // The order of these tests matters: "!--" and "![CDATA[" both begin with '!', and the
        // plain '!' rule would end them at their first '>'.
        if (at(k, "!--")) {
            // The short forms need their own tests, as the search below starts behind the opening
            // dashes: for "<!-->a" it would find no "-->" and hide the rest.
            if (at(k + 3, ">")) return {Kind::Hidden, k + 4};
            if (at(k + 3, "->")) return {Kind::Hidden, k + 5};
            const std::size_t a = after(k + 3, "-->");
            const std::size_t b = after(k + 3, "--!>");
            // A terminator that is absent yields the input's end, so the smaller of the two is the
            // one that comes first.
            return {Kind::Hidden, std::min(a, b)};
        }
        if (at(k, "![CDATA[")) return {Kind::Hidden, after(k + 8, "]]>")};
        if (at(k, "!")) return {Kind::Hidden, after(k + 1, ">")};
        if (at(k, "?")) return {Kind::Hidden, after(k + 1, "?>")};
        if (at(k, "/>")) return {Kind::Hidden, k + 2};
        // Needs a byte after the '/', so "</" at the very end falls through to None and stays
        // text.
        if (at(k, "/") && k + 1 < n && !is_alpha(in_[k + 1])) return {Kind::Hidden, after(k + 1, ">")};
        if (at(k, "/")) ++k;
        if (k >= n || !is_alpha(in_[k])) return {Kind::None, 0};
        while (k < n && is_name_char(in_[k])) ++k;
        if (k >= n) return {Kind::Unfinished, n};
        // A name must be followed by one of these, so "<a.b>" is text.
        if (!is_space(in_[k]) && in_[k] != '/' && in_[k] != '>') return {Kind::None, 0};
        // Attributes: a name is any run up to a space, '/', '>' or '=' (its first byte may be
        // '='); a value follows '=' and spaces, quoted or up to a space or '>'.
        while (k < n) {
            if (is_space(in_[k])) {
                ++k;
            } else if (in_[k] == '>') {
                return {Kind::Tag, k + 1};
            } else if (in_[k] == '/') {
                if (k + 1 < n && in_[k + 1] == '>') return {Kind::Tag, k + 2, true};
                // A '/' not followed by '>' is skipped like a space, so "<br / >" is a tag but not
                // a self-closing one.
                ++k;
            } else {
                // The first byte is taken whatever it is, so "=x" in "<a =x>" is a name, and the
                // outer loop moves on each time.
                ++k;
                while (k < n && !is_space(in_[k]) && in_[k] != '/' && in_[k] != '>' && in_[k] != '=') ++k;
                while (k < n && is_space(in_[k])) ++k;
                // No value follows. k already stands on the next attribute or on the end of the
                // tag, as the spaces were skipped.
                if (k >= n || in_[k] != '=') continue;
                ++k;
                while (k < n && is_space(in_[k])) ++k;
                if (k < n && (in_[k] == '"' || in_[k] == '\'')) {
                    // A '>' between quotes does not end the tag; without the closing quote the tag
                    // is unfinished.
                    const std::size_t close = in_.find(in_[k], k + 1);
                    if (close == std::string_view::npos) return {Kind::Unfinished, n};
                    k = close + 1;
                } else {
                    while (k < n && !is_space(in_[k]) && in_[k] != '>') ++k;
                }
            }
        }
        return {Kind::Unfinished, n};
    }

    // After a start tag at i: the raw text of the elements that have it, and its end tag.
    std::size_t raw(const std::string& name, std::size_t i) {
        static const std::string_view kRaw[] = {"script", "style", "xmp", "iframe", "noembed",
                                                "noframes", "noscript", "textarea", "title", "plaintext"};
        // The name is already in lower case, so a plain comparison will do.
        if (std::find(std::begin(kRaw), std::end(kRaw), name) == std::end(kRaw)) return i;
        const bool escapable = name == "textarea" || name == "title";
        std::size_t end = in_.size();
        // The bound ensures that a byte follows the name, as the check of next needs one:
        // "</script" at the very end stays raw text. For plaintext the loop does not run, so it
        // takes all the rest.
        for (std::size_t k = i; name != "plaintext" && k + name.size() + 2 < in_.size(); ++k) {
            if (!at(k, "</")) continue;
            std::string candidate;
            for (std::size_t j = 0; j < name.size(); ++j) candidate += lower(in_[k + 2 + j]);
            const char next = in_[k + 2 + name.size()];
            // The byte after the name decides: "</scripty>" goes on being script text.
            if (candidate == name && (is_space(next) || next == '/' || next == '>')) {
                end = k;
                break;
            }
        }
        if (end > i) {
            if (escapable) {
                out_.push_back(token_of(TokenKind::Text, {}, decode_entities(in_.substr(i, end - i), false)));
            } else {
                out_.push_back(token_of(TokenKind::RawText, {}, std::string(in_.substr(i, end - i))));
            }
        }
        // No end tag was found, so the input is used up and no EndTag may be pushed.
        if (end == in_.size()) return end;
        out_.push_back(token_of(TokenKind::EndTag, name));
        // The end tag's attributes are read as a tag's; an unfinished one takes the rest.
        std::string tail = "<a" + std::string(in_.substr(end + 2 + name.size()));
        const Oracle rest(tail, SIZE_MAX);
        const Markup m = rest.markup(0);
        // The 2 taken off is the "<a" put in front. In "<script>a</script/>b" end is 9 and the
        // name's end 17; the tail "<a/>b" ends its tag at 4, giving 17 + 4 - 2 = 19, the 'b'.
        return m.kind == Kind::Tag ? end + 2 + name.size() + m.end - 2 : in_.size();
    }

    std::string_view in_;
    std::size_t cap_;
    // Text as it stands in the input, with its references not yet decoded.
    std::string text_;
    std::vector<Token> out_;
};

TEST(HtmlTokenizer, AgreesWithAPlainReadingOnRandomInput) {
    // Besides whole tags there are halves such as "</script", "&#x4" and "[CDATA[", so that random
    // joins often come close to valid markup.
    const std::string_view fragments[] = {
        "<",      ">",    "/",         "a",         "b",          "\"",      "'",         "=",
        " ",      "\n",   "!",         "-",         "?",          "&",       "amp;",      "#",
        "x",      "1",    "<a ",       "<b>",       "</b>",       "<!--",    "-->",       "--!>",
        "<!",     "<?",   "?>",        "[CDATA[",   "]]>",        "<script", "</script",  "<script>",
        "</script>", "<title>", "</title", "<plaintext>", "<br/>", "<A HREF=",  "<!-->",  "&#x4",
    };
    // The fixed seed repeats the same inputs on each run with one standard library; the
    // distributions may draw differently in another.
    std::mt19937 random(98);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < length; ++i) {
            input += fragments[std::uniform_int_distribution<std::size_t>(0, std::size(fragments) - 1)(random)];
        }
        const std::size_t caps[] = {4, 9, 16, 40, Tokenizer::kLongestTag};
        // Rounds take the caps in turn, 600 of the 3,000 each. The small ones make tags of a few
        // bytes meet the limit.
        const std::size_t cap = caps[round % std::size(caps)];

        std::vector<std::string_view> pieces;
        for (std::size_t i = 0; i < input.size();) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 6)(random);
            // substr shortens the last piece to what is left, and i then passes the size and ends
            // the loop.
            pieces.push_back(std::string_view(input).substr(i, n));
            i += n;
        }
        const std::string expected = show(Oracle(input, cap).tokens(), false);
        // The whole input is tried before the pieces, so a failure here points at the rules and
        // one on the next line at the cutting.
        ASSERT_EQ(read({input}, cap, false), expected) << "input: " << input << "\ncap: " << cap;
        ASSERT_EQ(read(pieces, cap, false), expected) << "input in pieces: " << input << "\ncap: " << cap;
    }
}

}  // namespace
}  // namespace orvane::preview_markdown::html
