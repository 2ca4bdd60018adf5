// CommonMark's own examples through the preview's document: what a reader sees of each
// example is the text a browser shows of the HTML CommonMark gives for it, white space aside.
// What the preview hides on purpose (script and style, comments, declarations, processing
// instructions, CDATA) a browser does not show either, so it is no text of the HTML; the
// examples that hide any text are all in "HTML blocks" and "Raw HTML", and the list of
// mismatches says what each one hides.
//
// Under the GitHub dialect the parser reads three examples differently from CommonMark
// (608, 611 and 612, in "Autolinks": a link where CommonMark has plain text), with the same
// text; no example meets a table, a strikethrough or a task.

#include <gtest/gtest.h>

#include <QChar>
#include <QString>
#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/preview_markdown/markdown_document.hpp"
#include "support/commonmark_examples.hpp"

namespace orvane::preview_markdown {
namespace {

using commonmark::CommonMarkExample;
using commonmark::commonmark_examples_path;
using commonmark::read_commonmark_examples;

// Set (to anything) to print every mismatch, and every example whose HTML holds what the
// preview hides, instead of the first few failures.
constexpr const char* kListEnvironment = "ORVANE_COMMONMARK_MISMATCHES";
constexpr std::size_t kFailuresInMessage = 40;

QString without_white_space(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace()) out += c;
    return out;
}

// The text the preview shows of the Markdown: the document's text without its pictures (an
// object replacement character each) and without white space. List markers and rules are
// drawn by the layout and are no text; a table's cells are.
QString shown_of(const std::string& markdown) {
    // The one call to the builder under test.
    const auto document = build_markdown_document(markdown, MarkdownLook{});
    return without_white_space(shown_text(*document));
}

// --- The text of CommonMark's HTML, read apart from the library's HTML reading and
// from Qt's (which today's document is built on), so that neither can share a fault with it.

struct HtmlText {
    QString shown;   // what a browser shows, white space removed
    QString hidden;  // the raw text of what it hides, for the mismatch list
};

bool is_ascii_letter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                needle.begin(), needle.end(), [](char a, char b) {
                                    return std::tolower(static_cast<unsigned char>(a)) ==
                                           std::tolower(static_cast<unsigned char>(b));
                                });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the character reference at `at` (an '&') into `out` and returns where the text goes
// on. CommonMark's HTML renderer writes characters as they are and escapes only these
// names; a name it does not know stays as written, as in a browser.
std::size_t decode_reference(std::string_view html, std::size_t at, std::string& out) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"},
    };
    const std::size_t semicolon = html.find(';', at);
    if (semicolon == std::string_view::npos || semicolon - at > 32) {
        out += '&';
        return at + 1;
    }
    const std::string_view name = html.substr(at + 1, semicolon - at - 1);
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        const bool valid = !digits.empty() && digits.size() <= 7 &&
                           std::all_of(digits.begin(), digits.end(), [hex](char c) {
                               return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                          : std::isdigit(static_cast<unsigned char>(c)) != 0;
                           });
        if (valid) {
            const char32_t value =
                static_cast<char32_t>(std::stoul(std::string(digits), nullptr, hex ? 16 : 10));
            const bool replaced =
                value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
            append_utf8(out, replaced ? char32_t(0xFFFD) : value);
            return semicolon + 1;
        }
    }
    for (const auto& [known, text] : kNames) {
        if (name == known) {
            out += text;
            return semicolon + 1;
        }
    }
    out += '&';
    return at + 1;
}

// Where the start or end tag at `at` ends: after its '>' outside quoted attribute values, or
// at the end of the text (a tag the text cuts off shows nothing).
std::size_t tag_end(std::string_view html, std::size_t at) {
    std::size_t i = at + 1;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>') return i + 1;
        ++i;
        if (c != '=') continue;
        while (i < html.size() && is_html_space(html[i]))
            ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
            const std::size_t close = html.find(html[i], i + 1);
            if (close == std::string_view::npos) return html.size();
            i = close + 1;
        }
    }
    return html.size();
}

