// A small real repository (loose and packed objects, a delta, loose and packed refs, an
// index, HEAD), damaged on disk as the input says, then read the way the window reads
// it: decorations, the branch list, the local state, and branch mounts listed, stat-ed,
// read and scanned. Every call returns (a loop shows as libFuzzer's -timeout), and what
// reads is a real part of the repository: damage gives errors, never other bytes. The
// damage is undone after each input, so every input starts from the sound repository.
//
// The input is a list of damages, each five bytes and its data: the file (an index into
// the repository's files in name order, then the work tree's .gitignore), the kind (replace,
// truncate, overwrite, insert, xor, replace with the zlib stream of the data), a 16-bit offset, the
// data's length.

#include <git2.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "orvane/git_plugin/branches.hpp"
#include "orvane/git_plugin/builtin_factory.hpp"
#include "orvane/git_plugin/decor.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/poll.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace {

namespace fs = std::filesystem;
namespace gp = orvane::git_plugin;
namespace vt = orvane::vfs_types;
using orvane::fuzz::check;

// libgit2 reports failure with a negative code, so zero and positive results both pass. A failure
// aborts at once, because a half-built fixture would make every later check meaningless.
void must(int rc, const char* what) {
    if (rc >= 0) return;
    const git_error* e = git_error_last();
    std::fprintf(stderr, "fixture: %s: %s\n", what, e && e->message ? e->message : "?");
    std::abort();
}

// A file that cannot be opened reads as an empty string, not as an error, so callers that compare
// contents see it as a difference unless the expected text is empty too.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Git stores object and pack files read-only, and opening one for writing would fail for an
    // ordinary user. The added permission stays on the file afterwards, which is_sound accepts
    // because it compares contents only.
    if (fs::exists(path)) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder that goes with its owner, when the process exits normally.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() = default;
    // The source is left with an empty path, which its destructor takes as nothing to remove.
    // Without that, handing a Fixture on would delete the folder still in use.
    ScratchFolder(ScratchFolder&& other) noexcept : path(std::exchange(other.path, {})) {}
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Holds two kinds of truth: files and bytes are what damage starts from and what is put back,
// while blobs and names are what the readers' answers are checked against. All of it is filled by
// make_fixture and must stay unchanged while inputs run.
struct Fixture {
    ScratchFolder scratch;
    fs::path root;
    fs::path work;
    std::vector<std::string> files;            // below .git in name order, then .gitignore
    std::map<std::string, std::string> bytes;  // their sound contents
    std::set<std::string> blobs;               // every blob's content
    std::set<std::string> names;               // every tree entry's name
};

// Writes objects straight into the repository's object store and records each blob's text and each
// entry's name in the fixture on the way. An object made without going through here would be
// missing from those sets, and reading it back would fail the checks in walk and drain.
class Writer {
  public:
    explicit Writer(Fixture& fixture) : fixture_(fixture) {
        must(git_repository_init(&repo_, fixture.work.c_str(), 0), "init");
        // The fixed time keeps the commit ids, and with them the object paths, the same in every
        // process. An input's file index relies on that to mean the same file when it is replayed.
        must(git_signature_new(&sig_, "Fuzz", "fuzz@example.invalid", 1700000000, 0), "sig");
    }
    ~Writer() {
        git_signature_free(sig_);
        git_repository_free(repo_);
    }
    git_repository* repo() const { return repo_; }

