/*
 * Checks the stored window layout: layout_text writes a Layout as it is, and parse_layout decides
 * on reading what to accept. A value that is out of range falls back to its default or, for the
 * splitter, is clamped, while the other values are kept. Only a text that is malformed or has the
 * wrong shape fails as a whole.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvane/core/settings/layout_store.hpp"

namespace {

using namespace orvane::core;

constexpr const char* kDefaultText = R"({
  "size": [
    1100.0,
    700.0
  ],
  "panel_splitter": 0.5,
  "terminal_height": 220.0
})";

TEST(SettingsLayout, ValuesAreJudgedOneByOne) {
    const Layout d;
    // A size needs at least 400 by 300, and one side below that replaces the whole pair. The
    // splitter is clamped to 0.2 to 0.8, but -1e39 does not fit a float and takes the default 0.5
    // instead of 0.2. The height must be above 0 and has no upper limit among these cases.
    const struct {
        const char* text;
        Layout want;
    } cases[] = {
        {"{}", d},
        {R"({"size": [400, 300]})", {{400, 300}, 0.5f, 220}},
        {R"({"size": [399.9, 800]})", d},
        {R"({"size": [800, 299]})", d},
        {R"({"size": [1200, 800]})", {{1200, 800}, 0.5f, 220}},
        {R"({"size": [1e39, 800], "terminal_height": 300})", {{1100, 700}, 0.5f, 300}},
        {R"({"size": null, "panel_splitter": null, "terminal_height": null})", d},
        {R"({"panel_splitter": 0.1})", {{1100, 700}, 0.2f, 220}},
        {R"({"panel_splitter": 0.95})", {{1100, 700}, 0.8f, 220}},
        {R"({"panel_splitter": 0.35})", {{1100, 700}, 0.35f, 220}},
        {R"({"panel_splitter": -3})", {{1100, 700}, 0.2f, 220}},
        {R"({"panel_splitter": -1e39})", d},
        {R"({"terminal_height": 0})", d},
        {R"({"terminal_height": -10})", d},
        {R"({"terminal_height": 0.5})", {{1100, 700}, 0.5f, 0.5f}},
        {R"({"terminal_height": 5000})", {{1100, 700}, 0.5f, 5000}},
        {R"({"size": [500, 400], "other": {"x": [1]}, "panel_splitter": 2.5e-1})",
         {{500, 400}, 0.25f, 220}},
        {"[[640, 480], 0.3]", {{640, 480}, 0.3f, 220}},
        {"[]", d},
    };
    for (const auto& c : cases) {
        auto layout = parse_layout(c.text);
        ASSERT_TRUE(layout) << c.text << ": " << layout.error();
        EXPECT_EQ(*layout, c.want) << c.text << " gave " << *layout;
    }
}

TEST(SettingsLayout, RejectedTexts) {
    // 1e400 exceeds even a double and fails the text, unlike 1e39 above, which only costs its own
    // value. Likewise a size may be null, but not one of its elements.
    for (const char* text : {
             R"({"size": [1e400, 800]})",
             R"({"size": [800]})",
             R"({"size": [800, 600, 1]})",
             R"({"size": [800, null]})",
             R"({"size": {"w": 800}})",
             R"({"panel_splitter": "0.5"})",
             R"({"size": [800, 600], "size": [800, 600]})",
             R"({} {})",
             R"([[800, 600], 0.5, 220, 1])",
             "{\"x\": \"\xFF\"}",
             "",
         }) {
        EXPECT_FALSE(parse_layout(text)) << text;
    }
}

TEST(SettingsLayout, WrittenFormKeepsValuesAsGiven) {
    EXPECT_EQ(layout_text(Layout{}), kDefaultText);
    Layout wide{{1920, 1080.5f}, 0.95f, std::numeric_limits<float>::infinity()};
    const std::string text = layout_text(wide);
    EXPECT_EQ(text,
              "{\n  \"size\": [\n    1920.0,\n    1080.5\n  ],\n  \"panel_splitter\": 0.95,\n"
              "  \"terminal_height\": null\n}");
    // Limits apply on reading only: the written 0.95 returns as 0.8, and the null height as 220.
    EXPECT_EQ(*parse_layout(text), (Layout{{1920, 1080.5f}, 0.8f, 220}));
}

TEST(SettingsLayout, ASizeThatIsNotFiniteLosesOnlyTheSize) {
    // A null element would fail the whole file; a null size takes the default alone.
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const LayoutSize size :
         {LayoutSize{kNan, 800}, LayoutSize{1200, kInf}, LayoutSize{-kInf, kNan}}) {
        // One bad side is enough to write null for the whole pair, while 0.3 and 100 must survive
        // the round trip.
        const std::string text = layout_text(Layout{size, 0.3f, 100});
        EXPECT_NE(text.find("\"size\": null,"), std::string::npos) << text;
        const auto parsed = parse_layout(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, (Layout{{1100, 700}, 0.3f, 100})) << text;
    }
}

}  // namespace
