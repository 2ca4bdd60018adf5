/*
 * Handles paths inside a git tree as plain text, with "/" between parts and the empty string for
 * the root. join_tree_path normalizes its second argument before child_tree_path puts the two
 * together; last_tree_component builds on split_tree_path. The views that these last two return
 * point into the caller's text, which must outlive them.
 */
#include "orvane/git_plugin/tree_path.hpp"

#include "orvane/vfs/text.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::git_plugin {

vfs::FsExpected<std::string> normalize_tree_path(std::string_view text) {
    std::string_view rest = vfs::trim_white_space(text);
    if (rest.empty() || rest == ".") return std::string();
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty()) return std::string();
    // Two dots in a row are refused anywhere, so "a..b" fails as well as "../a".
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
        // A "." is skipped after a real part but refuses the path before one: "a/./b" gives a and
        // b, while "./a" and "/./a" give nullopt.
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
