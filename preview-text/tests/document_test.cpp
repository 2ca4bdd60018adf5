// Documents: incremental edits, range queries, odd input and cancellation.

#include "orvane/preview_text/highlight/document.hpp"

#include <gtest/gtest.h>

#include <random>

#include "highlight_support.hpp"

namespace orvane::preview_text::highlight {
namespace {

using testing::describe;
using testing::well_formed;

// Gives the reference that edited documents are compared with: a new Document has no earlier tree
// or cached layer to reuse. The checks are EXPECT because ASSERT needs a function returning void,
// so a failure is recorded and an empty list comes back.
std::vector<Span> fresh(const Language* language, const std::string& text) {
    Document doc(language);
    EXPECT_TRUE(doc.set_text(text).has_value());
    auto spans = doc.highlight_all();
    EXPECT_TRUE(spans.has_value());
    return spans.value_or(std::vector<Span>{});
}

// Clamps a copy of each span to [start, end) and keeps their order. For the range [7, 8), a span
// [5, 12) becomes [7, 8), while [0, 5) becomes start 7, end 5 and is dropped by the strict
// comparison below, which also drops spans that only touch the range.
std::vector<Span> cut(const std::vector<Span>& spans, std::uint32_t start, std::uint32_t end) {
    std::vector<Span> out;
    for (Span s : spans) {
        s.start = std::max(s.start, start);
        s.end = std::min(s.end, end);
        if (s.start < s.end) out.push_back(s);
    }
    return out;
}

struct Sample {
    std::string language;
    std::string text;
};

// Hosts with injections of each kind: per site, combined, nested.
const std::vector<Sample>& samples() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The order matters: the cancellation test takes the Markdown sample by its index, 2.
    static const std::vector<Sample> all = {
        {"c",
         "#include <stdio.h>\n/* block */\nint main(void) {\n  printf(\"%d\\n\", MAX);\n  "
         "return 0; // end\n}\n"},
        {"javascript",
         "/** @param {number} n */\nfunction f(n) {\n  const s = `a${n}b`;\n  return /x+/.test(s) "
         "&& require('m');\n}\nhtml`<p>${f(1)}</p>`;\n"},
        {"markdown",
         "# Title\n\nText with *em*, `code` and [a link](http://x).\n\n```js\nlet a = "
         "1; // c\n```\n\n- item\n\n```unknown\nplain\n```\n<div>html</div>\n"},
        {"html",
         "<!DOCTYPE html>\n<html><head><style>a { color: red }</style></head>\n<body "
         "class=\"b\"><script>var x = 'y'; /** @type {T} */</script></body></html>\n"},
        {"erb",
         "<ul>\n<% @items.each do |i| %>\n  <li class=\"c\"><%= i.name %></li>\n<% end "
         "%>\n</ul>\n"},
        {"php", "<p>Hi</p>\n<?php\n// note\nfunction f($a) { return \"x$a\"; }\n?>\n<b>end</b>\n"},
        {"rust",
         "macro_rules! m { () => {} }\nfn main() { println!(\"{}\", vec![1, 2]); m!(); }\n"},
    };
    return all;
}

TEST(Document, EditsGiveTheSpansOfAFreshParse) {
    // Edits of a small alphabet that opens and closes strings, comments,
    // fences and tags, so injected sites appear, move and vanish.
    const std::string alphabet = "a1 \n\"'`{}()<>/*#-;$%";
    // The fixed seed makes a failure repeatable. One generator serves all samples in turn, so
    // changing a sample or the number of steps also changes the edits that later samples get.
    std::mt19937 rng(20240611);
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.language);
        const Language* lang = find_language(sample.language);
        ASSERT_NE(lang, nullptr);
        Document doc(lang);
        ASSERT_TRUE(doc.set_text(sample.text).has_value());
        ASSERT_TRUE(doc.highlight_all().has_value());
        for (int step = 0; step < 30; ++step) {
            const auto size = static_cast<std::uint32_t>(doc.text().size());
            // The modulus is size + 1 so that start can equal size, which appends at the end.
            const std::uint32_t start = size ? rng() % (size + 1) : 0;
            // About one step in three removes up to 5 bytes, capped at what follows start. With
            // size 10, start 8 and a draw of 5, only 2 bytes go and the edit is [8, 10).
            const std::uint32_t removed =
                (rng() % 3 == 0) ? std::min<std::uint32_t>(rng() % 6, size - start) : 0;
            std::string inserted;
            // Draws the count once, 0 to 3 characters. With nothing removed either, the edit
            // changes nothing, and the spans must still match.
            for (unsigned n = rng() % 4; n > 0; --n)
                inserted += alphabet[rng() % alphabet.size()];
            TextEdit e{start, start + removed, inserted};
            ASSERT_TRUE(doc.edit(e).has_value());
            // Every other step asks only for a window first, as an editor does.
            if (step % 2 == 0) {
                // Offsets are unsigned: without the test, a start of 5 would wrap round to
                // 4294967281. The end may lie past the text.
                const auto window = doc.highlight(start > 20 ? start - 20 : 0, start + 20);
                ASSERT_TRUE(window.has_value());
            }
            const auto spans = doc.highlight_all();
            ASSERT_TRUE(spans.has_value());
            // Both sides work on doc.text(), so this compares spans only and would not notice an
            // edit that stored the wrong text.
            const auto expected = fresh(lang, doc.text());
            // Stops at the first difference, since every later edit builds on this document's
            // state.
            ASSERT_EQ(*spans, expected) << "after replacing [" << e.start << ", " << e.old_end
                                        << ") with '" << e.new_text << "' the text is:\n"
                                        << doc.text() << "\nedited:\n"
                                        << describe(*spans, doc.text()) << "fresh:\n"
                                        << describe(expected, doc.text());
        }
    }
}