    git_oid blob(const std::string& text) {
        git_oid id;
        must(git_blob_create_from_buffer(&id, repo_, text.data(), text.size()), "blob");
        fixture_.blobs.insert(text);
        return id;
    }
    // Entries may come in any order, as the tree builder sorts them the way git requires. Names of
    // subfolders are recorded like those of files, since walk checks both.
    git_oid tree(const std::vector<std::tuple<std::string, git_filemode_t, git_oid>>& entries) {
        git_treebuilder* builder = nullptr;
        must(git_treebuilder_new(&builder, repo_, nullptr), "treebuilder");
        for (const auto& [name, mode, id] : entries) {
            must(git_treebuilder_insert(nullptr, builder, name.c_str(), &id, mode), "insert");
            fixture_.names.insert(name);
        }
        git_oid id;
        must(git_treebuilder_write(&id, builder), "tree");
        git_treebuilder_free(builder);
        return id;
    }
    // A null parent makes a root commit: the parent count passed is then 0 and the null array slot
    // is not read.
    git_oid commit(const git_oid& tree_id, const git_oid* parent) {
        git_tree* tree = nullptr;
        must(git_tree_lookup(&tree, repo_, &tree_id), "tree lookup");
        git_commit* parent_commit = nullptr;
        if (parent) must(git_commit_lookup(&parent_commit, repo_, parent), "parent lookup");
        const git_commit* parents[] = {parent_commit};
        git_oid id;
        // The null reference name means no branch moves; make_fixture creates the refs itself once
        // all the objects exist.
        must(git_commit_create(&id, repo_, nullptr, sig_, sig_, nullptr, "c", tree, parent ? 1 : 0,
                               parents),
             "commit");
        git_commit_free(parent_commit);
        git_tree_free(tree);
        return id;
    }

  private:
    Fixture& fixture_;
    git_repository* repo_ = nullptr;
    git_signature* sig_ = nullptr;
};

