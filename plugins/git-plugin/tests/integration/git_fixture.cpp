/*
 * Builds throwaway git repositories with libgit2 for the mount tests and turns what a mount
 * returns into plain strings and vectors. Static initialization creates one scratch folder, points
 * HOME and libgit2's search paths into it and starts the library; the repositories are made below
 * that folder. RepoWriter writes from the leaves up: blobs give ids for trees, trees for commits,
 * and a commit becomes visible to a mount once a reference points at it. The reading helpers empty
 * a stream first and then ask its completion whether the read succeeded.
 */
#include "integration/git_fixture.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "orvane/git_plugin/builtin_factory.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::git_plugin::testing {

using namespace vfs_types;

namespace {

struct ScratchRoot {
    fs::path path;
    // The error_code overload keeps a failed removal from throwing out of a destructor during
    // process exit.
    ~ScratchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path mkdtemp_in(const fs::path& parent, const char* stem) {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string;
    // the stem "sample" gives a name such as "sample-" plus six characters.
    std::string templ = (parent / (std::string(stem) + "-XXXXXX")).native();
    if (!mkdtemp(templ.data())) std::abort();
    return templ;
}

// Before main: the library reads HOME and the configuration paths once.
const ScratchRoot& scratch_root() {
    // The function-local static runs this setup once, whoever calls first, and its destructor
    // removes the folder at normal exit.
    static const ScratchRoot root = [] {
        ScratchRoot r{mkdtemp_in(fs::temp_directory_path(), "orvane-git")};
        const fs::path home = r.path / "home";
        fs::create_directories(home / ".config" / "git");
        fs::create_directories(r.path / "system");
        // Both variables must be set before git_libgit2_init, which works out its default search
        // paths from the environment.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        check_git(git_libgit2_init(), "init");
        // The search paths replace those found at init, level by level. System and programdata
        // share one folder that stays empty, so neither adds a setting.
        const std::pair<int, fs::path> levels[] = {
            {GIT_CONFIG_LEVEL_SYSTEM, r.path / "system"},
            {GIT_CONFIG_LEVEL_XDG, home / ".config" / "git"},
            {GIT_CONFIG_LEVEL_GLOBAL, home},
            {GIT_CONFIG_LEVEL_PROGRAMDATA, r.path / "system"},
        };
        for (const auto& [level, path] : levels)
            check_git(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, path.c_str()),
                      "search path");
        return r;
    }();
    return root;
}
// The initializer is here for its side effect: it runs scratch_root() during static
// initialization, before any test body can call libgit2.
const bool kScratchReady = !scratch_root().path.empty();

struct SignatureFree {
    void operator()(git_signature* s) const { git_signature_free(s); }
};

// Name, time and offset are fixed, so the same tree, parents and message give the same commit id
// on each run.
std::unique_ptr<git_signature, SignatureFree> signature() {
    git_signature* sig = nullptr;
    check_git(git_signature_new(&sig, "Fixture", "fixture@example.invalid", 1700000000, 0),
              "signature");
    return std::unique_ptr<git_signature, SignatureFree>(sig);
}

}  // namespace

fs::path make_temp_dir(const char* stem) {
    return mkdtemp_in(scratch_root().path, stem);
}

void check_git(int rc, const char* what) {
    // Zero and above both count as success, because git_libgit2_init returns the number of active
    // initializations rather than 0.
    if (rc >= 0) return;
    const git_error* e = git_error_last();
    std::fprintf(stderr, "fixture %s failed: %s\n", what, e ? e->message : "?");
    std::abort();
}

RepoWriter RepoWriter::init(const fs::path& dir) {
    RepoWriter writer;
    git_repository* repo = nullptr;
    // The 0 asks for a repository that is not bare, so its data lies in dir/.git, where
    // git_folder_files in the tests looks for it.
    check_git(git_repository_init(&repo, dir.c_str(), 0), "repository init");
    writer.repo_.reset(repo);
    return writer;
}

// The length is passed along with the pointer, so content with NUL bytes, such as the 256 byte
// values of bin.dat, is stored whole.
git_oid RepoWriter::blob(std::string_view bytes) {
    git_oid id;
    check_git(git_blob_create_from_buffer(&id, repo_.get(), bytes.data(), bytes.size()), "blob");
    return id;
}

git_oid RepoWriter::tree(const std::vector<Entry>& entries) {
    git_treebuilder* builder = nullptr;
    // The null source starts the builder empty; inserting a name twice would replace the earlier
    // entry.
    check_git(git_treebuilder_new(&builder, repo_.get(), nullptr), "tree builder");
    for (const auto& e : entries)
        check_git(git_treebuilder_insert(nullptr, builder, e.name.c_str(), &e.id, e.mode),
                  "tree insert");
    git_oid id;
    check_git(git_treebuilder_write(&id, builder), "tree write");
    git_treebuilder_free(builder);
    return id;
}

