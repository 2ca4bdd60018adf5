#pragma once

// The two interfaces through which every file system other than the local disk reaches
// the system: a plug-in that offers file systems (VfsPluginFactory) and one kind of file
// system it offers (VfsProto). Implementations live with the plug-in host and the
// built-in plug-ins.
//
// Thread safety: factories and protocols are shared between the UI thread and worker
// threads; every operation must be safe to call from several threads at once.

#include <expected>
#include <memory>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/manifest.hpp"
#include "orvane/vfs/vfs_plugin_types.hpp"
#include "orvane/vfs_types/poll.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {

using vfs_types::FsResult;
using vfs_types::OpenStatus;
using vfs_types::StreamPtr;

// One protocol of a plug-in: a file system opened from a URI (a volume) or from a file
// of another mount (a container).
class VfsProto {
  public:
    virtual ~VfsProto() = default;

    // 0. The protocol's description.
    virtual ProtoInfo proto_info() const = 0;
    // 1. Whether the protocol can open this source, answered at once. `uri` is the volume
    // URI, or the container URI for a container. Fails with the protocol's refusal.
    virtual FsResult<ProbeResult> probe_open(std::string_view uri,
                                             const OpenRequest& request) const = 0;
    // 2. Starts opening the source. The outcome arrives only through the stream: progress
    // items, then a ready root descriptor with its file-system description, a failure or
    // a cancellation.
    virtual StreamPtr<OpenStatus> open(OpenSource source, MountTarget target) const = 0;
};

// A plug-in that offers file systems.
class VfsPluginFactory {
  public:
    virtual ~VfsPluginFactory() = default;

    // 0. The plug-in id, unique among registered factories.
    virtual std::string_view plugin_id() const = 0;
    // 1. The plug-in's manifest.json text.
    virtual std::string_view manifest_json() const = 0;
    // 2. A freshly parsed manifest, on every call. Factories are built only from manifest
    // texts that parse: a text that does not stops the program with "plugin
    // manifest.json is invalid".
    virtual PluginManifest manifest() const;
    // 3. The protocol of that id, or null when the plug-in offers none.
    virtual std::shared_ptr<const VfsProto> get_proto(std::string_view proto_id) const = 0;
};

// The protocol serving the URI: the first protocol of the factory's manifest that lists
// the URI's scheme (exactly) decides, and the factory's get_proto of its id is the answer.
// NotFound without a vfs section, without a scheme, when no protocol lists the scheme, or
// when get_proto gives none for the deciding protocol.
std::expected<std::shared_ptr<const VfsProto>, FsError> vfs_proto_for_uri(
    const VfsPluginFactory& factory, std::string_view uri);

}  // namespace orvane::vfs
