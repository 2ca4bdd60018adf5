/*
 * Checks how a capture name is turned into a style in the dark and light tables: a dotted name
 * loses its last parts until a known prefix is left, and unknown names stay plain.
 */
#include "orvane/preview_text/highlight/style.hpp"

#include <gtest/gtest.h>

namespace orvane::preview_text::highlight {
namespace {

TEST(StyleTable, DottedNamesFallBackToTheirPrefix) {
    for (const StyleTable* table : {&StyleTable::dark(), &StyleTable::light()}) {
        const struct {
            std::string_view capture;
            std::string_view resolves_as;  // empty: plain text
        } cases[] = {
            {"function.method.builtin", "function.method"},
            {"function.method", "function"},
            {"keyword.control.flow", "keyword"},
            {"comment.doc.__attribute__", "comment.doc"},
            {"string.special.key", "string.special.key"},
            {"none", ""},
            {"unheard.of", ""},
            {"", ""},
        };
        for (const auto& c : cases) {
            // "keyword.control.flow" must give what "keyword" gives; an empty target expects no
            // style at all.
            const auto expected =
                c.resolves_as.empty() ? std::nullopt : table->style_for(c.resolves_as);
            EXPECT_EQ(table->style_for(c.capture), expected) << c.capture;
            // The lookup by interned id, which the editor uses, must agree with the lookup by
            // name.
            EXPECT_EQ(table->style(intern_capture(c.capture)), expected) << c.capture;
        }
    }
}

TEST(StyleTable, ThemesDifferAndCommentsAreItalic) {
    const auto dark = StyleTable::dark().style_for("keyword");
    const auto light = StyleTable::light().style_for("keyword");
    // Fatal, since both optionals are dereferenced next.
    ASSERT_TRUE(dark && light);
    EXPECT_NE(dark->rgba, light->rgba);
    EXPECT_TRUE(StyleTable::dark().style_for("comment")->italic);
    EXPECT_TRUE(StyleTable::light().style_for("text.strong")->bold);
}

}  // namespace
}  // namespace orvane::preview_text::highlight
