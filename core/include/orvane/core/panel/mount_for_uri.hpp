#pragma once

// A mount URI turned back into a live mount of the registry.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/core/panel/entry.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::core::panel {

// The local mount for an empty URI, "file:///" or any URI of the scheme "file" (compared
// case-sensitively); a nested container URI reopened; anything else connected through the
// registry. A failure gives the error's display text. The caller holds the registry's lock.
std::expected<MountRef, std::string> mount_for_uri(const vfs::MountRegistry& registry,
                                                   std::string_view uri);

}  // namespace orvane::core::panel
