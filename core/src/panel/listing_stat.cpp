#include "orvane/core/panel/listing_stat.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "job_support.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::panel::listing_stat {

namespace {

constexpr std::size_t kStatBatch = 256;
// From this many names on, the pass runs on up to kStatThreads threads.
constexpr std::size_t kParallelStatFrom = 16384;
constexpr std::size_t kStatThreads = 4;

constexpr vfs_types::StatMask kStatFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

meta::EntryMeta meta_from(std::string_view name, bool is_dir,
                          const vfs_types::DescriptorStat* st, MimeMemo& mimes) {
    meta::EntryMeta m;
    if (st && !is_dir) m.size = st->size;
    m.mime = st && st->mime_type ? mimes.for_text(*st->mime_type) : mimes.for_name(name, is_dir);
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
    return meta_from(entry.name, entry.is_dir, entry.stat.get(), mimes);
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
    const auto* names = dynamic_cast<const vfs_types::DirNamesReadDirectoryResult*>(source.get());
    const std::size_t count = names ? names->names().size() : 0;
    vfs_types::FsResult<void> done;
    if (count >= kParallelStatFrom) {
        // A listing of names knows its count: its parts are statted on a few threads at
        // once, each item written in its place, in the listing's order.
        const std::size_t parts =
            std::min<std::size_t>(kStatThreads, std::max(1u, std::thread::hardware_concurrency()));
        reserve_large(out.items, count);
        out.items.resize(count);
        std::vector<std::uint64_t> bytes(parts, 0);
        std::atomic<bool> stopped = false;
        const auto pass = [&](std::size_t p) {
            const std::size_t first = count * p / parts;
            const std::size_t last = count * (p + 1) / parts;
            MimeMemo mimes;
            std::size_t at = first;
            (void)names->visit_stats_range(
                kStatFields, first, last,
                [&](std::string_view name, bool is_dir, const vfs_types::DescriptorStat* st) {
                    meta::EntryMeta m = meta_from(name, is_dir, st, mimes);
                    if (!is_dir) bytes[p] += m.size.value_or(0);
                    out.items[at] = StatItem{std::string(name), is_dir, std::move(m)};
                    if (++at % kStatBatch == 0 && (stopped.load() || cancelled())) {
                        stopped = true;
                        return false;
                    }
                    return true;
                });
        };
        {
            std::vector<std::jthread> workers;
            workers.reserve(parts - 1);
            for (std::size_t p = 1; p < parts; ++p)
                workers.emplace_back(pass, p);
            pass(0);
        }
        out.cancelled = stopped.load();
        for (const std::uint64_t b : bytes)
            out.total_bytes += b;
    } else {
        MimeMemo mimes;
        if (names) reserve_large(out.items, count);
        std::size_t seen = 0;
        // The entries come one by one, without a shared record each; the flag is read after
        // every batch of entries, where it would be read between stream batches.
        done = source->visit_stats(
            kStatFields,
            [&](std::string_view name, bool is_dir, const vfs_types::DescriptorStat* st) {
                meta::EntryMeta m = meta_from(name, is_dir, st, mimes);
                if (!is_dir) out.total_bytes += m.size.value_or(0);
                out.items.push_back(StatItem{std::string(name), is_dir, std::move(m)});
                if (++seen % kStatBatch == 0 && cancelled()) {
                    out.cancelled = true;
                    return false;
                }
                return true;
            });
    }
    if (!out.cancelled && cancelled()) out.cancelled = true;
    out.incomplete = !done;
    out.elapsed_ms = elapsed_ms(start);
    return out;
}

}  // namespace orvane::core::panel::listing_stat
