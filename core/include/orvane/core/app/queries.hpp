#pragma once

// What the narrow view queries of the application state give: the context of one row for
// its context menu, and the host-side entries of a drag. Plain values.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::core::app {

// How a row's entries can reach the host file system (host_access).
enum class HostAccess : std::uint8_t {
    Local = 0,     // a mount of the scheme "file"
    SomeHost = 1,  // another mount; at least one operation path has a host path
    NoHost = 2,    // another mount; none has
};

struct ListRowContext {
    std::string scheme;  // the mount's, or "mount"
    std::string name;
    std::size_t row = 0;
    bool side = false;  // true: right
    bool browsable = true;
    bool writable = false;
    bool modifiable = false;
    bool is_parent = false;
    bool is_dir = false;
    // A directory whose name ends with ".app", compared byte for byte.
    bool is_app_bundle = false;
    // Not a directory, and a registered protocol claims the name.
    bool container_openable = false;
    bool has_host_paths = false;
    HostAccess host_access = HostAccess::Local;
    friend bool operator==(const ListRowContext&, const ListRowContext&) = default;
};

// One entry of a drag, as the host file system sees it.
struct DragHostEntry {
    std::string host_path;
    bool is_dir = false;  // false when the stat fails
    friend bool operator==(const DragHostEntry&, const DragHostEntry&) = default;
};

}  // namespace orvane::core::app
