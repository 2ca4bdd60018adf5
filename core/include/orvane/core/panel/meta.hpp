#pragma once

// Entry metadata and the per-panel cache it is kept in.
//
// MetaCache keeps the metadata of the panel's current listing whole, whatever its size,
// so that sorting by a metadata column and the rows near the view never miss in a large
// directory. Entries of other directories are kept up to `capacity` of them, oldest
// insertion evicted first; when the panel leaves a directory its entries join that bounded
// part. Lookups of many names of one directory go through a DirView, which finds the
// directory once. A stat pass hands the current listing's metadata in whole, as a
// ListingMeta built on the pass's thread, which the cache keeps as it is.
//
// Thread safety: owned by its panel on the UI thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "orvane/core/panel/mime_text.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::core::meta {

// An optional value held in the room of the value itself: absence is a value the field
// never takes (Mark::absent), so the flag and padding of std::optional are not paid once
// per entry and field of a large listing. A value equal to the mark reads as absent. Stored
// is what the value is kept as, where a smaller form of it packs the record tighter; reads
// then give values rather than references.
template <class T, class Mark, class Stored = T>
class PackedOptional {
    static constexpr bool kAsIs = std::is_same_v<T, Stored>;

  public:
    // What -> points at when the value is kept in another form: a T made for the access.
    struct Arrow {
        T value;
        constexpr const T* operator->() const { return &value; }
    };

    constexpr PackedOptional() = default;
    constexpr PackedOptional(std::nullopt_t) {}
    constexpr PackedOptional(const T& value) : value_(value) {}
    constexpr PackedOptional(const std::optional<T>& value)
        : value_(value ? *value : Mark::absent()) {}

    constexpr bool has_value() const { return !Mark::is_absent(value_); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr decltype(auto) operator*() const {
        if constexpr (kAsIs) {
            return (value_);
        } else {
            return T(value_);
        }
    }
    constexpr auto operator->() const {
        if constexpr (kAsIs) {
            return &value_;
        } else {
            return Arrow{T(value_)};
        }
    }
    constexpr T value_or(const T& other) const { return has_value() ? T(value_) : other; }
    constexpr operator std::optional<T>() const {
        return has_value() ? std::optional<T>(T(value_)) : std::nullopt;
    }

    friend constexpr bool operator==(const PackedOptional& a, const PackedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend constexpr bool operator==(const PackedOptional& a, const T& b) {
        return a.has_value() && *a == b;
    }
    friend constexpr bool operator==(const PackedOptional& a, std::nullopt_t) {
        return !a.has_value();
    }
    friend constexpr bool operator==(const PackedOptional& a, const std::optional<T>& b) {
        return b ? a == *b : !a.has_value();
    }
    friend std::ostream& operator<<(std::ostream& os, const PackedOptional& v) {
        if (!v.has_value()) return os << "(absent)";
        if constexpr (std::is_arithmetic_v<T>) {
            return os << *v;
        } else {
            return os << v->seconds << "s+" << v->nanoseconds << "ns";
        }
    }

  private:
    Stored value_ = Mark::absent();
};

// All ones: no size or mode takes it.
template <class T>
struct AllOnes {
    static constexpr T absent() { return ~T{0}; }
    static constexpr bool is_absent(T v) { return v == absent(); }
};

// Nanoseconds of all ones: past any second.
struct NoNanoseconds {
    static constexpr vfs_types::Timestamp absent() { return {0, ~std::uint32_t{0}}; }
    static constexpr bool is_absent(const vfs_types::Timestamp& t) {
        return t.nanoseconds == ~std::uint32_t{0};
    }
};

// A Timestamp in 12 bytes rather than 16: its seconds as two halves, so that the record is
// aligned to 4 and two of them and a mode fill 28 bytes without a hole.
class PackedTimestamp {
  public:
    constexpr PackedTimestamp() = default;
    constexpr PackedTimestamp(const vfs_types::Timestamp& t)
        : low_(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.seconds))),
          high_(static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.seconds) >> 32)),
          nanoseconds_(t.nanoseconds) {}
    constexpr operator vfs_types::Timestamp() const {
        return {static_cast<std::int64_t>(std::uint64_t{high_} << 32 | low_), nanoseconds_};
    }

  private:
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
    std::uint32_t nanoseconds_ = 0;
};

