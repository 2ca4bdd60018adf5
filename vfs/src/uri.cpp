/*
 * Converts between container URIs, mount paths and the relative paths that descriptors take. It is
 * pure string work, and the functions that return a view borrow from their argument, so the caller
 * must keep that text alive.
 */
#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

std::optional<std::string_view> uri_scheme(std::string_view uri) {
    const std::string_view candidate = uri.substr(0, uri.find("://"));
    if (candidate.empty()) return std::nullopt;
    return candidate;
}

// Drops the leading slashes, so "/a/b" gives "a/b"; a path of slashes alone gives ".", the node
// itself.
std::string_view descriptor_path_view(const VPath& path) {
    const std::string_view text = path.as_str();
    const std::size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos) return ".";
    return text.substr(first);
}

std::string path_for_descriptor(const VPath& path) {
    return std::string(descriptor_path_view(path));
}

std::string basename_from_vpath(const VPath& path) {
    const std::string_view text = path.as_str();
    if (text == "/") return "/";
    const std::size_t last = text.find_last_not_of('/');
    if (last == std::string_view::npos) return std::string(text);
    // For "/a/b/" last is 3 and slash is 2, so start is 3 and the name is "b".
    const std::size_t slash = text.rfind('/', last);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(text.substr(start, last + 1 - start));
}

std::string format_container_uri(std::string_view scheme, std::string_view container,
                                 const VPath& path) {
    std::string uri;
    // The 4 covers "://" and the one slash after the container.
    uri.reserve(scheme.size() + container.size() + path.as_str().size() + 4);
    uri.append(scheme).append("://").append(container).push_back('/');
    const std::size_t first = path.as_str().find_first_not_of('/');
    if (first != std::string_view::npos) uri.append(path.as_str().substr(first));
    return uri;
}

}  // namespace orvane::vfs
