/*
 * Checks how bookmarks get from disk to a usable tree and back through load_state and save. With
 * no file present, loading seeds standard places, adds fitting sidebar bookmarks and writes the
 * result. An existing file is read and repaired in memory, or refused with a reason, and in
 * neither case does loading rewrite it. Each test prepares the profile, home or permissions first,
 * because load_state takes its locations from that environment.
 */
#include "orvane/core/bookmarks/bookmarks_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bookmarks_env.hpp"
#include "bookmarks_fixtures.hpp"
#include "orvane/core/bookmarks/bookmarks_flatten.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::core::bookmarks_store {
namespace {

namespace fs = std::filesystem;
using namespace bookmarks_testing;

// Adds text forms of seeded trees and a way to fetch the load error to the shared profile fixture.
class BookmarksStore : public testing::BookmarksProfileTest {
  protected:
    // "label slot path" per node, one per line.
    static std::string places(const std::vector<BookmarkNode>& tree) {
        // Only the nodes given are listed, without going into children, which is enough for the
        // flat seeded tree. A dash stands for a missing label, slot or path.
        std::string out;
        for (const BookmarkNode& n : tree) {
            out += n.label.value_or("-") + " " + (n.slot ? std::to_string(*n.slot) : "-") + " " +
                   (n.target ? n.target->path : "-") + "\n";
        }
        return out;
    }

    // Four of the paths follow the test's home folder. Applications is fixed and does not depend
    // on it.
    std::string standard_places() const {
        const std::string h = home_.native();
        return "Home 1 " + h + "\nDocuments 2 " + h + "/Documents\nDownloads 3 " + h +
               "/Downloads\nDesktop 4 " + h + "/Desktop\nApplications 5 /usr/share/applications\n";
    }

    BookmarksLoadError load_error() {
        auto loaded = load_state();
        // If the load succeeds by mistake, the tree is printed and a stand-alone Io{"loaded"}
        // error is returned. Calling error() on a successful result would not be valid, and this
        // value differs from what the callers expect.
        EXPECT_FALSE(loaded.has_value())
            << places(loaded ? loaded->tree : std::vector<BookmarkNode>{});
        return loaded ? BookmarksLoadError(BookmarksLoadError::Io{"loaded"}) : loaded.error();
    }
};

TEST_F(BookmarksStore, FirstRunSeedsTheStandardPlacesAndWritesThemWithTheirFolders) {
    // Seeding depends on there being no bookmarks file, so the test first makes sure the profile
    // folder does not exist.
    ASSERT_FALSE(fs::exists(profile()));
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(places(loaded->tree), standard_places());
    EXPECT_TRUE(loaded->invalid_place_ids.empty());
    for (const BookmarkNode& n : loaded->tree) {
        EXPECT_EQ(n.id.size(), 36u);
        EXPECT_TRUE(n.is_place());
        EXPECT_EQ(n.target->mount_uri, std::nullopt);
    }
    ASSERT_TRUE(fs::is_regular_file(bookmarks_file()));
    // The written file must hold the same nodes as the returned tree, ids included. Otherwise the
    // next start would see different bookmarks.
    EXPECT_EQ(stored_tree(), loaded->tree);
    EXPECT_TRUE(read(bookmarks_file()).starts_with("version: 1\ntree:\n"));
}

TEST_F(BookmarksStore, SeedingAddsTheSidebarBookmarksThatLeadElsewhere) {
    const std::string h = home_.native();
    // $HOME is expanded and an absolute path is taken as it is. The relative documents entry is
    // ignored, so Documents keeps its default under home.
    write_user_dirs(
        "# written by the desktop\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"
        "XDG_DESKTOP_DIR=\"/srv/desk\"\n"
        "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n");
    // Each line is a URI, then optionally a space and a label. Entries that repeat a folder
    // already in the tree are dropped, and so is the one that is not local.
    write_gtk_bookmarks("file://" + h +
                        "/Documents Docs\n"                  // a standard place
                        "file:///srv/Work%20Files\n"         // labelled by its name
                        "file:///srv/Work%20Files/ Again\n"  // the same folder again
                        "sftp://host/srv Remote\n"           // not local
                        "file://" +
                        h +
                        "/Incoming Downloads too\n"  // the XDG download folder
                        "file:///srv/proj/\n"
                        "file:/// Root\r\n");
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Three of the seven sidebar lines survive, without slots. Work%20Files is decoded and
    // labelled by its last part, proj loses its trailing slash, and Root loses the carriage return
    // at its line end.
    EXPECT_EQ(places(loaded->tree),
              "Home 1 " + h + "\nDocuments 2 " + h + "/Documents\nDownloads 3 " + h +
                  "/Incoming\nDesktop 4 /srv/desk\nApplications 5 /usr/share/applications\n"
                  "Work Files - /srv/Work Files\nproj - /srv/proj\nRoot - /\n");
    EXPECT_EQ(stored_tree(), loaded->tree);
}

TEST_F(BookmarksStore, WithoutAHomeTheSeededTreeIsUsedButNeverWritten) {
    // The fixture puts the user database back only after the test, so the save below
    // finds no home either and cannot reach the real user's folder.
    no_home();
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Without a home the standard folders are placed directly under the root folder.
    EXPECT_EQ(places(loaded->tree),
              "Home 1 /\nDocuments 2 /Documents\nDownloads 3 /Downloads\nDesktop 4 /Desktop\n"
              "Applications 5 /usr/share/applications\n");
    // Having nowhere to write counts as success, not as an error, so the seeded tree stays usable.
    EXPECT_TRUE(save(loaded->tree).has_value());
    EXPECT_FALSE(fs::exists(home_ / ".local"));
}

TEST_F(BookmarksStore, AnExistingFileIsNeverReplacedBySeeding) {
    // An empty tree in a valid file is a real choice of no bookmarks, and must not be taken for a
    // first run.
    write(bookmarks_file(), "version: 1\ntree: []\n");
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->tree.empty());

