// The previewer choice over files of a real temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/core/preview_match.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "temp_dir.hpp"

namespace orvane::core::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTextMax = 4'096;

class PreviewChoiceHostTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = core::testing::make_temp_dir("orvane-choice"); }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_ / "locked.txt", fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The session's inputs: the size from the host's metadata, 0 when it cannot be read.
    std::string choose(const std::string& name) {
        const fs::path path = dir_ / name;
        std::error_code ec;
        const bool is_dir = fs::is_directory(path, ec);
        std::uint64_t size = is_dir ? 0 : fs::file_size(path, ec);
        if (ec) size = 0;
        auto id = session::pick_previewer(catalog_, name, is_dir, size, path);
        return id ? std::string(*id) : "none";
    }

    fs::path dir_;
    std::vector<ui_model::preview::PreviewerSpec> catalog_ =
        ui_model::preview::builtin_previewer_specs(kTextMax);
};

TEST_F(PreviewChoiceHostTest, ChoicesOverRealFiles) {
    std::string utf8_text;
    while (utf8_text.size() < 3'000)
        utf8_text += "Grüße, ΟΔΟΣ — текст\n";
    const std::string head_cut = std::string(65'535, 'a') + "\xc3\xa9";
    const std::string nul_late = std::string(65'536, 'a') + std::string("\0", 1);

    write("notes.md", utf8_text);
    write("photo.PNG", "\x89PNG\r\n\x1a\n");
    write("README", utf8_text);
    write(".gitignore", "build/\n");
    write("archive.tar.gz", "text that is not looked at");
    write("name.", utf8_text);
    write("empty.json", "");
    write("empty.md", "");
    write("limit.txt", std::string(kTextMax, 'x'));
    write("over.txt", std::string(kTextMax + 1, 'x'));
    write("binary.txt", std::string("ab\0cd", 5));
    write("latin1.txt", "caf\xe9");
    fs::create_directory(dir_ / "folder.md");
    {
        // A sparse 70 MiB picture: over the image limit, and kept from text.
        std::ofstream big(dir_ / "huge.png", std::ios::binary);
        big.seekp((70 << 20) - 1);
        big.put('\0');
    }

    struct Case {
        std::string name, want;
    };
    const Case cases[] = {
        {"notes.md", "markdown"},    {"photo.PNG", "image"},
        {"huge.png", "quicklook"},   {"README", "text"},
        {".gitignore", "text"},      {"archive.tar.gz", "quicklook"},
        {"name.", "text"},           {"empty.json", "text"},
        {"empty.md", "markdown"},    {"limit.txt", "text"},
        {"over.txt", "quicklook"},   {"binary.txt", "quicklook"},
        {"latin1.txt", "quicklook"}, {"folder.md", "quicklook"},
        {"missing.txt", "text"},  // no metadata: size 0, which is text without reading
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose(c.name), c.want) << c.name;

    catalog_ = ui_model::preview::builtin_previewer_specs(1 << 20);
    write("head_cut.txt", head_cut);
    write("nul_late.txt", nul_late);
    EXPECT_EQ(choose("head_cut.txt"), "quicklook");
    EXPECT_EQ(choose("nul_late.txt"), "text");

    catalog_.clear();
    EXPECT_EQ(choose("README"), "none");
}

TEST_F(PreviewChoiceHostTest, TextTestOnTheHostFile) {
    const fs::path text = write("a.txt", "hello");
    EXPECT_TRUE(match_rules::host_file_looks_like_text(text, 5));
    EXPECT_FALSE(match_rules::host_file_looks_like_text(dir_ / "gone.txt", 5));
    EXPECT_TRUE(match_rules::host_file_looks_like_text(dir_ / "gone.txt", 0));
    // A directory opens but cannot be read.
    EXPECT_FALSE(match_rules::host_file_looks_like_text(dir_, 10));
    // A size larger than the file takes the bytes that come.
    EXPECT_TRUE(match_rules::host_file_looks_like_text(text, 1'000));

    // A file that cannot be opened is not text; root opens every file, so a user that the
    // mode binds tries it.
    const fs::path locked = write("locked.txt", "secret");
    vfs::testing::hand_to_unprivileged(dir_);
    fs::permissions(locked, fs::perms::none);
    EXPECT_TRUE(vfs::testing::run_unprivileged(
        [&] { EXPECT_FALSE(match_rules::host_file_looks_like_text(locked, 6)); }));
}

}  // namespace
}  // namespace orvane::core::preview
