/*
 * Each test gets its own ContractFs from the parameter's factory, stages nodes through it, acts
 * through the root descriptor, and checks the effect through the descriptor, the ContractFs or
 * both. The helpers turn futures and streams into plain blocking calls and results into short
 * text, so that a mismatch prints the error itself. Listings and reads have two parts, a stream
 * and a final answer, and the tests take them in that order.
 */
#pragma once

// What every Descriptor implementation of the host does alike, run against each file
// system through its root descriptor. A file system joins by offering a ContractFs and
// instantiating the suites that hold for it:
//   DescriptorContract      every file system;
//   DescriptorLinkContract  file systems with symbolic links;
//   DescriptorPathContract  the host's own path rules ("..", refused with its text); a
//                           plug-in reads the paths that it is handed as it chooses.
// INSTANTIATE_TEST_SUITE_P(Name, DescriptorContract, Values(...)), and so on.
// Relative paths ("d/f") name nodes below the root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::contract {

using namespace vfs_types;

// A file system under test, with a way round the descriptor to set up and check nodes.
class ContractFs {
  public:
    virtual ~ContractFs() = default;
    // Called once per test, before any node is staged, so the descriptor must see nodes that are
    // made later.
    virtual std::shared_ptr<const Descriptor> root() = 0;
    virtual void make_dir(const std::string& rel) = 0;
    // Must make missing parent directories and accept existing ones: tests stage "d/f" without
    // first making "d".
    virtual void make_file(const std::string& rel, const std::string& content) = 0;
    // The target is relative to the link's own folder, so "sub" for "d/to_sub" means "d/sub". It
    // may name nothing, as "nowhere" does.
    virtual void make_symlink(const std::string& rel, const std::string& target) = 0;
    // A file's content; none when there is no file.
    virtual std::optional<std::string> content(const std::string& rel) = 0;
    // Whether anything is at the path, a final link not followed.
    virtual bool exists(const std::string& rel) = 0;
};

// Holds a factory rather than an instance because the tests reuse names such as "d/f" and need an
// empty tree each time.
struct ContractParam {
    std::string name;
    std::function<std::unique_ptr<ContractFs>()> make;
};

// GoogleTest makes this part of the test's name, so names must be unique within an instantiation
// and use only letters, digits and underscores.
inline std::string contract_name(const ::testing::TestParamInfo<ContractParam>& info) {
    return info.param.name;
}

// Test listings and failures name the file system, not the parameter's bytes.
inline void PrintTo(const ContractParam& param, std::ostream* os) {
    *os << param.name;
}

// --- Waiting helpers that tolerate pending answers -----------------------------------

template <class T>
T wait(FuturePtr<T> future) {
    return block_on(*future);
}

// Collects the whole stream, then asks the completion whether the read succeeded. If it did not,
// the bytes gathered so far are dropped and only the error is returned.
inline FsResult<std::string> read_all(ByteStreamPair pair) {
    std::string out;
    auto notifier = Notifier::make();
    const Waker waker = notifier->waker();
    for (;;) {
        auto item = pair.stream->poll_next(waker);
        if (item.is_pending()) {
            // Sleeps until the waker fires, then polls again; a pending answer carries no data and
            // does not mean the end.
            notifier->wait();
            continue;
        }
        if (item.is_ended()) break;
        out += item.item().as_string_view();
    }
    // The stream is released before the completion is awaited, so a completion that settles only
    // once its stream is gone cannot block this thread forever.
    pair.stream.reset();
    auto done = block_on(*pair.completion);
    if (!done) return std::unexpected(done.error());
    return out;
}

// Pulls batches of at most 64 until an empty one marks the end. An error discards the entries
// already read. The stream stays with the caller, who still has to wait for the listing's own
// result.
inline FsResult<std::vector<DirectoryEntry>> drain(StreamPtr<DirectoryEntry>& stream) {
    std::vector<DirectoryEntry> all;
    for (;;) {
        auto batch = next_dir_batch_waiting(*stream, 64);
        if (!batch) return std::unexpected(batch.error());
        if (batch->empty()) return all;
        std::move(batch->begin(), batch->end(), std::back_inserter(all));
    }
}

