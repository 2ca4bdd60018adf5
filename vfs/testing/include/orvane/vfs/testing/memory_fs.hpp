#pragma once

// MemoryFs: a file system held in memory, for tests that need a Descriptor or a Mount
// without the disk. Directories, files and symbolic links; settable FsInfo; faults per
// operation and path; an optional pending answer before every result; a log of the
// operations started.
//
// Paths of the building and inspection calls are absolute ("/a/b"). Descriptor paths
// follow the descriptor rules: "" and "." name the descriptor's own node, anything else is
// relative to it (a leading "/" is dropped) and must be a valid mount path, else the
// operation fails with Other holding the path error's message. Symbolic links are
// followed inside paths and, for every operation but remove_at, at their end; at most 40
// links per lookup, then Loop. stat and stat_at report a final link with symlink_target
// set and the rest of the record from its target; a dangling link reports itself. Listing
// order is creation order.
//
// Thread safety: every call may come from any thread; one mutex guards the whole tree.
// Copies of a MemoryFs share the same tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::vfs::testing {

// The operations faults can be attached to, by the descriptor operation's name.
enum class MemoryOp : std::uint8_t {
    GetType,
    GetFlags,
    Remove,
    Stat,
    SetStat,
    Sync,
    ReadStream,
    WriteStream,
    RemoveAt,
    RemoveAll,
    RenameAt,
    OpenAt,
    StatAt,
    SetStatAt,
    CreateDirectoryAt,
    ReadDirectoryAt,
    ScanDirectoriesAt,
    // The lazy stat of one listed entry through a listing's ReadDirectoryResult.
    ReadStatAll,
};

// "get_type", "stat_at", ... as the call log writes them.
std::string_view memory_op_name(MemoryOp op);

class MemoryFs {
  public:
    // An empty root directory; FsInfo Virtual with every capability and no hints.
    MemoryFs();

    // --- Building the tree (missing parent directories are made) ----------------------

    void add_dir(std::string_view path);
    // Replaces the content of an existing file.
    void add_file(std::string_view path, std::string_view content);
    // target as a link holds it: absolute ("/x") or relative to the link's folder ("../x").
    void add_symlink(std::string_view path, std::string_view target);
    // A name the directory lists without a node behind it, as a faulty file system might
    // ("..", "a/b"); statting it gives NoEntry.
    void add_listed_name(std::string_view dir, std::string_view name, bool is_dir);
    // The mode word's permission bits (the file-type bits stay).
    void set_mode(std::string_view path, std::uint32_t permissions);
    void set_mtime(std::string_view path, vfs_types::Timestamp mtime);

    // --- What the file system says about itself ---------------------------------------

    // Capabilities take effect: without writable every change fails with ReadOnly, and
    // without trash a removal to the Trash fails with NotSupported.
    void set_fs_info(vfs_types::FsInfo info);
    void set_capabilities(vfs_types::FsCapabilities capabilities);
    vfs_types::FsInfo fs_info() const;

    // --- Faults and timing -------------------------------------------------------------

    // The operation fails with code when started on the path (absolute, as named before
    // links are followed; "*" for every path). For read_directory_at the listing's result
    // fails; for read_stream its completion.
    void fail(MemoryOp op, std::string_view path, vfs_types::ErrorCode code);
    void clear_faults();
    // Set: every future answers pending once before its value, and every stream once
    // before each item and before its end, waking the waker at once.
    void set_answer_pending(bool pending);

    // --- Call log ------------------------------------------------------------------------

    // One line per operation started: "{op} {absolute path}", e.g. "stat_at /a/b";
    // rename_at adds " -> {new path}", remove_all and scan_directories_at list each path.
    std::vector<std::string> calls() const;
    void clear_calls();

    // --- Reading back ---------------------------------------------------------------------

    // Whether a node is at the path, a final link not followed.
    bool exists(std::string_view path) const;
    // A file's content, links followed; none for anything else.
    std::optional<std::string> content(std::string_view path) const;
    // The paths removed to the Trash, in order.
    std::vector<std::string> trashed() const;

    // --- Handles ----------------------------------------------------------------------

    // The root directory, opened for reading and writing.
    std::shared_ptr<const vfs_types::Descriptor> root() const;
    // A mount over the root with this file system's FsInfo.
    std::shared_ptr<Mount> mount(std::string id = "mem-1", std::string uri = "mem://test",
                                 std::optional<std::filesystem::path> host_root = std::nullopt,
                                 std::optional<std::string> plugin_id = std::nullopt) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::vfs::testing
