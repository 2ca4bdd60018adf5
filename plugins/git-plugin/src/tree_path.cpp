#include "orvane/git_plugin/tree_path.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "orvane/vfs_types/try.hpp"

namespace orvane::git_plugin {

namespace {

// Trims characters with the Unicode White_Space property from both ends; an invalid
// UTF-8 sequence stops the trim.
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

vfs::FsExpected<std::string> normalize_tree_path(std::string_view text) {
    std::string_view rest = trim_white_space(text);
    if (rest.empty() || rest == ".") return std::string();
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty()) return std::string();
    if (rest.find("..") != std::string_view::npos)
        return std::unexpected(vfs::FsError::invalid_path("path must not contain '..'"));
    return std::string(rest);
}

vfs::FsExpected<std::string> join_tree_path(std::string_view node_path, std::string_view path) {
    std::string rel = ORVANE_TRY(normalize_tree_path(path));
    if (rel.empty()) return std::string(node_path);
    if (node_path.empty()) return rel;
    return child_tree_path(node_path, rel);
}

std::optional<std::vector<std::string_view>> split_tree_path(std::string_view tree_path) {
    std::vector<std::string_view> parts;
    bool first = true;
    while (!tree_path.empty()) {
        const std::size_t slash = tree_path.find('/');
        const std::string_view part = tree_path.substr(0, slash);
        tree_path =
            slash == std::string_view::npos ? std::string_view() : tree_path.substr(slash + 1);
        if (part.empty()) continue;
        if (part == ".") {
            if (first) return std::nullopt;
            continue;
        }
        first = false;
        parts.push_back(part);
    }
    return parts;
}

std::string_view last_tree_component(std::string_view tree_path) {
    const auto parts = split_tree_path(tree_path);
    if (!parts || parts->empty()) return {};
    return parts->back();
}

std::string child_tree_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace orvane::git_plugin
