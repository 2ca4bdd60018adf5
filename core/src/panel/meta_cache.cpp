#include <bit>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "job_support.hpp"
#include "orvane/core/panel/meta.hpp"

namespace orvane::core::meta {
namespace {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

std::string dir_key(std::string_view mount_id, std::string_view dir) {
    std::string k;
    k.reserve(mount_id.size() + 1 + dir.size());
    k.append(mount_id);
    k.push_back('\0');
    k.append(dir);
    return k;
}

}  // namespace

namespace {

// The index's hash of a name: a few multiplies per eight bytes. A listing's names are
// short and alike (a common stem, a counter), and std::hash spends more on each than a
// probe of the index costs.
std::uint64_t name_hash(std::string_view name) {
    const char* p = name.data();
    std::size_t n = name.size();
    const auto word = [](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    const auto mix = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * 0x9fb21c651e98df25;
        return h ^ (h >> 28);
    };
    std::uint64_t h = 0x2d358dccaa6c78a5 ^ (n * 0x8bb84b93962eacc9);
    for (; n > 8; p += 8, n -= 8)
        h = mix(h, word(p));
    // The last one to eight bytes, read as whole words that may overlap the ones before.
    if (name.size() >= 8) {
        h = mix(h, word(name.data() + name.size() - 8));
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        h = mix(h, std::uint64_t{a} << 32 | b);
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) {
            return std::uint64_t(static_cast<unsigned char>(p[i]));
        };
        h = mix(h, byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1));
    }
    h *= 0xd6e8feb86659fd93;
    return h ^ (h >> 32);
}

// A slot of the index: 0 free, else the item's index + 1 in the low bits, as many as the
// listing's count needs, and as much of the name's hash as the other bits hold, so that
// most mismatches are seen without reading the item. The slot's place in the index holds
// the hash's low bits; these come from its high half.
constexpr std::uint32_t hash_bits_for(std::size_t count) {
    const int item_bits = std::bit_width(count);
    return item_bits >= 32 ? 0 : ~std::uint32_t{0} << item_bits;
}
constexpr std::uint32_t high_half(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
}
constexpr std::uint32_t slot_of(std::uint64_t hash, std::size_t item, std::uint32_t hash_bits) {
    return (high_half(hash) & hash_bits) | static_cast<std::uint32_t>(item + 1);
}
constexpr bool same_hash(std::uint32_t slot, std::uint64_t hash, std::uint32_t hash_bits) {
    return ((slot ^ high_half(hash)) & hash_bits) == 0;
}
constexpr std::size_t item_of(std::uint32_t slot, std::uint32_t hash_bits) {
    return (slot & ~hash_bits) - 1;
}

// The emptied blocks of the latest large listing dropped. A pass over a folder of that size
// again (a reload) writes into memory that is mapped and warm, where new blocks would
// fault in page by page and be zeroed first.
class SpareBlocks {
  public:
    static SpareBlocks& get() {
        // Never destroyed: listings may still be dropped while the process exits.
        static SpareBlocks* const spare = new SpareBlocks;
        return *spare;
    }

    template <class T>
    std::vector<T> take(std::vector<T>& spare, std::size_t n) {
        if (n < kFrom) return {};
        const std::lock_guard lock(mutex_);
        if (spare.capacity() < n || spare.capacity() > 4 * n + kFrom) return {};
        return std::move(spare);
    }
    // The block is kept as it is: its elements need no destructor, and whoever takes it
    // either empties it or writes over them.
    template <class T>
    void keep(std::vector<T>& spare, std::vector<T>& block, std::size_t at_most) {
        if (block.capacity() < kFrom || block.capacity() > at_most) return;
        // The latest is kept: a reload reads a folder of the size it had just before. The
        // one it replaces is freed here, as the dropped block would be.
        const std::lock_guard lock(mutex_);
        std::swap(block, spare);
    }

    std::vector<ListingMeta::Record> records;
    std::vector<std::uint32_t> slots;

  private:
    // Below this many, new blocks cost less than the lock.
    static constexpr std::size_t kFrom = 2048;

    std::mutex mutex_;
};

