#pragma once

// The plan a transfer worker builds before it changes anything: the selected items that
// take part, every entry beneath them with its stat record, and the totals that drive the
// progress display. A plan is immutable once built and shared by pointer, so the shared
// state, a handle's take_plan and a queued task's stored plan hold the same one.
//
// Symbolic links are entries of their own: never descended, counted as files of size 0,
// their stat the link's own (is_symlink set), so that a copy recreates and a delete
// removes the link itself.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::transfer {

// One selected source of a copy or move that survived planning.
struct TopItem {
    vfs::VPath source;
    // The name the item gets in the destination directory.
    std::string name;
    // A directory (a link to one is not).
    bool is_dir = false;
    // The source itself is a symbolic link, dangling or not.
    bool is_symlink = false;
    friend bool operator==(const TopItem&, const TopItem&) = default;
};

// One entry found by the scan.
struct PlannedFile {
    // As the scan delivered it (a link's own record for a link).
    vfs::EntryStat stat;
    // The full path in the source mount.
    vfs::VPath path;
    // "/" for the scanned source itself, else the rest of path below the source.
    vfs::VPath rel_path;
    // 0 for directories and links.
    std::uint64_t size = 0;
    // A directory to descend into; false for a link to a directory.
    bool is_dir = false;
    // The host inode where the scan knew it, else 0: the order in which host files are
    // removed.
    std::uint64_t inode = 0;
    // There, also its device and its change time (else 0): with the inode, what a copy
    // takes for the source's state when it opens it, and checks at its end.
    std::uint64_t device = 0;
    vfs_types::Timestamp changed{};

    bool is_symlink() const { return stat.is_symlink; }
    friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

// A planned file and the position of the top item (copy, move) or selected source
// (delete) it was found under.
struct PlannedEntry {
    std::uint64_t index = 0;
    PlannedFile file;
    friend bool operator==(const PlannedEntry&, const PlannedEntry&) = default;
};

struct TransferPlan {
    std::vector<TopItem> top_items;
    // In scan order: source by source, each directory before what lies beneath it.
    std::vector<PlannedEntry> files;
    // Sum of size over the entries that are not directories.
    std::uint64_t total_bytes = 0;
    // Entries that are not directories.
    std::uint64_t file_count = 0;
    // What the scan counted; equals file_count.
    std::uint64_t scanned = 0;
    // At least two top items or at least two files.
    bool multi_item = false;
    friend bool operator==(const TransferPlan&, const TransferPlan&) = default;
};

struct DeletePlan {
    std::vector<PlannedEntry> entries;
    std::uint64_t total_bytes = 0;
    // Entries that are not directories.
    std::uint64_t scanned = 0;
    friend bool operator==(const DeletePlan&, const DeletePlan&) = default;
};

using TransferPlanPtr = std::shared_ptr<const TransferPlan>;
using DeletePlanPtr = std::shared_ptr<const DeletePlan>;

// No plan, a delete plan or a copy/move plan. Copying a PlanState copies a pointer.
using PlanState = std::variant<std::monostate, DeletePlanPtr, TransferPlanPtr>;

}  // namespace orvane::core::transfer
