#include <utility>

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

struct MetaCache::Slot {
    EntryMeta meta;
    // The entry's place in the age order, while aged. (A flag, not end(): a moved list
    // has another end.)
    AgeList::iterator age;
    bool aged = false;
};

struct MetaCache::Dir {
    std::string key;
    std::unordered_map<std::string, Slot, NameHash, std::equal_to<>> entries;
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
    const auto it = dir_->entries.find(name);
    return it == dir_->entries.end() ? nullptr : &it->second.meta;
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
    if (!dir.entries.empty() || dir.key == current_) return;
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
    for (const auto& [key, dir] : dirs_)
        n += dir->entries.size();
    return n;
}

}  // namespace orvane::core::meta
