// The transfer engine between the disk and a plug-in file system: a tree copied from the
// disk onto a memfs mount and from there back to the disk arrives with the same bytes,
// modes and modification times, a time before 1970 included.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "guest_files.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs/registry.hpp"
#include "temp_dir.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace fs = std::filesystem;
namespace ov = ::orvane::vfs;
namespace tr = ::orvane::core::transfer;

// One line per node below root, sorted: path, kind, permission bits, mtime, content.
std::vector<std::string> describe_tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        // lstat describes a link itself rather than its target. A node that cannot be read is left
        // out, so it shows up as a missing line in the comparison.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::ostringstream line;
        // std::oct stays in force on the stream, so std::dec has to come before the time. The
        // nanoseconds are not padded: 5 ns after second 1600000002 prints as t=1600000002.5.
        line << fs::relative(it->path(), root).string()
             << (S_ISDIR(st.st_mode) ? " dir " : " file ") << std::oct << (st.st_mode & 07777)
             << std::dec << " t=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            line << " [" << std::string(std::istreambuf_iterator<char>(in), {}) << "]";
        }
        out.push_back(line.str());
    }
    // Directory iteration has no defined order, so two equal trees compare equal only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on the file
    // before a later set_mtime. A flush after that would change the time again.
    std::ofstream(p, std::ios::binary) << content;
}

void set_mtime(const fs::path& p, int64_t seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time. A time before 1970 has
    // negative seconds, and its nanoseconds still count forward.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::optional<std::string> run(tr::TransferRequest request) {
    // Runs one transfer to its end and returns its error, or nullopt on success. The handle is
    // polled every 2 ms, and a run still going after 60 seconds is recorded as a failure.
    tr::DetachedHandle h = tr::TransferHandle::spawn_worker(request, {}, false, false).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!h.is_finished()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The error is taken first because join consumes the handle.
    auto error = h.take_error();
    std::move(h).join();
    return error;
}

ov::VPath local(const fs::path& p) {
    return ov::VPath::from_host_path(p).value();
}

TEST(TransferMemfs, ATreeGoesToAPluginMountAndBackUnchanged) {
    TempDir tmp;
    const fs::path src = tmp.path() / "src", back = tmp.path() / "back";
    write_file(src / "tree/a.txt", "alpha");
    write_file(src / "tree/empty", "");
    // 300000 bytes exceed four 64 KiB blocks (262144), and the pattern repeats every 251 bytes, so
    // a lost, repeated or swapped block would change the content.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    write_file(src / "tree/nested/deep/b.bin", big);
    write_file(src / "tree/old.txt", "from before the epoch");
    fs::permissions(src / "tree/a.txt", fs::perms(0640));
    fs::permissions(src / "tree/nested", fs::perms(0750));
    set_mtime(src / "tree/a.txt", 1600000000, 123456789);
    set_mtime(src / "tree/empty", 1600000001, 0);
    set_mtime(src / "tree/nested/deep/b.bin", 1600000002, 5);
    set_mtime(src / "tree/old.txt", -15778800, 250000000);  // mid 1969
    // Creating an entry updates its directory's modification time, so the directories get theirs
    // after everything in them exists.
    for (const char* dir : {"tree/nested/deep", "tree/nested", "tree"})
        set_mtime(src / dir, 1500000000, 42);
    fs::create_directories(back);

    auto factory =
        *WasmPluginFactory::make(registered_guest("memfs"), MountSessionRegistry::make());
    auto registry = *ov::MountRegistry::make();
    registry.register_factory(factory);
    auto memfs = registry.connect("memfs://transfer");
    ASSERT_TRUE(memfs) << memfs.error().to_string();
    auto disk = ov::mount_local_file("file-0");
    ASSERT_TRUE(disk);

    tr::TransferRequest onto;
    onto.sources = {local(src / "tree")};
    // The source directory keeps its name below the destination, so old.txt lands at
    // /docs/tree/old.txt.
    onto.destination = *ov::VPath::make("/docs");
    onto.src_fs = *disk;
    onto.dst_fs = *memfs;
    onto.preserve_owner = false;
    ASSERT_EQ(run(onto), std::nullopt);
    // Checked halfway, so that a time lost on the way in is told apart from one lost on the way
    // back.
    auto old = (*memfs)->stat(*ov::VPath::make("/docs/tree/old.txt"));
    ASSERT_TRUE(old) << old.error().to_string();
    EXPECT_EQ(old->modified, (vfs_types::Timestamp{-15778800, 250000000}));

    tr::TransferRequest off;
    off.sources = {*ov::VPath::make("/docs/tree")};
    off.destination = local(back);
    off.src_fs = *memfs;
    off.dst_fs = *disk;
    off.preserve_owner = false;
    ASSERT_EQ(run(off), std::nullopt);
    // Both roots hold just "tree", so the relative paths in the two descriptions match.
    EXPECT_EQ(describe_tree(back), describe_tree(src));
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