static_assert(std::is_trivially_destructible_v<ListingMeta::Record>);
// A large listing holds one per entry (see EntryMeta).
static_assert(sizeof(ListingMeta::Record) <= 48);

// The largest blocks kept, about 10 MB of records and 2 MB of slots.
constexpr std::size_t kSpareRecordsAtMost = 200'000;
constexpr std::size_t kSpareSlotsAtMost = std::size_t{1} << 19;

}  // namespace

std::vector<ListingMeta::Record> ListingMeta::records_with_room(std::size_t n) {
    SpareBlocks& spare = SpareBlocks::get();
    std::vector<Record> records = spare.take(spare.records, n);
    records.clear();
    return records;
}

std::vector<ListingMeta::Record> ListingMeta::records_to_fill(std::size_t n) {
    SpareBlocks& spare = SpareBlocks::get();
    std::vector<Record> records = spare.take(spare.records, n);
    panel::reserve_to_fill(records, n);
    // Only the records beyond those of the listing before are made new.
    records.resize(n);
    return records;
}

std::uint64_t ListingMeta::hash_of(std::string_view name) {
    return name_hash(name);
}

ListingMeta::~ListingMeta() {
    SpareBlocks& spare = SpareBlocks::get();
    spare.keep(spare.records, records_, kSpareRecordsAtMost);
    spare.keep(spare.slots, slots_, kSpareSlotsAtMost);
}

ListingMeta::ListingMeta(std::span<const StatItem> items) {
    auto names = std::make_shared<vfs_types::DirNameList>();
    std::size_t bytes = 0;
    for (const StatItem& item : items)
        bytes += item.name.view().size();
    names->reserve(items.size(), bytes);
    records_ = records_with_room(items.size());
    records_.reserve(items.size());
    for (const StatItem& item : items) {
        names->push_back(item.name, item.is_dir);
        records_.push_back({item.meta, item.is_dir});
    }
    names_ = std::move(names);
    index({});
}

ListingMeta::ListingMeta(std::vector<Record> records,
                         std::shared_ptr<const vfs_types::DirNameList> names,
                         std::span<const std::uint64_t> hashes)
    : records_(std::move(records)), names_(std::move(names)) {
    index(hashes.empty() ? hashes : hashes.first(records_.size()));
}

void ListingMeta::index(std::span<const std::uint64_t> hashes) {
    if (records_.empty()) return;
    // At most half full, so that a miss ends after a probe or two.
    const std::size_t size = std::bit_ceil(records_.size() * 2);
    SpareBlocks& spare = SpareBlocks::get();
    slots_ = spare.take(spare.slots, size);
    panel::reserve_large(slots_, size);
    slots_.assign(size, 0);
    const std::size_t mask = slots_.size() - 1;
    const std::size_t count = records_.size();
    const vfs_types::DirNameList& names = *names_;
    const std::uint32_t bits = hash_bits_ = hash_bits_for(count);
    const auto insert = [&](std::size_t i, std::uint64_t hash) {
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            std::uint32_t& slot = slots_[at];
            if (slot == 0) {
                slot = slot_of(hash, i, bits);
                ++distinct_;
                return;
            }
            if (same_hash(slot, hash, bits) && names.name(item_of(slot, bits)) == names.name(i)) {
                slot = slot_of(hash, i, bits);
                return;
            }
        }
    };
    // The slots of a large listing lie beyond the processor's nearer caches: each item's
    // slot is fetched while those of the next few are hashed or read, then filled in order.
    constexpr std::size_t kAhead = 16;
    std::uint64_t ahead[kAhead];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t hash = hashes.empty() ? name_hash(names.name(i)) : hashes[i];
        __builtin_prefetch(&slots_[hash & mask], 1);
        if (i >= kAhead) insert(i - kAhead, ahead[i % kAhead]);
        ahead[i % kAhead] = hash;
    }
    for (std::size_t i = count > kAhead ? count - kAhead : 0; i < count; ++i)
        insert(i, ahead[i % kAhead]);
}

const ListingMeta::Record* ListingMeta::find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = name_hash(name);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0) return nullptr;
        if (same_hash(slot, hash, hash_bits_) && names_->name(item_of(slot, hash_bits_)) == name)
            return &records_[item_of(slot, hash_bits_)];
    }
}

