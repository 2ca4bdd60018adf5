#pragma once

// The records that cross the protocol interface of file-system plug-ins, and the
// manifest's protocol declaration. Plain values; OpenSource shares its container file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/vfs/container_file.hpp"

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

// A protocol's description.
struct ProtoInfo {
    std::string id;  // the manifest's proto-id
    friend bool operator==(const ProtoInfo&, const ProtoInfo&) = default;
};

// What a probe is for.
enum class OpenIntent {
    Volume,         // a URI to be connected
    ContainerFile,  // a file of another mount to be opened as a file system
};

struct OpenRequest {
    OpenIntent intent = OpenIntent::Volume;
    // For a container: the id of the mount holding the file, and the file's path relative
    // to that mount's root descriptor. Absent for a volume.
    std::optional<std::string> parent_mount_id;
    std::optional<std::string> parent_path;
    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

// One permission a protocol asks for to open a source. Exactly one of path (a directory
// to open to the plug-in), host, key (a credential) and command is present, by its kind.
struct RequiredPermission {
    std::string reason;
    std::optional<std::string> path;
    std::optional<std::string> host;
    std::optional<std::string> key;
    std::optional<std::string> command;
    bool read = false;
    bool write = false;
    friend bool operator==(const RequiredPermission&, const RequiredPermission&) = default;
};

// The answer of a successful probe.
struct ProbeResult {
    std::vector<RequiredPermission> required_permissions;
    friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

// What a protocol is asked to open: a URI, or an already opened container file.
struct OpenSource {
    struct Uri {
        std::string uri;
    };
    struct Descriptor {
        std::shared_ptr<const ContainerFile> file;
    };

    std::variant<Uri, Descriptor> value;
};

// The identity of the mount being created; the mount carries the same two texts.
struct MountTarget {
    std::string id;
    std::string uri;
    friend bool operator==(const MountTarget&, const MountTarget&) = default;
};

}  // namespace orvane::vfs
