#include "orvane/core/panel/listing_stat.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "job_support.hpp"
#include "orvane/core/panel/listing_load.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::core::panel::listing_stat {

namespace {

constexpr std::size_t kStatBatch = 256;

constexpr vfs_types::StatMask kStatFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

// What a pass asks of each stat: with types by name, no MIME type.
vfs_types::StatMask pass_fields(bool types_by_name) {
    return types_by_name ? vfs_types::StatMask(kStatFields & ~vfs_types::stat_mask::mime)
                         : kStatFields;
}

using vfs_types::DirStatRecord;
using Record = meta::ListingMeta::Record;

// Writes every field of m from the record of the name's stat, null where it failed. With
// types_by_name the stats carry no MIME type, it being the one the name gives for the
// stat's kind.
void fill_meta(meta::EntryMeta& m, std::string_view name, bool is_dir, const DirStatRecord* st,
               MimeMemo& mimes, bool types_by_name = false) {
    const auto field = [&](std::uint8_t flag, const auto& value) {
        using T = std::remove_cvref_t<decltype(value)>;
        return st && st->has(flag) ? std::optional<T>(value) : std::nullopt;
    };
    m.size = is_dir ? std::nullopt : field(DirStatRecord::kSize, st ? st->size : 0);
    if (types_by_name) {
        // A stat that found no folder has the name's type whatever the listing said; else,
        // as without a type from the stat, by the name and the listing's flag.
        m.mime = mimes.for_name(name, is_dir && !(st && !st->has(DirStatRecord::kDir)));
    } else {
        m.mime = st && st->has(DirStatRecord::kMime) ? mimes.for_text(st->mime)
                                                     : mimes.for_name(name, is_dir);
    }
    m.permissions = field(DirStatRecord::kMode, st ? st->mode : 0);
    m.modified = field(DirStatRecord::kMtime, st ? st->mtime : vfs_types::Timestamp{});
    m.created = field(DirStatRecord::kBtime, st ? st->btime : vfs_types::Timestamp{});
    m.is_symlink = st && st->has(DirStatRecord::kLink);
}

void fill_meta(meta::EntryMeta& m, std::string_view name, bool is_dir,
               const vfs_types::DescriptorStat* st, MimeMemo& mimes) {
    if (!st) return fill_meta(m, name, is_dir, static_cast<const DirStatRecord*>(nullptr), mimes);
    const DirStatRecord record = vfs_types::dir_stat_record(*st);
    fill_meta(m, name, is_dir, &record, mimes);
}

// A pass over names of a listing, a block of at most `most` records at a time (up to
// kStatBatch): the first rows' few names make and touch only the records they need.
class RecordPass {
  public:
    RecordPass(const vfs_types::DirNamesReadDirectoryResult& listed, std::size_t most)
        : names_(listed.names()),
          types_by_name_(listed.hints().mime_by_name),
          mask_(pass_fields(types_by_name_)),
          stat_(listed.start_records_pass()),
          records_(std::min(most, kStatBatch)) {}

    // Stats the names at indexes (at most the pass's most) and hands each to each(k, name,
    // is_dir, record or null).
    template <class Each>
    void block(std::span<const std::uint32_t> indexes, Each&& each) {
        stat_(names_, indexes, mask_, std::span(records_.data(), indexes.size()));
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            const DirStatRecord& r = records_[k];
            each(k, names_.name(indexes[k]), names_.is_dir(indexes[k]),
                 r.has(DirStatRecord::kStatted) ? &r : nullptr);
        }
    }

    void fill(meta::EntryMeta& m, std::string_view name, bool is_dir, const DirStatRecord* st) {
        fill_meta(m, name, is_dir, st, mimes_, types_by_name_);
    }

  private:
    const vfs_types::DirNameList& names_;
    const bool types_by_name_;
    const vfs_types::StatMask mask_;
    const vfs_types::DirStatRecordsFn stat_;
    MimeMemo mimes_;
    std::vector<DirStatRecord> records_;
};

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

void stat_listed_rows(const vfs_types::DirNamesReadDirectoryResult& listed,
                      std::span<const std::uint32_t> indexes,
                      const std::function<void(std::size_t k, meta::EntryMeta meta)>& found) {
    RecordPass pass(listed, indexes.size());
    for (std::size_t first = 0; first < indexes.size(); first += kStatBatch) {
        const auto block = indexes.subspan(first, std::min(kStatBatch, indexes.size() - first));
        pass.block(block,
                   [&](std::size_t k, std::string_view name, bool is_dir, const DirStatRecord* st) {
                       if (!st) return;
                       meta::EntryMeta m;
                       pass.fill(m, name, is_dir, st);
                       found(first + k, std::move(m));
                   });
    }
}