struct MetaCache::Slot {
    EntryMeta meta;
    // The entry's place in the age order, while aged. (A flag, not end(): a moved list
    // has another end.)
    AgeList::iterator age;
    bool aged = false;
};

struct MetaCache::Dir {
    std::string key;
    // Inserted one by one; over the listing where both have a name.
    std::unordered_map<std::string, Slot, NameHash, std::equal_to<>> entries;
    // A stat pass's, while the directory is the current listing.
    std::shared_ptr<const ListingMeta> listing;
};

MetaCache::MetaCache() = default;
MetaCache::~MetaCache() = default;
MetaCache::MetaCache(MetaCache&&) noexcept = default;
MetaCache& MetaCache::operator=(MetaCache&&) noexcept = default;

MetaCache::Dir* MetaCache::find_dir(std::string_view mount_id, std::string_view dir) const {
    const auto it = dirs_.find(dir_key(mount_id, dir));
    return it == dirs_.end() ? nullptr : it->second.get();
}

MetaCache::Dir& MetaCache::dir_for(std::string_view mount_id, std::string_view dir) {
    std::string key = dir_key(mount_id, dir);
    auto it = dirs_.find(key);
    if (it == dirs_.end()) {
        auto made = std::make_unique<Dir>();
        made->key = key;
        it = dirs_.emplace(std::move(key), std::move(made)).first;
    }
    return *it->second;
}

const EntryMeta* MetaCache::DirView::find(std::string_view name) const {
    if (!dir_) return nullptr;
    if (!dir_->entries.empty()) {
        const auto it = dir_->entries.find(name);
        if (it != dir_->entries.end()) return &it->second.meta;
    }
    if (!dir_->listing) return nullptr;
    const ListingMeta::Record* record = dir_->listing->find(name);
    return record ? &record->meta : nullptr;
}

MetaCache::DirView MetaCache::dir(std::string_view mount_id, std::string_view dir) const {
    return DirView(find_dir(mount_id, dir));
}

const EntryMeta* MetaCache::find(std::string_view mount_id, std::string_view dir,
                                 std::string_view name) const {
    return this->dir(mount_id, dir).find(name);
}

std::optional<EntryMeta> MetaCache::get(std::string_view mount_id, std::string_view dir,
                                        std::string_view name) const {
    const EntryMeta* m = find(mount_id, dir, name);
    return m ? std::optional<EntryMeta>(*m) : std::nullopt;
}

void MetaCache::insert(CacheKey key, EntryMeta meta) {
    insert_parts(key.mount_id, key.dir, std::move(key.name), std::move(meta));
}

void MetaCache::insert_parts(std::string_view mount_id, std::string_view dir, std::string name,
                             EntryMeta meta) {
    insert_into(dir_for(mount_id, dir), std::move(name), std::move(meta));
}

MetaCache::DirInserts MetaCache::inserts_into(std::string_view mount_id, std::string_view dir,
                                              std::size_t count) {
    if (current_.empty() || dir_key(mount_id, dir) != current_)
        return DirInserts(*this, mount_id, dir, nullptr);
    Dir& d = dir_for(mount_id, dir);
    d.entries.reserve(d.entries.size() + count);
    return DirInserts(*this, mount_id, dir, &d);
}

void MetaCache::DirInserts::insert(std::string name, EntryMeta meta) {
    // The current listing is never trimmed, so its directory stays where it is.
    if (current_) {
        cache_->insert_into(*current_, std::move(name), std::move(meta));
    } else {
        cache_->insert_parts(mount_id_, dir_, std::move(name), std::move(meta));
    }
}

