/*
 * Exercises opening, reading and writing through the local mount on real files. The tests prepare
 * files with the fixture's helpers, act through mount paths or through a descriptor, and then
 * compare the outcome with the disk read directly. Writers are finished or released before the
 * file is checked, because an error may surface only at finish(). The later tests go below the
 * mount, to open_at_blocking and to write_stream, to pin down flag combinations and exact error
 * values.
 */
#include <sys/stat.h>

#include "local_fixture.hpp"
#include "orvane/vfs/open_at_blocking.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;

// The span only views the caller's characters, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failure comes back as text, so a comparison with the expected content fails and shows the
// error itself.
std::string read_all(const Mount& m, const VPath& p) {
    auto r = m.open_read(p);
    if (!r) return "error: " + r.error().to_string();
    std::string text;
    auto n = r->read_to_string(text);
    if (!n) return "read error: " + n.error().to_string();
    return text;
}

TEST_F(LocalFsTest, ReadsLargeFilesWhole) {
    // The 26-letter cycle does not divide power-of-two buffer sizes: 32768 % 26 is 8, so a block
    // of that size lost, repeated or misplaced shifts the letters and breaks the comparison.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    write_file("big.txt", big);
    EXPECT_EQ(read_all(*mount_, at("big.txt")), big);
    write_file("empty", "");
    EXPECT_EQ(read_all(*mount_, at("empty")), "");
}

TEST_F(LocalFsTest, ReadStreamStartsAtTheOffset) {
    write_file("f", "0123456789");
    auto node = mount_->open_file_descriptor_at(at("f"));
    ASSERT_TRUE(node);
    std::string text;
    // Seven of the ten bytes are skipped, which leaves "789".
    auto r = byte_stream_to_read((*node)->read_stream(7));
    ASSERT_TRUE(r.read_to_string(text));
    EXPECT_EQ(text, "789");
}

TEST_F(LocalFsTest, ReadOnlyFileOpensForReadingButNotForWriting) {
    // Permission bits do not bind root: a user they bind opens the file.
    write_file("ro.txt", "keep");
    hand_to_unprivileged(dir_);
    // By default permissions() replaces the bits, so the owner keeps read alone and group and
    // others get nothing.
    fs::permissions(host("ro.txt"), fs::perms::owner_read);
    EXPECT_TRUE(run_unprivileged([&] {
        EXPECT_EQ(read_all(*mount_, at("ro.txt")), "keep");
        auto w = mount_->open_write(at("ro.txt"), {});
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), FsError(FsError::PermissionDenied));
    }));
    // The refused open must not have truncated or changed the file on its way to failing.
    EXPECT_EQ(read_file("ro.txt"), "keep");
}

TEST_F(LocalFsTest, WritesLandAtTheRunningOffsetAndKeepTheTail) {
    // "abc" fills offsets 0 to 2 and "defgh" offsets 3 to 7, so of the ten dots two remain before
    // "tail". The flush between the writes must not send the offset back to 0.
    write_file("f", "..........tail");
    {
        auto w = mount_->open_write(at("f"), {});
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write_all(bytes("abc")));
        ASSERT_TRUE(w->flush());
        ASSERT_TRUE(w->write_all(bytes("defgh")));
        ASSERT_TRUE(w->finish());
    }
    EXPECT_EQ(read_file("f"), "abcdefgh..tail");

    WriteOptions truncate;
    // Without truncation the three bytes would only cover the start and leave "newdefgh..tail".
    truncate.truncate = true;
    auto t = mount_->open_write(at("f"), truncate);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write_all(bytes("new")));
    ASSERT_TRUE(t->finish());
    EXPECT_EQ(read_file("f"), "new");
}

TEST_F(LocalFsTest, CreateParentsMakesTheMissingFolders) {
    WriteOptions opts;
    opts.create_parents = true;
    auto w = mount_->open_write(at("x/y/z.txt"), opts);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(w->write_all(bytes("z")));
    ASSERT_TRUE(w->finish());
    EXPECT_EQ(read_file("x/y/z.txt"), "z");
}

