// Mount::remove_files on the local disk: files of several folders in one call, links
// removed as links, and what happens when an entry is no longer what the plan saw.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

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

// A folder kept by a delete that is moved away between its calls, or moved away and
// replaced, or whose parent is: each later file goes by its planned path, so what went
// along stays at its new place, and what stands at the path now goes or is not found.
TEST_F(LocalFsTest, RemoveFilesWithKeptFoldersGoByThePathWhenAFolderMoves) {
    struct Case {
        const char* what;
        const char* from;  // renamed to "saved"
        bool replaced;     // a new folder with a new f1 at the planned place
        const char* went;  // where the old f1 is after the move
    };
    const Case cases[] = {
        {"folder moved", "top/doomed", false, "saved/f1"},
        {"folder replaced", "top/doomed", true, "saved/f1"},
        {"parent moved", "top", false, "saved/doomed/f1"},
        {"parent replaced", "top", true, "saved/doomed/f1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = std::string(c.what) + "/";
        for (const char* f : {"top/doomed/f0", "top/doomed/f1", "top/other/g0", "top/other/g1"})
            write_file(base + f, "old");
        const std::vector<VPath> first = {at(base + "top/doomed/f0"), at(base + "top/other/g0")};
        const std::vector<VPath> second = {at(base + "top/doomed/f1"), at(base + "top/other/g1")};
        const RemovalFolders folders;
        EXPECT_EQ(describe(mount_->remove_files(files_of(first), &folders)), "ok");
        fs::rename(host(base + c.from), host(base + "saved"));
        if (c.replaced) {
            write_file(base + "top/doomed/f1", "new");
            write_file(base + "top/other/g1", "new");
        }
        EXPECT_EQ(describe(mount_->remove_files(files_of(second), &folders)),
                  c.replaced ? "ok" : "NotFound");
        EXPECT_EQ(read_file(base + c.went), "old");
        EXPECT_FALSE(fs::exists(host(base + "top/doomed/f1")));
    }
}

// A kept folder still at its place serves every later call without being opened again.
TEST_F(LocalFsTest, RemoveFilesWithKeptFoldersOpensAStandingFolderOnce) {
    std::vector<std::vector<VPath>> calls(3);
    for (int call = 0; call < 3; ++call) {
        for (const char* folder : {"a", "b", "a/c"}) {
            const std::string name = std::string(folder) + "/f" + std::to_string(call);
            write_file(name, "x");
            calls[call].push_back(at(name));
        }
    }
    const RemovalFolders folders;
    for (const auto& call : calls)
        EXPECT_EQ(describe(mount_->remove_files(files_of(call), &folders)), "ok");
    EXPECT_EQ(folders.opened(), 3u);
    EXPECT_TRUE(fs::is_empty(host("b")));
    EXPECT_EQ(std::distance(fs::directory_iterator(host("a")), fs::directory_iterator()), 1);
}

// Deletes side by side keep only a share of the process's descriptors between them: under
// a low limit, four of them over many folders each still leave the process room to open.
TEST_F(LocalFsTest, KeptFoldersOfDeletesSideBySideLeaveTheProcessItsDescriptors) {
    constexpr int kDeletes = 4;
    constexpr int kFolders = 100;
    constexpr rlim_t kLimit = 128;
    constexpr int kOpensLeft = 64;
    std::vector<std::vector<VPath>> files(kDeletes);
    for (int del = 0; del < kDeletes; ++del) {
        for (int d = 0; d < kFolders; ++d) {
            const std::string name = "t" + std::to_string(del) + "/d" + std::to_string(d) + "/f";
            write_file(name, "x");
            files[del].push_back(at(name));
        }
    }
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = kLimit;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
            std::vector<std::unique_ptr<RemovalFolders>> folders;
            std::vector<std::string> results(kDeletes);
            std::vector<std::thread> threads;
            for (int del = 0; del < kDeletes; ++del) {
                folders.push_back(std::make_unique<RemovalFolders>());
                threads.emplace_back([&, del] {
                    results[del] =
                        describe(mount_->remove_files(files_of(files[del]), folders[del].get()));
                });
            }
            for (std::thread& t : threads)
                t.join();
            int opened = 0;
            while (opened < kOpensLeft && ::open(dir_.c_str(), O_PATH | O_DIRECTORY) >= 0)
                ++opened;
            for (const std::string& r : results)
                if (r != "ok") std::fprintf(stderr, "a delete gave %s\n", r.c_str());
            std::fprintf(stderr, "opened %d of %d\n", opened, kOpensLeft);
            std::_Exit(opened == kOpensLeft &&
                               std::ranges::all_of(results, [](auto& r) { return r == "ok"; })
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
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
