/*
 * Checks how a Mount turns calls on virtual paths into descriptor calls, and how the writer and
 * directory stream beneath it behave. Recorder logs what arrives and picks its answer from the
 * path, while a plain StubDescriptor stands for a root whose operations fail. Tests build a mount
 * with mount_over, make a call, and then compare either the result or the recorded calls. The
 * writer tests depend on call order, since each flush continues at the offset the previous one
 * reached.
 */
#include "orvane/vfs/mount.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "stub_descriptor.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;

// The result is dereferenced unchecked, so the text must be a valid path.
VPath vp(std::string_view s) {
    return *VPath::make(s);
}

Mount mount_over(std::shared_ptr<const Descriptor> root, std::string uri,
                 FsKind kind = FsKind::Virtual) {
    FsInfo info;
    info.kind = kind;
    return Mount("m-1", std::move(uri), std::move(root), info);
}

// Records what reaches the descriptor; stat_at answers NoEntry for "missing", Access for
// "locked" and a directory stat for anything else.
class Recorder : public testing::StubDescriptor {
  public:
    std::optional<std::filesystem::path> host_path() const override { return host_; }
    // Answers depend only on the path text, and each call is logged before it is answered, so
    // refused calls show up too.
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view path) const override {
        log("stat_at " + std::string(path));
        if (path == "missing") return fail_with<DescriptorStat>(ErrorCode::NoEntry);
        if (path == "locked") return fail_with<DescriptorStat>(ErrorCode::Access);
        DescriptorStat s;
        s.is_dir = true;
        return ready_future<FsResult<DescriptorStat>>(s);
    }
    FuturePtr<FsResult<void>> create_directory_at(std::string_view path, bool recursive,
                                                  const std::optional<StatChange>&) const override {
        log("create_directory_at " + std::string(path) + (recursive ? " recursive" : ""));
        return ready_future<FsResult<void>>({});
    }
    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> data,
                                           std::uint64_t offset) const override {
        std::string bytes;
        for (;;) {
            // The default Waker wakes nobody, and a pending answer ends the loop just as the end
            // of the stream does. This works only for streams whose data is ready at once.
            auto p = data->poll_next(Waker());
            if (!p.has_item()) break;
            bytes += p.item().as_string_view();
        }
        log("write " + bytes + " at " + std::to_string(offset));
        // The failure comes after the log line, so a failed write still counts as a call.
        if (fail_writes) return fail_with<void>(ErrorCode::other("disk gone"));
        return ready_future<FsResult<void>>({});
    }
    StreamPtr<OpenStatus> open_at(std::string_view path, OpenFlags of, DescriptorFlags,
                                  const std::optional<StatChange>&) const override {
        log("open_at " + std::string(path) + (of.create ? " create" : "") +
            (of.truncate ? " truncate" : ""));
        // The word may stand anywhere in the path, so "dir/closed-box" is refused as well.
        if (path.find("closed") != std::string_view::npos) return failed_open(ErrorCode::Access);
        // Every other open hands out this same object, so calls on the opened node land in the
        // same log.
        return ready_open(OpenStatus{OpenStatus::Ready{self.lock(), std::nullopt}});
    }

    template <class T>
    static FuturePtr<FsResult<T>> fail_with(ErrorCode code) {
        return ready_future<FsResult<T>>(std::unexpected(std::move(code)));
    }
    void log(std::string line) const {
        std::lock_guard lock(mutex_);
        calls.push_back(std::move(line));
    }

    std::optional<std::filesystem::path> host_;
    bool fail_writes = false;
    // Weak because the object would otherwise own itself and never be freed. It must be set before
    // open_at is used, as recorder does; otherwise lock gives null.
    std::weak_ptr<const Descriptor> self;
    // Mutable, like the log below, because the descriptor's operations are const.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls;
};

std::shared_ptr<Recorder> recorder() {
    auto r = std::make_shared<Recorder>();
    r->self = r;
    return r;
}

TEST(MountDisplayPath, ByScheme) {
    auto root = std::make_shared<testing::StubDescriptor>();
    const Mount local = mount_over(root, "file:///", FsKind::Local);
    const Mount zip = mount_over(root, "zip://x/y.zip/");
    const Mount bare = mount_over(root, "://odd");
    EXPECT_EQ(local.display_path(VPath::root()), "/");
    EXPECT_EQ(local.display_path(vp("/a/b")), "/a/b");
    EXPECT_EQ(zip.display_path(vp("/a/b")), "zip:/a/b");
    EXPECT_EQ(zip.display_path(VPath::root()), "zip:/");
    EXPECT_EQ(bare.display_path(vp("/a")), "mount:/a");
    EXPECT_EQ(bare.display_path(VPath::root()), "mount:/");
    EXPECT_EQ(zip.scheme(), "zip");
    EXPECT_FALSE(bare.scheme());
}