// The null reference argument means that no branch moves: the commit exists only as an object
// until set_ref names it. Empty parents make a root commit.
git_oid RepoWriter::commit(const git_oid& tree_id, const std::vector<git_oid>& parents,
                           const char* message) {
    git_tree* tree = nullptr;
    check_git(git_tree_lookup(&tree, repo_.get(), &tree_id), "tree lookup");
    std::vector<git_commit*> parent_commits;
    for (const auto& p : parents) {
        git_commit* c = nullptr;
        check_git(git_commit_lookup(&c, repo_.get(), &p), "parent lookup");
        parent_commits.push_back(c);
    }
    // A vector of git_commit* does not convert to an array of const pointers, so the pointers are
    // copied into one that has the const element type.
    std::vector<const git_commit*> const_parents(parent_commits.begin(), parent_commits.end());
    const auto sig = signature();
    git_oid id;
    check_git(git_commit_create(&id, repo_.get(), nullptr, sig.get(), sig.get(), nullptr, message,
                                tree, const_parents.size(), const_parents.data()),
              "commit");
    for (git_commit* c : parent_commits)
        git_commit_free(c);
    git_tree_free(tree);
    return id;
}

// Writes the tag object alone and creates nothing under refs/tags. The name is stored inside the
// object, and the caller needs set_ref to make it reachable.
git_oid RepoWriter::annotated_tag(const git_oid& target, const char* name) {
    git_object* object = nullptr;
    check_git(git_object_lookup(&object, repo_.get(), &target, GIT_OBJECT_ANY), "tag target");
    const auto sig = signature();
    git_oid id;
    check_git(git_tag_annotation_create(&id, repo_.get(), name, object, sig.get(), "tag"), "tag");
    git_object_free(object);
    return id;
}

void RepoWriter::set_ref(const std::string& name, const git_oid& target) {
    git_reference* ref = nullptr;
    // The 1 forces the write, so a second call with the same name moves the reference instead of
    // failing. The target may be any kind of object, as blobref and tagref need.
    check_git(git_reference_create(&ref, repo_.get(), name.c_str(), &target, 1, nullptr), "ref");
    git_reference_free(ref);
}

void RepoWriter::set_head(const std::string& ref_name) {
    check_git(git_repository_set_head(repo_.get(), ref_name.c_str()), "set head");
}

RepoWriter::Entry file(std::string name, const git_oid& id) {
    return {std::move(name), GIT_FILEMODE_BLOB, id};
}

const SampleRepo& sample_repo() {
    static const SampleRepo repo = [] {
        SampleRepo r;
        r.dir = make_temp_dir("sample");
        for (int i = 0; i < 256; ++i)
            r.all_bytes.push_back(static_cast<char>(i));
        // The size is 1048576 + 4099 = 1052675 bytes. The i / 251 term shifts the pattern: i * 7
        // alone repeats every 256 bytes, but here byte 0 is 0 and byte 256 is 1, so a read that is
        // off by 256 bytes shows up.
        r.big.resize((1u << 20) + 4099);
        for (std::size_t i = 0; i < r.big.size(); ++i)
            r.big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);

        RepoWriter w = RepoWriter::init(r.dir);
        const git_oid first = w.commit(w.tree({file("A.txt", w.blob(kFirstAText))}), {}, "first");

        const git_oid deep = w.tree({file("x.txt", w.blob("deep\n"))});
        const git_oid lib =
            w.tree({file("util.c", w.blob(kUtilC)), {"deep", GIT_FILEMODE_TREE, deep}});
        const git_oid src = w.tree({file("main.c", w.blob("int main(void) { return 0; }\n")),
                                    {"lib", GIT_FILEMODE_TREE, lib}});
        // Two names that differ only where one is not UTF-8: each is its own entry.
        const git_oid odd = w.tree(
            {file("caf\xE9.txt", w.blob("odd\n")), file("x\xFF", w.blob("raw ff\n")),
             file("x\xEF\xBF\xBD", w.blob("replacement\n")), file("plain.txt", w.blob("plain\n"))});
        // An id with no object behind it. libgit2 accepts it in a tree because an entry of commit
        // mode refers to another repository's commit.
        git_oid missing_commit;
        check_git(git_oid_fromstr(&missing_commit, "0123456789abcdef0123456789abcdef01234567"),
                  "oid");
        const git_oid root = w.tree({
            file("b.txt", w.blob("bravo\n")),
            file("A.txt", w.blob(kAText)),
            file("README.md", w.blob(kReadme)),
            file("bin.dat", w.blob(r.all_bytes)),
            file("big.bin", w.blob(r.big)),
            {"link", GIT_FILEMODE_LINK, w.blob(kLinkTarget)},
            {"run.sh", GIT_FILEMODE_BLOB_EXECUTABLE, w.blob(kRunSh)},
            {"odd", GIT_FILEMODE_TREE, odd},
            {"src", GIT_FILEMODE_TREE, src},
            {"sub", GIT_FILEMODE_COMMIT, missing_commit},
        });
        // Both this commit and the feature commit have first as their parent, so main~1 and
        // feature~1 reach the same tree.
        const git_oid main = w.commit(root, {first}, "second");
        w.set_ref("refs/heads/main", main);

        const git_oid feature_src = w.tree({file("main.c", w.blob("feature\n"))});
        const git_oid feature_root = w.tree(
            {file("feature.txt", w.blob("on feature\n")), {"src", GIT_FILEMODE_TREE, feature_src}});
        w.set_ref("refs/heads/feature", w.commit(feature_root, {first}, "feature"));
        w.set_ref("refs/heads/blobref", w.blob("a blob, not a tree\n"));
        w.set_ref("refs/heads/tagref", w.annotated_tag(main, "v1"));
        w.set_head("refs/heads/main");
        return r;
    }();
    return repo;
}

