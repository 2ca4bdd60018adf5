// Repositories made by the git program and then damaged on disk: every reader of the
// plug-in answers at once, with an error or an empty result, and never returns bytes
// that are not the object's.

#include <fmt/format.h>
#include <git2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "integration/git_cli.hpp"
#include "integration/git_fixture.hpp"
#include "orvane/git_plugin/branches.hpp"
#include "orvane/git_plugin/decor.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/poll.hpp"

namespace orvane::git_plugin::testing {
namespace {

using namespace vfs_types;

// Both contents are six bytes long, so a byte count alone cannot tell one blob from the other. The
// case that stores one blob under the other's id therefore demands a failed read.
constexpr std::string_view kA = "alpha\n";
constexpr std::string_view kB = "bravo\n";

// Runs work on a thread of its own. A call still running after the deadline cannot be
// stopped, so it fails the test and ends the process rather than hang the run.
std::string within_deadline(const std::string& what, std::function<std::string()> work) {
    // The task stores the result, or an exception thrown by work, in the future; get() hands
    // either to the calling thread. This future's destructor does not wait for the task, as one
    // from std::async would.
    std::packaged_task<std::string()> task(std::move(work));
    auto done = task.get_future();
    // Detached because a join would wait for a stuck call. The work may refer to the caller's
    // locals: this function returns only once the work has ended, and otherwise the process exits.
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << what << ": still running after 20 seconds";
    // _Exit flushes no stdio buffers and runs no destructors, so the failure just recorded has to
    // be flushed by hand.
    std::fflush(nullptr);
    std::_Exit(1);
}

std::string hex_of(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

// Hashes the bytes as git does for a blob, without a repository, so the id of a fixture file is
// known from its content alone.
git_oid blob_id(std::string_view bytes) {
    git_oid id;
    check_git(git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB), "hash blob");
    return id;
}

// The id that rev names, read before anything is damaged.
git_oid id_of(const fs::path& repo, const char* rev) {
    git_repository* raw = nullptr;
    check_git(git_repository_open(&raw, repo.c_str()), "open");
    git_object* object = nullptr;
    // The name may be any revision expression: the cases pass main, main^{tree} and main:dir.
    check_git(git_revparse_single(&object, raw, rev), rev);
    // git_object_id points into the object, so the id is copied before the object is freed.
    const git_oid id = *git_object_id(object);
    git_object_free(object);
    git_repository_free(raw);
    return id;
}

// A loose object lies in a folder named by the first two hex digits of its id, in a file named by
// the other 38. This holds only while the object is unpacked.
fs::path loose_file(const fs::path& repo, const git_oid& id) {
    const std::string hex = hex_of(id);
    return repo / ".git/objects" / hex.substr(0, 2) / hex.substr(2);
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& path, std::string_view bytes) {
    // Git leaves its object and pack files read-only; without the added permission the open below
    // would fail and the file would stay undamaged.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Overwrites bytes in the middle of the file with zeros, its length kept.
void zero_middle(const fs::path& path, std::size_t from_percent, std::size_t count) {
    std::string bytes = read_whole(path);
    // For a file of 1000 bytes, 40 percent and a count of 64, bytes 400 to 463 become zero. The
    // loop stops at the end of a shorter file.
    const std::size_t at = bytes.size() * from_percent / 100;
    for (std::size_t i = at; i < std::min(bytes.size(), at + count); ++i)
        bytes[i] = 0;
    overwrite(path, bytes);
}

// Returns the first match in directory order, which is unspecified, so the folder should hold a
// single file of that extension, as it does after one gc of these small repositories.
fs::path only_file(const fs::path& dir, std::string_view extension) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension) return entry.path();
    // The ASSERT macros return without a value and cannot be used here. The failure is recorded,
    // and the path returned makes overwrite throw, as there is no file whose permissions it could
    // change.
    ADD_FAILURE() << "no " << extension << " file in " << dir;
    return dir / "missing";
}

// a.txt and dir/b.txt on main, a second branch, all loose, or all packed when asked.
fs::path make_repo(bool packed) {
    const fs::path dir = init_repo(packed ? "packed" : "loose", {{"a.txt", kA}, {"dir/b.txt", kB}});
    git(dir, {"branch", "other"});
    // Besides packing the objects, gc moves the branch refs into packed-refs, the file one of the
    // cases overwrites.
    if (packed) git(dir, {"gc", "-q"});
    return dir;
}

// One way to damage a repository. The function gets the root of the work tree and runs after the
// repository is complete and before any reader has opened it.
struct Damage {
    const char* name;
    bool packed;
    std::function<void(const fs::path&)> apply;
    // What must fail whatever else happens: reading a.txt, listing the root.
    bool read_fails;
    // False leaves the result open: the listing may then succeed or fail, and only has to come
    // back in time.
    bool listing_fails;
};

// Success is the text that ends in " bytes"; the checks in the test tell it from failure by that
// ending.
std::string outcome(const FsResult<std::string>& read) {
    return read ? fmt::format("{} bytes", read->size()) : "error: " + describe(read.error());
}

class DamagedRepoTest : public GitMountTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRepoTest, EveryReaderAnswersAtOnce) {
    const Damage& damage = GetParam();
    const fs::path repo = make_repo(damage.packed);
    damage.apply(repo);
    SCOPED_TRACE(damage.name);

