/*
 * Pins down how a previewer is chosen from a file's name, directory flag, size and content. The
 * tests go from the inside out: first the extension match, then the rule list of a single spec,
 * then the choice across a whole catalog. The content question is wrapped in LazyTextTest, so
 * counters in the callbacks and in the fake file show when it is asked and that its answer is
 * kept. The later tests take a descriptor in place of a ready answer and count its reads. The last
 * one covers the text check on the descriptor itself.
 */
#include "orvane/core/preview_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_file_descriptor.hpp"

namespace orvane::core::preview {
namespace {

namespace rule = ui_model::preview::rule;
using match_rules::LazyTextTest;
using testing::FakeFileDescriptor;

// The size limit handed to the built-in catalog. The rows with kTextMax and kTextMax + 1 show that
// it is inclusive: a file of exactly this size still gets the text previewer, one byte more does
// not.
constexpr std::uint64_t kTextMax = 2'097'152;

// Folds "no choice" into a plain string, so one comparison covers both outcomes. A spec in these
// tables must therefore not use "none" as its id.
std::string show(const std::optional<std::string_view>& id) {
    return id ? std::string(*id) : "none";
}

// The extension is what follows the last dot, provided that dot is not the first byte, and ASCII
// case does not matter. So "archive.tar.gz" gives "gz" and matches, while "archive.gz.tar" gives
// "tar" and does not.
TEST(ExtensionInListTest, Table) {
    static constexpr std::string_view kList[] = {"png", "gz", "md"};
    // An empty entry tells an empty extension from a missing one. "name." and ".." end in a dot
    // that is not the first byte, so they match it; "README" and "." have no extension at all and
    // do not.
    static constexpr std::string_view kWithEmpty[] = {""};
    struct Case {
        std::string name;
        bool in_list;
        bool in_empty_list;
    };
    const Case cases[] = {
        {"photo.png", true, false},
        {"photo.PNG", true, false},
        {"photo.Png", true, false},
        {"archive.tar.gz", true, false},
        {"archive.gz.tar", false, false},
        {"README", false, false},
        {".gitignore", false, false},
        {".md", false, false},   // the only dot leads: no extension
        {"..md", true, false},   // the last dot is not the first byte
        {"name.", false, true},  // empty extension
        {".", false, false},
        {"..", false, true},
        {"", false, false},
        {"x.pngx", false, false},
        {"x.p ng", false, false},
        {"x.MD\xc3\xa4", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(match_rules::extension_in_list(c.name, kList), c.in_list) << "name " << c.name;
        EXPECT_EQ(match_rules::extension_in_list(c.name, kWithEmpty), c.in_empty_list)
            << "name " << c.name << " against [\"\"]";
    }
}

// All rules of a list must hold, so an empty list accepts everything. They are tried in order and
// the first failure ends the check, which is why a MaxSize rule placed before TextContent can
// spare the file read.
TEST(RulesMatchTest, EachRuleAndOrder) {
    int asked = 0;
    // Builds a new test for each case because a LazyTextTest keeps its first answer; one shared
    // object would carry that answer into the next row. The callback counts into asked by
    // reference, so asked must outlive the returned object.
    auto test_answering = [&](bool answer) {
        return LazyTextTest([&asked, answer] {
            ++asked;
            return answer;
        });
    };
    struct Case {
        const char* what;
        std::vector<MatchRule> rules;
        bool is_directory;
        std::uint64_t size;
        bool text;
        bool want;
        int want_asked;
    };
    // In the MaxSize{0} row the size is 1, so the list fails before the text rule and the count
    // stays 0 even though the answer would be true. With two TextContent rules the second uses the
    // kept answer, so the count is 1 and not 2.
    const Case cases[] = {
        {"empty list", {}, false, 5, false, true, 0},
        {"files only on a file", {rule::FilesOnly{}}, false, 0, true, true, 0},
        {"files only on a directory", {rule::FilesOnly{}}, true, 0, true, false, 0},
        {"directories only", {rule::DirectoriesOnly{}}, true, 0, true, true, 0},
        {"max size equal", {rule::MaxSize{10}}, false, 10, true, true, 0},
        {"max size one over", {rule::MaxSize{10}}, false, 11, true, false, 0},
        {"text yes", {rule::TextContent{}}, false, 1, true, true, 1},
        {"text no", {rule::TextContent{}}, false, 1, false, false, 1},
        {"any", {rule::Any{}}, true, 1, false, true, 0},
        {"cheap rule first skips the text test",
         {rule::MaxSize{0}, rule::TextContent{}},
         false,
         1,
         true,
         false,
         0},
        {"text test asked once for two rules",
         {rule::TextContent{}, rule::TextContent{}},
         false,
         1,
         true,
         true,
         1},
    };
    for (const Case& c : cases) {
        asked = 0;
        LazyTextTest text = test_answering(c.text);
        EXPECT_EQ(match_rules::rules_match(c.rules, "f.txt", c.is_directory, c.size, text), c.want)
            << c.what;
        EXPECT_EQ(asked, c.want_asked) << c.what;
    }
}

// The Part's choices over the built-in catalog, with the text answer given.
TEST(PickPreviewerTest, BuiltinCatalog) {
    // The real catalog is used, so a change to a built-in rule, priority or extension list can
    // shift the expected ids below.
    const auto catalog = ui_model::preview::builtin_previewer_specs(kTextMax);
    struct Case {
        std::string name;
        bool is_directory;
        std::uint64_t size;
        bool text;
        std::string want;
        bool want_asked;
    };
    // A spec that fails leaves the choice to the others: "notes.md" without text content falls
    // through to quicklook. The image rows bracket a size limit: 67,108,864 bytes still match, 70
    // << 20 = 73,400,320 do not. A directory named "pictures.png" is not taken for an image.
    const Case cases[] = {
        {"notes.md", false, 10'240, true, "markdown", true},
        {"notes.MDX", false, 10'240, true, "markdown", true},
        {"notes.md", false, 10'240, false, "quicklook", true},
        {"photo.PNG", false, 1'000, false, "image", false},
        {"photo.png", false, 67'108'864, false, "image", false},
        {"photo.png", false, 70ull << 20, true, "quicklook", false},
        {"README", false, 100, true, "text", true},
        {".gitignore", false, 100, true, "text", true},
        {"archive.tar.gz", false, 100, true, "quicklook", false},
        {"name.", false, 100, true, "text", true},
        {"limit.txt", false, kTextMax, true, "text", true},
        {"limit.txt", false, kTextMax + 1, true, "quicklook", false},
        {"limit.md", false, kTextMax + 1, true, "quicklook", false},
        {"data.bin", false, 10, true, "quicklook", false},
        {"src", true, 0, true, "quicklook", false},
        {"pictures.png", true, 0, true, "quicklook", false},
    };
    for (const Case& c : cases) {
        // Records whether the content was asked for, not how often. Names such as "data.bin" must
        // be settled without it, since in real use the question costs a read.
        bool asked = false;
        LazyTextTest text([&] {
            asked = true;
            return c.text;
        });
        auto got = session::pick_previewer_with(catalog, c.name, c.is_directory, c.size, text);
        EXPECT_EQ(show(got), c.want)
            << c.name << " dir " << c.is_directory << " size " << c.size << " text " << c.text;
        EXPECT_EQ(asked, c.want_asked) << c.name << " size " << c.size;
    }
}

// The highest priority wins and, among equals, the spec that stands first in the catalog. With
// a=5, b=6, c=6 the choice is b. The row with INT32_MAX and INT32_MIN would overflow if priorities
// were compared by subtraction.
TEST(PickPreviewerTest, PriorityAndTieBreak) {
    // Every spec made here matches any file, so priority and position alone decide.
    auto spec = [](std::string_view id, std::int32_t priority) {
        ui_model::preview::PreviewerSpec s;
        s.rules = {rule::Any{}};
        s.id = id;
        s.priority = priority;
        return s;
    };
    struct Case {
        std::vector<ui_model::preview::PreviewerSpec> catalog;
        std::string want;
    };
    const Case cases[] = {
        {{}, "none"},
        {{spec("a", 5), spec("b", 5)}, "a"},
        {{spec("a", 5), spec("b", 6), spec("c", 6)}, "b"},
        {{spec("a", -1), spec("b", -2)}, "a"},
        {{spec("a", -5), spec("b", 0)}, "b"},
        {{spec("a", 1), spec("b", INT32_MAX), spec("c", INT32_MIN)}, "b"},
    };
    // One file can serve all the rows because an Any rule never asks for the content.
    FakeFileDescriptor file("x");
    for (const Case& c : cases) {
        std::string ids;
        for (const auto& s : c.catalog)
            ids += std::string(s.id) + "=" + std::to_string(s.priority) + " ";
        EXPECT_EQ(show(session::pick_previewer_vfs(c.catalog, "f", false, 1, file)), c.want)
            << "catalog " << ids;
    }
    // No previewer matching is no choice either.
    auto dirs_only = spec("d", 1);
    // The only spec now wants a directory while "f" is passed as a file. The result is nullopt;
    // there is no built-in fallback when the catalog has no match.
    dirs_only.rules = {rule::DirectoriesOnly{}};
    std::vector catalog{dirs_only};
    EXPECT_EQ(session::pick_previewer_vfs(catalog, "f", false, 1, file), std::nullopt);
}

TEST(PickPreviewerVfsTest, ReadsTheFileAtMostOncePerChoice) {
    const auto catalog = ui_model::preview::builtin_previewer_specs(kTextMax);
    struct Case {
        std::string name;
        bool is_directory;
        std::string content;
        std::string want;
        int want_reads;
    };
    // The NUL in "blob.txt" needs the explicit length 3, as a string built from the bare literal
    // would stop after "a". Files of size 0 count as text without a read, so both empty files get
    // a text kind of previewer with 0 reads.
    const Case cases[] = {
        {"notes.md", false, "# notes\n", "markdown", 1},  // markdown and text both ask
        {"notes.txt", false, "plain\n", "text", 1},
        {"blob.txt", false, std::string("a\0b", 3), "quicklook", 1},
        {"photo.png", false, "\x89PNG", "image", 0},
        {"archive.zip", false, "PK", "quicklook", 0},
        {"dir", true, "", "quicklook", 0},
        {"empty.txt", false, "", "text", 0},
        {"empty.md", false, "", "markdown", 0},
    };
    for (const Case& c : cases) {
        // A fresh file for each row starts the read count at zero.
        FakeFileDescriptor file(c.content);
        auto got =
            session::pick_previewer_vfs(catalog, c.name, c.is_directory, c.content.size(), file);
        EXPECT_EQ(show(got), c.want) << c.name;
        EXPECT_EQ(file.reads(), c.want_reads) << c.name;
    }
}

// Only the head is judged: the first 65,536 bytes, or fewer when the given size is smaller. A NUL
// or invalid UTF-8 in it means not text, and so does a character cut off at its end.
TEST(DescriptorLooksLikeTextTest, Head) {
    const std::string text_64k(65'536, 'a');
    // "é" is two bytes; placed at 65,535 its second byte lies past the head.
    const std::string cut = std::string(65'535, 'a') + "\xc3\xa9" + "tail";
    // The NUL sits at index 65,536, the first byte outside the head; in nul_last it sits at
    // 65,535, the last one inside.
    const std::string nul_late = text_64k + std::string("\0", 1);
    const std::string nul_last = std::string(65'535, 'a') + std::string("\0", 1);
    // A character split between two chunks of the stream, well inside the head.
    const std::string split = std::string(999, 'a') + "\xc3\xa9" + std::string(500, 'b');
    struct Case {
        const char* what;
        std::string content;
        std::uint64_t size;
        std::size_t chunk;
        bool want;
    };
    // "Grüße, ΟΔΟΣ" takes 9 + 8 = 17 bytes, so a size of 16 cuts the final letter in half and the
    // check fails. In the split row the first chunk of 1,000 bytes ends between the two bytes of
    // "é", which must not count as a cut.
    const Case cases[] = {
        {"utf-8 text", "Grüße, ΟΔΟΣ", 17, 65'536, true},
        {"utf-8 text, size cuts a character", "Grüße, ΟΔΟΣ", 16, 65'536, false},
        {"empty", "", 0, 65'536, true},
        {"nul first", std::string("\0abc", 4), 4, 65'536, false},
        {"invalid utf-8", "ab\xff", 3, 65'536, false},
        {"cut at the head's end", cut, cut.size(), 65'536, false},
        {"cut, small chunks", cut, cut.size(), 4'096, false},
        {"nul past the head", nul_late, nul_late.size(), 65'536, true},
        {"nul last in the head", nul_last, nul_last.size(), 65'536, false},
        {"character across chunks", split, split.size(), 1'000, true},
        {"size below content: only the head is read", std::string("ab\0", 3), 2, 65'536, true},
        {"size above content: bytes taken as they come", "abc", 1'000, 65'536, true},
        {"cut by the content's end", "ab\xc3", 3, 65'536, false},
    };
    for (const Case& c : cases) {
        FakeFileDescriptor file(c.content, c.chunk);
        EXPECT_EQ(match_rules::descriptor_looks_like_text(file, c.size), c.want) << c.what;
        // A single read is expected for any size but 0, however many chunks it arrives in.
        EXPECT_EQ(file.reads(), c.size == 0 ? 0 : 1) << c.what;
    }

    // The content would pass as text, so the false result comes from the failed read alone.
    FakeFileDescriptor failing("text");
    failing.fail_reads(vfs_types::ErrorCode::Io);
    EXPECT_FALSE(match_rules::descriptor_looks_like_text(failing, 4));
}

}  // namespace
}  // namespace orvane::core::preview
