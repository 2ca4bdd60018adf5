#pragma once

// DirNamesReadDirectoryResult: a directory result made of the listed names with their
// directory flags and a stat function; entries are statted lazily, one call per entry,
// while the stream of read_stat_all is polled.
//
// Thread safety: immutable after construction; the stat function is shared and may be
// called from several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::vfs_types {

struct DirName {
    std::string name;
    bool is_dir = false;
};

// Listed names with their directory flags, packed into one buffer: a large listing costs
// a few bytes per name beyond the name itself.
class DirNameList {
  public:
    // Room for count names of bytes bytes in all.
    void reserve(std::size_t count, std::size_t bytes);
    void push_back(std::string_view name, bool is_dir);
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // The names there is room for: while the list is read, how many the folder is
    // expected to hold.
    std::size_t capacity() const { return ends_.capacity(); }
    // name and is_dir read only the storage's start and the entries up to i, never the
    // list's sizes: another thread may call them for the names a DirNamesWatcher was told
    // of while the reading thread appends within the room it has (see fits).
    std::string_view name(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1] & kEndMask;
        return std::string_view(bytes_.data() + start, (ends_[i] & kEndMask) - start);
    }
    bool is_dir(std::size_t i) const { return ends_[i] & kDirBit; }
    // Whether a name of name_size bytes is appended without moving the storage.
    bool fits(std::size_t name_size) const {
        return ends_.size() < ends_.capacity() && name_size <= bytes_.capacity() - bytes_.size();
    }
    // Where the names' bytes lie now: name i begins offset(i) bytes in.
    const char* bytes_data() const { return bytes_.data(); }
    std::size_t offset(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1] & kEndMask; }
    // Releases spare capacity once the list is complete, when much of it is unused.
    void shrink_to_fit();

  private:
    static constexpr std::uint64_t kDirBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kEndMask = kDirBit - 1;
    std::string bytes_;
    std::vector<std::uint64_t> ends_;  // end offset of each name, directory flag in bit 63
};

// Told of a listing's names while they are read, so that work on them can begin before
// the read ends. Both calls come on the reading thread, between its appends.
class DirNamesWatcher {
  public:
    virtual ~DirNamesWatcher() = default;
    // About this many names are expected in all, a guess told before the first is read.
    virtual void expecting(std::size_t names) { (void)names; }
    // names [from, to) were appended: names below to may now be read on any thread, until
    // moving() is called.
    virtual void added(const DirNameList& names, std::size_t from, std::size_t to) = 0;
    // The storage is about to move: when this returns, no thread may read the names (nor
    // use a view into them) until the next added().
    virtual void moving() = 0;
};

// Stats one listed name. wanted is the mask the caller will filter by: an implementation
// may skip fields outside it.
using DirStatFn = std::function<FsResult<DescriptorStat>(std::string_view name, StatMask wanted)>;
// Stats one listed name into out, the record its pass hands in for every name: each field
// is left as filter_descriptor_stat of the name's stat by wanted would leave it, reusing
// the record's storage. False when the stat failed (out is then unspecified).
using DirStatIntoFn =
    std::function<bool(std::string_view name, StatMask wanted, DescriptorStat& out)>;
// Starts one pass over the names: the stat function for that pass, which may hold what
// the pass needs (an open directory, say) until it is dropped. A pass runs on one thread.
using DirStatPassFn = std::function<DirStatIntoFn()>;

// What a pass over many names keeps of one name's stat, with no text of its own: the
// size, the modification and birth times, the mode word, the kind, whether the stat names
// a link target and the MIME type, each there where the stat filtered by the pass's mask
// has it (the flags say which).
struct DirStatRecord {
    static constexpr std::uint8_t kStatted = 1;  // else the stat failed, and nothing is set
    static constexpr std::uint8_t kDir = 2;
    static constexpr std::uint8_t kLink = 4;  // the stat has a symlink_target
    static constexpr std::uint8_t kSize = 8;
    static constexpr std::uint8_t kMtime = 16;
    static constexpr std::uint8_t kBtime = 32;
    static constexpr std::uint8_t kMode = 64;
    static constexpr std::uint8_t kMime = 128;