    // An empty file, an unsupported version and broken YAML all fail to load. The bytes are
    // compared afterwards because seeding over them would destroy data.
    for (const std::string text : {"", "version: 2\ntree: []\n", "version: [\n"}) {
        write(bookmarks_file(), text);
        EXPECT_FALSE(load_state().has_value()) << text;
        EXPECT_EQ(read(bookmarks_file()), text);
    }
}

TEST_F(BookmarksStore, LoadFailuresAndTheirReasons) {
    struct Case {
        std::string bytes;
        BookmarksLoadError want;
    };
    // A file of zero bytes is a parse error, unlike a missing file. Kind names are case sensitive:
    // Group starts in column 9 of the fourth line, after two spaces, "kind:" and one more space.
    // The byte E9 followed by a quote is not valid UTF-8, and that is reported as Io and not as
    // Parse.
    const Case cases[] = {
        {"", BookmarksLoadError::Parse{"EOF while parsing a value"}},
        {"version: 2\ntree: []\n", BookmarksLoadError::UnsupportedVersion{2}},
        {"version: 1\ntree:\n- id: a\n  kind: Group\n",
         BookmarksLoadError::Parse{
             "unknown variant `Group`, expected `group` or `place` at line 4 column 9"}},
        {"version: 1\ntree:\n- id: \"caf\xe9\"\n  kind: place\n",
         BookmarksLoadError::Io{"stream did not contain valid UTF-8"}},
    };
    for (const Case& c : cases) {
        write(bookmarks_file(), c.bytes);
        EXPECT_EQ(load_error(), c.want) << c.bytes;
    }
    EXPECT_EQ(BookmarksLoadError(BookmarksLoadError::UnsupportedVersion{2}).to_string(),
              "unsupported version 2");

    // The last case left a regular file at this path, which must go before a folder can take its
    // place. Reading a folder then fails with the system's error 21.
    fs::remove(bookmarks_file());
    fs::create_directories(bookmarks_file());
    EXPECT_EQ(load_error(),
              BookmarksLoadError(BookmarksLoadError::Io{"Is a directory (os error 21)"}));
}

TEST_F(BookmarksStore, AnUnreadableFileGivesTheSystemsText) {
    write(bookmarks_file(), "version: 1\ntree: []\n");
    // Permissions do not bind root: the load runs as a user they bind.
    vfs::testing::hand_to_unprivileged(root_);
    // With no permission bits set, even the file's owner cannot read it. The bits go last, after
    // the file has been handed over.
    fs::permissions(bookmarks_file(), fs::perms::none);
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        EXPECT_EQ(load_error(),
                  BookmarksLoadError(BookmarksLoadError::Io{"Permission denied (os error 13)"}));
    }));
}