// "name/" for directories, "name" otherwise, sorted: listing order is the file system's.
inline std::vector<std::string> names_of(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name + (e.is_dir ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives "ok" or the error's debug text, such as "NoEntry", so one string comparison checks both
// success and the exact code.
inline std::string outcome(const FsResult<void>& r) {
    return r ? "ok" : r.error().debug_string();
}

// The value itself is left out. For FsResult<void> the plain overload above wins over this
// template.
template <class T>
std::string outcome(const FsResult<T>& r) {
    return r ? "ok" : r.error().debug_string();
}

inline DescriptorFlags read_write() {
    DescriptorFlags f;
    f.read = true;
    f.write = true;
    return f;
}

inline DescriptorFlags read_only() {
    DescriptorFlags f;
    f.read = true;
    return f;
}

// Drives the open to its final answer and keeps only the descriptor from it; a failure comes back
// as the error alone.
inline FsResult<std::shared_ptr<const Descriptor>> open(const Descriptor& root,
                                                        std::string_view path, OpenFlags of,
                                                        DescriptorFlags flags) {
    auto stream = root.open_at(path, of, flags, std::nullopt);
    auto ready = drive_open(*stream, {}, {});
    if (!ready) return std::unexpected(ready.error());
    return ready->descriptor;
}

// With create alone an existing file opens unchanged; exclusive turns that case into "Exist", and
// truncate empties the file at open.
inline OpenFlags create_flags(bool exclusive = false, bool truncate = false) {
    OpenFlags of;
    of.create = true;
    of.exclusive = exclusive;
    of.truncate = truncate;
    return of;
}

// Sends the bytes as one chunk that owns its copy, and returns once the write has settled.
inline FsResult<void> write(const Descriptor& node, std::string_view bytes, std::uint64_t offset) {
    std::vector<ByteChunk> chunks;
    chunks.push_back(ByteChunk::copy_of(bytes));
    return wait(node.write_stream(vector_stream(std::move(chunks)), offset));
}

class DescriptorContract : public ::testing::TestWithParam<ContractParam> {
  protected:
    void SetUp() override {
        fs_ = GetParam().make();
        root_ = fs_->root();
    }

    // Declared before root_, so it is destroyed after it and the root descriptor never outlives
    // its file system here.
    std::unique_ptr<ContractFs> fs_;
    std::shared_ptr<const Descriptor> root_;
};

// These add nothing to the fixture. Their separate suite names let a file system take the common
// tests without the link or path rules.
class DescriptorLinkContract : public DescriptorContract {};
class DescriptorPathContract : public DescriptorContract {};
// A test binary may run only the suites that hold for its file systems.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DescriptorLinkContract);
// DescriptorContract has no such exemption, so GoogleTest reports a failure in a binary that
// includes this header and never instantiates it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DescriptorPathContract);

TEST_P(DescriptorContract, StatTellsFilesFromDirectories) {
    fs_->make_file("d/f", "hello");
    auto file = wait(root_->stat_at("d/f"));
    ASSERT_TRUE(file) << outcome(file);
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 5u);
    // The mode word must carry the file-type bits as well as the permissions, or S_ISREG fails.
    EXPECT_TRUE(file->chmod && S_ISREG(*file->chmod));
    auto dir = wait(root_->stat_at("d"));
    ASSERT_TRUE(dir) << outcome(dir);
    EXPECT_TRUE(dir->is_dir);
    // A directory reports no size at all, not zero.
    EXPECT_EQ(dir->size, std::nullopt);
    EXPECT_TRUE(dir->chmod && S_ISDIR(*dir->chmod));
    // A leading "/" changes nothing.
    auto same = wait(root_->stat_at("/d/f"));
    ASSERT_TRUE(same) << outcome(same);
    EXPECT_EQ(same->size, 5u);
}

// A missing last name and a missing parent must give the same code, and the operations that change
// nodes must agree with the lookups.
TEST_P(DescriptorContract, MissingNodesGiveNoEntry) {
    fs_->make_dir("d");
    const std::string no_entry = "NoEntry";
    EXPECT_EQ(outcome(wait(root_->stat_at("d/missing"))), no_entry);
    EXPECT_EQ(outcome(wait(root_->stat_at("missing/f"))), no_entry);
    EXPECT_EQ(outcome(open(*root_, "d/missing", {}, read_only())), no_entry);
    EXPECT_EQ(outcome(wait(root_->remove_at("d/missing", false, false))), no_entry);
    EXPECT_EQ(outcome(wait(root_->rename_at("d/missing", *root_, "d/other"))), no_entry);
    // A listing call does not fail directly: its stream yields no entries and the error arrives in
    // the result.
    auto listing = root_->read_directory_at("d/missing", 0);
    // A stream that fails also counts as zero entries here, so the exact code is checked on the
    // result below.
    EXPECT_EQ(drain(listing.stream).value_or(std::vector<DirectoryEntry>{}).size(), 0u);
    EXPECT_EQ(outcome(wait(std::move(listing.result))), no_entry);
}

TEST_P(DescriptorPathContract, PathsLeavingTheNodeAreRefused) {
    fs_->make_file("f", "x");
    const std::string refused = ErrorCode::other("path must not contain '..'").debug_string();
    // "d" was never made, so a file system that looked the path up first would answer NoEntry; the
    // text must be refused before any lookup.
    EXPECT_EQ(outcome(wait(root_->stat_at("d/../f"))), refused);
    EXPECT_EQ(outcome(wait(root_->remove_at("../f", false, false))), refused);
    EXPECT_EQ(outcome(open(*root_, "..", {}, read_only())), refused);
    EXPECT_EQ(outcome(wait(root_->rename_at("f", *root_, "../g"))), refused);
    // Shows that the refused removal and rename left the file alone.
    EXPECT_EQ(fs_->content("f"), "x");
}

TEST_P(DescriptorContract, CreatesDirectories) {
    fs_->make_file("file", "");
    struct Case {
        const char* path;
        bool recursive;
        std::string expected;
    };
    // The cases share one tree and depend on their order. "a/b" fails while "a" is missing, then
    // the recursive "a/b/c" makes all three levels, so "a" exists for the next case. Recursive
    // creation accepts an existing directory but not an existing file, and a file in the middle of
    // the path gives NotDirectory.
    const Case cases[] = {
        {"a/b", false, "NoEntry"},
        {"a/b/c", true, "ok"},
        {"a", false, "Exist"},
        {"a/b", true, "ok"},
        {"file", false, "Exist"},
        {"file", true, "Exist"},
        {"file/x", true, "NotDirectory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(wait(root_->create_directory_at(c.path, c.recursive, std::nullopt))),
                  c.expected)
            << c.path << (c.recursive ? " recursive" : "");
    }
    auto made = wait(root_->stat_at("a/b/c"));
    ASSERT_TRUE(made) << outcome(made);
    EXPECT_TRUE(made->is_dir);
}

TEST_P(DescriptorContract, WritesAndReadsContent) {
    // Nothing made "d" beforehand, so an open with create must also make the missing parent.
    auto file = open(*root_, "d/f", create_flags(), read_write());
    ASSERT_TRUE(file) << outcome(file);
    ASSERT_EQ(outcome(write(**file, "hello", 0)), "ok");
    EXPECT_EQ(fs_->content("d/f"), "hello");
    // Bytes beyond the last one written stay; writing past the end extends.
    ASSERT_EQ(outcome(write(**file, "XY", 3)), "ok");
    EXPECT_EQ(fs_->content("d/f"), "helXY");
    // Offset 5 is the current size, so this write appends and the file grows to 6 bytes.
    ASSERT_EQ(outcome(write(**file, "!", 5)), "ok");
    EXPECT_EQ(read_all((*file)->read_stream(0)).value_or("?"), "helXY!");
    // The offset counts from the start of the file: skipping "hel" leaves "XY!".
    EXPECT_EQ(read_all((*file)->read_stream(3)).value_or("?"), "XY!");

    // Truncation happens at open, so the content is empty before anything is written.
    auto again = open(*root_, "d/f", create_flags(false, true), read_write());
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_EQ(fs_->content("d/f"), "");
    EXPECT_EQ(outcome(open(*root_, "d/f", create_flags(true), read_write())), "Exist");
}

TEST_P(DescriptorContract, OpenedNodesAnswerForThemselves) {
    fs_->make_file("d/f", "abc");
    auto file = open(*root_, "d/f", {}, read_only());
    ASSERT_TRUE(file) << outcome(file);
    EXPECT_EQ(wait((*file)->get_type()), FsResult<DescriptorType>(DescriptorType::RegularFile));
    EXPECT_EQ(wait((*file)->stat())->size, 3u);
    EXPECT_EQ(read_all((*file)->read_stream(0)).value_or("?"), "abc");
    // The title is the last name of the path, not the whole "d/f".
    EXPECT_EQ((*file)->chrome_title().title, "f");

    OpenFlags dir_flags;
    dir_flags.directory = true;
    auto dir = open(*root_, "d", dir_flags, read_only());
    ASSERT_TRUE(dir) << outcome(dir);
    EXPECT_EQ(wait((*dir)->get_type()), FsResult<DescriptorType>(DescriptorType::Directory));
    EXPECT_EQ(wait(root_->get_type()), FsResult<DescriptorType>(DescriptorType::Directory));
}

// Covers both passes over a directory: the listing with names and directory flags, then the stats
// read through the listing's result. The second pass must give the same names and fill only the
// fields in the mask.
TEST_P(DescriptorContract, ListsNamesWithDirectoryFlagsAndStatsByMask) {
    fs_->make_file("d/f", "1234");
    fs_->make_dir("d/sub");
    auto listing = root_->read_directory_at("d", 0);
    auto entries = drain(listing.stream);
    ASSERT_TRUE(entries) << outcome(entries);
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"f", "sub/"}));
    // The result is moved out and awaited only after the stream is drained; it is the object that
    // serves the stat pass.
    auto result = wait(std::move(listing.result));
    ASSERT_TRUE(result) << outcome(result);

    auto stats = (*result)->read_stat_all(stat_mask::size);
    auto statted = drain(stats.stream);
    ASSERT_TRUE(statted) << outcome(statted);
    ASSERT_EQ(names_of(*statted), (std::vector<std::string>{"f", "sub/"}));
    for (const auto& e : *statted) {
        if (e.name != "f") continue;
        ASSERT_TRUE(e.stat);
        EXPECT_EQ(e.stat->size, 4u);
        EXPECT_EQ(e.stat->mtime, std::nullopt) << "filtered by the mask";
    }
    EXPECT_EQ(outcome(wait(std::move(stats.completion))), "ok");

    // Listing a plain file follows the same pattern as a missing path: no entries, then the error
    // in the result.
    auto of_file = root_->read_directory_at("d/f", 0);
    EXPECT_EQ(drain(of_file.stream).value_or(std::vector<DirectoryEntry>{}).size(), 0u);
    EXPECT_EQ(outcome(wait(std::move(of_file.result))), "NotDirectory");
}