void MetaCache::take_listing(std::string_view mount_id, std::string_view dir,
                             std::shared_ptr<const ListingMeta> listing) {
    if (!listing) return;
    if (current_.empty() || dir_key(mount_id, dir) != current_) {
        DirInserts into = inserts_into(mount_id, dir, listing->size());
        for (std::size_t i = 0; i < listing->count(); ++i)
            into.insert(std::string(listing->name(i)), listing->record(i).meta);
        return;
    }
    Dir& d = dir_for(mount_id, dir);
    // The current listing's entries are never aged, so they go without touching the age order.
    for (auto it = d.entries.begin(); it != d.entries.end();)
        it = listing->find(it->first) ? d.entries.erase(it) : std::next(it);
    // What an earlier pass had that this one lacks stays, as it would have under inserts.
    if (const std::shared_ptr<const ListingMeta> earlier = std::exchange(d.listing, nullptr)) {
        for (std::size_t i = 0; i < earlier->count(); ++i) {
            const std::string_view name = earlier->name(i);
            if (earlier->find(name) == &earlier->record(i) && !listing->find(name))
                d.entries.try_emplace(std::string(name), Slot{earlier->record(i).meta, {}, false});
        }
    }
    d.listing = std::move(listing);
}

void MetaCache::insert_into(Dir& d, std::string name, EntryMeta meta) {
    auto [it, added] = d.entries.try_emplace(std::move(name));
    it->second.meta = std::move(meta);
    if (!added || d.key == current_) return;
    it->second.age = age_.insert(age_.end(), {&d, &it->first});
    it->second.aged = true;
    trim();
}

void MetaCache::erase_entry(Dir& dir, const std::string& name) {
    const auto it = dir.entries.find(name);
    if (it == dir.entries.end()) return;
    if (it->second.aged) age_.erase(it->second.age);
    dir.entries.erase(it);
}

void MetaCache::drop_dir_if_empty(Dir& dir) {
    if (!dir.entries.empty() || dir.listing || dir.key == current_) return;
    // Erase by iterator: the key lives inside the directory being erased.
    dirs_.erase(dirs_.find(dir.key));
}

void MetaCache::trim() {
    while (age_.size() > capacity) {
        auto [dir, name] = age_.front();
        age_.pop_front();
        // The slot's age iterator pointed at the node just removed.
        dir->entries.erase(dir->entries.find(*name));
        drop_dir_if_empty(*dir);
    }
}

void MetaCache::evict_dir(std::string_view mount_id, std::string_view dir) {
    const auto it = dirs_.find(dir_key(mount_id, dir));
    if (it == dirs_.end()) return;
    for (auto& [name, slot] : it->second->entries) {
        if (slot.aged) age_.erase(slot.age);
    }
    dirs_.erase(it);
}

void MetaCache::set_current_dir(std::string_view mount_id, std::string_view dir) {
    std::string key = dir_key(mount_id, dir);
    if (key == current_) return;
    const std::string previous = std::exchange(current_, std::move(key));
    if (auto it = dirs_.find(previous); it != dirs_.end()) {
        Dir& old = *it->second;
        // A pass's listing joins the bound as entries of its own; of a large one only the
        // last that the trim below would keep are made.
        if (const std::shared_ptr<const ListingMeta> listing =
                std::exchange(old.listing, nullptr)) {
            std::size_t made = 0;
            for (std::size_t i = listing->count(); i > 0 && made < capacity; --i) {
                const std::string_view name = listing->name(i - 1);
                const ListingMeta::Record& record = listing->record(i - 1);
                if (listing->find(name) != &record) continue;
                if (old.entries.try_emplace(std::string(name), Slot{record.meta, {}, false}).second)
                    ++made;
            }
        }
        for (auto& [name, slot] : old.entries) {
            slot.age = age_.insert(age_.end(), {&old, &name});
            slot.aged = true;
        }
        drop_dir_if_empty(old);
    }
    if (auto it = dirs_.find(current_); it != dirs_.end()) {
        for (auto& [name, slot] : it->second->entries) {
            if (slot.aged) age_.erase(slot.age);
            slot.aged = false;
        }
    }
    trim();
}

std::size_t MetaCache::size() const {
    std::size_t n = 0;
    for (const auto& [key, dir] : dirs_) {
        n += dir->entries.size();
        if (!dir->listing) continue;
        n += dir->listing->size();
        for (const auto& [name, slot] : dir->entries)
            n -= dir->listing->find(name) ? 1 : 0;
    }
    return n;
}

}  // namespace orvane::core::meta
