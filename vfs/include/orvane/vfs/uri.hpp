#pragma once

// Mount URIs and small path functions. A mount URI is scheme "://" rest, where the rest
// belongs to whoever opens the scheme: the local disk is "file:///"; a container opened
// as a file system is scheme "://" holder-mount-id "/" path-without-leading-slash, e.g.
// zip://file-0/Users/me/a.zip. URIs compare as exact texts. None of these functions keeps
// state or touches a file system.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs/path.hpp"

namespace orvane::vfs {

// The text before the first "://" (the whole text when there is none); none when that is
// empty. Not validated or case-folded.
std::optional<std::string_view> uri_scheme(std::string_view uri);

// The path relative to a mount's root descriptor: "." for the root, otherwise the path
// without its leading "/".
std::string path_for_descriptor(const VPath& path);
// The same as a view of the path's text (or of a static ".").
std::string_view descriptor_path_view(const VPath& path);

// "/" for the root, otherwise the last segment.
std::string basename_from_vpath(const VPath& path);

// scheme "://" container "/" and the path without its leading "/".
std::string format_container_uri(std::string_view scheme, std::string_view container,
                                 const VPath& path);

// The MIME type for a file name by its extension, from a standard table (the first type
// listed for an extension, matched without ASCII case). None for directories, names
// without an extension (README, .profile) and extensions the table does not know.
std::optional<std::string> mime_from_name(std::string_view name, bool is_dir);

}  // namespace orvane::vfs
