// Languages injected into their hosts: their spans win inside the injected
// ranges, the host's show where they have none.

#include <gtest/gtest.h>

#include "highlight_support.hpp"

namespace orvane::preview_text::highlight {
namespace {

using testing::capture_at;
using testing::describe;
using testing::spans_of;

// One expected capture. The needle is searched for from the start of the text and only the byte
// where it begins is tested, so it carries enough of what follows to pick the right place.
struct Probe {
    std::string needle;
    // The exact capture name, or an empty string when no span may cover that byte.
    std::string capture;
};

void expect_captures(const std::string& language, const std::string& text,
                     const std::vector<Probe>& probes) {
    const auto spans = spans_of(language, text);
    for (const Probe& p : probes) {
        const auto at = text.find(p.needle);
        // A needle that does not occur ends this helper, as npos is no usable offset, but not the
        // test that called it. A wrong capture is only recorded, so the later probes still run.
        ASSERT_NE(at, std::string::npos) << p.needle;
        EXPECT_EQ(capture_at(spans, at), p.capture) << language << " at '" << p.needle << "' in:\n"
                                                    << text << "\nspans:\n"
                                                    << describe(spans, text);
    }
}

TEST(Injections, MarkdownFencesInlineAndUnknownLanguages) {
    const std::string text =
        "# Notes\n"
        "\n"
        "Some *stress* and `code` here.\n"
        "\n"
        "```py\n"
        "def f():\n"
        "    return 'x'  # done\n"
        "```\n"
        "\n"
        "```nosuchlang\n"
        "if while\n"
        "```\n";
    // The needle that starts with a line break tests the break after "def f():", byte 55 of the
    // text, and not the word "return" behind it.
    expect_captures("markdown", text,
                    {
                        {"Notes", "text.title"},
                        // markdown_inline inside the paragraph
                        {"stress", "text.emphasis"},
                        {"code`", "text.literal"},
                        // python inside the fence, named by its extension
                        {"def", "keyword"},
                        {"'x'", "string"},
                        {"# done", "comment"},
                        // the host's capture where python paints nothing
                        {"\n    return", "none"},
                        // an unknown language keeps the host's spans
                        {"if while", "none"},
                        {"nosuchlang", "text.literal"},
                    });
}

TEST(Injections, HtmlScriptAndStyle) {
    const std::string text =
        "<style>p { color: red; }</style>\n"
        "<script>let n = 1; // one\n</script>\n"
        "<p class=\"x\">let</p>\n";
    // The first occurrence decides: "let n" is found in the script at byte 41. A bare "let" for
    // the last probe would land there too, so that needle runs on to "</p>". Both "style>" and
    // "script>" hit the opening tags.
    expect_captures("html", text,
                    {
                        {"style>", "tag"},
                        {"color", "property"},
                        {"let n", "keyword"},
                        {"1;", "number"},
                        {"// one", "comment"},
                        {"script>", "tag"},
                        // outside a script, "let" is the host's plain text
                        {"let</p>", ""},
                    });
}

TEST(Injections, JsdocTagsInJavascriptComments) {
    const std::string text =
        "/**\n"
        " * @param {string} name who\n"
        " */\n"
        "function hi(name) {}\n"
        "// @param not a doc comment tag here either way\n";
    // The needle " who" tests the space before the word: it must still be a comment, although a
    // keyword and a type are painted earlier on the same line.
    expect_captures("javascript", text,
                    {
                        {"@param {", "keyword"},
                        {"string}", "type"},
                        {"/**", "comment"},
                        {" who", "comment"},
                        {"function", "keyword"},
                    });
}

TEST(Injections, CombinedInjectionsParseTheirPiecesAsOneDocument) {
    // erb: the HTML pieces form one HTML document around the Ruby code.
    const std::string text = "<ul><% items.each do |i| %><li><%= i %></li><% end %></ul>\n";
    // The Ruby tags cut the markup into "<ul>", "<li>", "</li>" and "</ul>", so an element's
    // opening and closing tags lie in different pieces. The tag probes hit the opening ones.
    expect_captures("erb", text,
                    {
                        {"ul>", "tag"},
                        {"li>", "tag"},
                        {"do", "keyword"},
                        {"end", "keyword"},
                        {"<%=", "keyword"},
                    });
}

}  // namespace
}  // namespace orvane::preview_text::highlight
