#pragma once

// The path editor's text as a place: a display path, "scheme:/path", a URI or a host path,
// resolved against a panel's mount and volume list.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::app {

struct TypedPathTarget {
    vfs::VPath path = vfs::VPath::root();
    panel::MountRef mount;
    std::size_t volume = 0;
};

// The mount, in-mount path and volume index the text names, or the error text. Connects
// a URI or a scheme's volume through the registry, which the caller holds locked.
std::expected<TypedPathTarget, std::string> resolve_typed_path(const panel::PanelState& panel,
                                                               std::string_view text,
                                                               const vfs::MountRegistry& registry);

// None when the path is a directory of the mount; else "not a directory" or the stat's
// error text.
std::optional<std::string> ensure_directory(const vfs::Mount& mount, const vfs::VPath& path);

}  // namespace orvane::core::app