TEST_F(BookmarksStore, AFolderThatCannotBeMadeDisablesBookmarksWithTheWritesError) {
    // The data folder's place is taken by a file, which binds root as well.
    write(root_ / "data-file", "x");
    ::setenv("XDG_DATA_HOME", (root_ / "data-file").c_str(), 1);
    // No bookmarks file can exist below a regular file, so loading goes on to seeding. The error
    // that comes back is from making the folder.
    EXPECT_EQ(load_error(),
              BookmarksLoadError(BookmarksLoadError::Io{"Not a directory (os error 20)"}));
    EXPECT_EQ(read(root_ / "data-file"), "x");
}

TEST_F(BookmarksStore, AnUnwritableDataFolderDisablesBookmarks) {
    fs::create_directories(profile());
    vfs::testing::hand_to_unprivileged(root_);
    // Read and execute rights still let the load look inside and find no bookmarks file. What
    // fails is creating one, so this tests the write and not the read.
    fs::permissions(profile(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(vfs::testing::run_unprivileged([&] {
        EXPECT_EQ(load_error(),
                  BookmarksLoadError(BookmarksLoadError::Io{"Permission denied (os error 13)"}));
    }));
    fs::permissions(profile(), fs::perms::owner_all);
    // The failed seeding must not leave an empty or partial file, which the next load would take
    // for an existing one.
    EXPECT_FALSE(fs::exists(bookmarks_file()));
}

TEST_F(BookmarksStore, TheRepairedTreeReachesTheFileOnlyWithTheNextSave) {
    const std::string text =
        "version: 1\n"
        "tree:\n"
        "- id: a\n  kind: place\n  slot: 3\n  color: red\n  target:\n    path: /a\n"
        "- id: a\n  kind: place\n  target:\n    path: /dup\n"
        "- id: b\n  kind: place\n  slot: 3\n  target:\n    path: relative\n"
        "- id: g\n  kind: group\n  slot: 11\n  target:\n    path: /lost\n";
    write(bookmarks_file(), text);
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The second a is dropped for its repeated id. The place b loses slot 3, which a already
    // holds, and is kept despite its relative path. The group g loses slot 11, which is out of
    // range.
    EXPECT_EQ(shape(loaded->tree), "a#3 b g[]");
    EXPECT_EQ(loaded->invalid_place_ids, IdSet{"b"});
    // Loading repairs only the tree in memory. The file keeps its old text until something is
    // saved.
    EXPECT_EQ(read(bookmarks_file()), text);

    ASSERT_TRUE(save(loaded->tree).has_value());
    // The save writes the repaired tree: the unknown color key, the slot of b, and the slot and
    // target of g are gone. An empty group is written with an explicit empty list, while the
    // invalid path of b is kept as it was.
    EXPECT_EQ(read(bookmarks_file()),
              "version: 1\n"
              "tree:\n"
              "- id: a\n  kind: place\n  slot: 3\n  target:\n    path: /a\n"
              "- id: b\n  kind: place\n  target:\n    path: relative\n"
              "- id: g\n  kind: group\n  children: []\n");
}

TEST_F(BookmarksStore, SaveCreatesFoldersAndKeepsASymlinkALink) {
    const fs::path explicit_file = root_ / "a" / "b" / "marks.yml";
    // Neither a nor b exists yet, so the save has to create both parent folders.
    ASSERT_TRUE(save({place("p", "/p")}, explicit_file).has_value());
    EXPECT_EQ(read(explicit_file),
              "version: 1\ntree:\n- id: p\n  kind: place\n  target:\n    path: /p\n");

    const fs::path real = root_ / "synced" / "bookmarks.yml";
    write(real, "version: 1\ntree: []\n");
    // The profile folder must exist before a link can be made in it.
    fs::create_directories(profile());
    fs::create_symlink(real, bookmarks_file());
    auto loaded = load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(save({place("q", "/q")}).has_value());
    // Replacing the path itself would turn the link into a regular file and leave the synced copy
    // stale. The new text must arrive in the link's target instead.
    EXPECT_TRUE(fs::is_symlink(bookmarks_file()));
    EXPECT_EQ(read(real), "version: 1\ntree:\n- id: q\n  kind: place\n  target:\n    path: /q\n");
    // The link is not resolved in the returned path, and an explicit path comes back unchanged.
    EXPECT_EQ(bookmarks_path(), bookmarks_file());
    EXPECT_EQ(bookmarks_path(explicit_file), explicit_file);
}

}  // namespace
}  // namespace orvane::core::bookmarks_store