// A link to a directory is listed as a directory, while a dangling link is still listed, as a
// non-directory.
TEST_P(DescriptorLinkContract, ListingsFlagLinksByWhatTheyPointTo) {
    fs_->make_file("d/f", "1234");
    fs_->make_dir("d/sub");
    fs_->make_symlink("d/to_sub", "sub");
    fs_->make_symlink("d/to_f", "f");
    fs_->make_symlink("d/dangling", "nowhere");
    auto listing = root_->read_directory_at("d", 0);
    auto entries = drain(listing.stream);
    ASSERT_TRUE(entries) << outcome(entries);
    EXPECT_EQ(names_of(*entries),
              (std::vector<std::string>{"dangling", "f", "sub/", "to_f", "to_sub/"}));
    auto result = wait(std::move(listing.result));
    ASSERT_TRUE(result) << outcome(result);

    auto stats = (*result)->read_stat_all(stat_mask::size);
    auto statted = drain(stats.stream);
    ASSERT_TRUE(statted) << outcome(statted);
    // The stat pass keeps the dangling link as well; a target that cannot be found must not drop
    // the entry or fail the stream.
    ASSERT_EQ(statted->size(), 5u);
    for (const auto& e : *statted) {
        if (e.name != "to_f") continue;
        ASSERT_TRUE(e.stat);
        // 4 is the size of "1234", the target's content; the link's own text "f" would give 1.
        EXPECT_EQ(e.stat->size, 4u);
    }
    EXPECT_EQ(outcome(wait(std::move(stats.completion))), "ok");
}