HtmlText html_text(std::string_view html) {
    std::string shown;
    std::string hidden;
    const std::size_t n = html.size();
    std::size_t i = 0;
    // Hides html[from, to) and goes on past the `after` characters that close it (at the end,
    // when the text ends first).
    const auto hide = [&](std::size_t from, std::size_t to, std::size_t after) {
        if (to == std::string_view::npos || to > n) to = n;
        hidden.append(html.substr(from, to - from));
        hidden += ' ';
        i = to == n ? n : to + after;
    };
    const auto starts = [&](std::string_view prefix) {
        return html.substr(i, prefix.size()) == prefix;
    };
    while (i < n) {
        const char c = html[i];
        if (c == '&') {
            i = decode_reference(html, i, shown);
        } else if (c != '<') {
            shown += c;
            ++i;
        } else if (starts("<!-->")) {
            i += 5;  // an empty comment, closed at once, like "<!--->"
        } else if (starts("<!--->")) {
            i += 6;
        } else if (starts("<!--")) {
            hide(i + 4, html.find("-->", i + 4), 3);
        } else if (starts("<![CDATA[")) {
            hide(i + 9, html.find("]]>", i + 9), 3);
        } else if (starts("<?")) {
            hide(i + 2, html.find("?>", i + 2), 2);
        } else if (starts("<!") && i + 2 < n && is_ascii_letter(html[i + 2])) {
            hide(i + 2, html.find('>', i + 2), 1);
        } else if (const std::size_t name_at = starts("</") ? i + 2 : i + 1;
                   name_at < n && is_ascii_letter(html[name_at])) {
            std::size_t name_end = name_at;
            while (name_end < n && std::isalnum(static_cast<unsigned char>(html[name_end])))
                ++name_end;
            std::string name(html.substr(name_at, name_end - name_at));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char l) { return static_cast<char>(std::tolower(l)); });
            i = tag_end(html, i);
            // Their text is raw up to their own end tag, which the next turn reads.
            if (html[name_at - 1] != '/' && (name == "script" || name == "style"))
                hide(i, find_ignoring_case(html, "</" + name, i), 0);
        } else {
            shown += c;
            ++i;
        }
    }
    return {without_white_space(QString::fromStdString(shown)),
            QString::fromStdString(hidden).simplified()};
}

// --- The mismatch list.

