#pragma once

// Container mounts: a file inside a mount that a plug-in protocol opens as a file system
// of its own (an archive, say). The protocol is chosen by the file's name; the opening
// itself is done by MountRegistry (registry.hpp), at once or step by step through a
// ContainerOpenSession.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/vfs/error.hpp"
#include "orvane/vfs/factory.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::vfs {

class MountRegistry;

// The protocol that claims a file, with the factory that declared it.
struct ResolvedProto {
    ProtocolDecl protocol;
    std::shared_ptr<VfsPluginFactory> factory;
};

// The first protocol, in factory registration order and then manifest order, whose file
// extensions match the file name. Only extensions decide; volume_connect and MIME types
// play no part.
std::optional<ResolvedProto> resolve_proto_for_container(
    std::span<const std::shared_ptr<VfsPluginFactory>> factories, std::string_view file_name);

// A container open in progress, from MountRegistry::begin_container_open until finish or
// until it is dropped; dropping it releases the protocol's stream, which ends the open.
//
// Thread safety: owned by whoever started the open and used by one thread at a time.
class ContainerOpenSession {
  public:
    ContainerOpenSession(MountTarget target, std::string container_uri,
                         std::optional<std::string> plugin_id, StreamPtr<OpenStatus> stream);

    // The new mount's id and URI (the container URI).
    const MountTarget& target() const { return target_; }
    // The URI the finished mount is committed under.
    const std::string& container_uri() const { return container_uri_; }
    const std::optional<std::string>& plugin_id() const { return plugin_id_; }

    // Polls the stream once without waiting: the item unchanged (progress, ready, failed
    // or cancelled), or none while it has nothing new. After a final item or the end of
    // the stream every poll gives none without touching the stream.
    std::optional<OpenStatus> poll();

    // The mount of a ready item (not yet in the registry's live map); the stream is
    // released. Fails with InvalidArgument "mount open missing fs-info" without FsInfo.
    FsExpected<Mount> finish(OpenStatus::Ready ready) &&;

  private:
    friend class MountRegistry;  // open_container drives the stream itself

    MountTarget target_;
    std::string container_uri_;
    std::optional<std::string> plugin_id_;
    StreamPtr<OpenStatus> stream_;
    bool done_ = false;
};

}  // namespace orvane::vfs
