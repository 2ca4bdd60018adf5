#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "integration/transfer_local_fixture.hpp"
#include "preview_test_support.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/host_transfer.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "orvane/vfs/testing/own_tmpfs.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::core::transfer::testing {
namespace {

// One line per node below root, sorted: path, kind, permission bits, mtime and content or
// link text.
std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> describe_tree(const fs::path& root, bool with_times = true) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path p = it->path();
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::ostringstream line;
        line << fs::relative(p, root).string() << " ";
        if (S_ISLNK(st.st_mode)) {
            line << "link -> " << fs::read_symlink(p).string();
        } else {
            line << (S_ISDIR(st.st_mode) ? "dir " : "file ") << std::oct << (st.st_mode & 07777)
                 << std::dec;
            if (with_times) line << " t=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
            if (S_ISREG(st.st_mode)) {
                std::ifstream in(p, std::ios::binary);
                line << " [" << std::string(std::istreambuf_iterator<char>(in), {}) << "]";
            }
        }
        out.push_back(line.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 250}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class transfer_copy_local : public LocalTransferTest {
  protected:
    // Files, an empty file, nested and read-only directories and links, with fixed times.
    void make_mixed_tree(const std::string& rel) {
        write_file(rel + "/a.txt", "alpha");
        write_file(rel + "/empty", "");
        write_file(rel + "/nested/deep/b.bin", std::string(200000, 'b'));
        write_file(rel + "/ro/inside.txt", "read-only parent");
        fs::create_symlink("a.txt", host(rel + "/link_to_file"));
        fs::create_symlink("nested", host(rel + "/link_to_dir"));
        fs::create_symlink("missing", host(rel + "/dangling"));
        fs::permissions(host(rel + "/a.txt"), fs::perms(0640));
        for (const char* p : {"/a.txt", "/empty", "/nested/deep/b.bin", "/ro/inside.txt"})
            set_mtime(host(rel + p), 1600000000);
        for (const char* p : {"/nested/deep", "/nested", "/ro", ""})
            set_mtime(host(rel + p), 1500000000);
        fs::permissions(host(rel + "/ro"), fs::perms(0555));
    }

    TransferRequest request(TransferKind kind, std::vector<vfs::VPath> sources,
                            const std::string& destination) {
        TransferRequest r;
        r.kind = kind;
        r.sources = std::move(sources);
        r.destination = at(destination);
        r.src_fs = mount_;
        r.dst_fs = mount_;
        return r;
    }

    // Runs to the end; the error text, if any.
    std::optional<std::string> run(const TransferRequest& r) {
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        EXPECT_TRUE(eventually_finished(h)) << "the run did not end";
        auto error = h.take_error();
        std::move(h).join();
        return error;
    }

    static bool eventually_finished(const DetachedHandle& h) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!h.is_finished()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

TEST_F(transfer_copy_local, CopyKeepsContentsModesTimesAndLinks) {
    make_mixed_tree("src/tree");
    fs::create_directories(host("dst"));
    const auto before = describe_tree(host("src"));
    ASSERT_EQ(run(request(TransferKind::Copy, {at("src/tree")}, "dst")), std::nullopt);
    EXPECT_EQ(describe_tree(host("dst")), before);
    EXPECT_EQ(describe_tree(host("src")), before) << "the source is untouched";
}

// Small files are made with the permission bits they are to have, and set again only where
// those were not what came: each arrives with its source's mode, set-id and sticky bits
// and read-only modes too, whatever takes bits away as files are made. Files copied
// together and a file copied alone.
TEST_F(transfer_copy_local, SmallFilesKeepTheirModesWhateverTheUmask) {
    const mode_t modes[] = {0644, 0640, 0600, 0444, 0400, 0755, 0700, 04755, 02750, 01777};
    for (const mode_t mode : modes) {
        const std::string name = "src/many/m" + std::to_string(mode);
        write_file(name, "mode " + std::to_string(mode));
        ::chmod(host(name).c_str(), mode);
    }
    write_file("src/alone", "alone");
    ::chmod(host("src/alone").c_str(), 0751);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::remove_all(host("dst"));
        fs::create_directories(host("dst"));
        const mode_t was = ::umask(mask);
        const auto error =
            run(request(TransferKind::Copy, {at("src/many"), at("src/alone")}, "dst"));
        ::umask(was);
        ASSERT_EQ(error, std::nullopt);
        struct stat st {};
        for (const mode_t mode : modes) {
            const std::string name = "m" + std::to_string(mode);
            ASSERT_EQ(::lstat(host("dst/many/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
            EXPECT_EQ(read_whole(host("dst/many/" + name)), "mode " + std::to_string(mode)) << name;
        }
        ASSERT_EQ(::lstat(host("dst/alone").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t{0751});
    }
}

TEST_F(transfer_copy_local, SelectedLinkToADirectoryArrivesAsALink) {
    write_file("src/real/f", "x");
    fs::create_symlink("real", host("src/link"));
    fs::create_directories(host("dst"));
    ASSERT_EQ(run(request(TransferKind::Copy, {at("src/link")}, "dst")), std::nullopt);
    ASSERT_TRUE(fs::is_symlink(host("dst/link")));
    EXPECT_EQ(fs::read_symlink(host("dst/link")), "real");
}

TEST_F(transfer_copy_local, MoveLeavesTheSameTreeAndRemovesTheSource) {
    make_mixed_tree("src/tree");
    fs::create_directories(host("dst"));
    // A read-only folder's entries cannot be moved out of it: this one is writable here.
    fs::permissions(host("src/tree/ro"), fs::perms(0755));
    const auto before = describe_tree(host("src"));
    // Another mount id over the same disk, so the move copies instead of renaming.
    TransferRequest r = request(TransferKind::Move, {at("src/tree")}, "dst");
    r.dst_fs = *vfs::mount_local_file("file-1");
    ASSERT_EQ(run(r), std::nullopt);
    EXPECT_EQ(describe_tree(host("dst")), before);
    EXPECT_FALSE(fs::exists(host("src/tree")));
}

TEST_F(transfer_copy_local, MoveWithinTheDiskRenames) {
    make_mixed_tree("src/tree");
    fs::create_directories(host("dst"));
    fs::permissions(host("src/tree/ro"), fs::perms(0755));
    const auto before = describe_tree(host("src"));
    ASSERT_EQ(run(request(TransferKind::Move, {at("src/tree")}, "dst")), std::nullopt);
    EXPECT_EQ(describe_tree(host("dst")), before);
    EXPECT_FALSE(fs::exists(host("src/tree")));
}

TEST_F(transfer_copy_local, FastPathAndChunkLoopGiveTheSameTree) {
    // The same tree once on the disk (copied by copy_file_range) and once in memory
    // (copied chunk by chunk into the disk).
    vfs::testing::MemoryFs memory;
    const std::map<std::string, std::string> files{
        {"/t/a.txt", "alpha"}, {"/t/empty", ""}, {"/t/n/big", std::string(3 * 65536 + 7, 'z')}};
    for (const auto& [path, content] : files) {
        write_file("disk" + path, content);
        memory.add_file(path, content);
        memory.set_mode(path, 0604);
        memory.set_mtime(path, vfs_types::Timestamp{1600000000, 0});
        fs::permissions(host("disk" + path), fs::perms(0604));
        set_mtime(host("disk" + path), 1600000000);
    }
    // A link read from a mount without host paths is made on the disk all the same.
    memory.add_symlink("/t/n/l", "../a.txt");
    fs::create_symlink("../a.txt", host("disk/t/n/l"));
    for (const char* dir : {"/t/n", "/t"}) {
        memory.set_mode(dir, 0750);
        memory.set_mtime(dir, vfs_types::Timestamp{1500000000, 0});
        fs::permissions(host(std::string("disk") + dir), fs::perms(0750));
        set_mtime(host(std::string("disk") + dir), 1500000000);
    }
    fs::create_directories(host("fast"));
    fs::create_directories(host("chunks"));
    ASSERT_EQ(run(request(TransferKind::Copy, {at("disk/t")}, "fast")), std::nullopt);
    TransferRequest from_memory =
        request(TransferKind::Copy, {vfs::VPath::make("/t").value()}, "chunks");
    from_memory.src_fs = memory.mount();
    from_memory.preserve_owner = false;
    ASSERT_EQ(run(from_memory), std::nullopt);
    EXPECT_EQ(describe_tree(host("fast")), describe_tree(host("disk")));
    // The memory tree's times have no nanoseconds: compared apart.
    EXPECT_EQ(describe_tree(host("chunks"), false), describe_tree(host("fast"), false));
    struct stat fast_st, chunk_st;
    ASSERT_EQ(::stat(host("fast/t/n/big").c_str(), &fast_st), 0);
    ASSERT_EQ(::stat(host("chunks/t/n/big").c_str(), &chunk_st), 0);
    EXPECT_EQ(fast_st.st_mtim.tv_sec, chunk_st.st_mtim.tv_sec);
}

// FIFOs, sockets and devices are never opened and never end a run: each is passed over and
// listed beside the run's end (no error), everything else arrives, and a move leaves them at the source
// with the folders that hold them.
TEST_F(transfer_copy_local, SpecialFilesArePassedOverAndNamedWhileEverythingElseArrives) {
    struct Case {
        const char* what;
        TransferKind kind;
        bool other_mount;  // a move that copies instead of renaming
        bool with_device;  // /dev/null selected too (never for a move)
    };
    const Case cases[] = {
        {"copy", TransferKind::Copy, false, true},
        {"move by renaming", TransferKind::Move, false, false},
        {"move to another mount", TransferKind::Move, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host("src"));
        fs::remove_all(host("dst"));
        write_file("src/d/a", "a");
        write_file("src/d/sub/b", "b");
        write_file("src/d/sub/inner/c", "c");
        ASSERT_EQ(::mkfifo(host("src/d/pipe").c_str(), 0644), 0);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock_path = host("src/d/sub/sock").string();
        ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
        sock_path.copy(addr.sun_path, sock_path.size());
        ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(sock);
        fs::create_directories(host("dst"));
        // What arrives: the tree without its special files.
        std::vector<std::string> regular = describe_tree(host("src"));
        std::erase_if(regular, [](const std::string& line) {
            return line.starts_with("d/pipe ") || line.starts_with("d/sub/sock ");
        });

        std::vector<vfs::VPath> sources{at("src/d")};
        if (c.with_device) sources.push_back(vfs::VPath::make("/dev/null").value());
        TransferRequest r = request(c.kind, sources, "dst");
        if (c.other_mount) r.dst_fs = *vfs::mount_local_file("file-1");
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        ASSERT_TRUE(eventually_finished(h)) << "the run did not end";
        EXPECT_EQ(h.take_error(), std::nullopt) << "passing them over is no failure";
        std::vector<std::string> skipped{at("src/d/pipe").str(), at("src/d/sub/sock").str()};
        if (c.with_device) skipped.insert(skipped.begin(), "/dev/null");
        EXPECT_EQ(h.skipped_specials(), skipped);
        std::move(h).join();
        EXPECT_EQ(describe_tree(host("dst")), regular);
        EXPECT_FALSE(fs::exists(host("dst/null")));
        if (c.kind == TransferKind::Move) {
            // Only the special files stay, with the folders on their way.
            std::vector<std::string> left;
            for (const auto& e : fs::recursive_directory_iterator(host("src")))
                left.push_back(fs::relative(e.path(), host("src")).string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"d", "d/pipe", "d/sub", "d/sub/sock"}));
            EXPECT_TRUE(fs::is_fifo(host("src/d/pipe")));
            EXPECT_TRUE(fs::is_socket(host("src/d/sub/sock")));
        }
    }
}

TEST_F(transfer_copy_local, FileOwnedByAnotherUserCopies) {
    const fs::path foreign = "/etc/passwd";
    struct stat st;
    ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
    fs::create_directories(host("dst"));
    vfs::testing::hand_to_unprivileged(host());
    TransferRequest r =
        request(TransferKind::Copy, {vfs::VPath::make("/etc/passwd").value()}, "dst");
    // A user who may not give files away copies root's file.
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        ASSERT_NE(st.st_uid, ::geteuid());
        ASSERT_EQ(run(r), std::nullopt);
        struct stat copied;
        ASSERT_EQ(::stat(host("dst/passwd").c_str(), &copied), 0);
        EXPECT_EQ(copied.st_uid, ::geteuid());
        EXPECT_EQ(copied.st_mode & 07777, st.st_mode & 07777);
        EXPECT_EQ(copied.st_mtim.tv_sec, st.st_mtim.tv_sec);
        EXPECT_EQ(copied.st_size, st.st_size);
    }));
}

