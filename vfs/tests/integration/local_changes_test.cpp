/*
 * Changes real files and folders through the local mount and then looks at the host directly to
 * see what happened. Besides the results, the tests pin down what must stay untouched: the targets
 * of links, existing destinations and everything outside a mount's root. Several expected texts
 * contain Linux error numbers.
 */
#include <sys/stat.h>

#include "local_fixture.hpp"
#include "orvane/vfs_types/debug_quote.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "stub_descriptor.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;
using StubDescriptor = testing::StubDescriptor;

// The flag set to true creates missing parents and accepts a folder that already exists. Without
// it, a second create and a missing parent are both errors. A file in the way is refused even with
// the flag.
TEST_F(LocalFsTest, CreatingFolders) {
    EXPECT_EQ(describe(mount_->create_dir(at("a"), false, std::nullopt)), "ok");
    EXPECT_EQ(describe(mount_->create_dir(at("a"), false, std::nullopt)), "AlreadyExists");
    EXPECT_EQ(describe(mount_->create_dir(at("a"), true, std::nullopt)), "ok");
    EXPECT_EQ(describe(mount_->create_dir(at("b/c"), false, std::nullopt)), "NotFound");
    EXPECT_EQ(describe(mount_->create_dir(at("b/c/d"), true, std::nullopt)), "ok");
    EXPECT_TRUE(fs::is_directory(host("b/c/d")));
    write_file("file", "");
    EXPECT_EQ(describe(mount_->create_dir(at("file"), true, std::nullopt)), "AlreadyExists");
}

TEST_F(LocalFsTest, RemovingFoldersAndFiles) {
    write_file("full/inner/f", "x");
    // Without the recursive flag a folder with content is refused, and nothing inside it may be
    // gone afterwards.
    EXPECT_EQ(describe(mount_->remove(at("full"), false)),
              R"x(Other("Directory not empty (os error 39)"))x");
    EXPECT_TRUE(fs::exists(host("full/inner/f")));
    // A link inside points outside the tree: removed as a link, never followed.
    write_file("outside/keep", "k");
    fs::create_directory_symlink(host("outside"), host("full/inner/out-link"));
    EXPECT_EQ(describe(mount_->remove(at("full"), true)), "ok");
    EXPECT_FALSE(fs::exists(host("full")));
    EXPECT_TRUE(fs::exists(host("outside/keep")));

    write_file("file", "");
    EXPECT_EQ(describe(mount_->remove(at("file"), false)), "ok");
    EXPECT_EQ(describe(mount_->remove(at("file"), false)), "NotFound");
}

// A link to a folder counts as neither file nor folder for a plain remove, which refuses it and
// leaves it in place. The recursive form removes the link alone and keeps the target's content.
TEST_F(LocalFsTest, RemovingLinks) {
    write_file("target/f", "x");
    fs::create_directory_symlink(host("target"), host("link"));
    EXPECT_EQ(describe(mount_->remove(at("link"), false)), "NotDirectory");
    EXPECT_TRUE(fs::is_symlink(host("link")));
    EXPECT_EQ(describe(mount_->remove(at("link"), true)), "ok");
    EXPECT_FALSE(fs::is_symlink(host("link")));
    EXPECT_TRUE(fs::exists(host("target/f")));

    // The target does not exist, so the remove must look at the link itself. The check uses
    // is_symlink because exists follows links and would be false whether or not the link was
    // removed.
    fs::create_symlink(host("nowhere"), host("dangling"));
    EXPECT_EQ(describe(mount_->remove(at("dangling"), false)), "ok");
    EXPECT_FALSE(fs::is_symlink(host("dangling")));
}

TEST_F(LocalFsTest, RenameCreatesParentsAndNeverReplaces) {
    write_file("a", "A");
    write_file("b", "B");
    // The folders new and new/dir do not exist yet and are made on the way.
    EXPECT_EQ(describe(mount_->rename(at("a"), at("new/dir/name"))), "ok");
    EXPECT_EQ(read_file("new/dir/name"), "A");
    // After a refused rename both files must still have their own content, "B" at the source and
    // "A" at the destination.
    EXPECT_EQ(describe(mount_->rename(at("b"), at("new/dir/name"))), "AlreadyExists");
    EXPECT_EQ(read_file("b"), "B");
    EXPECT_EQ(read_file("new/dir/name"), "A");
    EXPECT_EQ(describe(mount_->rename(at("missing"), at("z"))), "NotFound");
}

