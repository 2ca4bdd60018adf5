#pragma once

// Directory streams of the mount layer: a listing handed out in batches of ListingEntry.
//
// Thread safety: a DirStream is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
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

// A directory stream over entries already listed; it never fails. It holds either the
// entries or the bare names of a listing (shared with its directory result, so that a
// large listing keeps each name once); entries are made from names only when asked for.
class OwnedDirStream final : public DirStream {
  public:
    explicit OwnedDirStream(std::vector<vfs_types::DirectoryEntry> entries)
        : entries_(std::move(entries)) {}
    // Entries of these names and directory flags, without stats.
    static OwnedDirStream of_names(std::shared_ptr<const vfs_types::DirNameList> names) {
        OwnedDirStream stream({});
        stream.names_ = std::move(names);
        return stream;
    }

    // The next entries from the cursor: size from the entry's stat (files only), MIME from
    // the stat or else by name.
    FsExpected<std::vector<ListingEntry>> next_batch(std::size_t max) override;

    // Every listed entry, whatever the cursor.
    const std::vector<vfs_types::DirectoryEntry>& entries() const;
    // The listed names when the stream holds bare names (null once entries are made): the
    // block that for_each's names lie in.
    const std::shared_ptr<const vfs_types::DirNameList>& shared_names() const { return names_; }
    // How many entries are listed.
    std::size_t size() const { return names_ ? names_->size() : entries_.size(); }
    // Each listed entry in order, whatever the cursor, without making entries of names:
    // its name, whether it is a directory, and its stat (null when it has none).
    void for_each(const std::function<void(std::string_view name, bool is_dir,
                                           const vfs_types::DescriptorStat* stat)>& fn) const;
    // Takes every listed entry out, whatever the cursor, so that a caller can keep the
    // names without copying them; the stream is empty afterwards.
    std::vector<vfs_types::DirectoryEntry> take_entries() {
        entries();
        cursor_ = 0;
        return std::exchange(entries_, {});
    }

  private:
    // Used by one thread at a time, as every DirStream: the entries are made on demand.
    mutable std::vector<vfs_types::DirectoryEntry> entries_;
    mutable std::shared_ptr<const vfs_types::DirNameList> names_;  // until entries_ are made
    std::size_t cursor_ = 0;
};

// Every entry of the stream (batches of 256), or its first error.
FsExpected<std::vector<ListingEntry>> collect_all(DirStream& stream);

}  // namespace orvane::vfs