TEST(MountHostPath, ByKindAndHostRoot) {
    auto rooted = recorder();
    rooted->host_ = "/";
    const Mount local = mount_over(rooted, "file:///", FsKind::Local);
    EXPECT_EQ(local.host_path(vp("/Users/a")), std::filesystem::path("/Users/a"));
    EXPECT_EQ(local.host_path(VPath::root()), std::filesystem::path("/"));

    const Mount virt =
        mount_over(std::make_shared<testing::StubDescriptor>(), "zip://file-0/a.zip");
    EXPECT_FALSE(virt.host_path(vp("/x")));

    auto remote_root = recorder();
    remote_root->host_ = "/cache/r";
    const Mount remote = mount_over(remote_root, "sftp://h", FsKind::Remote);
    // For the remote mount the descriptor's host path is expected as it stands, with x/y not
    // joined on.
    EXPECT_EQ(remote.host_path(vp("/x/y")), std::filesystem::path("/cache/r"));

    // The stub gives no host path, so the root passed to the constructor is what counts. The
    // virtual path has to be joined without its leading slash: std::filesystem would otherwise let
    // the absolute /a/b replace /srv/data altogether.
    FsInfo info;
    const Mount with_root("m", "s://x", std::make_shared<testing::StubDescriptor>(), info,
                          std::filesystem::path("/srv/data"));
    EXPECT_EQ(with_root.host_path(VPath::root()), std::filesystem::path("/srv/data"));
    EXPECT_EQ(with_root.host_path(vp("/a/b")), std::filesystem::path("/srv/data/a/b"));
}

// Only NoEntry becomes false. A refused stat stays an error, so a caller cannot take a node it may
// not look at for one that is free to create.
TEST(Mount, ExistsIsFalseOnlyForNotFound) {
    const Mount m = mount_over(recorder(), "s://x");
    EXPECT_EQ(m.exists(vp("/there")), FsExpected<bool>(true));
    EXPECT_EQ(m.exists(vp("/missing")), FsExpected<bool>(false));
    EXPECT_EQ(m.exists(vp("/locked")),
              FsExpected<bool>(std::unexpected(FsError(FsError::PermissionDenied))));
}

TEST(Mount, EmptyMetadataChangeTouchesNothing) {
    // Every operation of the stub fails, so success means it was not called.
    const Mount m = mount_over(std::make_shared<testing::StubDescriptor>(), "s://x");
    EXPECT_TRUE(m.set_metadata(vp("/missing"), MetadataChange{}));
    // The counterpart to the empty change: with a mode set, the call does reach the stub and
    // fails, which shows that the success above came from making no call.
    MetadataChange mode;
    mode.mode = 0644;
    EXPECT_FALSE(m.set_metadata(vp("/missing"), mode));
}

// Recorder refuses to open a path with "closed" in it, so the title falls back to the last segment
// and no icon is given. The caller gets a usable title, not an error.
TEST(Mount, TitleOfANodeThatCannotBeOpenedIsItsLastSegment) {
    const Mount m = mount_over(recorder(), "s://x");
    const ChromeTitle closed = m.title(vp("/dir/closed-box"));
    EXPECT_EQ(closed.title, "closed-box");
    EXPECT_FALSE(closed.icon);
    EXPECT_EQ(m.title(VPath::root()).title, "stub");
}

// The parent directory is created before the open, otherwise the open could fail for want of it.
// Paths reach the descriptor without their leading slash, so the parent of /c.txt, the root, is
// written as "." and is still requested.
TEST(Mount, OpenWriteWithCreateParents) {
    auto r = recorder();
    const Mount m = mount_over(r, "s://x");
    WriteOptions opts;
    opts.create_parents = true;
    opts.truncate = true;
    ASSERT_TRUE(m.open_write(vp("/a/b/c.txt"), opts));
    ASSERT_TRUE(m.open_write(vp("/c.txt"), opts));
    EXPECT_EQ(r->calls, (std::vector<std::string>{
                            "create_directory_at a/b recursive",
                            "open_at a/b/c.txt create truncate",
                            "create_directory_at . recursive",
                            "open_at c.txt create truncate",
                        }));
}

TEST(DescriptorWriter, FlushesAtTheRunningOffset) {
    auto r = recorder();
    {
        // The inner scope ends the writer's life before the log is compared, so the write made by
        // its destructor is included.
        DescriptorWriter w(r);
        // write_all only fills a buffer; the descriptor sees the bytes at the flush. The first
        // write of 3 bytes starts at 0, the next starts at 3, and its 5 bytes bring the offset to
        // 8, where "ij" goes in the end.
        ASSERT_TRUE(w.write_all(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3)));
        ASSERT_TRUE(w.flush());
        ASSERT_TRUE(w.write_all(std::span(reinterpret_cast<const std::uint8_t*>("defgh"), 5)));
        ASSERT_TRUE(w.flush());
        ASSERT_TRUE(w.flush());  // nothing buffered: no write
        EXPECT_EQ(w.offset(), 8u);
        ASSERT_TRUE(w.write_all(std::span(reinterpret_cast<const std::uint8_t*>("ij"), 2)));
    }  // the destructor flushes the rest
    EXPECT_EQ(r->calls,
              (std::vector<std::string>{"write abc at 0", "write defgh at 3", "write ij at 8"}));
}