TEST_F(LocalFsTest, RenameRefusesPathsThatEscapeTheRoot) {
    // A file system whose mount paths are joined under a host folder.
    auto fields = std::make_shared<HostNativeFields>();
    fields->root = host("jail").native();
    fields->label = "jail";
    fs::create_directory(host("jail"));
    write_file("jail/f", "x");
    // Built directly on the jail folder, so its paths are relative to that root and not to the
    // host's.
    HostNativeDescriptor jail(fields, fields->root);
    // Without this refusal, "../escaped" joined to the root would land beside the jail. The source
    // must also still be there afterwards.
    const auto r = block_on(*jail.rename_at("f", jail, "../escaped"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorCode::other("path must not contain '..'"));
    EXPECT_TRUE(fs::exists(host("jail/f")));
    EXPECT_FALSE(fs::exists(host("escaped")));
    // A leading slash means the root of this file system, so /kept/g ends up at jail/kept/g and
    // not at the top of the host.
    EXPECT_TRUE(block_on(*jail.rename_at("f", jail, "/kept/g")));
    EXPECT_TRUE(fs::exists(host("jail/kept/g")));

    // A destination without host files cannot take a host rename.
    const StubDescriptor elsewhere;
    EXPECT_EQ(block_on(*jail.rename_at("kept/g", elsewhere, "g")),
              FsResult<void>(std::unexpected(ErrorCode::NotSupported)));
}

// Reads the time straight from the host, so the check does not go through the mount being tested.
struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

struct timespec atime_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_atim;
}

// The access time is set to the modified time as well, and the later created time is not used for
// either. Had it been, 1'500'000'000 would show up below.
TEST_F(LocalFsTest, MetadataTimesUseTheModifiedTime) {
    write_file("f", "");
    MetadataChange m;
    m.modified = Timestamp{1'000'000'000, 250};
    m.created = Timestamp{1'500'000'000, 0};  // later than modified
    EXPECT_EQ(describe(mount_->set_metadata(at("f"), m)), "ok");
    EXPECT_EQ(mtime_of(host("f")).tv_sec, 1'000'000'000);
    EXPECT_EQ(mtime_of(host("f")).tv_nsec, 250);
    EXPECT_EQ(atime_of(host("f")).tv_sec, 1'000'000'000);
}

// The request succeeds although nothing is changed. Five seconds after the epoch is far from the
// time of a new file, so an applied access time would stand out.
TEST_F(LocalFsTest, AnAccessTimeAloneChangesNothing) {
    write_file("f", "");
    const auto before_m = mtime_of(host("f"));
    const auto before_a = atime_of(host("f"));
    StatChange atime_only;
    atime_only.atime = NewTimestamp::at(Timestamp{5, 0});
    EXPECT_TRUE(block_on(*mount_->root()->set_stat_at(descriptor_path("f"), atime_only)));
    EXPECT_EQ(mtime_of(host("f")).tv_sec, before_m.tv_sec);
    EXPECT_EQ(atime_of(host("f")).tv_sec, before_a.tv_sec);
}

// With both a mode and a time requested, the mode comes first, so the error names chmod and the
// host path.
TEST_F(LocalFsTest, AFailedChmodNamesItsStep) {
    MetadataChange m;
    m.mode = 0600;
    m.modified = Timestamp{1, 0};
    const std::string expected =
        "chmod on `" + host("missing").native() + "`: No such file or directory (os error 2)";
    // The debug form quotes its message, so the expected text needs the same quoting.
    EXPECT_EQ(describe(mount_->set_metadata(at("missing"), m)),
              "Other(" + quote_debug(expected) + ")");
}

// Changing times must not depend on opening the file for reading. The locked file would refuse
// that, and opening a FIFO normally blocks until a writer appears.
TEST_F(LocalFsTest, TimesOnAnUnreadableFileAndOnAFifoDoNotHang) {
    write_file("locked", "x");
    fs::permissions(host("locked"), fs::perms::none);
    ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0600), 0);
    MetadataChange m;
    m.modified = Timestamp{1'234'567'890, 0};
    EXPECT_EQ(describe(mount_->set_metadata(at("locked"), m)), "ok");
    EXPECT_EQ(describe(mount_->set_metadata(at("pipe"), m)), "ok");
    EXPECT_EQ(mtime_of(host("locked")).tv_sec, 1'234'567'890);
    EXPECT_EQ(mtime_of(host("pipe")).tv_sec, 1'234'567'890);
    // Opening the FIFO to check access must not wait for a writer either.
    EXPECT_TRUE(mount_->open_file_descriptor_at(at("pipe")));
    // A change with only a mode must work on the locked file too, and it ends the state with no
    // permissions at all.
    MetadataChange mode;
    mode.mode = 0640;
    EXPECT_EQ(describe(mount_->set_metadata(at("locked"), mode)), "ok");
    EXPECT_EQ(fs::status(host("locked")).permissions(), fs::perms(0640));
}

}  // namespace
}  // namespace orvane::vfs::testing
