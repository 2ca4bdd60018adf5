#include "orvane/core/panel/listing_stat.hpp"

#include <atomic>
#include <chrono>

#include "job_support.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::core::panel::listing_stat {

namespace {

constexpr std::size_t kStatBatch = 256;

constexpr vfs_types::StatMask kStatFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

// Writes over m, a fresh record: the pass builds each item in its place.
void fill_meta(meta::EntryMeta& m, std::string_view name, bool is_dir,
               const vfs_types::DescriptorStat* st, MimeMemo& mimes) {
    if (st && !is_dir) m.size = st->size;
    m.mime = st && st->mime_type ? mimes.for_text(*st->mime_type) : mimes.for_name(name, is_dir);
    if (st) {
        m.permissions = st->chmod;
        m.modified = st->mtime;
        m.created = st->btime;
        m.is_symlink = st->symlink_target.has_value();
    }
}

}  // namespace

ListingStatContext::ListingStatContext(std::shared_ptr<const vfs_types::ReadDirectoryResult> source,
                                       CancelFlag cancel)
    : source(std::move(source)), cancel(std::move(cancel)) {}

meta::EntryMeta entry_meta_from_stat(const vfs_types::DirectoryEntry& entry) {
    MimeMemo mimes;
    meta::EntryMeta m;
    fill_meta(m, entry.name, entry.is_dir, entry.stat.get(), mimes);
    return m;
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
    // One thread: the stats are system calls that cost the same wherever they run, so more
    // threads would shorten the wait by less than they add to the processor time.
    // A listing of names hands out views of names it keeps itself; the names of any other
    // source are kept here, in one buffer, and the items point into it at the end.
    const auto* listed = dynamic_cast<const vfs_types::DirNamesReadDirectoryResult*>(source.get());
    vfs_types::DirNameList kept;
    if (listed) {
        out.names = listed->shared_names();
        reserve_large(out.items, listed->names().size());
    }
    MimeMemo mimes;
    std::size_t seen = 0;
    const vfs_types::FsResult<void> done = source->visit_stats(
        kStatFields, [&](std::string_view name, bool is_dir, const vfs_types::DescriptorStat* st) {
            StatItem& item = out.items.emplace_back();
            if (listed) item.name = name;
            item.is_dir = is_dir;
            fill_meta(item.meta, name, is_dir, st, mimes);
            if (!is_dir) out.total_bytes += item.meta.size.value_or(0);
            if (!listed) kept.push_back(name, is_dir);
            if (++seen % kStatBatch == 0 && cancelled()) {
                out.cancelled = true;
                return false;
            }
            return true;
        });
    if (!listed) {
        auto names = std::make_shared<const vfs_types::DirNameList>(std::move(kept));
        for (std::size_t i = 0; i < out.items.size(); ++i)
            out.items[i].name = names->name(i);
        out.names = std::move(names);
    }
    if (!out.cancelled && cancelled()) out.cancelled = true;
    out.incomplete = !done;
    out.elapsed_ms = elapsed_ms(start);
    return out;
}

}  // namespace orvane::core::panel::listing_stat
