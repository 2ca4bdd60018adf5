/*
 * Builds the rows of a panel listing and the list that shares them. A row carries its name and,
 * only where lowering needs it, a separate lower-case key. RowList holds its rows through a shared
 * pointer, null when empty, and copies them only when edit finds another owner.
 */
#include "orvane/core/panel/entry.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "orvane/core/text.hpp"

namespace orvane::core::panel {

// An empty result means that no separate key is stored: the name is all ASCII, capitals included,
// or to_lower leaves it unchanged.
std::string lower_name_key(std::string_view name) {
    // Eight bytes at a time: names are mostly ASCII and this runs for every row.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads at any alignment, and byte order is irrelevant as only the top bit of each
        // byte is tested.
        std::memcpy(&word, name.data() + i, 8);
        high |= word;
    }
    for (; i < name.size(); ++i)
        high |= static_cast<unsigned char>(name[i]);
    if ((high & 0x8080808080808080) == 0) return std::string();
    std::string lower = text::to_lower(name);
    if (lower == name) return std::string();
    return lower;
}

bool EntryLite::lower_starts_with(std::string_view lower_prefix) const {
    // The key holds no letter A to Z but those of an ASCII name, which lower in place.
    const std::string_view key = sort_name();
    return key.size() >= lower_prefix.size() &&
           text::eq_ignore_ascii_case(key.substr(0, lower_prefix.size()), lower_prefix);
}

RowName::RowName(std::string_view text) {
    if (text.empty()) return;
    auto block = std::make_shared<const std::string>(text);
    // The pointer stays good after the move below, which hands over ownership without moving the
    // string.
    data_ = block->data();
    size_ = block->size();
    owner_ = std::move(block);
}

std::ostream& operator<<(std::ostream& out, const RowName& name) {
    return out << name.view();
}

std::ostream& operator<<(std::ostream& out, const LowerKey& key) {
    return out << key.view();
}

RowList::RowList(std::vector<EntryLite> rows)
    : rows_(rows.empty() ? nullptr : std::make_shared<std::vector<EntryLite>>(std::move(rows))) {}

const std::vector<EntryLite>& RowList::none() {
    static const std::vector<EntryLite> empty;
    return empty;
}

// Do not write through the returned reference after copying the list: the copy would share the
// same vector and change too.
std::vector<EntryLite>& RowList::edit() {
    if (!rows_) {
        rows_ = std::make_shared<std::vector<EntryLite>>();
    } else if (rows_.use_count() > 1) {
        rows_ = std::make_shared<std::vector<EntryLite>>(*rows_);
    } else {
        // The last other owner may have let go on another thread just now.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *rows_;
}

// Gives an empty vector both when there are no rows and when another owner shares them; in the
// shared case the list keeps its rows.
std::vector<EntryLite> RowList::take_unshared() {
    std::vector<EntryLite> taken;
    if (rows_ && rows_.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        taken = std::move(*rows_);
        rows_.reset();
    }
    return taken;
}

EntryLite EntryLite::make(RowName name, MimeText mime, bool is_dir) {
    EntryLite row;
    // The key is worked out before the name is moved from.
    row.lower_name = lower_name_key(name);
    row.name = std::move(name);
    row.mime = mime;
    row.is_dir = is_dir;
    return row;
}

EntryLite EntryLite::parent_row() {
    EntryLite row;
    row.name = "..";
    row.is_dir = true;
    row.is_parent = true;
    return row;
}

}  // namespace orvane::core::panel