std::string hex_of(const git_oid& id) {
    // One byte more than the hex digits, for the terminating NUL.
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

std::string big_text(int variant) {
    std::string text;
    for (int i = 0; i < 800; ++i)
        text += "line " + std::to_string(i * (i % 7 == 3 ? variant : 1)) + " of the big file\n";
    return text;
}

Fixture make_fixture() {
    Fixture f;
    git_libgit2_init();
    // libFuzzer's fork mode ends its jobs without running exit handlers, so each start
    // clears the folders of processes that are gone; the folder names carry the pid.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().native();
        constexpr std::string_view kStem = "orvane-fuzz-git-";
        if (!name.starts_with(kStem)) continue;
        // Parsing stops at the dash after the pid, so "orvane-fuzz-git-123-abcdef" gives 123. A
        // name without a number gives 0 and is left alone below.
        const long pid = std::strtol(name.c_str() + kStem.size(), nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH means it
        // is gone; EPERM means it lives under another user, so its folder stays. Zero and negative
        // pids are excluded because kill would take them as process groups.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
    std::string templ = "/tmp/orvane-fuzz-git-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp fills in the X's in place, so templ holds the real name from here on, and only then
    // is it handed to scratch for removal.
    check(mkdtemp(templ.data()) != nullptr, "a scratch folder");
    f.scratch.path = templ;
    f.root = templ;
    f.work = f.root / "work";
    // No configuration of the machine's or the user's leaks in.
    for (git_config_level_t level :
         {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, f.root.c_str());
    {
        // The writer lives in its own block so that the repository is closed before the files are
        // listed and read below. It must also come after the search paths are set, since opening a
        // repository loads the configuration.
        Writer w(f);
        const git_oid a = w.blob("alpha\n");
        const git_oid b = w.blob("bravo\n");
        const git_oid big1 = w.blob(big_text(1));
        const git_oid big2 = w.blob(big_text(2));
        // A symbolic link's blob holds its target path, so this text must match the link created
        // in the work tree.
        const git_oid link = w.blob("a.txt");
        const git_oid run = w.blob("#!/bin/sh\necho hi\n");
        const git_oid dir1 =
            w.tree({{"b.txt", GIT_FILEMODE_BLOB, b}, {"big.txt", GIT_FILEMODE_BLOB, big1}});
        const git_oid root1 =
            w.tree({{"a.txt", GIT_FILEMODE_BLOB, a}, {"dir", GIT_FILEMODE_TREE, dir1}});
        const git_oid c1 = w.commit(root1, nullptr);
        const git_oid dir2 =
            w.tree({{"b.txt", GIT_FILEMODE_BLOB, b}, {"big.txt", GIT_FILEMODE_BLOB, big2}});
        const git_oid root2 = w.tree({{"a.txt", GIT_FILEMODE_BLOB, a},
                                      {"dir", GIT_FILEMODE_TREE, dir2},
                                      {"link", GIT_FILEMODE_LINK, link},
                                      {"run.sh", GIT_FILEMODE_BLOB_EXECUTABLE, run}});
        const git_oid c2 = w.commit(root2, &c1);

        // The first commit and the big file's second version go into a pack (one a delta
        // of the other); the rest stays loose.
        git_packbuilder* pb = nullptr;
        must(git_packbuilder_new(&pb, w.repo()), "packbuilder");
        // Inserting a commit brings its whole tree along: root1, dir1 and the blobs a, b and big1.
        // With big2 added next, the pack holds the seven objects whose loose files are removed
        // afterwards.
        must(git_packbuilder_insert_commit(pb, &c1), "pack commit");
        must(git_packbuilder_insert(pb, &big2, "big.txt"), "pack blob");
        const fs::path pack_dir = f.work / ".git/objects/pack";
        must(git_packbuilder_write(pb, pack_dir.c_str(), 0, nullptr, nullptr), "pack write");
        git_packbuilder_free(pb);
        // Without this each packed object would also exist loose, and damage to one copy could be
        // hidden by the other.
        for (const git_oid* id : {&c1, &root1, &dir1, &a, &b, &big1, &big2}) {
            const std::string hex = hex_of(*id);
            fs::remove(f.work / ".git/objects" / hex.substr(0, 2) / hex.substr(2));
        }

        git_reference* ref = nullptr;
        must(git_reference_create(&ref, w.repo(), "refs/heads/main", &c2, 1, nullptr), "main");
        git_reference_free(ref);
        // The branch "other" exists only in this file, while main is a loose ref, so both ways of
        // storing a ref are read and can be damaged.
        write_whole(f.work / ".git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" +
                                                     hex_of(c1) + " refs/heads/other\n");
        must(git_repository_set_head(w.repo(), "refs/heads/main"), "HEAD");

        git_index* index = nullptr;
        must(git_repository_index(&index, w.repo()), "index");
        git_tree* tree = nullptr;
        must(git_tree_lookup(&tree, w.repo(), &root2), "index tree");
        // The index takes the second commit's tree, and the work tree written below departs from
        // it on purpose: a.txt is changed, new.txt is untracked and x.log is ignored.
        must(git_index_read_tree(index, tree), "index read");
        must(git_index_write(index), "index write");
        git_tree_free(tree);
        git_index_free(index);
    }
    write_whole(f.work / "a.txt", "alpha, changed\n");
    write_whole(f.work / "dir/b.txt", "bravo\n");
    write_whole(f.work / "dir/big.txt", big_text(2));
    write_whole(f.work / "run.sh", "#!/bin/sh\necho hi\n");
    write_whole(f.work / "new.txt", "new\n");
    write_whole(f.work / "x.log", "log\n");
    write_whole(f.work / ".gitignore", "*.log\n");
    fs::create_symlink("a.txt", f.work / "link");

    // The snapshot comes last, after everything that writes to the repository. Anything written
    // below .git later would count as damage in is_sound.
    for (const auto& entry : fs::recursive_directory_iterator(f.work / ".git")) {
        if (!entry.is_regular_file()) continue;
        f.files.push_back(fs::relative(entry.path(), f.work).native());
    }
    // Directory iteration has no fixed order, and an input picks its file by position in this
    // list.
    std::sort(f.files.begin(), f.files.end());
    // The work tree's own ignore file is read by the status walk like the repository's.
    f.files.push_back(".gitignore");
    for (const std::string& rel : f.files)
        f.bytes[rel] = read_whole(f.work / rel);
    // Prints each file's index, which is what the first byte of a damage selects, for writing
    // seeds by hand.
    if (std::getenv("ORVANE_FUZZ_LIST_FILES"))
        for (std::size_t i = 0; i < f.files.size(); ++i)
            std::fprintf(stderr, "%zu %s\n", i, f.files[i].c_str());
    return f;
}

Fixture& fixture() {
    // Built on the first input and shared by all later ones in the process; its destructor removes
    // the folder at normal exit.
    static Fixture f = make_fixture();
    return f;
}

// Loose objects are zlib streams, so raw bytes would mostly be refused at decompression.
// Compressing them first lets an input reach the code that parses the object inside.
std::string deflated(const std::uint8_t* data, std::size_t size) {
    uLongf out_size = compressBound(size);
    std::string out(out_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &out_size, data, size, 6) != Z_OK)
        return {};
    out.resize(out_size);
    return out;
}

// Applies the input's damages; returns the files it changed.
std::set<std::string> damage(Fixture& f, const std::uint8_t* data, std::size_t size) {
    // Damages gather in memory, so a second one to the same file works on the result of the first,
    // and each file is written once at the end.
    std::map<std::string, std::string> changed;
    std::size_t at = 0;
    while (size - at >= 5) {
        const std::string& name = f.files[data[at] % f.files.size()];
        const int kind = data[at + 1] % 6;
        const std::size_t offset = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        // A length beyond the input's end is cut to what is left, which keeps at from passing size
        // and the subtraction in the loop condition from wrapping.
        const std::size_t len = std::min<std::size_t>(data[at + 4], size - at - 5);
        const std::uint8_t* bytes = data + at + 5;
        at += 5 + len;
        if (!changed.count(name)) changed[name] = f.bytes[name];
        std::string& text = changed[name];
        // Any offset lands between 0 and the text's size, the end included, so an insert can
        // append. For 41 bytes, offset 300 gives 300 % 42 = 6.
        const std::size_t pos = text.empty() ? 0 : offset % (text.size() + 1);
        const std::string piece(reinterpret_cast<const char*>(bytes), len);
        switch (kind) {
            case 0:
                text = piece;
                break;
            case 1:
                text.resize(pos);
                break;
            case 2:
                // An overwrite may run past the end and then lengthens the file: 5 bytes at
                // position 8 of a 10-byte text leave 13.
                text.resize(std::max(text.size(), pos + len));
                text.replace(pos, len, piece);
                break;
            case 3:
                text.insert(pos, piece);
                break;
            case 4:
                // Unlike the overwrite, this stops at the end of the text and keeps its size.
                for (std::size_t i = 0; i < len && pos + i < text.size(); ++i)
                    text[pos + i] = static_cast<char>(text[pos + i] ^ piece[i]);
                break;
            default:
                text = deflated(bytes, len);
                break;
        }
    }
    std::set<std::string> names;
    for (const auto& [name, text] : changed) {
        write_whole(f.work / name, text);
        names.insert(name);
    }
    return names;
}

// Every file of the repository as the fixture made it, and no other below .git: what an
// input damaged was put back, and reading wrote nothing.
bool is_sound(const Fixture& f) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.work / ".git")) {
        if (!entry.is_regular_file()) continue;
        const auto sound = f.bytes.find(fs::relative(entry.path(), f.work).native());
        if (sound == f.bytes.end() || read_whole(entry.path()) != sound->second) return false;
        ++files;
    }
    return files + 1 == f.files.size() &&
           read_whole(f.work / ".gitignore") == f.bytes.at(".gitignore");
}

