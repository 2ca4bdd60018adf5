/*
 * Serves a finished directory listing, with stats fetched on demand. Names sit in a compact
 * DirNameList shared by pointer, so streams stay valid after the result object is gone. A stat
 * stream or a visit calls start_pass for its stat function, runs it name by name and reports a
 * failed stat as a missing one, not as an error. The base class's visit_stats instead drains
 * read_stat_all in batches.
 */
#include "orvane/vfs_types/read_dir_result.hpp"

#include <algorithm>
#include <ranges>

#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs_types {

namespace {

// Entries made from the shared names, statted on the way when a stat function is given.
class NameEntryStream final : public Stream<DirectoryEntry> {
  public:
    NameEntryStream(std::shared_ptr<const DirNameList> names, DirStatIntoFn stat, StatMask mask)
        : names_(std::move(names)), stat_(std::move(stat)), mask_(mask) {}

    StreamPoll<DirectoryEntry> poll_next(const Waker&) override {
        if (next_ == names_->size()) return StreamPoll<DirectoryEntry>::ended();
        const std::size_t i = next_++;
        DirectoryEntry entry{std::string(names_->name(i)), names_->is_dir(i), nullptr};
        // A failed stat leaves entry.stat null; the entry itself is still delivered.
        if (stat_) {
            DescriptorStat stat;
            if (stat_(entry.name, mask_, stat))
                entry.stat = std::make_shared<const DescriptorStat>(std::move(stat));
        }
        return StreamPoll<DirectoryEntry>::item(std::move(entry));
    }

    std::optional<std::size_t> size_hint() const override { return names_->size() - next_; }

  private:
    std::shared_ptr<const DirNameList> names_;
    DirStatIntoFn stat_;
    StatMask mask_;
    std::size_t next_ = 0;
};

}  // namespace

void DirNameList::push_back(std::string_view name, bool is_dir) {
    bytes_.append(name);
    // Each element holds the end offset of its name with the directory flag mixed in: file ab then
    // directory cde give 2 and 5 | kDirBit. Offsets must therefore stay below kDirBit.
    ends_.push_back(bytes_.size() | (is_dir ? kDirBit : 0));
}

void DirNameList::reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
}

void DirNameList::shrink_to_fit() {
    // Untouched spare room costs address space only; copying to fit would touch it all.
    if (bytes_.capacity() > 2 * bytes_.size() + 4096) bytes_.shrink_to_fit();
    if (ends_.capacity() > 2 * ends_.size() + 512) ends_.shrink_to_fit();
}

DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(const std::vector<DirName>& names,
                                                         DirStatFn stat)
    : stat_(std::make_shared<const DirStatFn>(std::move(stat))) {
    DirNameList list;
    for (const DirName& n : names)
        list.push_back(n.name, n.is_dir);
    names_ = std::make_shared<const DirNameList>(std::move(list));
}

DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(DirNameList names, DirStatFn stat)
    : names_(std::make_shared<const DirNameList>(std::move(names))),
      stat_(std::make_shared<const DirStatFn>(std::move(stat))) {}

// Leaves stat_ null, so start_pass must look at passes_ before it falls back to stat_.
DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(DirNameList names,
                                                         DirStatPassFn start_pass,
                                                         DirStatHints hints)
    : names_(std::make_shared<const DirNameList>(std::move(names))),
      passes_(std::make_shared<const DirStatPassFn>(std::move(start_pass))),
      hints_(hints) {}

DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(DirNameList names,
                                                         DirStatPassFn start_pass,
                                                         DirStatHints hints,
                                                         DirStatRecordsPassFn start_records)
    : DirNamesReadDirectoryResult(std::move(names), std::move(start_pass), hints) {
    records_ = std::make_shared<const DirStatRecordsPassFn>(std::move(start_records));
}

// The flags tell which fields were filled, so a size of 0 with kSize differs from an unknown size.
// The mime field views the string in st and is valid only while st keeps it.
DirStatRecord dir_stat_record(const DescriptorStat& st) {
    DirStatRecord r;
    r.flags = DirStatRecord::kStatted;
    if (st.is_dir) r.flags |= DirStatRecord::kDir;
    if (st.symlink_target) r.flags |= DirStatRecord::kLink;
    if (st.size) {
        r.size = *st.size;
        r.flags |= DirStatRecord::kSize;
    }
    if (st.mtime) {
        r.mtime = *st.mtime;
        r.flags |= DirStatRecord::kMtime;
    }
    if (st.btime) {
        r.btime = *st.btime;
        r.flags |= DirStatRecord::kBtime;
    }
    if (st.chmod) {
        r.mode = *st.chmod;
        r.flags |= DirStatRecord::kMode;
    }
    if (st.mime_type) {
        r.mime = *st.mime_type;
        r.flags |= DirStatRecord::kMime;
    }
    return r;
}

