/*
 * Describes directory entries and the values that start and report an open in WIT terms, for the
 * filesystem and vfs-plugin signatures in world.cpp.
 */
#include "orvane/plugin_host/wit/vfs.hpp"

#include "wit/codec_impl.hpp"

namespace orvane::plugin_host::wit {

using detail::field;

// The WASI record in wasi.cpp is also called "directory-entry" but holds only type and name, in
// that order, so the two are not interchangeable.
ORVANE_WIT_DEFINE(DirectoryEntry,
                  detail::record("directory-entry", field("name", &DirectoryEntry::name),
                                 field("type", &DirectoryEntry::type),
                                 field("stat", &DirectoryEntry::stat)))

ORVANE_WIT_DEFINE(OpenReady,
                  detail::record("open-ready", field("descriptor", &OpenReady::descriptor),
                                 field("fs-info", &OpenReady::fs_info)))

ORVANE_WIT_DEFINE(OpenStatus, detail::variant<OpenStatus>("open-status", "in-progress", "ready",
                                                          "failed", "cancelled"))

ORVANE_WIT_DEFINE(OpenSource, detail::variant<OpenSource>("open-source", "uri", "descriptor"))

}  // namespace orvane::plugin_host::wit