// The text on one line: tabs as arrows, line ends as return signs, other controls escaped.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\t') {
            out += "\u2192";
        } else if (c == '\n') {
            out += "\u23CE";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string describe(const CommonMarkExample& example, const HtmlText& expected,
                     const QString& shown) {
    std::string out = "#" + std::to_string(example.number) + " " + example.section + "\n";
    out += "  markdown: " + printable(example.markdown) + "\n";
    out += "  expected: " + printable(expected.shown.toStdString()) + "\n";
    if (!expected.hidden.isEmpty())
        out += "  hidden:   " + printable(expected.hidden.toStdString()) + "\n";
    out += "  shown:    " + printable(shown.toStdString()) + "\n";
    return out;
}

TEST(CommonMarkExamples, AreReadAndNumberedAsCommonMarkDoes) {
    const std::vector<CommonMarkExample> examples = read_commonmark_examples();
    ASSERT_EQ(examples.size(), 652u) << commonmark_examples_path();
    struct Case {
        int number;
        std::string_view section;
        std::string_view markdown;
        std::string_view html;
    };
    const Case cases[] = {
        {1, "Tabs", "\tfoo\tbaz\t\tbim\n", "<pre><code>foo\tbaz\t\tbim\n</code></pre>\n"},
        {25, "Entity and numeric character references",
         "&nbsp; &amp; &copy; &AElig; &Dcaron;\n&frac34; &HilbertSpace; &DifferentialD;\n"
         "&ClockwiseContourIntegral; &ngE;\n",
         "<p>\u00A0 &amp; \u00A9 \u00C6 \u010E\n\u00BE \u210B \u2146\n\u2232 \u2267\u0338</p>\n"},
        {148, "HTML blocks",
         "<table><tr><td>\n<pre>\n**Hello**,\n\n_world_.\n</pre>\n</td></tr></table>\n",
         "<table><tr><td>\n<pre>\n**Hello**,\n<p><em>world</em>.\n</pre></p>\n</td></tr></"
         "table>\n"},
        {613, "Raw HTML", "<a><bab><c2c>\n", "<p><a><bab><c2c></p>\n"},
        {652, "Textual content", "Multiple     spaces\n", "<p>Multiple     spaces</p>\n"},
    };
    for (const Case& c : cases) {
        const CommonMarkExample& example = examples[static_cast<std::size_t>(c.number - 1)];
        EXPECT_EQ(example.number, c.number);
        EXPECT_EQ(example.section, c.section) << "example " << c.number;
        EXPECT_EQ(example.markdown, c.markdown) << "example " << c.number;
        EXPECT_EQ(example.html, c.html) << "example " << c.number;
    }
    int html_blocks = 0;
    int raw_html = 0;
    for (const CommonMarkExample& example : examples) {
        html_blocks += example.section == "HTML blocks";
        raw_html += example.section == "Raw HTML";
    }
    EXPECT_EQ(html_blocks, 44);
    EXPECT_EQ(raw_html, 20);
}

TEST(CommonMarkExamples, TheTextOfHtmlIsWhatABrowserShows) {
    struct Case {
        std::string_view html;
        std::u16string_view shown;
        std::u16string_view hidden;
    };
    const Case cases[] = {
        {"<p>a &amp; b &lt;c&gt; &quot;d&quot;</p>\n", u"a&b<c>\"d\"", u""},
        {"<p>&#35; &#x1F600; &#0; &#xD800; &bogus; AT&T</p>", u"#\U0001F600\uFFFD\uFFFD&bogus;AT&T",
         u""},
        {"<p><img src=\"x.png\" alt=\"a picture\" /> after</p>", u"after", u""},
        {"<a title=\"x > y\" b='\">'>link</a>", u"link", u""},
        {"<script type=\"a\">if (a < b) x();</script>shown<STYLE>p{}</style>", u"shown",
         u"if (a < b) x(); p{}"},
        {"<style>\nfoo", u"", u"foo"},
        {"a<!-- b -- c -->d<!-->e<!--->f", u"adef", u"b -- c"},
        {"<?php echo '>'; ?>x<!DOCTYPE html>y<![CDATA[>&<]]>z", u"xyz",
         u"php echo '>'; DOCTYPE html >&<"},
        {"<div *x-&&&-<---\n*foo*\n", u"", u""},
        {"a < b </ c", u"a<b</c", u""},
    };
    for (const Case& c : cases) {
        const HtmlText text = html_text(c.html);
        EXPECT_EQ(text.shown, QString::fromUtf16(c.shown.data(), c.shown.size()))
            << printable(c.html);
        EXPECT_EQ(text.hidden, QString::fromUtf16(c.hidden.data(), c.hidden.size()))
            << printable(c.html);
    }
}

// The system's parser (md4c 0.4.8) reads CommonMark 0.30; the builder mends its reading where
// 0.31.2 differs (a textarea's HTML block, symbols beside emphasis, comments holding "--",
// "<!-->"), so that every example is read as CommonMark reads it.
TEST(CommonMarkExamples, ThePreviewShowsTheTextOfEveryExample) {
    const std::vector<CommonMarkExample> examples = read_commonmark_examples();
    ASSERT_EQ(examples.size(), 652u) << commonmark_examples_path();
    std::vector<std::string> failures;
    std::vector<std::string> hiding;
    for (const CommonMarkExample& example : examples) {
        const HtmlText expected = html_text(example.html);
        const QString shown = shown_of(example.markdown);
        if (shown != expected.shown)
            failures.push_back(describe(example, expected, shown));
        else if (!expected.hidden.isEmpty())
            hiding.push_back(describe(example, expected, shown));
    }
    const std::string summary = "the preview shows the text of " +
                                std::to_string(examples.size() - failures.size()) + " of " +
                                std::to_string(examples.size()) + " examples\n";
    if (qEnvironmentVariableIsSet(kListEnvironment)) {
        std::cout << summary << "\nMismatches:\n";
        for (const std::string& failure : failures)
            std::cout << failure;
        std::cout << "\nMatching, with what the preview hides:\n";
        for (const std::string& match : hiding)
            std::cout << match;
    }
    std::string message = summary;
    for (std::size_t k = 0; k < failures.size() && k < kFailuresInMessage; ++k)
        message += failures[k];
    if (failures.size() > kFailuresInMessage)
        message += "... and " + std::to_string(failures.size() - kFailuresInMessage) + " more (" +
                   kListEnvironment + "=1 lists them all)\n";
    EXPECT_TRUE(failures.empty()) << message;
}

}  // namespace
}  // namespace orvane::preview_markdown
