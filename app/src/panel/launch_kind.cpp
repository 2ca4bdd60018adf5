/*
 * Works out two answers about a listing row: whether it counts as launchable, and whether it does
 * so on the local file system. Directories go by name and scheme alone; files go by their mode
 * bits first, then by the caller's probe.
 */
#include "orvane/app/panel/launch_kind.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::app::panel::list {

using core::panel::MetaValue;

bool host_path_executable(const std::string& host_path) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes. Directories are refused here because
    // access with X_OK would also succeed on a searchable one.
    if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(host_path.c_str(), X_OK) == 0;
}

namespace {

bool ends_with_app(std::string_view name) {
    // A bare ".app" has 4 characters and fails; "Tool.APP" passes.
    if (name.size() <= 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    static constexpr std::string_view kApp = ".app";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kApp[i]) return false;
    }
    return true;
}

}  // namespace

LaunchKind launch_kind(std::string_view scheme, std::string_view name, bool is_directory,
                       bool is_parent_row, const core::panel::ListingRow* row,
                       const std::optional<std::string>& host_path,
                       const HostExecutable& executable) {
    if (is_parent_row) return {};
    if (is_directory) {
        const bool launchable = ends_with_app(name);
        return {launchable, launchable && scheme == "file"};
    }
    bool executable_bits = false;
    bool known_non_executable = false;
    if (row) {
        const bool link =
            row->symlink.state == MetaValue<bool>::State::Value && *row->symlink.value;
        // A link's bits are ignored, so they cannot rule out the probe. For other rows, 0644 &
        // 0111 is 0 and spares the probe call.
        if (!link && row->permissions.state == MetaValue<std::uint32_t>::State::Value) {
            executable_bits = (*row->permissions.value & 0111u) != 0;
            known_non_executable = !executable_bits;
        }
    }
    bool local = false;
    if (scheme == "file" && host_path && !known_non_executable) local = executable(*host_path);
    return {executable_bits || local, local};
}

}  // namespace orvane::app::panel::list
