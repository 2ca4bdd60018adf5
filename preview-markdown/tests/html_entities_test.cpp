/*
 * Checks the decoding of HTML character references in two forms: decode_entity, which takes one
 * complete reference or refuses it, and decode_entities, which works through running text and is
 * told whether that text is an attribute value. Tables of cases pin down both. The last test then
 * runs CommonMark's own examples through md4c with decode_entity behind it, and compares the
 * result with the text of the expected HTML.
 */
#include "html_entities.hpp"

#include <gtest/gtest.h>
#include <md4c.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/commonmark_examples.hpp"

namespace orvane::preview_markdown::html {
namespace {

// What zero, surrogates and values above 0x10FFFF decode to, in either form.
const std::string kReplacement = "\xEF\xBF\xBD";

// No value means the input is not a reference at all, which differs from a reference to an
// unusable number. Up to seven decimal or six hex digits count: 9999999 is accepted and becomes
// the replacement character, while 12345678 is refused. Names need their semicolon and exact case.
TEST(HtmlEntities, DecodesOneReferenceAsMarkdownWritesIt) {
    struct Case {
        std::string_view reference;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"&amp;", "&"},
        {"&nbsp;", "\xC2\xA0"},
        {"&AElig;", "Æ"},
        {"&ngE;", "≧̸"},  // two code points
        {"&fjlig;", "fj"},
        {"&CounterClockwiseContourIntegral;", "∳"},
        {"&#35;", "#"},
        {"&#1234;", "Ӓ"},
        {"&#X22;", "\""},
        {"&#xcab;", "ಫ"},
        {"&#0;", kReplacement},
        {"&#xD800;", kReplacement},
        {"&#xDFFF;", kReplacement},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", kReplacement},
        {"&#9999999;", kReplacement},
        {"&#0000065;", "A"},
        {"&#128;", "\xC2\x80"},  // Markdown reads no windows-1252
        {"&#12345678;", std::nullopt},  // eight digits
        {"&#x1234567;", std::nullopt},  // seven hex digits
        {"&#;", std::nullopt},
        {"&#x;", std::nullopt},
        {"&#12a;", std::nullopt},
        {"&copy", std::nullopt},
        {"&MadeUpEntity;", std::nullopt},
        {"&amp", std::nullopt},
        {"amp;", std::nullopt},
        {"&;", std::nullopt},
        {"&hi?;", std::nullopt},
        {"&AMP;", "&"},
        {"&Amp;", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_entity(c.reference), c.text) << "reference: " << c.reference;
    }
}

// Some names decode without a semicolon, by the longest known beginning: "&notit;" gives "¬it;",
// but "&notin;" is a name of its own. In an attribute such a name stays as written before "=", a
// letter or a digit, so the "&copy=" of a query string survives. Numbers may have any length here,
// and 128 becomes the euro sign, unlike in decode_entity.
TEST(HtmlEntities, DecodesTextAndAttributeValuesAsABrowserDoes) {
    struct Case {
        std::string_view input;
        std::string text;
        std::string attribute;
    };
    const Case cases[] = {
        {"a &amp; b", "a & b", "a & b"},
        {"&copy 2024", "© 2024", "© 2024"},
        {"&copy=", "©=", "&copy="},
        {"&copyx", "©x", "&copyx"},
        {"&copy1", "©1", "&copy1"},
        {"&copy;=", "©=", "©="},
        {"&copy-", "©-", "©-"},
        {"?a=1&amp=2&lt", "?a=1&=2<", "?a=1&amp=2<"},
        {"&notit;", "¬it;", "&notit;"},
        {"&notin;", "∉", "∉"},
        {"&ampamp;", "&amp;", "&ampamp;"},
        {"&AMP", "&", "&"},
        {"&frac12;&frac12", "½½", "½½"},
        {"&MadeUp; &amp", "&MadeUp; &", "&MadeUp; &"},
        {"&#65&#x41&#X41;", "AAA", "AAA"},
        {"&#65x &#x41g", "Ax Ag", "Ax Ag"},
        {"&#0; &#xD800; &#x110000;", kReplacement + " " + kReplacement + " " + kReplacement,
         kReplacement + " " + kReplacement + " " + kReplacement},
        {"&#0000000000000000065;", "A", "A"},
        {"&#99999999999999999999;", kReplacement, kReplacement},
        {"&#128;&#x9F;&#x81;", "€Ÿ\xC2\x81", "€Ÿ\xC2\x81"},
        {"&#13;", "\r", "\r"},
        {"& &# &#x &#; &;", "& &# &#x &#; &;", "& &# &#x &#; &;"},
        {"&&amp;&", "&&&", "&&&"},
        {"&nbsp", "\xC2\xA0", "\xC2\xA0"},
        {"&CounterClockwiseContourIntegral;x", "∳x", "∳x"},
        {"&CounterClockwiseContourIntegralx;", "&CounterClockwiseContourIntegralx;",
         "&CounterClockwiseContourIntegralx;"},
        {"&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz;", "&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz;",
         "&abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_entities(c.input, false), c.text) << "text: " << c.input;
        EXPECT_EQ(decode_entities(c.input, true), c.attribute) << "attribute value: " << c.input;
    }
}

// The text Markdown shows when the parser's references go through decode_entity, and the
// text of the HTML CommonMark gives, for the examples of its section on references that make
// one paragraph of text.
std::string markdown_text(const std::string& markdown) {
    std::string text;
    // Zeroed flags select plain CommonMark without extensions. The callbacks return 0 to let the
    // parse go on, and capture nothing because md4c takes plain function pointers; the output
    // string travels through the user pointer instead.
    MD_PARSER parser{};
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n, void* user) {
        auto& out = *static_cast<std::string*>(user);
        const std::string_view piece(s, n);
        if (type == MD_TEXT_ENTITY) {
            // md4c passes on a reference verbatim without knowing the names, so one that does not
            // decode has to stay as written.
            out += decode_entity(piece).value_or(std::string(piece));
        } else if (type == MD_TEXT_SOFTBR) {
            out += '\n';
        } else {
            out += piece;
        }
        return 0;
    };
    md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &text);
    return text;
}