const fs::path& unborn_repo() {
    static const fs::path dir = [] {
        fs::path d = make_temp_dir("unborn");
        // The temporary writer frees its repository handle at once; the folder on disk stays, with
        // a HEAD that names a branch without a commit.
        RepoWriter::init(d);
        return d;
    }();
    return dir;
}

std::string describe(const ErrorCode& code) {
    return code.debug_string();
}

// An entry "odd" that is a folder and carries a stat becomes "odd/+stat"; entries are joined by
// single spaces and an empty vector gives "".
std::string describe_entries(const std::vector<DirectoryEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += " ";
        out += e.name;
        if (e.is_dir) out += "/";
        if (e.stat) out += "+stat";
    }
    return out;
}

namespace {

// Gathers batches until an empty one, which marks the end of the stream. A batch error drops what
// was gathered so far.
FsResult<std::vector<DirectoryEntry>> collect(Stream<DirectoryEntry>& stream) {
    std::vector<DirectoryEntry> entries;
    for (;;) {
        auto batch = next_dir_batch_waiting(stream, 64);
        if (!batch) return std::unexpected(batch.error());
        if (batch->empty()) return entries;
        std::move(batch->begin(), batch->end(), std::back_inserter(entries));
    }
}

}  // namespace

FsResult<std::vector<DirectoryEntry>> drain(DirStreamPair pair) {
    auto entries = collect(*pair.stream);
    if (!entries) return entries;
    // The stream may simply end after a failure, so the completion decides: if it holds an error,
    // the entries already read are discarded.
    if (auto done = block_on(*pair.completion); !done) return std::unexpected(done.error());
    return entries;
}

FsResult<std::vector<DirectoryEntry>> list(const Descriptor& node, std::string_view path) {
    ReadDirectoryPair pair = node.read_directory_at(path, stat_mask::all);
    auto entries = collect(*pair.stream);
    if (!entries) return entries;
    if (auto result = block_on(*pair.result); !result) return std::unexpected(result.error());
    return entries;
}

// Polls by hand instead of through a batch helper. A pending poll blocks on the notifier until the
// waker fires, then polls again; after the end, the completion tells a full read from a broken
// one.
FsResult<std::string> read_from(const Descriptor& node, std::uint64_t offset) {
    ByteStreamPair pair = node.read_stream(offset);
    auto notifier = Notifier::make();
    const Waker waker = notifier->waker();
    std::string bytes;
    for (;;) {
        auto next = pair.stream->poll_next(waker);
        if (next.is_pending()) {
            notifier->wait();
            continue;
        }
        if (next.is_ended()) break;
        bytes.append(next.item().as_string_view());
    }
    if (auto done = block_on(*pair.completion); !done) return std::unexpected(done.error());
    return bytes;
}

std::string describe_stat(const DescriptorStat& stat) {
    if (stat.is_dir)
        return fmt::format("dir size={} mime={}", stat.size ? std::to_string(*stat.size) : "-",
                           stat.mime_type.value_or("-"));
    return fmt::format("size={} mime={}", stat.size ? std::to_string(*stat.size) : "-",
                       stat.mime_type.value_or("-"));
}

void GitMountTest::SetUp() {
    auto registry = vfs::MountRegistry::make();
    ASSERT_TRUE(registry) << registry.error();
    // The registry lives in an optional because it comes from a fallible make() and cannot exist
    // before SetUp runs. gtest makes a new fixture object per test, so no mounts are shared
    // through it.
    registry_.emplace(std::move(*registry));
    ASSERT_TRUE(register_builtin_git_factory(*registry_));
}

std::string GitMountTest::uri_of(const fs::path& dir, std::string_view branch) {
    return fmt::format("git://{}:{}", dir.native(), branch);
}

std::shared_ptr<const vfs::Mount> GitMountTest::connect(const fs::path& dir,
                                                        std::string_view branch) {
    auto mount = registry_->connect(uri_of(dir, branch));
    // ASSERT macros need a void function, so a failure is recorded here and null is returned;
    // callers must check the pointer before use.
    EXPECT_TRUE(mount) << uri_of(dir, branch) << ": " << mount.error();
    return mount ? *mount : nullptr;
}

}  // namespace orvane::git_plugin::testing