using OptionalSize = PackedOptional<std::uint64_t, AllOnes<std::uint64_t>>;
using OptionalMode = PackedOptional<std::uint32_t, AllOnes<std::uint32_t>>;
using OptionalTime = PackedOptional<vfs_types::Timestamp, NoNanoseconds, PackedTimestamp>;

// The fields are ordered so that the record has no hole: a stat pass keeps one per entry.
struct EntryMeta {
    OptionalSize size;  // absent for directories
    panel::MimeText mime;
    OptionalTime modified;
    OptionalTime created;
    OptionalMode permissions;
    bool is_symlink = false;
    friend bool operator==(const EntryMeta&, const EntryMeta&) = default;
};

// A listed name, viewed where the listing keeps it (whoever holds the item keeps that
// storage too), so that a stat pass copies no names; whoever keeps one longer makes a
// string of it.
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

// One entry a stat pass went over.
struct StatItem {
    ItemName name;
    bool is_dir = false;
    EntryMeta meta;
};

// The metadata of one whole listing as its stat pass found it, indexed by name where the
// pass ran and read-only after: the cache takes it without copying, and two panels on
// one listing share it. The items' names are those of a list of names, the listing's own
// where the pass went over one, by position: an item keeps no view of its name.
class ListingMeta {
  public:
    // What is kept of an item beside its name. The flag sits in the room the meta leaves
    // at its end, so that a large listing's items take 48 bytes each.
    struct Record {
        [[no_unique_address]] EntryMeta meta;
        bool is_dir = false;
    };

    ListingMeta() = default;
    // The items' names are copied into a list of the listing's own. Of items with one name
    // the last counts.
    explicit ListingMeta(std::span<const StatItem> items);
    // records[i] is the item of names->name(i), whose flag is names->is_dir(i); the list
    // holds at least as many names as there are records. hashes[i], when given, is the
    // hash_of of that name, worked out where the names were at hand: the index is then made
    // without reading the names.
    ListingMeta(std::vector<Record> records, std::shared_ptr<const vfs_types::DirNameList> names,
                std::span<const std::uint64_t> hashes = {});
    // Its blocks are kept for the next pass (see records_with_room and records_to_fill).
    ~ListingMeta();
    ListingMeta(const ListingMeta&) = default;
    ListingMeta(ListingMeta&&) noexcept = default;
    ListingMeta& operator=(const ListingMeta&) = default;
    ListingMeta& operator=(ListingMeta&&) noexcept = default;

    // An empty vector with room for n records: for a large listing, the emptied records of
    // a listing dropped before when one of about that size waits. Any thread.
    static std::vector<Record> records_with_room(std::size_t n);
    // n records whose every field the caller writes before any is read: for a large
    // listing, the records of a listing dropped before, as they were, so that none is
    // written twice. Any thread.
    static std::vector<Record> records_to_fill(std::size_t n);

    // The index's hash of a name.
    static std::uint64_t hash_of(std::string_view name);

    // The record of the name's last item, or null.
    const Record* find(std::string_view name) const;
    // The items in the pass's order, those of a name that came again included.
    std::size_t count() const { return records_.size(); }
    std::string_view name(std::size_t i) const { return names_->name(i); }
    const Record& record(std::size_t i) const { return records_[i]; }
    const std::vector<Record>& records() const { return records_; }
    StatItem item(std::size_t i) const { return {name(i), records_[i].is_dir, records_[i].meta}; }
    const std::shared_ptr<const vfs_types::DirNameList>& names() const { return names_; }
    // Distinct names.
    std::size_t size() const { return distinct_; }

  private:
    void index(std::span<const std::uint64_t> hashes);

