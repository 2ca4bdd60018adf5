// VPath and mount URIs: a path that is accepted is normalised and stays itself when read
// again, its parents and names join back to it, and a container URI built from it splits
// back into its parts.

#include <string>

#include "fuzz_check.hpp"
#include "orvane/core/bookmarks/bookmarks_yaml.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/uri.hpp"

using orvane::fuzz::check;
namespace vfs = orvane::vfs;

namespace {

// Takes a path that VPath::make has accepted. The string rules come first, then a second make,
// then a walk up the parents that takes the path apart and rebuilds it.
void check_path(const vfs::VPath& path) {
    const std::string& s = path.str();
    check(!s.empty() && s.front() == '/', "a path is absolute");
    check(s.find('\0') == std::string::npos, "a path holds no NUL");
    check(s == "/" || s.back() != '/', "a path has no trailing slash");
    check(s.find("//") == std::string::npos, "a path has no empty segment");
    // The added slash lets one search also catch a last segment: "/a/." becomes "/a/./" and
    // matches, while "/a/.b" becomes "/a/.b/" and does not.
    check((s + "/").find("/./") == std::string::npos, "a path has no . segment");
    check((s + "/").find("/../") == std::string::npos, "a path has no .. segment");
    auto again = vfs::VPath::make(s);
    check(again.has_value() && *again == path, "a path reads back as itself");

    // Up to the root, each parent joined with the name gives the path back.
    vfs::VPath at = path;
    // For "/a/b" the names met are "b" and then "a", and the loop stops at "/", which must have no
    // parent.
    while (auto parent = at.parent()) {
        auto name = at.file_name();
        check(name.has_value(), "a path with a parent has a name");
        check(vfs::basename_from_vpath(at) == *name, "the base name is the last segment");
        auto joined = parent->join(*name);
        check(joined.has_value() && *joined == at, "parent and name join back to the path");
        at = std::move(*parent);
    }
    check(at.is_root(), "the parents end at the root");
    const std::string for_descriptor = vfs::path_for_descriptor(path);
    // The root would leave an empty string, so it has its own spelling "."; "/a/b" must give
    // "a/b".
    check(path.is_root() ? for_descriptor == "." : "/" + for_descriptor == s,
          "the descriptor path is the path without its leading slash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);

    if (auto path = vfs::VPath::make(text)) check_path(*path);

    // Runs on every input, URI or not: dropping the password a second time must change nothing.
    const std::string without = orvane::core::bookmarks_store::uri_without_password(text);
    check(orvane::core::bookmarks_store::uri_without_password(without) == without,
          "a URI without its password has none left to drop");
    if (auto scheme = vfs::uri_scheme(text))
        check(!scheme->empty() && text.starts_with(*scheme), "the scheme starts the URI");

    // scheme, container and path separated by NUL bytes, as a container URI.
    const std::size_t first = text.find('\0');
    if (first == std::string_view::npos) return 0;
    // A path part that itself holds a NUL stays whole and goes to make.
    const std::size_t second = text.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    const std::string_view scheme = text.substr(0, first);
    const std::string_view container = text.substr(first + 1, second - first - 1);
    auto path = vfs::VPath::make(text.substr(second + 1));
    // Parts that would make the split ambiguous are skipped: a "://" inside the scheme would end
    // it early, and a '/' inside the container would be taken for the start of the path. An empty
    // container is let through.
    if (!path || scheme.empty() || scheme.find("://") != std::string_view::npos ||
        container.find('/') != std::string_view::npos)
        return 0;
    const std::string uri = vfs::format_container_uri(scheme, container, *path);
    check(vfs::uri_scheme(uri) == scheme, "a container URI keeps its scheme");
    // Skips the scheme and the three characters of "://"; the view points into uri.
    const std::string_view rest = std::string_view(uri).substr(scheme.size() + 3);
    const std::size_t slash = rest.find('/');
    check(slash != std::string_view::npos && rest.substr(0, slash) == container,
          "a container URI keeps its container");
    // The slash that ended the container is put back in front, so the root path, with nothing
    // after that slash, reads back as "/".
    auto back = vfs::VPath::make("/" + std::string(rest.substr(slash + 1)));
    check(back.has_value() && *back == *path, "a container URI keeps its path");
    return 0;
}
