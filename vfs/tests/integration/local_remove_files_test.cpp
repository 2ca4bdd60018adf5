// Mount::remove_files on the local disk: files of several folders in one call, links
// removed as links, and what happens when an entry is no longer what the plan saw.

#include <sys/stat.h>

#include "local_fixture.hpp"
#include "orvane/vfs/native_descriptor.hpp"

namespace orvane::vfs::testing {
namespace {

std::vector<FileToRemove> files_of(const std::vector<VPath>& paths,
                                   const std::vector<bool>& links = {}) {
    std::vector<FileToRemove> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        out.push_back(FileToRemove{&paths[i], i < links.size() && links[i]});
    return out;
}

TEST_F(LocalFsTest, RemoveFilesTakesFilesOfSeveralFoldersAndLinksAsThemselves) {
    write_file("a/1", "x");
    write_file("a/2", "x");
    write_file("b/1", "x");
    write_file("a/3", "x");
    write_file("target/keep", "k");
    fs::create_directory_symlink(host("target"), host("a/dir-link"));
    fs::create_symlink(host("nowhere"), host("b/dangling"));
    // A folder reached through a link: its file goes, the link and the folder stay.
    fs::create_directory_symlink(host("target"), host("via"));
    write_file("target/through", "t");

    const std::vector<VPath> paths = {at("a/1"),        at("a/2"),   at("b/1"),         at("a/3"),
                                      at("a/dir-link"), at("b/dangling"), at("via/through")};
    const auto files = files_of(paths, {false, false, false, false, true, true, false});
    EXPECT_EQ(describe(mount_->remove_files(files)), "ok");
    for (const char* gone : {"a/1", "a/2", "b/1", "a/3", "a/dir-link", "b/dangling",
                             "target/through"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(host(gone)))) << gone;
    EXPECT_TRUE(fs::exists(host("target/keep")));
    EXPECT_TRUE(fs::is_symlink(host("via")));
}

// Files in inode order may change folder at every file, or come back to a folder after
// another; each goes all the same, and a failure among them still ends the call.
TEST_F(LocalFsTest, RemoveFilesTakesFilesThatChangeFolderAtEveryFile) {
    for (const char* f : {"a/1", "b/1", "a/2", "c/1", "c/2", "b/2", "c/3", "b/after"})
        write_file(f, "x");
    fs::create_directories(host("b/empty"));
    fs::create_directory_symlink(host("c"), host("via"));
    const std::vector<VPath> paths = {at("a/1"),     at("b/1"),     at("a/2"),
                                      at("c/1"),     at("c/2"),     at("b/empty"),
                                      at("via/3"),   at("b/2"),     at("a/missing"),
                                      at("b/after")};
    EXPECT_EQ(describe(mount_->remove_files(files_of(paths))), "NotFound");
    for (const char* gone : {"a/1", "b/1", "a/2", "c/1", "c/2", "b/empty", "c/3", "b/2"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(host(gone)))) << gone;
    EXPECT_TRUE(fs::exists(host("b/after")));
    EXPECT_TRUE(fs::is_symlink(host("via")));
}

// Kept folders serve the later calls too: more folders than are kept at once, their files
// interleaved across two calls, a link among them and a folder a file's place holds.
TEST_F(LocalFsTest, RemoveFilesWithKeptFoldersTakesEveryFileAcrossCalls) {
    const int kFolders = static_cast<int>(kKeptRemovalFolders) + 44;
    std::vector<VPath> first, second;
    for (int round = 0; round < 2; ++round) {
        for (int d = 0; d < kFolders; ++d) {
            const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(round);
            write_file(name, "x");
            (round == 0 ? first : second).push_back(at(name));
        }
    }
    fs::create_symlink(host("nowhere"), host("d0/link"));
    fs::create_directories(host("d1/empty"));
    second.push_back(at("d0/link"));
    second.push_back(at("d1/empty"));
    const RemovalFolders folders;
    std::vector<FileToRemove> second_files = files_of(second);
    second_files[second.size() - 2].is_symlink = true;
    EXPECT_EQ(describe(mount_->remove_files(files_of(first), &folders)), "ok");
    EXPECT_EQ(describe(mount_->remove_files(second_files, &folders)), "ok");
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = host("d" + std::to_string(d));
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
    const std::vector<VPath> missing = {at("d2/gone-already")};
    EXPECT_EQ(describe(mount_->remove_files(files_of(missing), &folders)), "NotFound");
}

TEST_F(LocalFsTest, RemoveFilesStopsAtTheFirstFailureAndTreatsFoldersAsRemoveDoes) {
    write_file("d/first", "x");
    fs::create_directories(host("d/now-empty-folder"));
    write_file("d/now-full-folder/inside", "x");
    write_file("d/after", "x");

    // An empty folder in a file's place goes as remove(path, false) takes it.
    const std::vector<VPath> first = {at("d/first"), at("d/now-empty-folder")};
    EXPECT_EQ(describe(mount_->remove_files(files_of(first))), "ok");
    EXPECT_FALSE(fs::exists(host("d/first")));
    EXPECT_FALSE(fs::exists(host("d/now-empty-folder")));

    // A full one fails as remove does, and nothing after it is touched.
    const std::vector<VPath> second = {at("d/now-full-folder"), at("d/after")};
    EXPECT_EQ(describe(mount_->remove_files(files_of(second))),
              R"x(Other("Directory not empty (os error 39)"))x");
    EXPECT_TRUE(fs::exists(host("d/now-full-folder/inside")));
    EXPECT_TRUE(fs::exists(host("d/after")));

    const std::vector<VPath> missing = {at("d/after"), at("d/missing"), at("d/never")};
    write_file("d/never", "x");
    EXPECT_EQ(describe(mount_->remove_files(files_of(missing))), "NotFound");
    EXPECT_FALSE(fs::exists(host("d/after")));
    EXPECT_TRUE(fs::exists(host("d/never")));
}

}  // namespace
}  // namespace orvane::vfs::testing
