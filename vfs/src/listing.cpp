/*
 * Serves directory listings from one of two stores: names_, with just names and directory flags,
 * or entries_, whose records may also carry a stat. Reading by batch or by callback works from
 * either, while entries() moves a names-only stream over to full records for good. That move keeps
 * the order, so cursor_ still points at the same entry afterwards.
 */
#include "orvane/vfs/listing.hpp"

#include <algorithm>

#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

FsExpected<std::vector<ListingEntry>> OwnedDirStream::next_batch(std::size_t max) {
    const std::size_t total = size();
    // Subtracting first keeps a huge max from overflowing: with 300 entries, cursor_ at 256 and
    // max 256, min(256, 44) ends the batch at 300.
    const std::size_t end = cursor_ + std::min(max, total - cursor_);
    std::vector<ListingEntry> batch;
    batch.reserve(end - cursor_);
    for (; cursor_ < end; ++cursor_) {
        ListingEntry out;
        if (names_) {
            out.name = names_->name(cursor_);
            out.is_dir = names_->is_dir(cursor_);
            out.mime = mime_from_name(out.name, out.is_dir);
            batch.push_back(std::move(out));
            continue;
        }
        const vfs_types::DirectoryEntry& e = entries_[cursor_];
        out.name = e.name;
        out.is_dir = e.is_dir;
        if (e.stat && !e.is_dir) out.size = e.stat->size;
        if (e.stat && e.stat->mime_type) {
            out.mime = e.stat->mime_type;
        } else {
            out.mime = mime_from_name(e.name, e.is_dir);
        }
        batch.push_back(std::move(out));
    }
    return batch;
}

const std::vector<vfs_types::DirectoryEntry>& OwnedDirStream::entries() const {
    if (names_) {
        entries_.reserve(names_->size());
        for (std::size_t i = 0; i < names_->size(); ++i)
            entries_.push_back(
                vfs_types::DirectoryEntry{std::string(names_->name(i)), names_->is_dir(i), nullptr});
        // If names_ stayed set, the next call would append every entry again.
        names_.reset();
    }
    return entries_;
}

void OwnedDirStream::for_each(const std::function<void(std::string_view, bool,
                                                       const vfs_types::DescriptorStat*)>& fn)
    const {
    if (names_) {
        for (std::size_t i = 0; i < names_->size(); ++i)
            fn(names_->name(i), names_->is_dir(i), nullptr);
        return;
    }
    for (const vfs_types::DirectoryEntry& e : entries_)
        fn(e.name, e.is_dir, e.stat.get());
}

FsExpected<std::vector<ListingEntry>> collect_all(DirStream& stream) {
    std::vector<ListingEntry> all;
    for (;;) {
        auto batch = stream.next_batch(256);
        if (!batch) return std::unexpected(std::move(batch).error());
        // An empty batch marks the end, so the size asked for above must not be zero. An error
        // drops what was gathered so far.
        if (batch->empty()) return all;
        std::move(batch->begin(), batch->end(), std::back_inserter(all));
    }
}

}  // namespace orvane::vfs
