/*
 * Checks a previewer's spec, where cached thumbnails are looked for and when one is current, how
 * host paths compare, and what is read about a host file. The text and path rules run over tables
 * of cases, while the fact tests build real files in a new directory under /tmp and remove it as
 * their last step. The cache test changes XDG_CACHE_HOME for the whole process, so it ends by
 * putting the old value back.
 */
#include "orvane/preview_quicklook/system_preview.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::preview_quicklook {
namespace {

namespace fs = std::filesystem;

TEST(system_preview, TheSpecIsTheDefaultThatNeedsAHostFile) {
    const auto spec = system_previewer_spec();
    EXPECT_EQ(spec.id, "quicklook");
    EXPECT_EQ(spec.priority, 0);
    EXPECT_TRUE(spec.is_default);
    EXPECT_TRUE(spec.needs_host_file);
}

TEST(system_preview, ThumbnailNamesAreTheMd5OfTheUri) {
    // The example of the thumbnail cache's own description.
    EXPECT_EQ(thumbnail_file_name("file:///home/jens/photos/me.png"),
              "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(system_preview, CandidatesFollowTheCacheHome) {
    // The value is copied because setenv may invalidate the pointer; the pointer itself still
    // tells an unset variable from an empty one.
    const char* old_cache = ::getenv("XDG_CACHE_HOME");
    const std::string saved = old_cache ? old_cache : "";
    ::setenv("XDG_CACHE_HOME", "/c", 1);
    const auto paths = thumbnail_candidates("file:///x");
    ASSERT_EQ(paths.size(), 4u);
    const std::string name = thumbnail_file_name("file:///x");
    EXPECT_EQ(paths[0], fs::path("/c/thumbnails/large") / name);
    EXPECT_EQ(paths[1], fs::path("/c/thumbnails/normal") / name);
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    // A relative cache home is ignored in favour of .cache under HOME, which must be set here. The
    // three parent_path calls strip the file name, the size folder and "thumbnails".
    EXPECT_EQ(thumbnail_candidates("file:///x")[0].parent_path().parent_path().parent_path(),
              fs::path(::getenv("HOME")) / ".cache");
    if (old_cache)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

TEST(system_preview, AThumbnailIsCurrentOnlyWhenUriAndMtimeMatch) {
    struct Case {
        std::optional<std::string_view> uri;
        std::optional<std::string_view> mtime;
        bool current;
    };
    // The mtime must match as exact text: a fraction, a leading space or an empty string fails, as
    // does a missing field.
    const Case cases[] = {
        {"file:///a", "1700000000", true},   {"file:///b", "1700000000", false},
        {"file:///a", "1700000001", false},  {"file:///a", "1700000000.5", false},
        {"file:///a", "", false},            {std::nullopt, "1700000000", false},
        {"file:///a", std::nullopt, false},  {"file:///a", " 1700000000", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumbnail_is_current(c.uri, c.mtime, "file:///a", 1700000000), c.current)
            << c.uri.value_or("(none)") << " " << c.mtime.value_or("(none)");
}

TEST(system_preview, PathsCompareByComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Doubled and trailing slashes make no difference, a leading one does. The byte \xff is not
    // valid UTF-8, so names must compare without decoding.
    const Case cases[] = {
        {"/t/a/b", "/t/a//b", true}, {"/t/a/b", "/t/a/b/", true}, {"a/b", "a//b", true},
        {"/t/a/b", "/t/a/c", false}, {"/t/a", "/t/a/b", false},   {"/t/a/b", "t/a/b", false},
        {"/t/\xff", "/t//\xff", true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_host_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(system_preview, FactsOfAFileADirectoryAndAVanishedFile) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir_template[] = "/tmp/orvane-facts-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    // The temporary stream closes at the end of the statement, so all five bytes are on disk
    // before the read.
    std::ofstream(dir / "f.txt") << "hello";

    const FileFacts file = read_file_facts(dir / "f.txt");
    EXPECT_TRUE(file.found);
    EXPECT_FALSE(file.is_directory);
    EXPECT_EQ(file.size, 5u);
    ASSERT_TRUE(file.modified);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(file.modified->seconds, st.st_mtim.tv_sec);

    const FileFacts folder = read_file_facts(dir);
    EXPECT_TRUE(folder.found);
    EXPECT_TRUE(folder.is_directory);
    // A folder reports no size, although stat would give one.
    EXPECT_EQ(folder.size, std::nullopt);

    const FileFacts gone = read_file_facts(dir / "gone");
    EXPECT_FALSE(gone.found);
    EXPECT_EQ(gone.size, std::nullopt);
    EXPECT_EQ(gone.modified, std::nullopt);
    fs::remove_all(dir);
}

TEST(system_preview, AFileBehindAFolderOfAnotherUserHasNoFacts) {
    char dir_template[] = "/tmp/orvane-facts-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    fs::create_directories(dir / "closed");
    std::ofstream(dir / "closed" / "f.txt") << "hello";
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "closed").c_str(), 0700);  // the test's own user only
    // mkdtemp creates its directory as 0700; opening it to 0755 leaves "closed" as the only
    // barrier. Root would pass that too, hence the unprivileged run.
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        const FileFacts facts = read_file_facts(dir / "closed" / "f.txt");
        EXPECT_FALSE(facts.found);
        EXPECT_EQ(facts.size, std::nullopt);
    }));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::preview_quicklook
