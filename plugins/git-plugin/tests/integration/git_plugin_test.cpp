// Probing and opening git mount URIs with the git protocol.

#include "orvane/git_plugin/git_plugin.hpp"

#include <fstream>

#include "integration/git_fixture.hpp"
#include "orvane/git_plugin/git_descriptor.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::git_plugin::testing {
namespace {

using namespace vfs_types;

// Folds a probe result into one string so that a table of cases can compare it directly. "ok"
// stands only for a success that asks for no permissions; a failure gives the text of its error.
std::string describe_probe(const FsResult<vfs::ProbeResult>& probe) {
    if (!probe) return describe(probe.error());
    return probe->required_permissions.empty() ? "ok" : "asks for permissions";
}

// Every item of an open stream, described.
std::vector<std::string> open_items(const GitPlugin& plugin, vfs::OpenSource source) {
    // The stream is polled by hand with an idle waker, so nothing would wake the loop again after
    // a pending answer.
    auto stream = plugin.open(std::move(source), vfs::MountTarget{"git-1", "unused"});
    std::vector<std::string> items;
    for (;;) {
        auto next = stream->poll_next(Waker::idle());
        // Returning here keeps the loop from spinning on a stream that isn't ready. Items gathered
        // so far are dropped, and the lone "pending" then fails the caller's comparison.
        if (next.is_pending()) return {"pending"};
        if (next.is_ended()) break;
        const auto& status = next.item().value;
        if (const auto* ready = std::get_if<OpenStatus::Ready>(&status)) {
            items.push_back("Ready " + ready->descriptor->chrome_title().title);
        } else if (const auto* failed = std::get_if<OpenStatus::Failed>(&status)) {
            items.push_back("Failed " + describe(failed->code));
        } else {
            // Items of other kinds are kept as text too, so a stream that yields more than the
            // expected single item breaks the comparison of the whole list.
            items.push_back("other item");
        }
    }
    return items;
}

vfs::OpenSource from_uri(std::string uri) {
    return vfs::OpenSource{vfs::OpenSource::Uri{std::move(uri)}};
}

// A folder outside every repository, or none when the scratch folder lies in one.
std::optional<fs::path> folder_outside_repositories() {
    const fs::path dir = make_temp_dir("plain");
    // Discovery also looks in the folders above, so a scratch folder below some repository can't
    // serve as one outside. Callers must then skip the checks that need it.
    if (discover_repository(dir)) return std::nullopt;
    return dir;
}

TEST(GitPlugin, ProtoInfoIsGit) {
    EXPECT_EQ(GitPlugin().proto_info().id, "git");
}

TEST(GitPlugin, ProbeFailuresAndSuccesses) {
    const std::string repo = sample_repo().dir.native();
    const fs::path a_file = make_temp_dir("probe") / "file";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before it is probed.
    std::ofstream(a_file) << "x";
    // The probe accepts a branch that doesn't exist and a slash before the colon, but the path
    // must be an existing folder: a missing one and a plain file both give NoEntry. The case with
    // a NUL byte passes the length 3 explicitly; without it the literal would end at the NUL,
    // leaving the valid repository path, and the probe would answer "ok".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"git://" + repo + ":main", "ok"},
        {"git://" + repo + ":no-such-branch", "ok"},
        {"git://" + repo + "/:main", "ok"},
        {"git:///no/such/dir:main", "NoEntry"},
        {"git://" + a_file.native() + ":main", "NoEntry"},
        {std::string("git://") + repo + std::string("\0/x", 3) + ":main", "NoEntry"},
        {"file:///tmp", R"(Other(Some("expected scheme git, got file")))"},
        {"git:///repo", R"(Other(Some("mount URI missing branch separator: git:///repo")))"},
        {"git://:main", R"(Other(Some("mount URI path is empty: git://:main")))"},
    };
    const GitPlugin plugin;
    for (const auto& [uri, expected] : cases)
        EXPECT_EQ(describe_probe(plugin.probe_open(uri, {})), expected) << "uri " << uri;

    // The probe opens no repository.
    if (const auto plain = folder_outside_repositories()) {
        // A folder that exists but holds no repository still passes; the same folder fails only on
        // open, as the open test below checks.
        EXPECT_EQ(describe_probe(plugin.probe_open("git://" + plain->native() + ":main", {})),
                  "ok");
    }
}

TEST(GitPlugin, OpenFailures) {
    const GitPlugin plugin;
    EXPECT_EQ(open_items(plugin, vfs::OpenSource{vfs::OpenSource::Descriptor{nullptr}}),
              std::vector<std::string>{"Failed NotSupported"});
    EXPECT_EQ(open_items(plugin, from_uri("zip:///a:b")),
              std::vector<std::string>{R"(Failed Other(Some("expected scheme git, got zip")))"});
    EXPECT_EQ(open_items(plugin, from_uri("git:///no/such/dir:main")),
              std::vector<std::string>{"Failed NoEntry"});

    // The skip comes after the checks that need no such folder, so those run on every machine.
    const auto plain = folder_outside_repositories();
    if (!plain) GTEST_SKIP() << "the temporary folder lies inside a repository";
    const auto items = open_items(plugin, from_uri("git://" + plain->native() + ":main"));
    ASSERT_EQ(items.size(), 1u);
    // Only the prefix is compared, because the rest of the message also depends on the folder and
    // the library's wording.
    EXPECT_TRUE(items[0].starts_with(R"(Failed Other(Some("discover repository: )")) << items[0];
}

TEST(GitPlugin, OpenYieldsOneReadyItemWithReadOnlyFsInfo) {
    const GitPlugin plugin;
    const std::string repo = sample_repo().dir.native();
    const std::string name = sample_repo().dir.filename().native();
    EXPECT_EQ(open_items(plugin, from_uri("git://" + repo + ":main")),
              std::vector<std::string>{"Ready " + name + ":main"});
    // A path ending in a slash has an empty filename, so the title must come from the path without
    // it: "name/" still gives "name:feature".
    EXPECT_EQ(open_items(plugin, from_uri("git://" + repo + "/:feature")),
              std::vector<std::string>{"Ready " + name + ":feature"});
    // A branch that doesn't exist is no reason for open to fail: the mount is Ready and carries
    // the name as given.
    EXPECT_EQ(open_items(plugin, from_uri("git://" + repo + ":no-such-branch")),
              std::vector<std::string>{"Ready " + name + ":no-such-branch"});

    // Opened once more through drive_open, because open_items keeps only titles and the checks
    // below need the file system info and the descriptor itself.
    auto stream = plugin.open(from_uri("git://" + repo + ":main"), {"git-1", "git://x"});
    auto ready = drive_open(*stream, {}, {});
    ASSERT_TRUE(ready) << describe(ready.error());
    ASSERT_TRUE(ready->fs_info);
    EXPECT_EQ(ready->fs_info->kind, FsKind::Virtual);
    EXPECT_EQ(ready->fs_info->capabilities, FsCapabilities{});
    EXPECT_EQ(ready->fs_info->hints, std::vector<FsHint>{FsHint::ReadOnlyMount});
    // The cast to a reference throws if the root is of another type, which fails the test.
    const auto& root = dynamic_cast<const GitDescriptor&>(*ready->descriptor);
    EXPECT_EQ(root.path(), "");
    EXPECT_EQ(root.branch(), "main");
}

TEST_F(GitMountTest, ASubfolderOfAWorkTreeMountsTheWholeBranch) {
    const fs::path sub = sample_repo().dir / "worksub";
    // Accepts a folder that is already there, so it doesn't matter whether another test made
    // worksub first.
    fs::create_directories(sub);
    const auto mount = connect(sub, "main");
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->root()->chrome_title().title, "worksub:main");
    auto listing = mount->read_dir_listing_at(vfs::VPath::root());
    ASSERT_TRUE(listing) << listing.error();
    // A.txt and README.md lie at the top of the branch, not in worksub. The subfolder therefore
    // only gives the mount its title, while the listing starts at the root of the tree.
    EXPECT_TRUE(describe_entries(listing->entries.entries()).starts_with("A.txt README.md"));
    EXPECT_EQ(mount->id(), "git-1");
    EXPECT_EQ(mount->plugin_id(), "git");
}

TEST_F(GitMountTest, TheFileSystemRootMountsOnlyInsideARepository) {
    auto mount = registry_->connect("git:///:main");
    // Whether "/" lies in a repository depends on the machine, so discovery itself decides which
    // of the two outcomes is expected.
    if (discover_repository("/")) {
        ASSERT_TRUE(mount) << mount.error();
        // The root path has no last component to use as a name, so the title shows "/" itself.
        EXPECT_EQ((*mount)->root()->chrome_title().title, "/:main");
    } else {
        ASSERT_FALSE(mount);
        EXPECT_TRUE(mount.error().to_string().starts_with("discover repository: "))
            << mount.error();
    }
}

TEST(DiscoverRepository, FindsTheRepositoryAboveAFolder) {
    const fs::path deep = sample_repo().dir / "worksub" / "deeper";
    fs::create_directories(deep);
    auto from_deep = discover_repository(deep);
    auto from_root = discover_repository(sample_repo().dir);
    ASSERT_TRUE(from_deep) << from_deep.error();
    ASSERT_TRUE(from_root) << from_root.error();
    EXPECT_EQ((*from_deep)->git_dir(), (*from_root)->git_dir());
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, giving two spellings of one place.
    EXPECT_EQ(fs::canonical((*from_deep)->work_dir().value()), fs::canonical(sample_repo().dir));
}

// Discovery looks into the library only where a repository may be; wherever the library
// finds one, so must discovery.
TEST(DiscoverRepository, FindsEveryKindOfRepositoryTheLibraryFinds) {
    // libgit2 must be initialised before the direct calls to it below.
    ensure_git_library();
    const fs::path root = make_temp_dir("kinds");
    // Used for both repositories made below; each handle is freed at once, since only the folders
    // on disk matter.
    git_repository* raw = nullptr;
    // Bare: its HEAD lies in the folder itself.
    check_git(git_repository_init(&raw, (root / "bare.git").c_str(), 1), "init bare");
    git_repository_free(raw);
    // A work tree whose .git is a file naming the git folder elsewhere.
    check_git(git_repository_init(&raw, (root / "elsewhere.git").c_str(), 1), "init target");
    git_repository_free(raw);
    fs::create_directories(root / "linked" / "sub");
    std::ofstream(root / "linked" / ".git") << "gitdir: " << (root / "elsewhere.git").native()
                                            << "\n";
    // A folder reached through a symbolic link from outside the work tree.
    fs::create_directories(sample_repo().dir / "worksub" / "linked-to");
    // The folders above the link's own path don't include the sample repository, so a walk up the
    // path as written would miss it; the link has to be resolved.
    fs::create_directory_symlink(sample_repo().dir / "worksub" / "linked-to", root / "link");
    for (const fs::path& dir : {root / "bare.git", root / "linked" / "sub", root / "link"}) {
        git_repository* expected = nullptr;
        ASSERT_EQ(git_repository_open_ext(&expected, dir.c_str(), 0, nullptr), 0) << dir;
        // The returned path belongs to the repository handle, so it is copied before the handle is
        // freed.
        const std::string expected_dir = git_repository_path(expected);
        git_repository_free(expected);
        auto found = discover_repository(dir);
        ASSERT_TRUE(found) << dir << ": " << found.error();
        EXPECT_EQ(fs::canonical((*found)->git_dir()), fs::canonical(expected_dir)) << dir;
    }
}

TEST(DiscoverRepository, FailsOutsideRepositoriesInTheLibrarysWords) {
    ensure_git_library();
    const auto plain = folder_outside_repositories();
    if (!plain) GTEST_SKIP() << "the temporary folder lies inside a repository";
    // One folder exists and the other doesn't; both must fail with the message the library gives
    // for that same path.
    for (const fs::path& dir : {*plain, *plain / "missing"}) {
        git_repository* raw = nullptr;
        ASSERT_LT(git_repository_open_ext(&raw, dir.c_str(), 0, nullptr), 0) << dir;
        // Copied at once, because a later library call may replace the stored error.
        const std::string library = git_error_last()->message;
        auto found = discover_repository(dir);
        ASSERT_FALSE(found) << dir;
        EXPECT_EQ(found.error(), "discover repository: " + library);
    }
}

}  // namespace
}  // namespace orvane::git_plugin::testing