// The offset moves only after a successful write, so it stays at 0 here. From then on the writer
// refuses new data, and a second finish fails as well, so the loss cannot go unnoticed.
TEST(DescriptorWriter, AFailedFlushIsReportedAndSticks) {
    auto r = recorder();
    r->fail_writes = true;
    DescriptorWriter w(r);
    ASSERT_TRUE(w.write_all(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3)));
    auto f = w.finish();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), IoErrorKind::Other);
    // The text given to ErrorCode::other comes through to the I/O error unchanged.
    EXPECT_EQ(f.error().to_string(), "disk gone");
    EXPECT_EQ(w.offset(), 0u);
    // Later writes cannot land at the old offset.
    EXPECT_FALSE(w.write(std::span(reinterpret_cast<const std::uint8_t*>("x"), 1)));
    EXPECT_FALSE(w.finish());
    // One call in total: neither the refused write nor the second finish reached the descriptor.
    EXPECT_EQ(r->calls.size(), 1u);
}

// A listing whose stream is pending before every entry (and wakes its waker at once).
class SlowLister : public testing::StubDescriptor {
  public:
    ReadDirectoryPair read_directory_at(std::string_view, StatMask) const override {
        auto stream = fn_stream<DirectoryEntry>([i = 0, pending = false](const Waker& w) mutable {
            // Tested before the toggle, so the end comes without a pending answer first. The whole
            // listing takes 600 pending polls, 600 entries and one final poll.
            if (i == 600) return StreamPoll<DirectoryEntry>::ended();
            // The flag flips on each poll: the first turns it on and answers pending, the second
            // turns it off and gives e0.
            if ((pending = !pending)) {
                // The wake has to come before pending is returned, or a consumer waiting for it
                // would sleep forever.
                w.wake();
                return StreamPoll<DirectoryEntry>::pending();
            }
            return StreamPoll<DirectoryEntry>::item({"e" + std::to_string(i++), false, nullptr});
        });
        using R = FsResult<std::shared_ptr<const ReadDirectoryResult>>;
        // The completion reports success with a null result; only the stream carries the entries.
        return {std::move(stream), ready_future<R>(R(nullptr))};
    }
};

// A reader that took pending for the end would stop with no entries at all. Checking both the
// count and the last name shows that nothing is lost on the way.
TEST(Mount, APendingListingIsReadToItsEnd) {
    const Mount m = mount_over(std::make_shared<SlowLister>(), "s://x");
    auto stream = m.read_dir(VPath::root());
    ASSERT_TRUE(stream);
    auto all = collect_all(**stream);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 600u);
    EXPECT_EQ(all->back().name, "e599");
}

// A size is given for files only, so the directory's 4096 is dropped, and without a stat there is
// none. The MIME type comes from the stat if it has one, otherwise from the extension: c.txt keeps
// its custom type. A directory gets no type, even when it is named d.txt.
TEST(OwnedDirStream, EntriesBecomeListingEntries) {
    auto file_stat = std::make_shared<DescriptorStat>();
    file_stat->size = 12;
    auto dir_stat = std::make_shared<DescriptorStat>();
    dir_stat->size = 4096;
    dir_stat->is_dir = true;
    auto typed = std::make_shared<DescriptorStat>();
    typed->mime_type = "application/x-custom";
    OwnedDirStream s({{"a.txt", false, file_stat},
                      {"d.txt", true, dir_stat},
                      {"b.png", false, nullptr},
                      {"c.txt", false, typed}});
    auto first = s.next_batch(3);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<ListingEntry>{
                          {12, "a.txt", "text/plain", false},
                          {std::nullopt, "d.txt", std::nullopt, true},
                          {std::nullopt, "b.png", "image/png", false},
                      }));
    // Four entries in batches of three give 3, then 1, then an empty batch, which marks the end.
    EXPECT_EQ(*s.next_batch(3),
              (std::vector<ListingEntry>{{std::nullopt, "c.txt", "application/x-custom", false}}));
    EXPECT_TRUE(s.next_batch(3)->empty());

    OwnedDirStream empty({});
    EXPECT_TRUE(collect_all(empty)->empty());
}

// No change at all and a change with no fields both give nothing, so callers need only one check.
// For a real change, modified becomes mtime, and whatever was not set is marked as no change or
// left empty, so a chmod cannot touch the owner or the other times.
TEST(MetadataChange, ConvertsToAStatChange) {
    EXPECT_FALSE(to_stat_change(std::nullopt));
    EXPECT_FALSE(to_stat_change(MetadataChange{}));
    MetadataChange c;
    c.mode = 0600;
    c.modified = Timestamp{10, 5};
    const auto s = to_stat_change(c);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chmod, 0600u);
    EXPECT_EQ(s->mtime, NewTimestamp::at(Timestamp{10, 5}));
    EXPECT_TRUE(s->btime.is_no_change());
    EXPECT_TRUE(s->atime.is_no_change());
    EXPECT_FALSE(s->uid);
}

}  // namespace
}  // namespace orvane::vfs