    const std::vector<std::string_view> names{"a.txt", "dir", "new.txt"};
    // Written after the damage, so the decorations have an untracked file to look at beside the
    // two tracked names.
    write_file(repo, "new.txt", "n\n");
    // Decorations, branches and state are held to no particular value. The check is that each call
    // returns before the deadline; the texts serve the failure message.
    const std::string decorations = within_deadline("decorations", [&] {
        return fmt::format("{} decorations", decorations_for_cwd(repo.native(), names).size());
    });
    const std::string branches = within_deadline("branch listing", [&] {
        auto listed = list_local_branches(repo);
        return listed ? fmt::format("{} branches", listed->size()) : "error: " + listed.error();
    });
    const std::string state = within_deadline("local state", [&] {
        auto got = local_repo_state(repo);
        return got ? "branch " + got->branch : std::string("no state");
    });
    std::string listing, read_a, read_b, stat_a;
    // The readers of the mount share one deadline. They fill the strings outside, which the checks
    // below use.
    within_deadline("mount", [&] {
        auto mount = registry_->connect(uri_of(repo, "main"));
        // Without a mount the other three strings stay empty. That counts as a failed read, since
        // an empty text does not end in " bytes".
        if (!mount) return listing = "connect failed: " + mount.error().to_string();
        const auto root = (*mount)->root();
        auto entries = list(*root, "");
        listing = entries ? describe_entries(*entries) : "error: " + describe(entries.error());
        auto stat = block_on(root->stat_at("a.txt"));
        stat_a = stat ? describe_stat(*stat) : "error: " + describe(stat.error());
        // The stat and the listing go through the root with relative names; the reads open
        // absolute paths through the mount itself, so both ways in meet the damage.
        for (auto [path, out] : {std::pair{"a.txt", &read_a}, std::pair{"dir/b.txt", &read_b}}) {
            auto node =
                (*mount)->open_file_descriptor_at(*vfs::VPath::make(std::string("/") + path));
            *out =
                node ? outcome(read_from(**node, 0)) : "open failed: " + node.error().to_string();
        }
        return std::string();
    });
    // Goes with every check below, so one failure shows what all the readers answered for the same
    // damage.
    const std::string all = fmt::format(
        "decorations: {}\nbranches: {}\nstate: {}\nlisting: {}\nstat a.txt: {}\nread a.txt: {}\n"
        "read dir/b.txt: {}",
        decorations, branches, state, listing, stat_a, read_a, read_b);
    // A read gives the object's bytes or fails; nothing in between.
    EXPECT_TRUE(read_a == fmt::format("{} bytes", kA.size()) || !read_a.ends_with(" bytes")) << all;
    // No case states that this read must fail, not even one that breaks the tree of dir, but a
    // read that succeeds has to give the full six bytes.
    EXPECT_TRUE(read_b == fmt::format("{} bytes", kB.size()) || !read_b.ends_with(" bytes")) << all;
    if (damage.read_fails) {
        EXPECT_FALSE(read_a.ends_with(" bytes")) << all;
    }
    if (damage.listing_fails) {
        // An intact root listing begins with a.txt, while the texts for a failed connect or a
        // failed list begin otherwise.
        EXPECT_FALSE(listing.starts_with("a.txt")) << all;
    }
}

