#include "orvane/vfs/listing.hpp"

#include <algorithm>

#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

FsExpected<std::vector<ListingEntry>> OwnedDirStream::next_batch(std::size_t max) {
    const std::size_t end = cursor_ + std::min(max, entries_.size() - cursor_);
    std::vector<ListingEntry> batch;
    batch.reserve(end - cursor_);
    for (; cursor_ < end; ++cursor_) {
        const vfs_types::DirectoryEntry& e = entries_[cursor_];
        ListingEntry out;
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

FsExpected<std::vector<ListingEntry>> collect_all(DirStream& stream) {
    std::vector<ListingEntry> all;
    for (;;) {
        auto batch = stream.next_batch(256);
        if (!batch) return std::unexpected(std::move(batch).error());
        if (batch->empty()) return all;
        std::move(batch->begin(), batch->end(), std::back_inserter(all));
    }
}

}  // namespace orvane::vfs