    std::uint64_t size = 0;
    Timestamp mtime;
    Timestamp btime;
    // Valid as long as the stat it came from, or until the pass's next call.
    std::string_view mime;
    std::uint32_t mode = 0;
    std::uint8_t flags = 0;

    bool has(std::uint8_t flag) const { return flags & flag; }
    // The same flags, and the same value for each.
    friend bool operator==(const DirStatRecord& a, const DirStatRecord& b) {
        return a.flags == b.flags && (!a.has(kSize) || a.size == b.size) &&
               (!a.has(kMtime) || a.mtime == b.mtime) && (!a.has(kBtime) || a.btime == b.btime) &&
               (!a.has(kMode) || a.mode == b.mode) && (!a.has(kMime) || a.mime == b.mime);
    }
};

// The record of a stat, its MIME type a view of the stat's.
DirStatRecord dir_stat_record(const DescriptorStat& st);

// Stats the names at indexes into out, a record each in the same order, as many as there
// are indexes: a block of names in one call, with no call per name. One pass makes many
// such calls on one thread.
using DirStatRecordsFn =
    std::function<void(const DirNameList& names, std::span<const std::uint32_t> indexes,
                       StatMask wanted, std::span<DirStatRecord> out)>;
// Starts such a pass, as DirStatPassFn starts one of DirStatIntoFn.
using DirStatRecordsPassFn = std::function<DirStatRecordsFn()>;

// What a listing knows of the stats its passes give.
struct DirStatHints {
    // Each stat's MIME type is the one mime_from_name gives for the name and the stat's
    // directory flag: a pass may leave it out and guess it from the name itself.
    bool mime_by_name = false;
};

class DirNamesReadDirectoryResult final : public ReadDirectoryResult {
  public:
    DirNamesReadDirectoryResult(const std::vector<DirName>& names, DirStatFn stat);
    DirNamesReadDirectoryResult(DirNameList names, DirStatFn stat);
    // Each read_stat_all and visit_stats starts a pass of its own.
    DirNamesReadDirectoryResult(DirNameList names, DirStatPassFn start_pass,
                                DirStatHints hints = {});
    // With a pass of its own for records, giving what start_pass's stats give.
    DirNamesReadDirectoryResult(DirNameList names, DirStatPassFn start_pass, DirStatHints hints,
                                DirStatRecordsPassFn start_records);

    // One entry per name in order, with the function's stat filtered by mask, or no stat
    // when it failed; the completion is success. Never pending.
    DirStreamPair read_stat_all(StatMask mask) const override;
    // The same entries without a stream or a shared record per entry; always succeeds.
    FsResult<void> visit_stats(StatMask mask, const StatVisitor& visit) const override;
    // The same for the names first to last (exclusive) alone, as a pass of its own; passes
    // over parts of the names may run on several threads at once.
    FsResult<void> visit_stats_range(StatMask mask, std::size_t first, std::size_t last,
                                     const StatVisitor& visit) const;

    // A pass of its own that stats names into records, on the thread that calls it. Where
    // the listing has no such pass, the records are made from a pass of its stats.
    DirStatRecordsFn start_records_pass() const;

    // The listed names as entries without stats, in order. Never pending.
    StreamPtr<DirectoryEntry> entries() const;

    const DirNameList& names() const { return *names_; }
    const std::shared_ptr<const DirNameList>& shared_names() const { return names_; }
    const DirStatHints& hints() const { return hints_; }

  private:
    DirStatIntoFn start_pass() const;

    // One pass over the names at indexes, into one record filled in place for each name.
    template <class Indexes>
    void visit_pass(StatMask mask, const Indexes& indexes, const StatVisitor& visit) const;

    std::shared_ptr<const DirNameList> names_;
    std::shared_ptr<const DirStatFn> stat_;        // one function for every pass, or
    std::shared_ptr<const DirStatPassFn> passes_;  // a function per pass
    std::shared_ptr<const DirStatRecordsPassFn> records_;
    DirStatHints hints_;
};

}  // namespace orvane::vfs_types