// Edits after which a re-parse from the old tree gave other spans than a fresh parse.
TEST(Document, EditsThatOnceDifferedFromAFreshParse) {
    // Serves as both the text and its own replacement. Replacing [5, 7), the "u" and the line
    // break, with the whole text gives "#ivcl#ivclu" and so on, one broken program inside another.
    const std::string kBrokenC = "#ivclu\nint main(vo; }\n~<<<<<id\t ) \n; }\n";
    const std::string kBrokenTsx =
        "const Ap\xff\xff\xff\xff\xff\xff\xff\x0e> <div clNa]]]\xff]]]]]]]]]]]]]]]]]me=\"a\">"
        "{`t${ }cx`}<b/</d<iv>;\n\x05\x03";
    // Each edit is start, old end and new text: {3, 3, "*"} turns "(*_" into "(*_*", and {4, 5,
    // ""} turns "-- note" into "-- nte".
    const struct {
        std::string language;
        std::string text;
        TextEdit edit;
    } cases[] = {
        // The inline scanner tells an opening '*' by the token before it, which a state
        // reached through the reused "(" did not give.
        {"markdown_inline", "(*_", {3, 3, "*"}},
        // Error recovery took another path with the old tree's nodes at hand.
        {"c", kBrokenC, {5, 7, kBrokenC}},
        {"tsx", kBrokenTsx, {70, 73, kBrokenTsx}},
        {"sql",
         "-- note\nCREATE FUNCTION f() RETURNS int AS $-;dy$ SELECT 1*(-ody$ LANGUAGE sqlSELECT  "
         "(a \"b\" FROM t WHERE x = $$q$$;\n",
         {4, 5, ""}},
        {"bash", "if [ -n \"$x\" ]; then\n  t <<EOF\nbody $HOME\nEOF\nfi\n;E", {6, 7, "{E"}},
    };
    for (const auto& c : cases) {
        const Language* lang = find_language(c.language);
        ASSERT_NE(lang, nullptr) << c.language;
        Document doc(lang);
        ASSERT_TRUE(doc.set_text(c.text).has_value());
        // Queried before the edit so that the edit meets a document already in use, as in the
        // random test.
        ASSERT_TRUE(doc.highlight_all().has_value());
        ASSERT_TRUE(doc.edit(c.edit).has_value());
        const auto spans = doc.highlight_all();
        ASSERT_TRUE(spans.has_value());
        const auto expected = fresh(lang, doc.text());
        // Two empty lists would compare equal, so a language that yields no spans must not pass
        // unnoticed.
        EXPECT_FALSE(expected.empty()) << c.language << ": " << doc.text();
        EXPECT_EQ(*spans, expected) << c.language << ": replacing [" << c.edit.start << ", "
                                    << c.edit.old_end << ") of '" << c.text << "' with '"
                                    << c.edit.new_text << "' gives:\n"
                                    << doc.text() << "\nedited:\n"
                                    << describe(*spans, doc.text()) << "fresh:\n"
                                    << describe(expected, doc.text());
    }
}

