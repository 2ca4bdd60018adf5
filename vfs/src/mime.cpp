#include <algorithm>
#include <string_view>

#include "mime_lookup.hpp"
#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

namespace {

struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};

constexpr MimeEntry kMimeTable[] = {
#include "mime_table.inc"
};

constexpr bool table_is_sorted() {
    for (std::size_t i = 1; i < std::size(kMimeTable); ++i) {
        if (!(kMimeTable[i - 1].ext < kMimeTable[i].ext)) return false;
    }
    return true;
}
static_assert(table_is_sorted(), "regenerate mime_table.inc with vfs/tools/gen_mime_table.sh");

// The extension of the final component: after its last ".", none when the only "." is
// its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t end = name.find_last_not_of('/');
    if (end == std::string_view::npos) return std::nullopt;
    name = name.substr(0, end + 1);
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The extension fit for the table, ASCII lower case, in out; its size, 0 when none fits.
// raw, when given, gets the extension as it stands in the name.
std::size_t table_key(std::string_view name, char (&out)[32], std::string_view* raw = nullptr) {
    const auto ext = extension_of(name);
    if (!ext || ext->empty() || ext->size() > sizeof out) return 0;
    for (std::size_t i = 0; i < ext->size(); ++i) {
        const char c = (*ext)[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (raw) *raw = *ext;
    return ext->size();
}

std::optional<std::string_view> type_for_key(std::string_view key) {
    const auto* it =
        std::lower_bound(std::begin(kMimeTable), std::end(kMimeTable), key,
                         [](const MimeEntry& e, std::string_view k) { return e.ext < k; });
    if (it == std::end(kMimeTable) || it->ext != key) return std::nullopt;
    return it->type;
}

}  // namespace

std::optional<std::string_view> mime_view_from_name(std::string_view name, bool is_dir) {
    if (is_dir) return std::nullopt;
    char key[32];
    const std::size_t size = table_key(name, key);
    if (size == 0) return std::nullopt;
    return type_for_key(std::string_view(key, size));
}

std::optional<std::string_view> MimeLookup::operator()(std::string_view name, bool is_dir) {
    if (is_dir) return std::nullopt;
    // Most names end as the last one did: the same bytes after a "." that does not begin
    // the name give the same type, without finding and lower-casing the extension again.
    if (raw_size_ != 0 && name.size() > raw_size_ + 1) {
        const std::size_t dot = name.size() - raw_size_ - 1;
        if (name[dot] == '.' && name[dot - 1] != '/' &&
            name.compare(dot + 1, raw_size_, std::string_view(raw_, raw_size_)) == 0)
            return type_;
    }
    char key[32];
    std::string_view raw;
    const std::size_t size = table_key(name, key, &raw);
    if (size == 0) return std::nullopt;
    const std::string_view k(key, size);
    if (k != std::string_view(ext_, ext_size_)) {
        type_ = type_for_key(k);
        k.copy(ext_, size);
        ext_size_ = size;
    }
    raw.copy(raw_, raw.size());
    raw_size_ = raw.size();
    return type_;
}

std::optional<std::string> mime_from_name(std::string_view name, bool is_dir) {
    const auto type = mime_view_from_name(name, is_dir);
    if (!type) return std::nullopt;
    return std::string(*type);
}

}  // namespace orvane::vfs
