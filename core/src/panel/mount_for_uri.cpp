/*
 * Resolves a URI to a mount: an empty or `file` URI gives the registry's local mount, a nested
 * container URI is reopened, and the rest are connected.
 */
#include "orvane/core/panel/mount_for_uri.hpp"

namespace orvane::core::panel {

std::expected<MountRef, std::string> mount_for_uri(const vfs::MountRegistry& registry,
                                                   std::string_view uri) {
    // A bare `file` without `://` does not count as the scheme: substr up to npos would return the
    // whole string.
    const std::size_t sep = uri.find("://");
    if (uri.empty() || uri == "file:///" ||
        (sep != std::string_view::npos && uri.substr(0, sep) == "file"))
        return registry.local_mount();
    auto mount = registry.is_nested_container_uri(uri) ? registry.reopen_container_from_uri(uri)
                                                       : registry.connect(uri);
    if (!mount) return std::unexpected(mount.error().to_string());
    return MountRef(std::move(*mount));
}

}  // namespace orvane::core::panel