TEST(Document, RangeQueriesEqualTheWholeTextCutToThem) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.language);
        const Language* lang = find_language(sample.language);
        const auto whole = fresh(lang, sample.text);
        // Also catches a language that was not found: a null one is plain text without spans, and
        // every range would then match trivially.
        ASSERT_FALSE(whole.empty());
        const auto size = static_cast<std::uint32_t>(sample.text.size());
        // A fresh document for every range: no layer is cached from a wider query.
        for (std::uint32_t start = 0; start < size; start += 7) {
            for (std::uint32_t len : {1u, 9u, 40u}) {
                Document doc(lang);
                ASSERT_TRUE(doc.set_text(sample.text).has_value());
                // As start is below size, the range holds at least one byte even after this cap.
                const std::uint32_t end = std::min(size, start + len);
                const auto part = doc.highlight(start, end);
                ASSERT_TRUE(part.has_value());
                ASSERT_EQ(*part, cut(whole, start, end))
                    << "range [" << start << ", " << end << ")\n"
                    << describe(*part, sample.text);
            }
        }
    }
}

TEST(Document, OddTextGivesSortedSpansInsideIt) {
    // One 2 MiB line of long strings, with a few tokens and comments between.
    std::string long_line = "let s = [";
    // Each round adds 227 bytes, so the text ends a little past 2 MiB. The doubled backslash
    // writes an escape sequence, not a line break, which keeps it one line; the array is left
    // open.
    while (long_line.size() < 2 * 1024 * 1024) {
        long_line += "\"" + std::string(200, 'x') + "\\n\", 0x1F, /* c */ a.b(), ";
    }
    const struct {
        std::string language;
        std::string text;
    } cases[] = {
        {"c", ""},
        {"markdown", ""},
        {"c", "int \xFF\xFE x = \"\xC3\x28\"; // \xE2\x82\n\x80 char c = '\xF0\x9F';"},
        {"markdown", "# \xFF\n\n```py\n\xC0\xAF = 1\n```\n*\xED\xA0\x80*"},
        {"javascript", long_line},
    };
    for (const auto& c : cases) {
        const Language* lang = find_language(c.language);
        Document doc(lang);
        ASSERT_TRUE(doc.set_text(c.text).has_value());
        const auto spans = doc.highlight_all();
        ASSERT_TRUE(spans.has_value());
        EXPECT_TRUE(well_formed(*spans, c.text.size()))
            << c.language << ", " << c.text.size() << " bytes";
        if (c.text.empty()) {
            EXPECT_TRUE(spans->empty());
        }
        // The start can fall inside a token or a multi-byte sequence, and the end is far beyond
        // the text, yet spans must stay within its size. For empty text the range starts at 0.
        const auto tail = doc.highlight(static_cast<std::uint32_t>(c.text.size() / 2), UINT32_MAX);
        ASSERT_TRUE(tail.has_value());
        EXPECT_TRUE(well_formed(*tail, c.text.size()));
    }
}

TEST(Document, PlainTextHasNoSpans) {
    // The cast gives both elements the same type, without which the list's type could not be
    // deduced from a bare nullptr.
    for (const Language* lang : {static_cast<const Language*>(nullptr), find_language("text")}) {
        Document doc(lang);
        ASSERT_TRUE(doc.set_text("int main() { return 0; }").has_value());
        ASSERT_TRUE(doc.edit({0, 3, "long"}).has_value());
        EXPECT_EQ(doc.text(), "long main() { return 0; }");
        EXPECT_TRUE(doc.highlight_all()->empty());
    }
}

TEST(Document, ARaisedCancelFlagStopsTheWorkUntilLowered) {
    const Sample& sample = samples()[2];  // markdown, with injections
    const Language* lang = find_language(sample.language);
    // Shared with the document, so lowering it here is seen there.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    Document doc(lang);
    doc.set_cancel_flag(flag);
    EXPECT_EQ(doc.set_text(sample.text), std::unexpected(Cancelled{}));
    EXPECT_EQ(doc.highlight_all(), std::unexpected(Cancelled{}));
    // The edit reports Cancelled but the text has already changed, as the next check shows. A
    // caller must not repeat it: a second try would insert another "x".
    EXPECT_EQ(doc.edit({0, 0, "x"}), std::unexpected(Cancelled{}));
    EXPECT_EQ(doc.text(), "x" + sample.text);

    flag->store(false);
    // Querying again is enough to recover: the text need not be set anew, and the result equals a
    // fresh parse.
    const auto spans = doc.highlight_all();
    ASSERT_TRUE(spans.has_value());
    EXPECT_EQ(*spans, fresh(lang, doc.text()));
}

}  // namespace
}  // namespace orvane::preview_text::highlight