// Gives the bytes only when the completion reports success. A read that damage broke off midway
// gives nullopt, so walk does not compare a partial text with the blobs.
std::optional<std::string> read_all(const vt::Descriptor& node) {
    vt::ByteStreamPair pair = node.read_stream(0);
    auto notifier = vt::Notifier::make();
    const vt::Waker waker = notifier->waker();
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
    if (!vt::block_on(*pair.completion)) return std::nullopt;
    return bytes;
}

void drain(vt::DirStreamPair pair, const Fixture& f) {
    for (;;) {
        // An error ends the loop like an empty batch does, since a damaged repository may fail at
        // any point; only the names that did arrive are checked.
        auto batch = vt::next_dir_batch_waiting(*pair.stream, 64);
        if (!batch || batch->empty()) break;
        for (const vt::DirectoryEntry& e : *batch)
            check(e.name == "." || f.names.count(e.name), "a scanned name is a tree entry's");
    }
    (void)vt::block_on(*pair.completion);
}

void walk(const orvane::vfs::Mount& mount, const std::string& dir, int depth, const Fixture& f) {
    auto at = orvane::vfs::VPath::make(dir);
    // The root is depth 0 and the sound tree's only folder is depth 1, so the limit leaves room
    // for it while bounding the recursion.
    if (!at || depth > 3) return;
    auto listing = mount.read_dir_listing_at(*at);
    if (!listing) return;
    const std::vector<vt::DirectoryEntry> entries = listing->entries.entries();
    // The same listing is read a second time through its stat stream, so both ways of reporting
    // entries are held to the fixture's names.
    drain(listing->result->read_stat_all(vt::stat_mask::all), f);
    for (const vt::DirectoryEntry& e : entries) {
        check(f.names.count(e.name) > 0, "a listed name is a tree entry's");
        // The root already ends in a slash, so "/" and "dir" give "/dir", and that with "b.txt"
        // gives "/dir/b.txt".
        const std::string path = dir == "/" ? "/" + e.name : dir + "/" + e.name;
        if (e.is_dir) {
            walk(mount, path, depth + 1, f);
            continue;
        }
        // The path is used without a test for failure, which relies on the name check above: only
        // names the fixture itself made get this far.
        auto node = mount.open_file_descriptor_at(*orvane::vfs::VPath::make(path));
        if (!node) continue;
        (void)vt::block_on((*node)->stat());
        // Damage to a ref can make a branch lead to another commit, so the check asks only that
        // the content is one of the fixture's blobs, not which one belongs at this path.
        if (auto bytes = read_all(**node))
            check(f.blobs.count(*bytes) > 0, "what reads is one of the repository's blobs");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    // This tests what earlier inputs left behind, so when it fails after the first input, the
    // cause lies in one that ran before the current one.
    check(is_sound(f), "every input starts from the sound repository");
    // The names returned drive the restoring at the end. A return added between here and there
    // would leave the damage in place and abort the next input.
    const std::set<std::string> changed = damage(f, data, size);

    const std::vector<std::string_view> names{"a.txt", "dir", "new.txt", "x.log", "link",
                                              "run.sh"};
    for (const auto& d : gp::decorations_for_cwd(f.work.native(), names))
        check(std::find(names.begin(), names.end(), d.name) != names.end(),
              "a decoration is for a listed name");
    (void)gp::list_local_branches(f.work);
    (void)gp::local_repo_state(f.work / "dir");
    {
        // The registry and its mounts are made anew for each input and go at the end of this
        // block, before the files are put back.
        auto registry = orvane::vfs::MountRegistry::make();
        check(registry.has_value(), "a registry");
        check(gp::register_builtin_git_factory(*registry), "the git factory");
        // The four names resolve along different paths: a loose ref, a packed ref, the symbolic
        // HEAD, and a revision expression that must read the second commit to find its parent in
        // the pack.
        for (const char* branch : {"main", "other", "HEAD", "main~1"}) {
            auto mount = registry->connect("git://" + f.work.native() + ":" + branch);
            // Refusing to connect is a valid answer to a damaged repository, and the other names
            // are still tried.
            if (!mount) continue;
            walk(**mount, "/", 0, f);
            drain((*mount)->root()->scan_directories_at(std::vector<std::string>{""}, 0), f);
        }
    }

    // The names are relative to the work tree, ".git/" included.
    for (const std::string& name : changed)
        write_whole(f.work / name, f.bytes[name]);
    return 0;
}
