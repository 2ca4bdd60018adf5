#pragma once

// The stat pass: the metadata of every listed entry, read through the listing's deferred
// stats on a thread of its own ("listing-stat"), one entry after another on that thread.
// It shares only the cancel flag with the UI thread, reading it before the first batch
// and after every batch of up to 256.

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/panel/meta.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::panel::listing_stat {

// A listed name, viewed where the listing keeps it (the outcome holds that storage), so
// that the pass copies no names; whoever keeps one longer makes a string of it.
class ItemName {
  public:
    ItemName() = default;
    ItemName(std::string_view text) : text_(text) {}
    ItemName(const char* text) : text_(text) {}
    // A view of a temporary would dangle.
    ItemName(std::string&&) = delete;

    std::string_view view() const { return text_; }
    operator std::string_view() const { return text_; }
    operator std::string() const { return std::string(text_); }

    friend bool operator==(const ItemName& a, std::string_view b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& os, const ItemName& n) { return os << n.text_; }

  private:
    std::string_view text_;
};

struct StatItem {
    ItemName name;
    bool is_dir = false;
    meta::EntryMeta meta;
};

struct ListingStatOutcome {
    // One per entry statted, in stream order; hidden names included.
    std::vector<StatItem> items;
    // Where the items' names lie: the listing's own names, or those the pass kept.
    std::shared_ptr<const void> names;
    // The sizes of the items that are not directories.
    std::uint64_t total_bytes = 0;
    std::uint64_t elapsed_ms = 0;
    // The stream's completion reported an error.
    bool incomplete = false;
    // The pass stopped because its cancel flag was set.
    bool cancelled = false;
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
    // yet is never taken for ended.
    static ListingStatOutcome run(ListingStatContext context);
};

// The meta of one entry of the stat stream: size for files with a stat, MIME from the
// stat else by name, the stat's mode and times, and whether it names a link target.
meta::EntryMeta entry_meta_from_stat(const vfs_types::DirectoryEntry& entry);

}  // namespace orvane::core::panel::listing_stat