    std::vector<Record> records_;
    std::shared_ptr<const vfs_types::DirNameList> names_;
    // Open addressing over a power of two of slots (see meta_cache.cpp).
    std::vector<std::uint32_t> slots_;
    // The bits of a slot that hold part of the name's hash; the others, the item's number.
    std::uint32_t hash_bits_ = 0;
    std::size_t distinct_ = 0;
};

struct CacheKey {
    std::string mount_id;
    std::string dir;
    std::string name;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

class MetaCache {
    struct Dir;

  public:
    static constexpr std::size_t kCapacity = 2048;

    MetaCache();
    ~MetaCache();
    MetaCache(MetaCache&&) noexcept;
    MetaCache& operator=(MetaCache&&) noexcept;

    // The most entries kept outside the current listing.
    std::size_t capacity = kCapacity;
    // A stat pass for the current listing has not delivered yet.
    bool stat_pass_pending = false;

    // --- Lookup ---------------------------------------------------------------------

    std::optional<EntryMeta> get(std::string_view mount_id, std::string_view dir,
                                 std::string_view name) const;
    // The stored meta, or null; valid until the next change of the cache.
    const EntryMeta* find(std::string_view mount_id, std::string_view dir,
                          std::string_view name) const;

    // The entries of one directory, found once.
    class DirView {
      public:
        const EntryMeta* find(std::string_view name) const;

      private:
        friend class MetaCache;
        explicit DirView(const Dir* dir) : dir_(dir) {}
        const Dir* dir_;
    };
    DirView dir(std::string_view mount_id, std::string_view dir) const;

    // --- Changes ---------------------------------------------------------------------

    // Replaces the meta of a present key in place; a new key of a directory other than the
    // current one is appended to the age order, evicting the oldest beyond capacity.
    void insert(CacheKey key, EntryMeta meta);
    void insert_parts(std::string_view mount_id, std::string_view dir, std::string name,
                      EntryMeta meta);
    // Many inserts into one directory, each as insert_parts: the current listing's
    // directory is found once. Valid until a change of the cache other than its own inserts.
    class DirInserts {
      public:
        void insert(std::string name, EntryMeta meta);

      private:
        friend class MetaCache;
        DirInserts(MetaCache& cache, std::string_view mount_id, std::string_view dir,
                   Dir* current)
            : cache_(&cache), mount_id_(mount_id), dir_(dir), current_(current) {}
        MetaCache* cache_;
        std::string mount_id_;
        std::string dir_;
        Dir* current_;  // null: another directory, whose inserts may evict it
    };
    // With room for count more names in the directory.
    DirInserts inserts_into(std::string_view mount_id, std::string_view dir, std::size_t count);
    // Takes a stat pass's metadata as the directory's, whose entries it replaces where it
    // has their names: kept as it is for the current listing, inserted one by one
    // otherwise.
    void take_listing(std::string_view mount_id, std::string_view dir,
                      std::shared_ptr<const ListingMeta> listing);
    // Removes every entry of the directory; the others keep their order.
    void evict_dir(std::string_view mount_id, std::string_view dir);
    // Makes the directory the current listing: its entries leave the bound, and those of
    // the previous current listing fall under it.
    void set_current_dir(std::string_view mount_id, std::string_view dir);

    // Entries in all.
    std::size_t size() const;
    // Entries under the bound.
    std::size_t bounded_size() const { return age_.size(); }

  private:
    struct Slot;
    using AgeList = std::list<std::pair<Dir*, const std::string*>>;

    Dir* find_dir(std::string_view mount_id, std::string_view dir) const;
    Dir& dir_for(std::string_view mount_id, std::string_view dir);
    void insert_into(Dir& dir, std::string name, EntryMeta meta);
    void erase_entry(Dir& dir, const std::string& name);
    void drop_dir_if_empty(Dir& dir);
    void trim();

    std::unordered_map<std::string, std::unique_ptr<Dir>> dirs_;
    AgeList age_;
    std::string current_;  // the dirs_ key of the current listing; empty for none
};

}  // namespace orvane::core::meta