TEST_P(DescriptorLinkContract, StatFollowsLinks) {
    fs_->make_file("f", "12345");
    fs_->make_dir("d");
    fs_->make_symlink("to_f", "f");
    fs_->make_symlink("to_d", "d");
    auto f = wait(root_->stat_at("to_f"));
    ASSERT_TRUE(f) << outcome(f);
    // 5 comes from the target's content, not from the one-character link text.
    EXPECT_EQ(f->size, 5u);
    EXPECT_FALSE(f->is_dir);
    auto d = wait(root_->stat_at("to_d"));
    ASSERT_TRUE(d) << outcome(d);
    EXPECT_TRUE(d->is_dir);
    // Links inside a path are followed too.
    fs_->make_file("d/inner", "ab");
    EXPECT_EQ(wait(root_->stat_at("to_d/inner"))->size, 2u);
}

TEST_P(DescriptorContract, RemovesNodes) {
    fs_->make_file("f", "x");
    fs_->make_file("full/inner", "y");
    fs_->make_dir("empty");
    EXPECT_EQ(outcome(wait(root_->remove_at("f", false, false))), "ok");
    EXPECT_FALSE(fs_->exists("f"));
    EXPECT_EQ(outcome(wait(root_->remove_at("empty", false, false))), "ok");
    EXPECT_FALSE(fs_->exists("empty"));
    // Only failure is required here; the code for a directory that is not empty is left to the
    // file system.
    EXPECT_NE(outcome(wait(root_->remove_at("full", false, false))), "ok");
    EXPECT_EQ(fs_->content("full/inner"), "y");
    // The first flag makes the removal recursive, so the same directory now goes with its content.
    EXPECT_EQ(outcome(wait(root_->remove_at("full", true, false))), "ok");
    EXPECT_FALSE(fs_->exists("full"));
}

