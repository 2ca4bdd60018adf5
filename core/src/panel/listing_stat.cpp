#include "orvane/core/panel/listing_stat.hpp"

#include <chrono>

#include "job_support.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::panel::listing_stat {

namespace {

constexpr std::size_t kStatBatch = 256;

constexpr vfs_types::StatMask kStatFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

meta::EntryMeta meta_from(const vfs_types::DirectoryEntry& entry, MimeMemo& mimes) {
    meta::EntryMeta m;
    const vfs_types::DescriptorStat* st = entry.stat.get();
    if (st && !entry.is_dir) m.size = st->size;
    m.mime = st && st->mime_type ? mimes.for_text(*st->mime_type)
                                 : mimes.for_name(entry.name, entry.is_dir);
    if (st) {
        m.permissions = st->chmod;
        m.modified = st->mtime;
        m.created = st->btime;
        m.is_symlink = st->symlink_target.has_value();
    }
    return m;
}

}  // namespace

ListingStatContext::ListingStatContext(std::shared_ptr<const vfs_types::ReadDirectoryResult> source,
                                       CancelFlag cancel)
    : source(std::move(source)), cancel(std::move(cancel)) {}

meta::EntryMeta entry_meta_from_stat(const vfs_types::DirectoryEntry& entry) {
    MimeMemo mimes;
    return meta_from(entry, mimes);
}

ListingStatOutcome ListingStatContext::run(ListingStatContext context) {
    const auto start = std::chrono::steady_clock::now();
    const auto source = std::move(context.source);
    const CancelFlag cancel = std::move(context.cancel);
    ListingStatOutcome out;
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_acquire); };
    if (cancelled() || !source) {
        out.cancelled = cancelled();
        out.elapsed_ms = elapsed_ms(start);
        return out;
    }
    vfs_types::DirStreamPair pair = source->read_stat_all(kStatFields);
    if (const auto hint = pair.stream->size_hint()) out.items.reserve(*hint);
    MimeMemo mimes;
    for (;;) {
        if (cancelled()) {
            out.cancelled = true;
            out.elapsed_ms = elapsed_ms(start);
            return out;
        }
        // Waiting: a stream that is only not ready yet must not end the pass early.
        auto batch = vfs_types::next_dir_batch_waiting(*pair.stream, kStatBatch);
        if (!batch || batch->empty()) {
            pair.stream.reset();
            const auto done = vfs_types::block_on(*pair.completion);
            out.incomplete = !batch || !done;
            out.elapsed_ms = elapsed_ms(start);
            return out;
        }
        for (vfs_types::DirectoryEntry& e : *batch) {
            meta::EntryMeta m = meta_from(e, mimes);
            if (!e.is_dir) out.total_bytes += m.size.value_or(0);
            out.items.push_back(StatItem{std::move(e.name), e.is_dir, std::move(m)});
        }
    }
}

}  // namespace orvane::core::panel::listing_stat