namespace {

// The pass over a listing of names, into items in the names' order, on this thread alone:
// two parts at once halved the wait, but two busy threads ran slower than one, and the more
// so the busier the machine (as two plain stat loops do): the pass cost 5% to 25% more
// processor time, over its budget of a tenth above the bare system calls, where alone it
// costs that loop and a few percent. It runs behind a painted window. Each item's name hash
// goes into hashes, worked out while the name is at hand.
bool stat_listed(const vfs_types::DirNamesReadDirectoryResult& listed, const CancelFlag& cancel,
                 std::vector<Record>& items, std::unique_ptr<std::uint64_t[]>& hashes,
                 std::uint64_t& total_bytes) {
    const std::size_t count = listed.names().size();
    // Every field of every item is written below.
    items = meta::ListingMeta::records_to_fill(count);
    hashes = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    RecordPass pass(listed, count);
    std::uint32_t at[kStatBatch];
    for (std::size_t begin = 0; begin < count;) {
        const std::size_t n = std::min(kStatBatch, count - begin);
        for (std::size_t k = 0; k < n; ++k)
            at[k] = static_cast<std::uint32_t>(begin + k);
        pass.block(std::span(at, n),
                   [&](std::size_t k, std::string_view name, bool is_dir, const DirStatRecord* st) {
                       Record& item = items[begin + k];
                       item.is_dir = is_dir;
                       pass.fill(item.meta, name, is_dir, st);
                       hashes[begin + k] = meta::ListingMeta::hash_of(name);
                       if (!is_dir) total_bytes += item.meta.size.value_or(0);
                   });
        begin += n;
        if (n == kStatBatch && cancel && cancel->load(std::memory_order_acquire)) {
            items.resize(begin);
            return true;
        }
    }
    return false;
}

}  // namespace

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
    std::vector<Record> items;
    std::unique_ptr<std::uint64_t[]> hashes;
    std::shared_ptr<const vfs_types::DirNameList> names;
    vfs_types::FsResult<void> done;
    // A listing of names keeps its names itself, with the listing's own directory flags,
    // in the items' order; the names of any other source are kept here, in one list.
    if (const auto* listed =
            dynamic_cast<const vfs_types::DirNamesReadDirectoryResult*>(source.get())) {
        const vfs_types::DirNameList& list = listed->names();
        names = listed->shared_names();
        out.listed_bytes = std::string_view(list.bytes_data(), list.offset(list.size()));
        out.cancelled = stat_listed(*listed, cancel, items, hashes, out.total_bytes);
    } else {
        vfs_types::DirNameList kept;
        MimeMemo mimes;
        std::size_t seen = 0;
        done = source->visit_stats(kStatFields, [&](std::string_view name, bool is_dir,
                                                    const vfs_types::DescriptorStat* st) {
            Record& item = items.emplace_back();
            item.is_dir = is_dir;
            fill_meta(item.meta, name, is_dir, st, mimes);
            if (!is_dir) out.total_bytes += item.meta.size.value_or(0);
            kept.push_back(name, is_dir);
            if (++seen % kStatBatch == 0 && cancelled()) {
                out.cancelled = true;
                return false;
            }
            return true;
        });
        names = std::make_shared<const vfs_types::DirNameList>(std::move(kept));
    }
    if (!out.cancelled && cancelled()) out.cancelled = true;
    out.incomplete = !done;
    if (!items.empty()) {
        // Without hashes from the pass, the index works them out itself.
        const std::span<const std::uint64_t> known =
            hashes ? std::span<const std::uint64_t>(hashes.get(), items.size())
                   : std::span<const std::uint64_t>();
        out.meta =
            std::make_shared<const meta::ListingMeta>(std::move(items), std::move(names), known);
    }
    out.elapsed_ms = elapsed_ms(start);
    return out;
}

RowMetaWork::RowMetaWork(MountRef mount, vfs::VPath dir,
                         std::vector<std::pair<std::string, MimeText>> rows, std::uint64_t ticket)
    : mount(std::move(mount)), dir(std::move(dir)), rows(std::move(rows)), ticket(ticket) {}

RowMetaOutcome RowMetaWork::run(RowMetaWork work) {
    RowMetaOutcome out;
    out.ticket = work.ticket;
    if (!work.mount) return out;
    out.mount_id = work.mount->id();
    out.dir = work.dir.str();
    for (auto& [name, mime] : work.rows) {
        const auto joined = work.dir.join(name);
        if (!joined) continue;
        const auto st = work.mount->stat(*joined);
        if (!st) continue;
        out.found.emplace_back(std::move(name), listing_load::entry_meta_from_stat(*st, mime));
    }
    return out;
}

void RowMetaQueue::ask(std::string_view name, MimeText row_mime) {
    if (asked_.contains(name)) return;
    asked_.emplace(name);
    wanted_.emplace_back(std::string(name), row_mime);
}

std::optional<RowMetaWork> RowMetaQueue::take(MountRef mount, vfs::VPath dir) {
    if (out_ || wanted_.empty()) return std::nullopt;
    out_ = ++tickets_;
    return RowMetaWork(std::move(mount), std::move(dir), std::exchange(wanted_, {}), *out_);
}

bool RowMetaQueue::settle(const RowMetaOutcome& outcome) {
    if (out_ != outcome.ticket) return false;
    out_.reset();
    for (const auto& [name, m] : outcome.found) {
        if (const auto it = asked_.find(name); it != asked_.end()) asked_.erase(it);
    }
    return true;
}

void RowMetaQueue::reset() {
    wanted_.clear();
    asked_.clear();
    out_.reset();
}

}  // namespace orvane::core::panel::listing_stat
