// Ranges: what a range of a text gets is what the whole text has there, in every grammar
// and on the shapes whose trees are odd (errors the parser recovered from at every token,
// elements nested hundreds deep).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "highlight_support.hpp"

namespace orvane::preview_text::highlight {
namespace {

using testing::describe;

std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    out.resize(bytes);
    return out;
}

std::vector<Span> cut(const std::vector<Span>& spans, std::uint32_t start, std::uint32_t end) {
    std::vector<Span> out;
    for (Span s : spans) {
        s.start = std::max(s.start, start);
        s.end = std::min(s.end, end);
        if (s.start < s.end) out.push_back(s);
    }
    return out;
}

// The first span where two lists part, and a few after it, for a failure message.
std::string difference(const std::vector<Span>& range, const std::vector<Span>& whole,
                       std::string_view text) {
    std::size_t i = 0;
    while (i < range.size() && i < whole.size() && range[i] == whole[i])
        ++i;
    const auto from = [&](const std::vector<Span>& spans) {
        return std::vector<Span>(spans.begin() + long(std::min(i, spans.size())),
                                 spans.begin() + long(std::min(i + 4, spans.size())));
    };
    return std::to_string(range.size()) + " spans in the range, " + std::to_string(whole.size()) +
           " in the whole text there; the first " + std::to_string(i) +
           " agree. The range then:\n" + describe(from(range), text) + "the whole text then:\n" +
           describe(from(whole), text);
}

std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 40)) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + (text.size() > 40 ? "..." : "");
}

// The spans of each range of `width` bytes every `stride` bytes and those of the whole text,
// each with the budget of the text's size: every range that the budget paid for has what the
// whole text has there. The ranges come first, so nothing they get was cached by the whole
// text's call. Gives the number of ranges compared: none when the budget of the text's parse
// or of the whole text ran out.
int ranges_agree(const Language* lang, const std::string& text, std::uint32_t stride,
                 std::uint32_t width) {
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::string what = std::string(lang->name()) + ", " + std::to_string(size) +
                             " bytes of '" + shown(text) + "'";
    Document doc(lang);
    Budget opening = Budget::for_text(size);
    EXPECT_TRUE(doc.set_text(text, opening).has_value()) << what;
    if (opening.spent()) return 0;
    struct Range {
        std::uint32_t start, end;
        std::vector<Span> spans;
    };
    std::vector<Range> ranges;
    for (std::uint32_t start = 0; start < size; start += stride) {
        const std::uint32_t end = std::min(size, start + width);
        Budget budget = Budget::for_text(size);
        auto part = doc.highlight(start, end, budget);
        EXPECT_TRUE(part.has_value()) << what;
        if (part && !budget.spent()) ranges.push_back({start, end, std::move(*part)});
    }
    Budget whole_budget = Budget::for_text(size);
    const auto whole = doc.highlight_all(whole_budget);
    EXPECT_TRUE(whole.has_value()) << what;
    if (!whole || whole_budget.spent()) return 0;
    for (const Range& r : ranges) {
        const auto expected = cut(*whole, r.start, r.end);
        if (r.spans != expected) {
            ADD_FAILURE() << what << ": range [" << r.start << ", " << r.end << ") "
                          << difference(r.spans, expected, text);
            break;
        }
    }
    return static_cast<int>(ranges.size());
}

// Pieces repeated past 32 KiB, where the parser's error nodes hold their children as a
// balanced tree of hidden nodes: lines of tokens some of which are hidden (SQL's quoted
// names), tags and lists where none may stand, and strings and comments that never close.
constexpr std::size_t kShapeSize = 40 * 1024;
constexpr const char* kPieces[] = {"avas,\"\"\"de\n", "x,\"\"\"y\n", "<a>", "[1, 2],\n",
                                   "\"a",            "/*a",         "a = ", "f(x)\n"};

class RangesOfEveryGrammar : public ::testing::TestWithParam<const Language*> {};

TEST_P(RangesOfEveryGrammar, AgreeWithTheWholeText) {
    const Language* lang = GetParam();
    int compared = 0;
    for (const char* piece : kPieces) {
        // Ranges that start all over the pieces, as a screen's do.
        compared += ranges_agree(lang, repeat(piece, kShapeSize), 997, 640);
    }
    EXPECT_GT(compared, 0) << "every text ran out of its budget";
}

std::vector<const Language*> highlighted_languages() {
    std::vector<const Language*> out;
    for (const Language* l : languages())
        if (l->has_highlights()) out.push_back(l);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangesOfEveryGrammar, ::testing::ValuesIn(highlighted_languages()),
                         [](const ::testing::TestParamInfo<const Language*>& info) {
                             return std::string(info.param->name()) + "_" +
                                    std::to_string(info.index);
                         });

// Elements nested deeper than the scanners' state keeps open tags (256) and deeper than a
// match may start (1000), with a script, a style and a paragraph inside and after them.
std::string nested(std::string_view open, std::string_view close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += std::string(open) + "\n";
    text += "<script>let a = 1;</script>\n<style>p { color: red }</style>\n<p>x</p>\n";
    for (int i = 0; i < depth; ++i)
        text += std::string(close) + "\n";
    return text + "<p>after</p>\n";
}

TEST(Ranges, DeeplyNestedElementsAgreeWithTheWholeText) {
    const struct {
        const char* language;
        std::string text;
    } cases[] = {
        {"html", nested("<div>", "</div>", 300)},
        {"html", nested("<div class=\"a\">", "</div>", 1200)},
        {"html", nested("<span>", "", 600)},
        {"svelte", nested("<div>", "</div>", 300)},
        {"svelte", nested("<div>", "</div>", 1200)},
        {"svelte", "<b>" + nested("<div>", "</div>", 300) + "text <i>x</i> after</b>\n"},
        {"markdown", nested("<div>", "</div>", 300)},
        {"php", nested("<div>", "</div>", 300)},
    };
    for (const auto& c : cases) {
        const Language* lang = find_language(c.language);
        ASSERT_NE(lang, nullptr) << c.language;
        EXPECT_GT(ranges_agree(lang, c.text, 389, 500), 0) << c.language << " ran out";
    }
}

// SQL lines of `avas,"""de` (the highlight fuzz target's input that found it): a frame's
// budget asked for the range gave nothing and spent nothing, where the whole text has 29
// commas there.
TEST(Ranges, ARangeStartingAfterAHiddenNodesLastVisibleChildFindsTheChildrenAfterIt) {
    const std::string text = repeat("avas,\"\"\"de\n", 64 * 1024);
    const Language* sql = find_language("sql");
    Document doc(sql);
    Budget opening = Budget::for_text(text.size());
    ASSERT_TRUE(doc.set_text(text, opening).has_value());
    Budget whole_budget = Budget::for_text(text.size());
    const auto whole = doc.highlight_all(whole_budget);
    ASSERT_TRUE(whole.has_value());
    ASSERT_FALSE(opening.spent() || whole_budget.spent());

    Document fresh(sql);
    Budget parsing = Budget::for_text(text.size());
    ASSERT_TRUE(fresh.set_text(text, parsing).has_value());
    Budget frame = Budget::frame();
    const auto part = fresh.highlight(25957, 26597, frame);
    ASSERT_TRUE(part.has_value());
    EXPECT_FALSE(frame.spent());
    const auto expected = cut(*whole, 25957, 26597);
    EXPECT_EQ(expected.size(), 29u) << describe(expected, text);
    EXPECT_EQ(*part, expected) << difference(*part, expected, text);
}

}  // namespace
}  // namespace orvane::preview_text::highlight
