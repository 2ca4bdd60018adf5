#pragma once

// Directory streams of the mount layer: a listing handed out in batches of ListingEntry.
//
// Thread safety: a DirStream is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {

// One entry of a directory stream.
struct ListingEntry {
    std::optional<std::uint64_t> size;
    std::string name;
    std::optional<std::string> mime;
    bool is_dir = false;
    friend bool operator==(const ListingEntry&, const ListingEntry&) = default;
};

// A directory read in batches.
class DirStream {
  public:
    virtual ~DirStream() = default;
    // Up to max entries; an empty list means the end.
    virtual FsExpected<std::vector<ListingEntry>> next_batch(std::size_t max) = 0;
};

// A directory stream over entries already listed; it never fails.
class OwnedDirStream final : public DirStream {
  public:
    explicit OwnedDirStream(std::vector<vfs_types::DirectoryEntry> entries)
        : entries_(std::move(entries)) {}

    // The next entries from the cursor: size from the entry's stat (files only), MIME from
    // the stat or else by name.
    FsExpected<std::vector<ListingEntry>> next_batch(std::size_t max) override;

    // Every listed entry, whatever the cursor.
    const std::vector<vfs_types::DirectoryEntry>& entries() const { return entries_; }
    // Takes every listed entry out, whatever the cursor, so that a caller can keep the
    // names without copying them; the stream is empty afterwards.
    std::vector<vfs_types::DirectoryEntry> take_entries() {
        cursor_ = 0;
        return std::exchange(entries_, {});
    }

  private:
    std::vector<vfs_types::DirectoryEntry> entries_;
    std::size_t cursor_ = 0;
};

// Every entry of the stream (batches of 256), or its first error.
FsExpected<std::vector<ListingEntry>> collect_all(DirStream& stream);

}  // namespace orvane::vfs
