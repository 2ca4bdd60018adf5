#include "orvane/core/panel/entry.hpp"

#include <algorithm>

#include "orvane/core/text.hpp"

namespace orvane::core::panel {

std::string lower_name_key(std::string_view name) {
    bool ascii = true;
    bool upper = false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        ascii = ascii && u < 0x80;
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (ascii) return upper ? text::to_ascii_lower(name) : std::string();
    std::string lower = text::to_lower(name);
    if (lower == name) return std::string();
    return lower;
}

EntryLite EntryLite::make(std::string name, MimeText mime, bool is_dir) {
    EntryLite row;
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
