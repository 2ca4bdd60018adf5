/*
 * Compares paths by their components and works out the folders and locations in which plug-ins are
 * looked up. The equality, order and prefix tests all rest on components(), which splits the text
 * without touching the disk, so "/a//b/" equals "/a/b". Canonical forms, which do need the disk,
 * are used to spot duplicates. normalize_plugin_paths joins these parts: it expands each location,
 * then drops blank ones, the user folder and repeats.
 */
#include "orvane/core/settings/plugin_paths.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/text.hpp"
#include "orvane/platform/run_time_module.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// One path component, ordered first by kind, as the root sorts before any name.
struct Component {
    // The declaration order is the sort order, since operator< compares these values; moving one
    // changes path_component_less.
    enum Kind { Root, Current, Parent, Normal } kind;
    // Points into the text given to components(), which must outlive the component.
    std::string_view text;

    friend bool operator==(const Component& a, const Component& b) {
        return a.kind == b.kind && a.text == b.text;
    }
    friend bool operator<(const Component& a, const Component& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.text < b.text;  // byte-wise: std::string_view compares as unsigned char
    }
};

// Repeated and trailing separators and inner "." are not components; a leading "." of a
// relative path is.
std::vector<Component> components(std::string_view path) {
    // "./a//b/./.." gives Current, a, b, Parent: a ".." is kept as a component and does not cancel
    // the one before it.
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({Component::Root, "/"});
        i = 1;
    }
    while (i < path.size()) {
        // Without a further slash, find returns npos and min turns that into the text's end, so
        // the last part is still taken.
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty()) continue;
        if (part == ".") {
            if (out.empty()) out.push_back({Component::Current, part});
            continue;
        }
        out.push_back({part == ".." ? Component::Parent : Component::Normal, part});
    }
    return out;
}

// The path without its last component; none for the root and the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
    const std::string& text = path.native();
    auto parts = components(text);
    if (parts.empty() || (parts.size() == 1 && parts[0].kind == Component::Root))
        return std::nullopt;
    // Works on the text alone: "/usr/bin/" gives "/usr", and a single name such as "a" gives an
    // empty path, not nullopt.
    parts.pop_back();
    std::string out;
    for (const auto& part : parts) {
        if (part.kind == Component::Root) {
            out = "/";
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += part.text;
    }
    return fs::path(out);
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) {
    return components(a.native()) == components(b.native());
}

bool path_component_less(const fs::path& a, const fs::path& b) {
    const auto ca = components(a.native());
    const auto cb = components(b.native());
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    const auto cp = components(path.native());
    const auto cq = components(prefix.native());
    // The size test must come first, because std::equal reads as many components from cp as cq
    // has.
    return cq.size() <= cp.size() && std::equal(cq.begin(), cq.end(), cp.begin());
}

// Resolving fails for a path that does not exist, and then the path is returned unchanged.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

std::optional<fs::path> user_plugins_path() {
    auto data = data_dir();
    if (!data) return std::nullopt;
    return *data / "plugins";
}

// Does not check that the folder exists, unlike bundled_plugins_dir.
std::optional<fs::path> user_plugins_dir() {
    return user_plugins_path();
}

std::optional<fs::path> bundled_plugins_dir() {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    auto folder = parent_of(*exe);
    if (!folder) return std::nullopt;
    // The install layout's data folder from the executable's ("../share/orvane"), step by step,
    // so that a ".." above the root gives nothing.
    for (const Component& part : components(platform::data_dir_from_binary())) {
        // From "/opt/x/bin", the steps "..", "share", "orvane" give "/opt/x", "/opt/x/share",
        // "/opt/x/share/orvane".
        if (part.kind == Component::Parent) {
            folder = parent_of(*folder);
            if (!folder) return std::nullopt;
        } else if (part.kind == Component::Normal) {
            folder = *folder / std::string(part.text);
        } else if (part.kind == Component::Root) {
            // An absolute data folder replaces the executable's folder altogether.
            folder = fs::path("/");
        }
    }
    fs::path plugins = *folder / "plugins";
    std::error_code ec;
    if (!fs::is_directory(plugins, ec)) return std::nullopt;
    return plugins;
}

fs::path expand_plugin_path(std::string_view location) {
    // The lossy copy serves only the "~" tests; returned paths are built from the original bytes,
    // so names that are not UTF-8 survive.
    const std::string text = vfs_types::utf8_lossy(location);
    if (text == "~") {
        auto home = home_dir();
        return home ? *home : fs::path("/");
    }
    if (text.starts_with("~/")) {
        auto home = home_dir();
        // Without a home folder "~/x" stays literal, whereas a bare "~" becomes "/".
        if (!home) return fs::path(std::string(location));
        return *home / std::string(location.substr(2));
    }
    return fs::path(std::string(location));
}

std::vector<fs::path> normalize_plugin_paths(std::span<const std::string> locations) {
    const auto user_folder = user_plugins_path();
    std::vector<fs::path> kept;
    // Canonical forms; a path that cannot be resolved stands for itself.
    std::set<fs::path, bool (*)(const fs::path&, const fs::path&)> seen(path_component_less);
    for (const auto& location : locations) {
        fs::path expanded = expand_plugin_path(location);
        if (text::trim_white_space(expanded.native()).empty()) continue;
        // The comparison is by components, so a link that leads to the user folder is kept.
        if (user_folder && same_components(expanded, *user_folder)) continue;
        if (!seen.insert(canonical_or_same(expanded)).second) continue;
        kept.push_back(std::move(expanded));
    }
    return kept;
}

}  // namespace orvane::core