// Expects a single "<p>...</p>", with or without a final line end; the 7 is the length of both
// tags. The caller's filter sees to that.
std::string html_paragraph_text(std::string html) {
    if (html.ends_with('\n')) html.pop_back();
    html = html.substr(3, html.size() - 7);  // <p>...</p>
    std::string out;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const std::string_view rest = std::string_view(html).substr(i);
        if (rest.starts_with("&amp;")) {
            out += '&';
            // One less than the length of the escape, as the loop adds the last step. Output is
            // not read again, so "&amp;lt;" gives "&lt;" and not "<".
            i += 4;
        } else if (rest.starts_with("&quot;")) {
            out += '"';
            i += 5;
        } else if (rest.starts_with("&lt;")) {
            out += '<';
            i += 3;
        } else if (rest.starts_with("&gt;")) {
            out += '>';
            i += 3;
        } else {
            out += html[i];
        }
    }
    return out;
}

TEST(HtmlEntities, ShowsCommonMarksReferencesAsItsHtmlDoes) {
    const std::vector<commonmark::CommonMarkExample> examples =
        commonmark::read_commonmark_examples();
    ASSERT_FALSE(examples.empty()) << commonmark::commonmark_examples_path() << ": npm ci";
    int checked = 0;
    for (const commonmark::CommonMarkExample& example : examples) {
        if (example.section != "Entity and numeric character references") continue;
        // Paragraphs of text only: the others are about links and code.
        const std::string& html = example.html;
        const std::string_view inner = std::string_view(html).substr(3);
        // The first "<" after the opening tag must be that of the closing "</p>" and line end, 5
        // characters from the end and so at size - 8 once the 3 of "<p>" are gone. For
        // "<p>a</p>\n", of size 9, that is 1.
        if (!html.starts_with("<p>") || inner.find('<') != html.size() - 8) continue;
        EXPECT_EQ(markdown_text(example.markdown), html_paragraph_text(html))
            << "example " << example.number << ":\n"
            << example.markdown;
        ++checked;
    }
    // Keeps the test from passing without comparing anything, should the section's name or the
    // shape of the HTML stop matching the filter.
    EXPECT_GE(checked, 6);
}

}  // namespace
}  // namespace orvane::preview_markdown::html
