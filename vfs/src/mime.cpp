#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "mime_lookup.hpp"
#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

namespace {

struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};

// The table as generated, read only while compiling: kTable below holds it.
constexpr MimeEntry kEntries[] = {
#include "mime_table.inc"
};

constexpr bool table_is_sorted() {
    for (std::size_t i = 1; i < std::size(kEntries); ++i) {
        if (!(kEntries[i - 1].ext < kEntries[i].ext)) return false;
    }
    return true;
}
static_assert(table_is_sorted(), "regenerate mime_table.inc with vfs/tools/gen_mime_table.sh");

// The entries as one text, every extension before the first type, and rows of offsets into
// it: constant data that the loader leaves alone, where a table of pointers would be
// patched, page by page, at every start of the program.
struct MimeRow {
    std::uint32_t ext_at = 0;
    std::uint32_t type_at = 0;
    std::uint8_t ext_size = 0;
    std::uint8_t type_size = 0;
};

constexpr std::size_t kTextSize = [] {
    std::size_t n = 0;
    for (const MimeEntry& e : kEntries)
        n += e.ext.size() + e.type.size();
    return n;
}();

struct MimeTable {
    std::array<char, kTextSize> text{};
    std::array<MimeRow, std::size(kEntries)> rows{};

    constexpr std::string_view ext(const MimeRow& row) const {
        return std::string_view(text.data() + row.ext_at, row.ext_size);
    }
    constexpr std::string_view type(const MimeRow& row) const {
        return std::string_view(text.data() + row.type_at, row.type_size);
    }
};

constexpr MimeTable pack_entries() {
    MimeTable table;
    std::size_t at = 0;
    const auto put = [&](std::string_view part, std::uint32_t& part_at, std::uint8_t& size) {
        // A part too long for its size byte stops the build here.
        if (part.size() > UINT8_MAX) throw "a MIME table entry is longer than 255 bytes";
        part_at = static_cast<std::uint32_t>(at);
        size = static_cast<std::uint8_t>(part.size());
        for (const char c : part)
            table.text[at++] = c;
    };
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
        put(kEntries[i].ext, table.rows[i].ext_at, table.rows[i].ext_size);
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
        put(kEntries[i].type, table.rows[i].type_at, table.rows[i].type_size);
    return table;
}

constexpr MimeTable kTable = pack_entries();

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
    const auto it = std::lower_bound(
        kTable.rows.begin(), kTable.rows.end(), key,
        [](const MimeRow& row, std::string_view k) { return kTable.ext(row) < k; });
    if (it == kTable.rows.end() || kTable.ext(*it) != key) return std::nullopt;
    return kTable.type(*it);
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