// Uses the given records pass when there is one, otherwise adapts a plain stat pass. The adapter
// is stateful: the MIME views in out last only until its next call, which may overwrite or move
// the strings.
DirStatRecordsFn DirNamesReadDirectoryResult::start_records_pass() const {
    if (records_) return (*records_)();
    // One record of the pass's stats for every name, as visit_pass has it; the MIME types
    // are kept per slot of the block, for the records view them.
    return [stat = start_pass(), st = DescriptorStat(), mimes = std::vector<std::string>()](
               const DirNameList& names, std::span<const std::uint32_t> indexes, StatMask wanted,
               std::span<DirStatRecord> out) mutable {
        // Grown before any record is filled, since growing later would move strings that records
        // already view.
        if (mimes.size() < indexes.size()) mimes.resize(indexes.size());
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            if (!stat(names.name(indexes[k]), wanted, st)) {
                out[k] = DirStatRecord{};
                continue;
            }
            out[k] = dir_stat_record(st);
            // st is reused for the next name, so the text is copied into slot k and the record
            // pointed at the copy.
            if (st.mime_type) {
                mimes[k].assign(*st.mime_type);
                out[k].mime = mimes[k];
            }
        }
    };
}

// Returns the function for one pass: whatever the factory makes, or a wrapper that shares stat_.
// The wrapper leaves out untouched when the stat fails, and otherwise fills it after filtering by
// the wanted mask.
DirStatIntoFn DirNamesReadDirectoryResult::start_pass() const {
    if (passes_) return (*passes_)();
    return [stat = stat_](std::string_view name, StatMask wanted, DescriptorStat& out) {
        auto st = (*stat)(name, wanted);
        if (!st) return false;
        out = filter_descriptor_stat(std::move(*st), wanted);
        return true;
    };
}

DirStreamPair DirNamesReadDirectoryResult::read_stat_all(StatMask mask) const {
    return {std::make_unique<NameEntryStream>(names_, start_pass(), mask),
            ready_future<FsResult<void>>(FsResult<void>{})};
}

FsResult<void> DirNamesReadDirectoryResult::visit_stats(StatMask mask,
                                                        const StatVisitor& visit) const {
    return visit_stats_range(mask, 0, names_->size(), visit);
}

template <class Indexes>
void DirNamesReadDirectoryResult::visit_pass(StatMask mask, const Indexes& indexes,
                                             const StatVisitor& visit) const {
    const DirStatIntoFn stat = start_pass();
    const DirNameList& names = *names_;
    // One record serves the whole pass, so the pointer given to visit is valid only during that
    // call.
    DescriptorStat st;
    for (const std::size_t i : indexes) {
        const std::string_view name = names.name(i);
        const bool ok = stat(name, mask, st);
        if (!visit(name, names.is_dir(i), ok ? &st : nullptr)) break;
    }
}

FsResult<void> DirNamesReadDirectoryResult::visit_stats_range(StatMask mask, std::size_t first,
                                                              std::size_t last,
                                                              const StatVisitor& visit) const {
    // Clamps the range: with 10 names, 8 to 20 visits indexes 8 and 9, and an empty range starts
    // no pass.
    last = std::min(last, names_->size());
    if (first < last)
        visit_pass(mask, std::views::iota(first, last), visit);
    return {};
}

FsResult<void> ReadDirectoryResult::visit_stats(StatMask mask, const StatVisitor& visit) const {
    DirStreamPair pair = read_stat_all(mask);
    for (;;) {
        auto batch = next_dir_batch_waiting(*pair.stream, 256);
        if (!batch) return std::unexpected(std::move(batch).error());
        // An empty batch means the stream has ended, because the waiting call blocks while items
        // are pending.
        if (batch->empty()) break;
        for (const DirectoryEntry& e : *batch) {
            // A visitor that stops early gets success at once, without waiting for the completion.
            if (!visit(e.name, e.is_dir, e.stat.get())) return {};
        }
    }
    pair.stream.reset();
    return block_on(*pair.completion);
}

StreamPtr<DirectoryEntry> DirNamesReadDirectoryResult::entries() const {
    // Without a stat function the mask is unused and entries carry only name and directory flag.
    return std::make_unique<NameEntryStream>(names_, nullptr, 0);
}

}  // namespace orvane::vfs_types