// Damage to the blob of a.txt must fail its read but need not stop the listing, since a tree holds
// names and ids and no file contents. Damage to the root tree or the head commit must fail both.
const Damage kDamages[] = {
    {"loose blob is the one byte A", false,
     [](const fs::path& r) { overwrite(loose_file(r, blob_id(kA)), "A"); }, true, false},
    {"loose root tree is the bytes 1a 04", false,
     [](const fs::path& r) { overwrite(loose_file(r, id_of(r, "main^{tree}")), "\x1a\x04"); }, true,
     true},
    {"loose blob cut in half", false,
     [](const fs::path& r) {
         const fs::path f = loose_file(r, blob_id(kA));
         const std::string bytes = read_whole(f);
         // Loose objects are zlib streams, so this one starts properly and ends too early.
         overwrite(f, bytes.substr(0, bytes.size() / 2));
     },
     true, false},
    {"loose blob with bytes after its stream", false,
     [](const fs::path& r) {
         const fs::path f = loose_file(r, blob_id(kA));
         // The stream still inflates to the right content; the seven bytes after it are the sole
         // sign of damage.
         overwrite(f, read_whole(f) + "garbage");
     },
     true, false},
    {"loose blob is empty", false,
     [](const fs::path& r) { overwrite(loose_file(r, blob_id(kA)), ""); }, true, false},
    {"loose blob holds another blob", false,
     [](const fs::path& r) {
         // The file is a well-formed object of the expected type and length. Just its hash
         // disagrees with the id it is stored under, so a reader has to compare the two to notice.
         overwrite(loose_file(r, blob_id(kA)), read_whole(loose_file(r, blob_id(kB))));
     },
     true, false},
    {"loose head commit cut short", false,
     [](const fs::path& r) {
         // The id has to be looked up first: once the commit is cut, main no longer leads to a
         // readable object.
         const fs::path f = loose_file(r, id_of(r, "main"));
         overwrite(f, read_whole(f).substr(0, 12));
     },
     true, true},
    {"loose subtree is a folder", false,
     [](const fs::path& r) {
         const fs::path f = loose_file(r, id_of(r, "main:dir"));
         // The file has to go before a folder can take its name. The path then exists but holds no
         // bytes to read.
         fs::remove(f);
         fs::create_directory(f);
     },
     false, false},
    {"pack zeroed in its middle", true,
     [](const fs::path& r) { zero_middle(only_file(r / ".git/objects/pack", ".pack"), 40, 64); },
     false, false},
    {"pack index zeroed in its middle", true,
     [](const fs::path& r) { zero_middle(only_file(r / ".git/objects/pack", ".idx"), 50, 64); },
     false, false},
    // The library sums the index's least size in 32 bits and would read past the map.
    {"pack index object count wrapped", true,
     [](const fs::path& r) {
         const fs::path f = only_file(r / ".git/objects/pack", ".idx");
         std::string bytes = read_whole(f);
         // A version 2 index has an 8-byte header and then 256 big-endian counts, so this flips
         // bytes 1024 to 1031, the last two counts. The total of five objects, 00 00 00 05,
         // becomes ff ff ff fa. Flipping both keeps the counts ascending. At 28 bytes an object
         // plus 1072 fixed bytes, the least size wraps to 904 in 32 bits, less than the file has.
         for (std::size_t i = 8 + 4 * 254; i < 8 + 4 * 256; ++i)
             bytes[i] = static_cast<char>(~bytes[i]);
         overwrite(f, bytes);
     },
     true, true},
    {"pack cut short", true,
     [](const fs::path& r) {
         const fs::path f = only_file(r / ".git/objects/pack", ".pack");
         // A pack starts with a 12-byte header, so 28 bytes of object data remain and the checksum
         // at the end is gone.
         overwrite(f, read_whole(f).substr(0, 40));
     },
     false, false},
    {"branch ref is the byte A", false,
     [](const fs::path& r) { overwrite(r / ".git/refs/heads/main", "A"); }, true, true},
    {"packed refs are garbage", true,
     [](const fs::path& r) { overwrite(r / ".git/packed-refs", "\x1a\x04 refs/heads/\n^^\n"); },
     false, false},
    {"HEAD is the byte A", false, [](const fs::path& r) { overwrite(r / ".git/HEAD", "A"); }, false,
     false},
    {"HEAD names itself", false,
     [](const fs::path& r) { overwrite(r / ".git/HEAD", "ref: HEAD\n"); }, false, false},
    {"index cut short", false,
     [](const fs::path& r) {
         const fs::path f = r / ".git/index";
         // The index header takes 12 bytes, so the cut falls inside the first entry.
         overwrite(f, read_whole(f).substr(0, 30));
     },
     false, false},
    // The library would size a table for that many entries before reading one.
    {"index entry count beyond the file", false,
     [](const fs::path& r) {
         const fs::path f = r / ".git/index";
         std::string bytes = read_whole(f);
         // The entry count is the big-endian number in bytes 8 to 11, after the signature and the
         // version. It goes from 2 to 640034342 while the file keeps its size.
         bytes.replace(8, 4, "\x26\x26\x26\x26");
         overwrite(f, bytes);
     },
     false, false},
    // The library never returns from an ignore file whose line starts with a form feed or
    // a vertical tab; the work tree's own .gitignore files are read by the walk too.
    {"exclude file starts with a form feed", false,
     [](const fs::path& r) { overwrite(r / ".git/info/exclude", "\f"); }, false, false},
    {"a .gitignore deep in the tree starts with a vertical tab", false,
     [](const fs::path& r) { write_file(r, "dir/deeper/.gitignore", "x\n\v\n"); }, false, false},
    {"a .gitignore in an untracked folder starts with a form feed", false,
     [](const fs::path& r) { write_file(r, "untracked/.gitignore", "!\fa\n"); }, false, false},
    {"index zeroed in its middle", false,
     [](const fs::path& r) { zero_middle(r / ".git/index", 40, 16); }, false, false},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRepoTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             // GoogleTest wants unique names without spaces or punctuation, so
                             // "loose blob cut in half" becomes "looseblobcutinhalf". Two damages
                             // must therefore differ in their letters or digits.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A mount's repository objects know the packs of their time; a gc that packs the loose
// objects away meanwhile must not leave the mount unable to find them.
TEST_F(GitMountTest, ObjectsPackedAfterTheMountOpenedStillRead) {
    const fs::path repo = make_repo(false);
    const auto mount = connect(repo, "main");
    ASSERT_TRUE(mount);
    // Opens the file anew on each call, through the one mount connected before the gc.
    const auto read_a = [&] {
        auto node = mount->open_file_descriptor_at(*vfs::VPath::make("/a.txt"));
        return node ? outcome(read_from(**node, 0)) : "open failed";
    };
    ASSERT_EQ(read_a(), fmt::format("{} bytes", kA.size()));
    git(repo, {"gc", "-q", "--prune=now"});
    // Makes sure the loose file is really gone; otherwise the second read could succeed without
    // looking in the new pack.
    ASSERT_FALSE(fs::exists(loose_file(repo, blob_id(kA))));
    EXPECT_EQ(read_a(), fmt::format("{} bytes", kA.size()));
    // The test has not listed dir before the gc, so this asks for something besides the blob that
    // was already read.
    auto listing = list(*mount->root(), "dir");
    ASSERT_TRUE(listing) << describe(listing.error());
    EXPECT_EQ(describe_entries(*listing), "b.txt");
}

}  // namespace
}  // namespace orvane::git_plugin::testing
