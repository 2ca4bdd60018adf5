#pragma once

// Descriptor: the host-side interface of one node (a directory or a file) of a mounted
// file system, implemented by the local disk, the plug-in file systems and the git
// plug-in. A mount holds one shared Descriptor for its root and reaches every other node
// by paths relative to it: "/" between segments, "." (or "") for the node itself.
//
// Operations 0 and 1 answer at once. The others only create their pending result or
// stream; the work happens while the caller polls it. Text and list arguments are
// borrowed for the call only: an implementation copies what its result needs.
//
// Thread safety: descriptors are shared between threads (the registry, the UI thread and
// transfer workers hold the same roots), so every operation may be started from any
// thread and several may run at once. A pending result or stream is polled by one thread
// at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs_types/bytes.hpp"
#include "orvane/vfs_types/error_code.hpp"
#include "orvane/vfs_types/poll.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs_types {

class ReadDirectoryResult;

// How a stream of bytes or entries ended: success or an ErrorCode.
using Completion = Future<FsResult<void>>;
using CompletionPtr = FuturePtr<FsResult<void>>;

// A byte stream and its completion. Chunks are never empty; a read error of the source
// arrives through the completion after the bytes read before it.
struct ByteStreamPair {
    StreamPtr<ByteChunk> stream;
    CompletionPtr completion;
};

// A stream of directory entries and its completion.
struct DirStreamPair {
    StreamPtr<DirectoryEntry> stream;
    CompletionPtr completion;
};

// A listing: its entries (names and is_dir) and a completion that is ready with the
// directory's ReadDirectoryResult, through which the entries are statted later.
struct ReadDirectoryPair {
    StreamPtr<DirectoryEntry> stream;
    FuturePtr<FsResult<std::shared_ptr<const ReadDirectoryResult>>> result;
};

class Descriptor {
  public:
    virtual ~Descriptor() = default;

    // --- About the node --------------------------------------------------------------

    // 0. The title the node shows (and an optional SVG icon), at once.
    virtual ChromeTitle chrome_title() const = 0;
    // 1. The host file-system path of the node, at once; none for nodes not backed by
    //    host files (the default).
    virtual std::optional<std::filesystem::path> host_path() const { return std::nullopt; }
    // 2. The node's kind.
    virtual FuturePtr<FsResult<DescriptorType>> get_type() const = 0;
    // 3. The flags the node was opened with.
    virtual FuturePtr<FsResult<DescriptorFlags>> get_flags() const = 0;

    // --- This node -------------------------------------------------------------------

    // 4. Removes the node; with trash, moves it to the Trash instead.
    virtual FuturePtr<FsResult<void>> remove(bool recursive, bool trash) const = 0;
    // 5. The node's stat record.
    virtual FuturePtr<FsResult<DescriptorStat>> stat() const = 0;
    // 6. Applies a change of attributes to the node.
    virtual FuturePtr<FsResult<void>> set_stat(const StatChange& change) const = 0;
    // 7. Flushes what the file system buffers for the node.
    virtual FuturePtr<FsResult<void>> sync() const = 0;
    // 8. The node's content from offset on, at once.
    virtual ByteStreamPair read_stream(std::uint64_t offset) const = 0;
    // 9. Writes every chunk of data from offset on; ready once all are written.
    virtual FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> data,
                                                   std::uint64_t offset) const = 0;

    // --- Nodes by path ---------------------------------------------------------------

    // 10. Removes the node at path; with trash, moves it to the Trash instead.
    virtual FuturePtr<FsResult<void>> remove_at(std::string_view path, bool recursive,
                                                bool trash) const = 0;
    // 11. Removes each listed node in order, stopping at the first failure.
    virtual FuturePtr<FsResult<void>> remove_all(std::span<const std::string> names, bool recursive,
                                                 bool trash) const = 0;
    // 12. Moves the node at old_path to new_path relative to target. Implementations read
    //     what they need of target during the call.
    virtual FuturePtr<FsResult<void>> rename_at(std::string_view old_path, const Descriptor& target,
                                                std::string_view new_path) const = 0;
    // 13. Opens the node at path, at once: a stream of OpenStatus items.
    virtual StreamPtr<OpenStatus> open_at(std::string_view path, OpenFlags open_flags,
                                          DescriptorFlags flags,
                                          const std::optional<StatChange>& change) const = 0;
    // 14. The stat record of the node at path.
    virtual FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view path) const = 0;
    // 15. Applies a change of attributes to the node at path.
    virtual FuturePtr<FsResult<void>> set_stat_at(std::string_view path,
                                                  const StatChange& change) const = 0;
    // 16. Creates a directory at path; with recursive, its missing parents too.
    virtual FuturePtr<FsResult<void>> create_directory_at(
        std::string_view path, bool recursive, const std::optional<StatChange>& change) const = 0;
    // 17. Lists the directory at path, at once: its entries with stats filtered by mask,
    //     and the directory result for statting them later.
    virtual ReadDirectoryPair read_directory_at(std::string_view path, StatMask mask) const = 0;
    // 18. Lists the direct entries of each listed directory, one after another.
    virtual DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                              StatMask mask) const = 0;
};

// One entry of a stat visit: its name, whether it is a directory, and its stat filtered
// by the visit's mask (null when the stat failed), valid for the call only. False stops.
using StatVisitor =
    std::function<bool(std::string_view name, bool is_dir, const DescriptorStat* stat)>;

// What a directory listing leaves behind for statting its entries later.
class ReadDirectoryResult {
  public:
    virtual ~ReadDirectoryResult() = default;
    // At once: one entry per listed entry in listing order, each with its stat filtered by
    // mask (null when the stat failed), and a completion.
    virtual DirStreamPair read_stat_all(StatMask mask) const = 0;
    // The entries of read_stat_all, in the same order and with the same stats, handed to
    // visit one by one instead of through a stream; the result is the completion's, or
    // the stream's error. Stopping early is success. By default it drains read_stat_all.
    virtual FsResult<void> visit_stats(StatMask mask, const StatVisitor& visit) const;
};

}  // namespace orvane::vfs_types
