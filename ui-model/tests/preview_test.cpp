/*
 * Checks the built-in previewer specs as data, without matching a file against them. One test
 * compares the whole table, field by field and then against the single builders; the others reach
 * into the rules for size limits and extension lists. Rules are found by their place in the spec,
 * so reordering a builder's rules breaks these tests even if the same files would match.
 */
#include "orvane/ui_model/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace orvane::ui_model::preview {
namespace {

// Throws when the index is out of range or the rule there is of another type, so a misplaced rule
// fails the test. The reference points into spec: with a temporary spec it is valid only until the
// end of the full expression, which is why callers copy the extensions or compare the bytes at
// once.
template <class Rule>
const Rule& rule_at(const PreviewerSpec& spec, std::size_t i) {
    return std::get<Rule>(spec.rules.at(i));
}

TEST(BuiltinPreviewerSpecsTest, TableOrderAndValues) {
    const auto specs = builtin_previewer_specs(4096);
    struct Want {
        std::string_view id, name_key;
        std::int32_t priority;
        bool is_default, needs_host_file;
        std::vector<std::size_t> rule_tags;
    };
    // The last column holds variant indices of MatchRule: {0, 2, 4} is FilesOnly, ExtensionIn,
    // MaxSize. Text has 3, ExtensionNotIn, where markdown has 2. Moving an alternative within the
    // variant changes these numbers.
    const Want want[] = {
        {"image", "preview.viewer_image", 30, false, false, {0, 2, 4}},
        {"markdown", "preview.viewer_markdown", 20, false, false, {0, 2, 4, 5}},
        {"text", "preview.viewer_editor", 10, false, false, {0, 3, 4, 5}},
        {"quicklook", "preview.viewer_quick_look", 0, true, true, {6}},
    };
    // Stops the test on a mismatch, because the loop below uses the size of specs to index want.
    ASSERT_EQ(specs.size(), std::size(want));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const PreviewerSpec& s = specs[i];
        SCOPED_TRACE(std::string(want[i].id));
        EXPECT_EQ(s.id, want[i].id);
        EXPECT_EQ(s.name_key, want[i].name_key);
        EXPECT_EQ(s.priority, want[i].priority);
        EXPECT_EQ(s.is_default, want[i].is_default);
        EXPECT_EQ(s.needs_host_file, want[i].needs_host_file);
        std::vector<std::size_t> tags;
        for (const MatchRule& r : s.rules)
            tags.push_back(r.index());
        EXPECT_EQ(tags, want[i].rule_tags);
    }
    EXPECT_EQ(specs[0], image_previewer_spec());
    EXPECT_EQ(specs[1], markdown_previewer_spec(4096));
    EXPECT_EQ(specs[2], text_previewer_spec(4096));
    EXPECT_EQ(specs[3], quicklook_previewer_spec());
    // One byte of difference in the limit must make specs unequal, which shows that comparison
    // looks inside the rules.
    EXPECT_NE(specs[1], markdown_previewer_spec(4097));
}

TEST(BuiltinPreviewerSpecsTest, SizeLimits) {
    // 67,108,864 is 64 * 1024 * 1024, or 64 MiB.
    EXPECT_EQ(rule_at<rule::MaxSize>(image_previewer_spec(), 2).bytes, 67'108'864u);
    EXPECT_EQ(rule_at<rule::MaxSize>(markdown_previewer_spec(123), 2).bytes, 123u);
    EXPECT_EQ(rule_at<rule::MaxSize>(text_previewer_spec(2'097'152), 2).bytes, 2'097'152u);
}

TEST(BuiltinPreviewerSpecsTest, ExtensionLists) {
    auto image = rule_at<rule::ExtensionIn>(image_previewer_spec(), 1).extensions;
    auto markdown = rule_at<rule::ExtensionIn>(markdown_previewer_spec(1), 1).extensions;
    auto not_text = rule_at<rule::ExtensionNotIn>(text_previewer_spec(1), 1).extensions;
    EXPECT_EQ(image.size(), 23u);
    EXPECT_EQ(image.front(), "png");
    EXPECT_EQ(image.back(), "svgz");
    EXPECT_EQ(std::vector<std::string_view>(markdown.begin(), markdown.end()),
              (std::vector<std::string_view>{"md", "mdx"}));
    EXPECT_EQ(not_text.size(), 67u);
    EXPECT_EQ(not_text.front(), "png");
    EXPECT_EQ(not_text.back(), "rpm");

    // Every image extension is also kept from the text previewer, and every
    // entry is lower case, unique, without a dot.
    std::set<std::string_view> excluded(not_text.begin(), not_text.end());
    // The set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(excluded.size(), not_text.size());
    for (std::string_view ext : image)
        EXPECT_TRUE(excluded.count(ext)) << ext;
    for (auto list : {image, markdown, not_text}) {
        for (std::string_view ext : list) {
            EXPECT_FALSE(ext.empty());
            // The cast matters: std::isupper is undefined for a negative char other than EOF.
            EXPECT_TRUE(std::none_of(ext.begin(), ext.end(), [](char c) {
                return c == '.' || std::isupper(static_cast<unsigned char>(c));
            })) << ext;
        }
    }
}

}  // namespace
}  // namespace orvane::ui_model::preview
