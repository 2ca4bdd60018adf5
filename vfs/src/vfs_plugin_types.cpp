#include "orvane/vfs/vfs_plugin_types.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane::vfs {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

bool ProtocolDecl::matches_file_name(std::string_view file_name) const {
    if (file_extensions.empty()) return false;
    const std::string name = ascii_lower(file_name);
    for (const auto& raw : file_extensions) {
        std::string_view ext = trim_white_space(raw);
        while (!ext.empty() && ext.front() == '.')
            ext.remove_prefix(1);
        if (ext.empty()) continue;
        const std::string suffix = "." + ascii_lower(ext);
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

}  // namespace orvane::vfs
