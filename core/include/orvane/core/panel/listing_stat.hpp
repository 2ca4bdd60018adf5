#pragma once

// The stat pass: the metadata of every listed entry, read through the listing's deferred
// stats on a thread of its own ("listing-stat"). It shares only the cancel flag with the UI
// thread, reading it before the first batch and after every batch of up to 256.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/meta.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::core::panel::listing_stat {

using meta::ItemName;
using meta::StatItem;

struct ListingStatOutcome {
    // One item per entry statted, in stream order, hidden names included, indexed by name
    // on the pass's thread; null when nothing was statted. A cancelled pass keeps the items
    // of the entries it went over in order before it stopped.
    std::shared_ptr<const meta::ListingMeta> meta;
    // The bytes of the listing's names when the items' directory flags are the listing's
    // own: a row whose name lies in them already carries its item's flag.
    std::string_view listed_bytes;
    // The sizes of the items that are not directories.
    std::uint64_t total_bytes = 0;
    std::uint64_t elapsed_ms = 0;
    // The stream's completion reported an error.
    bool incomplete = false;
    // The pass stopped because its cancel flag was set.
    bool cancelled = false;

    // The items, as meta holds them.
    std::size_t count() const { return meta ? meta->count() : 0; }
    StatItem item(std::size_t i) const { return meta->item(i); }
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The work record of one pass. Move-only.
struct ListingStatContext {
    std::shared_ptr<const vfs_types::ReadDirectoryResult> source;
    CancelFlag cancel;

    ListingStatContext(std::shared_ptr<const vfs_types::ReadDirectoryResult> source,
                       CancelFlag cancel);
    ListingStatContext(ListingStatContext&&) noexcept = default;
    ListingStatContext& operator=(ListingStatContext&&) noexcept = default;
    ListingStatContext(const ListingStatContext&) = delete;
    ListingStatContext& operator=(const ListingStatContext&) = delete;

    // Blocks until the stream has ended and its completion has answered, or until the
    // cancel flag is seen. Batches are taken waiting, so a stream that is only not ready
    // yet is never taken for ended. The items are indexed here, so that the panel takes
    // them as they are.
    static ListingStatOutcome run(ListingStatContext context);
};

// The meta of one entry of the stat stream: size for files with a stat, MIME from the
// stat else by name, the stat's mode and times, and whether it names a link target.
meta::EntryMeta entry_meta_from_stat(const vfs_types::DirectoryEntry& entry);

// The rows at the given indexes of a listing of names, statted as its stat pass stats them,
// in one pass: found(k, meta) for indexes[k] where its stat succeeded.
void stat_listed_rows(const vfs_types::DirNamesReadDirectoryResult& listed,
                      std::span<const std::uint32_t> indexes,
                      const std::function<void(std::size_t k, meta::EntryMeta meta)>& found);

// ---- The metadata of rows asked for one by one (scrolled into view, under the cursor)

// What a job that stats such rows hands back.
struct RowMetaOutcome {
    std::uint64_t ticket = 0;
    // Where the rows are: the outcome of a job for another place is dropped.
    std::string mount_id;
    std::string dir;
    // The rows whose stat succeeded.
    std::vector<std::pair<std::string, meta::EntryMeta>> found;
};

// The work record of one such job: names of the directory with their rows' MIME texts.
// Move-only.
struct RowMetaWork {
    MountRef mount;
    vfs::VPath dir;
    std::vector<std::pair<std::string, MimeText>> rows;
    std::uint64_t ticket = 0;

    RowMetaWork(MountRef mount, vfs::VPath dir, std::vector<std::pair<std::string, MimeText>> rows,
                std::uint64_t ticket);
    RowMetaWork(RowMetaWork&&) noexcept = default;
    RowMetaWork& operator=(RowMetaWork&&) noexcept = default;
    RowMetaWork(const RowMetaWork&) = delete;
    RowMetaWork& operator=(const RowMetaWork&) = delete;

    // Stats the rows through the mount, one after another; blocks as long as it takes.
    static RowMetaOutcome run(RowMetaWork work);
};

// The rows of one listing asked for metadata, handed to one job at a time. A name is
// asked for once while queued or out, and once per listing when its stat failed, so that
// such a row is not statted again on every move of the cursor.
class RowMetaQueue {
  public:
    // Queues the name unless it was asked for before.
    void ask(std::string_view name, MimeText row_mime);
    // The queued rows as a job's work while no job is out, else none.
    std::optional<RowMetaWork> take(MountRef mount, vfs::VPath dir);
    // Whether the outcome is that of the job out now; when it is, no job is out after, and
    // the names it found may be asked for again (their metadata may be evicted later).
    bool settle(const RowMetaOutcome& outcome);
    // Forgets the names and the job out (a new listing): its outcome will be dropped.
    void reset();
    // Nothing queued and no job out.
    bool idle() const { return wanted_.empty() && !out_; }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::vector<std::pair<std::string, MimeText>> wanted_;
    std::unordered_set<std::string, Hash, std::equal_to<>> asked_;
    std::optional<std::uint64_t> out_;
    std::uint64_t tickets_ = 0;
};

}  // namespace orvane::core::panel::listing_stat
