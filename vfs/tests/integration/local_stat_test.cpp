/*
 * Checks what a mounted local file system reports about nodes of the host: their stat records,
 * whether they exist, and the names shown for them. The tests build real files, folders and links
 * through the fixture, ask the mount about them, and compare the answer with a fixed value or with
 * what the host's own calls return. Two record shapes appear: stat and lstat give one with mime,
 * mode and is_symlink, while stat_at gives one with mime_type, chmod and symlink_target. The link
 * test ties both shapes to the bulk stat pass of a folder listing, so a change to one route shows
 * up against the others.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "local_fixture.hpp"
#include "orvane/vfs/account_names.hpp"

namespace orvane::vfs::testing {
namespace {

using namespace vfs_types;

TEST_F(LocalFsTest, RootStatIsADirectoryWithoutSizeOrType) {
    auto s = mount_->stat_at(VPath::root());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->is_dir);
    // Size and type stay unset for a folder, so a caller can tell "does not apply" from an empty
    // file of size 0.
    EXPECT_FALSE(s->size);
    EXPECT_FALSE(s->mime_type);
}

TEST_F(LocalFsTest, StatFieldsOfFilesAndDirectories) {
    write_file("a/notes.txt", "hello");
    // The folder has the name of a text file on purpose: the type must come from what the node is,
    // not just from its extension.
    fs::create_directory(host("x.txt"));
    auto file = mount_->stat(at("a/notes.txt"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->mime, "text/plain");
    EXPECT_FALSE(file->is_dir);
    EXPECT_FALSE(file->is_symlink);
    // A failed ASSERT leaves the test here, before the empty optional would be dereferenced below.
    // The mode must carry the file type bits along with the permission bits, or S_ISREG could not
    // hold.
    ASSERT_TRUE(file->mode);
    EXPECT_TRUE(S_ISREG(*file->mode));
    EXPECT_TRUE(file->modified);
    ASSERT_TRUE(file->owner);
    // The test process created the file a moment ago, so the host gave it the effective user id.
    EXPECT_EQ(file->owner->id, geteuid());

    auto dir = mount_->stat(at("x.txt"));
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->is_dir);
    EXPECT_FALSE(dir->size);
    EXPECT_FALSE(dir->mime);
}

TEST_F(LocalFsTest, CreationTimeWhereTheFileSystemReportsIt) {
    write_file("f", "");
    struct statx st;
    // A return of 0 does not mean that the birth time was filled in: the kernel says so in
    // stx_mask, which has to be tested before stx_btime is read.
    ASSERT_EQ(statx(AT_FDCWD, host("f").c_str(), 0, STATX_BTIME, &st), 0);
    auto s = mount_->stat(at("f"));
    ASSERT_TRUE(s);
    if (!(st.stx_mask & STATX_BTIME)) {
        // This check stands before the skip, so a file system without birth times still proves
        // that the field stays unset instead of holding a zero time.
        EXPECT_FALSE(s->created);
        GTEST_SKIP() << "this file system reports no creation time";
    }
    ASSERT_TRUE(s->created);
    EXPECT_EQ(s->created->seconds, st.stx_btime.tv_sec);
    EXPECT_EQ(s->created->nanoseconds, st.stx_btime.tv_nsec);
}

TEST_F(LocalFsTest, OwnerAndGroupNamesComeFromTheLookup) {
    write_file("f", "");
    const std::uint32_t uid = geteuid();
    const std::uint32_t gid = getegid();
    // The lookup is not tied to the mount or the fixture: once set, it answers for whatever asks
    // next, until it is set again.
    set_account_lookup(
        AccountLookup{[uid](std::uint32_t id) -> std::optional<std::string> {
                          // The byte 0xFF cannot occur in UTF-8. The name is expected back with EF
                          // BF BD in its place, the encoding of U+FFFD, so "tester" and one
                          // replacement character.
                          if (id == uid) return std::string("tester\xff");
                          return std::nullopt;
                      },
                      [](std::uint32_t) -> std::optional<std::string> { return std::nullopt; }});
    auto s = mount_->stat_at(at("f"));
    auto l = mount_->lstat(at("f"));
    // Cleared before the first assertion, because a failed ASSERT returns at once and would leave
    // the made-up names in force for later tests.
    set_account_lookup(std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->owner, (IdName{uid, "tester\xEF\xBF\xBD"}));
    EXPECT_EQ(s->group, (IdName{gid, ""}));  // no account for the id: empty name
    ASSERT_TRUE(l);
    EXPECT_EQ(l->owner, s->owner);
    EXPECT_EQ(l->group, s->group);
}

TEST_F(LocalFsTest, LstatSeesTheLinkStatFollowsIt) {
    write_file("target.md", "# t");
    fs::create_symlink(host("target.md"), host("link.md"));
    auto l = mount_->lstat(at("link.md"));
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->is_symlink);
    EXPECT_EQ(l->mime, "text/markdown");
    EXPECT_EQ(l->size, host("target.md").native().size());  // a link's size is its target text
    auto s = mount_->stat(at("link.md"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->is_symlink) << "followed, and still known as a link";
    // Three bytes is the length of "# t", the content of target.md, where lstat gave the length of
    // the link's target text.
    EXPECT_EQ(s->size, 3u);
    auto missing = mount_->lstat(at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), FsError(FsError::NotFound));
}

// A stat follows a final link for kind, size and times and still says that the node is a
// link and where it points; a link that reaches nothing lists as itself. The stat by path
// and the listing's stat pass must agree.
TEST_F(LocalFsTest, LinksAreFollowedAndMarkedWithTheirTarget) {
    write_file("file.txt", "12345");
    fs::create_directory(host("folder"));
    // The target is relative and must be reported just as stored. The next link has an absolute
    // target, which must come back equally unchanged.
    fs::create_symlink("file.txt", host("to-file"));
    fs::create_directory_symlink(host("folder"), host("to-folder"));
    fs::create_symlink("nowhere", host("dangling"));
    // A chain of two links: the reported target is the first hop, "to-file", while size and kind
    // come from the end of the chain, the 5 bytes of file.txt.
    fs::create_symlink("to-file", host("to-link"));
    // A link to itself never resolves, so it falls back to its own record, whose size is 4, the
    // length of "loop".
    fs::create_symlink("loop", host("loop"));
    // The target is 300 + 1 + 200 = 501 bytes long, enough to expose a read into a short buffer.
    // Its parts are also over the usual limit of 255 bytes for a name, so following it fails in
    // another way than for a name that is merely missing.
    const std::string long_target = std::string(300, 'x') + "/" + std::string(200, 'y');
    fs::create_symlink(long_target, host("long"));
    // An empty target means that the node is not a link, and an empty size means that it counts as
    // a folder. The type is the one left after following, so S_IFLNK appears just for links that
    // reach nothing.
    struct Case {
        std::string name;
        std::optional<std::string> target;
        bool is_dir;
        std::optional<std::uint64_t> size;
        std::uint32_t type;
    };
    const Case cases[] = {
        {"file.txt", std::nullopt, false, 5, S_IFREG},
        {"folder", std::nullopt, true, std::nullopt, S_IFDIR},
        {"to-file", "file.txt", false, 5, S_IFREG},
        {"to-folder", host("folder").native(), true, std::nullopt, S_IFDIR},
        {"dangling", "nowhere", false, 7, S_IFLNK},
        {"to-link", "to-file", false, 5, S_IFREG},
        {"loop", "loop", false, 4, S_IFLNK},
        {"long", long_target, false, long_target.size(), S_IFLNK},
    };
    auto listing = mount_->read_dir_listing_at(at());
    ASSERT_TRUE(listing);
    std::map<std::string, DescriptorStat> listed;
    // The records are copied into the map, so the comparison below does not depend on how long the
    // visitor's pointers stay valid. Entries that come without a stat are left out and are caught
    // later by the contains check.
    EXPECT_TRUE(listing->result->visit_stats(
        stat_mask::all, [&](std::string_view name, bool, const DescriptorStat* st) {
            if (st) listed.emplace(std::string(name), *st);
            return true;
        }));
    for (const Case& c : cases) {
        auto st = mount_->stat_at(at(c.name));
        ASSERT_TRUE(st) << c.name << ": " << st.error();
        EXPECT_EQ(st->symlink_target, c.target) << c.name;
        EXPECT_EQ(st->is_dir, c.is_dir) << c.name;
        EXPECT_EQ(st->size, c.size) << c.name;
        ASSERT_TRUE(st->chmod) << c.name;
        // The chmod field holds the whole mode word, so the permission bits are masked away before
        // the type is compared.
        EXPECT_EQ(*st->chmod & S_IFMT, c.type) << c.name;
        EXPECT_TRUE(st->mtime) << c.name;
        auto entry = mount_->stat(at(c.name));
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(entry->is_symlink, c.target.has_value()) << c.name;
        ASSERT_TRUE(listed.contains(c.name)) << c.name << " has no stat in the listing";
        // The records are compared as a whole, which also covers fields that the table does not
        // list, such as the owner.
        EXPECT_EQ(listed[c.name], *st) << c.name;
    }
    // The link itself is what lstat sees, whatever it points to.
    auto own = mount_->lstat(at("to-folder"));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->is_symlink);
    EXPECT_FALSE(own->is_dir);
}

TEST_F(LocalFsTest, Exists) {
    write_file("f", "");
    EXPECT_EQ(mount_->exists(at("f")), FsExpected<bool>(true));
    EXPECT_EQ(mount_->exists(at("missing")), FsExpected<bool>(false));
    // Below a regular file the host says "not a directory": that is an error, not false.
    EXPECT_EQ(mount_->exists(at("f/below")),
              FsExpected<bool>(std::unexpected(FsError(FsError::NotDirectory))));
}

TEST_F(LocalFsTest, DescriptorPathsAreValidated) {
    write_file("a/b", "");
    const auto& root = *mount_->root();
    // With the ".." resolved this would be a/b, which exists, so the refusal must come from the
    // form of the path and not from a missing file.
    auto bad = block_on(*root.stat_at(descriptor_path("a") + "/../a/b"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), ErrorCode::other("path must not contain '..'"));
    // Empty parts are dropped before the host sees the path. The slash after b matters here: b is
    // a regular file, and the host itself would refuse "b/" as not a directory.
    auto doubled = block_on(*root.stat_at("//" + descriptor_path("a") + "//b/"));
    EXPECT_TRUE(doubled);
}

TEST_F(LocalFsTest, NamesAndTitles) {
    fs::create_directory(host("Users"));
    EXPECT_EQ(mount_->id(), "file-0");
    EXPECT_EQ(mount_->uri(), "file:///");
    EXPECT_EQ(mount_->display_path(VPath::root()), "/");
    EXPECT_EQ(mount_->display_path(at("Users")), host("Users").native());
    EXPECT_EQ(mount_->host_path(at("Users")), host("Users"));
    EXPECT_EQ(mount_->host_path(VPath::root()), fs::path("/"));
    EXPECT_EQ(mount_->title(VPath::root()).title, "/");
    EXPECT_EQ(mount_->title(at("Users")).title, "Users");
    EXPECT_FALSE(mount_->title(at("Users")).icon);
    // Nothing named "gone" was created: a title is built from the path and does not need the node
    // to exist.
    EXPECT_EQ(mount_->title(at("gone")).title, "gone");
    EXPECT_EQ(mount_->fs_info().kind, FsKind::Local);
    EXPECT_EQ(mount_->fs_info().capabilities, FsCapabilities::all());
    EXPECT_TRUE(mount_->fs_info().hints.empty());
}

// A folder, a file, a link to a folder and a missing node are each titled by their name.
TEST_F(LocalFsTest, TitlesOfEachKindOfNodeAreTheirNames) {
    fs::create_directories(host("Folder"));
    write_file("notes.txt", "x");
    fs::create_directory_symlink(host("Folder"), host("to-folder"));
    for (const char* name : {"Folder", "notes.txt", "to-folder", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mount_->title(at(name)).title, name);
    }
}

}  // namespace
}  // namespace orvane::vfs::testing
