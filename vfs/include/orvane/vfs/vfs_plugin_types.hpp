#pragma once

// The records that cross the protocol interface of file-system plug-ins, and the
// manifest's protocol declaration. Plain values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::vfs {

// One protocol a plug-in declares in its manifest.
struct ProtocolDecl {
    std::string proto_id;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> uri_schemes;
    std::vector<std::string> file_extensions;
    // Absent and empty stay distinct.
    std::optional<std::vector<std::string>> mime_types;
    // Absent is not false: a protocol saying false with file extensions serves nested
    // container URIs.
    std::optional<bool> volume_connect;

    // Whether a file of this name is opened by the protocol as a container: the name,
    // ASCII-lower-cased, ends with "." and one of the extensions, each trimmed of white
    // space, stripped of leading dots and ASCII-lower-cased; empty extensions never match.
    bool matches_file_name(std::string_view file_name) const;

    friend bool operator==(const ProtocolDecl&, const ProtocolDecl&) = default;
};

}  // namespace orvane::vfs