TEST_P(DescriptorLinkContract, RemovingALinkKeepsItsTarget) {
    fs_->make_file("target", "t");
    fs_->make_symlink("link", "target");
    EXPECT_EQ(outcome(wait(root_->remove_at("link", false, false))), "ok");
    EXPECT_FALSE(fs_->exists("link"));
    EXPECT_EQ(fs_->content("target"), "t");
}

// Names are taken in the order given. "a" stays removed, since nothing is rolled back, and "b"
// after the failure is never reached.
TEST_P(DescriptorContract, RemoveAllStopsAtTheFirstFailure) {
    fs_->make_file("a", "");
    fs_->make_file("b", "");
    const std::vector<std::string> names{"a", "missing", "b"};
    EXPECT_EQ(outcome(wait(root_->remove_all(names, false, false))), "NoEntry");
    EXPECT_FALSE(fs_->exists("a"));
    EXPECT_TRUE(fs_->exists("b"));
}

TEST_P(DescriptorContract, RenamesWithoutReplacing) {
    fs_->make_file("a", "A");
    fs_->make_file("b", "B");
    // An existing destination is refused, and both files must keep their content.
    EXPECT_EQ(outcome(wait(root_->rename_at("a", *root_, "b"))), "Exist");
    EXPECT_EQ(fs_->content("a"), "A");
    EXPECT_EQ(fs_->content("b"), "B");
    // Missing parents of the destination are made.
    EXPECT_EQ(outcome(wait(root_->rename_at("a", *root_, "new/dir/a2"))), "ok");
    EXPECT_FALSE(fs_->exists("a"));
    EXPECT_EQ(fs_->content("new/dir/a2"), "A");
}

TEST_P(DescriptorContract, AppliesModeAndModifiedTime) {
    fs_->make_file("f", "x");
    StatChange change;
    change.chmod = 0600;
    change.mtime = NewTimestamp::at(Timestamp{1'234'567'890, 0});
    ASSERT_EQ(outcome(wait(root_->set_stat_at("f", change))), "ok");
    auto st = wait(root_->stat_at("f"));
    ASSERT_TRUE(st) << outcome(st);
    // The mask strips the file-type bits, which stay in the mode word when permissions change.
    EXPECT_EQ(*st->chmod & 07777, 0600u);
    EXPECT_EQ(st->mtime, (Timestamp{1'234'567'890, 0}));
    EXPECT_NE(outcome(wait(root_->set_stat_at("missing", change))), "ok");
}

// A path that is a file or is missing adds no entries and raises no error, so "b" after them is
// still scanned and the completion is "ok".
TEST_P(DescriptorContract, ScansSeveralDirectoriesSkippingOthers) {
    fs_->make_file("a/x", "");
    fs_->make_dir("a/sub");
    fs_->make_file("b/y", "");
    fs_->make_file("plain", "");
    const std::vector<std::string> paths{"a", "plain", "missing", "b"};
    auto pair = root_->scan_directories_at(paths, 0);
    auto entries = drain(pair.stream);
    ASSERT_TRUE(entries) << outcome(entries);
    // Entries carry bare names, "x" rather than "a/x", merged from both directories.
    EXPECT_EQ(names_of(*entries), (std::vector<std::string>{"sub/", "x", "y"}));
    EXPECT_EQ(outcome(wait(std::move(pair.completion))), "ok");
}

}  // namespace orvane::vfs::contract
