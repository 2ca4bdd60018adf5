#pragma once

// Whether a file-list entry looks launchable (its name is drawn in the launch colour) and
// whether it can be launched here (the row shows the launch glyph): application bundles,
// and files with an execute bit or that the system lets the user execute.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/panel/listing_row.hpp"

namespace orvane::app::panel::list {

struct LaunchKind {
    bool launchable = false;
    bool local = false;
    friend bool operator==(const LaunchKind&, const LaunchKind&) = default;
};

// Whether the host path names a regular file (links followed) that the current user may
// execute. The default asks the system (stat, then access with X_OK).
using HostExecutable = std::function<bool(const std::string& host_path)>;
bool host_path_executable(const std::string& host_path);

// `row` holds the row's metadata, null when there is none; only its permission bits and
// symbolic-link flag are read (the bits of a link are not used). The system is asked only
// for a "file" mount with a host path, and never for a file whose bits rule it out.
LaunchKind launch_kind(std::string_view scheme, std::string_view name, bool is_directory,
                       bool is_parent_row, const core::panel::ListingRow* row,
                       const std::optional<std::string>& host_path,
                       const HostExecutable& executable = host_path_executable);

}  // namespace orvane::app::panel::list