TEST_F(LocalFsTest, AWriterReleasedWithoutWritesLeavesWhatTheOpenMade) {
    write_file("f", "old");
    WriteOptions truncate;
    truncate.truncate = true;
    { auto w = mount_->open_write(at("f"), truncate); }
    EXPECT_TRUE(fs::exists(host("f")));
    // The old three bytes are gone although nothing was written: truncation belongs to the open,
    // not to the first write.
    EXPECT_EQ(fs::file_size(host("f")), 0u);
}

TEST_F(LocalFsTest, FinishReportsAFailedWrite) {
    auto w = mount_->open_write(at("f"), {});
    ASSERT_TRUE(w);
    // The file is replaced by a folder before the data reaches it.
    fs::remove(host("f"));
    fs::create_directory(host("f"));
    // The write is accepted even though its target is now a folder; the error is reported by
    // finish(), so a caller who skips finish() would miss it. Once failed, the writer refuses
    // further data.
    ASSERT_TRUE(w->write_all(bytes("data")));
    auto r = w->finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "IsDirectory");
    EXPECT_FALSE(w->write_all(bytes("more")));
}

TEST_F(LocalFsTest, OpenAtFlags) {
    const auto& root = *mount_->root();
    // Boils each open down to one string, with the debug form of the error, so that the cases
    // below read as a table. The path is relative to the root descriptor, hence descriptor_path.
    const auto outcome = [&](const std::string& rel, OpenFlags of, DescriptorFlags df) {
        auto r = open_at_blocking(root, descriptor_path(rel), of, df, std::nullopt);
        return r ? std::string("ok") : r.error().debug_string();
    };
    DescriptorFlags rw;
    rw.read = rw.write = true;
    DescriptorFlags ro;
    ro.read = true;
    OpenFlags create;
    create.create = true;
    // Copied from create, so this set carries both flags.
    OpenFlags exclusive = create;
    exclusive.exclusive = true;
    OpenFlags create_truncate = create;
    create_truncate.truncate = true;

    write_file("existing", "data");
    fs::create_directory(host("dir"));
    EXPECT_EQ(outcome("missing", {}, ro), "NotFound");
    EXPECT_EQ(outcome("existing", exclusive, rw), "AlreadyExists");
    // The exclusive flag wins over the leniency towards folders shown further down, where the same
    // folder opens.
    EXPECT_EQ(outcome("dir", exclusive, rw), "AlreadyExists");
    EXPECT_EQ(outcome("fresh", exclusive, rw), "ok");
    EXPECT_TRUE(fs::exists(host("fresh")));
    // Creating needs write access, and an open with neither read nor write is refused as well;
    // both give the same invalid argument error.
    EXPECT_EQ(outcome("existing", create, ro), R"x(Other("Invalid argument (os error 22)"))x");
    EXPECT_EQ(outcome("existing", {}, {}), R"x(Other("Invalid argument (os error 22)"))x");
    // An existing folder opens without the flags being applied.
    EXPECT_EQ(outcome("dir", create_truncate, rw), "ok");
    EXPECT_TRUE(fs::is_directory(host("dir")));
    // None of the refused opens above may have touched the content.
    EXPECT_EQ(read_file("existing"), "data");

    // Neither "deep" nor "deep/er" exists yet and no flag asks for parents, still the open
    // succeeds.
    auto child =
        open_at_blocking(root, descriptor_path("deep/er/file.txt"), create, rw, std::nullopt);
    ASSERT_TRUE(child);
    EXPECT_EQ((*child)->host_path(), host("deep/er/file.txt"));
    EXPECT_EQ((*child)->chrome_title().title, "file.txt");
}

TEST_F(LocalFsTest, APendingDataStreamFailsTheWrite) {
    write_file("f", "");
    auto node = mount_->open_file_descriptor_at(at("f"));
    ASSERT_TRUE(node);
    // This stream never yields an item, never ends and never wakes its waker. The write has to
    // give up with an error, since waiting for more data would hang block_on for good.
    auto pending =
        fn_stream<ByteChunk>([](const Waker&) { return StreamPoll<ByteChunk>::pending(); });
    auto r = block_on(*(*node)->write_stream(std::move(pending), 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorCode::other("write stream pending"));
}

}  // namespace
}  // namespace orvane::vfs::testing