// Run as root, the same refusal is met by a child that has dropped to an unprivileged user
// and copies a file of root's: the owner it may not give the copy is not kept, and the
// mode and dates still are.
TEST_F(transfer_copy_local, OwnerThatCannotBeGivenIsNotKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "FileOwnedByAnotherUserCopies covers this user";
    write_file("src/f", "root's");
    fs::permissions(host("src/f"), fs::perms(0604));
    set_mtime(host("src/f"), 1500000000);
    fs::create_directories(host("shared"));
    fs::permissions(host(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(host("src"), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(host("shared"), fs::perms::all);
    const TransferRequest r = request(TransferKind::Copy, {at("src/f")}, "shared");
    const fs::path copied = host("shared/f");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        if (!eventually_finished(h)) ::_exit(3);
        if (h.take_error()) ::_exit(4);
        std::move(h).join();
        struct stat st;
        if (::stat(copied.c_str(), &st) != 0) ::_exit(5);
        std::ifstream in(copied);
        const std::string content(std::istreambuf_iterator<char>(in), {});
        const bool kept = st.st_uid == 65534 && (st.st_mode & 07777) == 0604 &&
                          st.st_mtim.tv_sec == 1500000000 && content == "root's";
        ::_exit(kept ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user switch, 3: no end, 4: the copy failed, 5: "
                                         "no copy, 6: wrong attributes or content";
    // A change of owner clears set-id bits, so the owner goes first and the mode keeps them.
    write_file("setid", "#!/bin/sh\n");
    vfs::MetadataChange change;
    change.uid = 65534;
    change.gid = 65534;
    change.mode = 0104755;
    ASSERT_TRUE(mount_->set_metadata(at("setid"), change));
    struct stat st;
    ASSERT_EQ(::stat(host("setid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(st.st_uid, 65534u);
}

// A large file's progress moves within it: the count grows while the file is read, so a
// pause or cancel can come between its reads too. The source is held at two places of its
// reading, so the counts are seen there however busy the machine is.
TEST_F(transfer_copy_local, ProgressMovesWithinALargeFile) {
    constexpr std::uint64_t kSize = std::uint64_t{16} << 20;
    preview::testing::PluginFs source;
    source.fs.add_file("/big", std::string(kSize, 'p'));
    source.gate->close(4);
    fs::create_directories(host("dst"));
    TransferRequest r = request(TransferKind::Copy, {vfs::VPath::make("/big").value()}, "dst");
    r.src_fs = source.mount();
    r.preserve_owner = false;
    DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
    // However the test ends, the worker is not left at the gate.
    const std::shared_ptr<void> release(nullptr, [&](void*) { source.gate->open(); });
    // The worker waits at the gate: its count stays as it is until the gate moves on.
    const auto count_at_gate = [&](std::size_t stop) -> std::optional<std::uint64_t> {
        if (!preview::testing::wait_until([&] { return source.gate->held() == stop; },
                                          std::chrono::minutes(1)))
            return std::nullopt;
        const TransferSnapshot s = h.snapshot();
        EXPECT_EQ(s.files_done, 0u);
        return s.bytes_done;
    };
    const std::optional<std::uint64_t> first = count_at_gate(1);
    source.gate->close(8);
    const std::optional<std::uint64_t> second = count_at_gate(2);
    source.gate->open();
    ASSERT_TRUE(eventually_finished(h)) << "the run did not end";
    EXPECT_EQ(h.take_error(), std::nullopt);
    std::move(h).join();
    EXPECT_EQ(fs::file_size(host("dst/big")), kSize);
    ASSERT_TRUE(first && second) << "the copy never reached the gate";
    EXPECT_GT(*first, 0u) << "counted before the file was done";
    EXPECT_GT(*second, *first);
    EXPECT_LT(*second, kSize);
}

// To another file system the kernel copies no range, and from a mount without host paths
// the chunks come from its reader: each target is still opened once for the whole copy
// and holds the source's bytes at the end, a file of many slices or chunks too.
TEST_F(transfer_copy_local, CopyToAnotherFileSystemOpensEachTargetOnce) {
    write_pattern(host("src/big"), (std::uint64_t{9} << 20) + 4097);
    write_pattern(host("src/two"), std::uint64_t{2} << 20);
    write_file("src/small", std::string(70000, 's'));
    write_file("src/empty", "");
    vfs::testing::MemoryFs memory;
    for (const char* name : {"big", "small", "empty"}) {
        std::ifstream in(host(std::string("src/") + name), std::ios::binary);
        memory.add_file(std::string("/") + name,
                        std::string(std::istreambuf_iterator<char>(in), {}));
    }
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool from_memory;
    };
    const Case cases[] = {
        {"one file", {"big"}, false},
        {"files in flight", {"big", "two", "small", "empty"}, false},
        {"from a mount without host paths", {"big", "small", "empty"}, true},
    };
    fs::create_directories(host("other"));
    EXPECT_TRUE(vfs::testing::run_with_own_tmpfs(host("other"), [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fs::remove_all(host("other/out"));
            fs::create_directories(host("other/out"));
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            // The closes too: an event like the last one still queued would be merged into it.
            ASSERT_GE(::inotify_add_watch(watch, host("other/out").c_str(), IN_OPEN | IN_CLOSE), 0);
            std::vector<vfs::VPath> sources;
            for (const std::string& name : c.names)
                sources.push_back(c.from_memory ? vfs::VPath::make("/" + name).value()
                                                : at("src/" + name));
            TransferRequest r = request(TransferKind::Copy, sources, "other/out");
            if (c.from_memory) {
                r.src_fs = memory.mount();
                r.preserve_owner = false;
            }
            ASSERT_EQ(run(r), std::nullopt);
            // The opens of named files there; an unnamed one has no name to be opened by.
            std::map<std::string, int> opens;
            alignas(inotify_event) char buffer[1 << 16];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (e->len > 0 && (e->mask & IN_OPEN) && !(e->mask & IN_ISDIR))
                        ++opens[e->name];
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
            ::close(watch);
            EXPECT_FALSE(opens.empty()) << "a large file is written under a name of its own";
            for (const auto& [name, count] : opens)
                EXPECT_EQ(count, 1) << name;
            for (const std::string& name : c.names) {
                std::ifstream a(host("src/" + name), std::ios::binary);
                std::ifstream b(host("other/out/" + name), std::ios::binary);
                EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(a), {}) ==
                            std::string(std::istreambuf_iterator<char>(b), {}))
                    << name;
            }
        }
    }));
}

// The kernel copy itself: slices and their hooks, a stop, and sources and targets it must
// not touch.
TEST_F(transfer_copy_local, HostRangeCopyKeepsItsStepsAndRefusesWhatIsNotAFile) {
    const std::string content(3 * 65536 + 11, 'q');
    write_file("f", content);
    std::vector<std::uint64_t> slices;
    int before = 0;
    vfs::HostCopyHooks hooks;
    hooks.before_slice = [&] {
        ++before;
        return std::size_t{65536};
    };
    hooks.after_slice = [&](std::uint64_t n) {
        slices.push_back(n);
        return true;
    };
    auto done = vfs::copy_host_file_range(host("f"), host("g"), hooks, std::nullopt);
    ASSERT_TRUE(done) << done.error().to_string();
    ASSERT_EQ(*done, vfs::HostCopyEnd::Done);
    EXPECT_EQ(slices, (std::vector<std::uint64_t>{65536, 65536, 65536, 11}));
    EXPECT_EQ(before, 4) << "one look before each slice; the end is known from the size";
    std::ifstream in(host("g"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

    // The copy stops at the size the source had when opened: a source that grows just
    // then is found changed, never taken as complete with its tail cut off.
    write_file("grows", content);
    std::uint64_t copied = 0;
    hooks.after_slice = [&](std::uint64_t n) {
        copied += n;
        if (copied == content.size()) std::ofstream(host("grows"), std::ios::app) << "tail";
        return true;
    };
    auto grown = vfs::copy_host_file_range(host("grows"), host("grown"), hooks, std::nullopt);
    ASSERT_TRUE(grown) << grown.error().to_string();
    EXPECT_EQ(*grown, vfs::HostCopyEnd::SourceChanged);

    // A copy that gets its mode at the end is private while it is written.
    vfs_types::StatChange change;
    change.chmod = 0100644;
    mode_t while_written = 0;
    hooks.after_slice = [&](std::uint64_t) {
        struct stat st;
        if (::stat(host("m").c_str(), &st) == 0) while_written = st.st_mode & 07777;
        return true;
    };
    ASSERT_TRUE(vfs::copy_host_file_range(host("f"), host("m"), hooks, change));
    EXPECT_EQ(while_written, 0600u);
    EXPECT_EQ(fs::status(host("m")).permissions(), fs::perms(0644));

    hooks.after_slice = [](std::uint64_t) { return false; };
    auto stopped = vfs::copy_host_file_range(host("f"), host("h"), hooks, std::nullopt);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, vfs::HostCopyEnd::Stopped);
    EXPECT_EQ(fs::file_size(host("h")), 65536u);

    ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0644), 0);
    auto fifo = vfs::copy_host_file_range(host("pipe"), host("p2"), {}, std::nullopt);
    ASSERT_FALSE(fifo) << "a FIFO is never read";
    EXPECT_EQ(fifo.error().to_string(), "invalid argument: not a regular file");

    // A link at the target is not written through.
    write_file("victim", "keep");
    fs::create_symlink(host("victim"), host("trap"));
    auto trap = vfs::copy_host_file_range(host("f"), host("trap"), {}, std::nullopt);
    EXPECT_FALSE(trap);
    std::ifstream victim(host("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

// Large copies to another file system share their thread's pipe: one that fails part-way
// (the target's file system full) leaves nothing in it for the next, which arrives whole.
TEST_F(transfer_copy_local, HostCopyToAnotherFileSystemAfterAFailedOneIsWhole) {
    write_pattern(host("src/big"), std::uint64_t{12} << 20);
    write_pattern(host("src/next"), (std::uint64_t{6} << 20) + 4097);
    fs::create_directories(host("other"));
    EXPECT_TRUE(vfs::testing::run_with_own_tmpfs(
        host("other"),
        [&] {
            auto full = vfs::copy_host_file_range(host("src/big"), host("other/big"), {},
                                                  std::nullopt);
            ASSERT_FALSE(full) << "12 MiB into 8";
            fs::remove(host("other/big"));
            auto next = vfs::copy_host_file_range(host("src/next"), host("other/next"), {},
                                                  std::nullopt);
            ASSERT_TRUE(next) << next.error().to_string();
            EXPECT_EQ(*next, vfs::HostCopyEnd::Done);
            EXPECT_TRUE(read_all(host("other/next")) == read_all(host("src/next")));
        },
        "size=8m"));
}

// A large copy may take the blocks of its rest ahead: its size still grows slice by slice,
// it ends with the source's bytes and no space kept past its end, and a stopped one stands
// at what was copied.
TEST_F(transfer_copy_local, LargeHostRangeCopyGrowsAsWrittenAndKeepsNoSpacePastItsEnd) {
    constexpr std::size_t kSlice = std::size_t{1} << 20;
    const std::size_t size = 9 * kSlice + 4097;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    write_file("big", content);

    std::vector<std::uintmax_t> sizes;
    vfs::HostCopyHooks hooks;
    hooks.before_slice = [] { return kSlice; };
    hooks.after_slice = [&](std::uint64_t) {
        sizes.push_back(fs::file_size(host("copy")));
        return true;
    };
    auto done = vfs::copy_host_file_range(host("big"), host("copy"), hooks, std::nullopt);
    ASSERT_TRUE(done) << done.error().to_string();
    ASSERT_EQ(*done, vfs::HostCopyEnd::Done);
    std::vector<std::uintmax_t> expected;
    for (std::size_t n = kSlice; n < size; n += kSlice)
        expected.push_back(n);
    expected.push_back(size);
    EXPECT_EQ(sizes, expected);
    std::ifstream in(host("copy"), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content);
    struct stat st;
    ASSERT_EQ(::stat(host("copy").c_str(), &st), 0);
    const auto whole_blocks = static_cast<std::uintmax_t>((size + 4095) / 4096 * 4096);
    // One block of slack for the file system's own bookkeeping.
    EXPECT_LE(static_cast<std::uintmax_t>(st.st_blocks) * 512, whole_blocks + 4096);

    int slices = 0;
    hooks.after_slice = [&](std::uint64_t) { return ++slices < 2; };
    auto stopped = vfs::copy_host_file_range(host("big"), host("stopped"), hooks, std::nullopt);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, vfs::HostCopyEnd::Stopped);
    EXPECT_EQ(fs::file_size(host("stopped")), 2 * kSlice);
}

}  // namespace
}  // namespace orvane::core::transfer::testing
