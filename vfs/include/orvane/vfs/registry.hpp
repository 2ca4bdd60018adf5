#pragma once

// MountRegistry: where mounts come from. It holds the local mount, the file-system
// factories that plug-ins register, and a map of the mounts handed out that are still
// alive, by exact URI, so that asking twice for one URI gives one mount while somebody
// holds it. The registry never keeps a mount alive itself (the local mount aside).
//
// Thread safety: the holder wraps the registry in its own mutex. register_factory and
// unregister_factory need exclusive access; every const method needs only shared access
// and may run on several threads at once: the live map has its own lock and the mount
// counter is atomic. No lock of the registry is held while a factory or a protocol is
// called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/vfs/container.hpp"
#include "orvane/vfs/error.hpp"
#include "orvane/vfs/factory.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::vfs {

class MountRegistry {
  public:
    // The registry with the local mount "file-0", no factories and the counter at 1.
    // Fails with the local mount's error.
    static FsExpected<MountRegistry> make();

    MountRegistry(MountRegistry&&) noexcept = default;
    MountRegistry& operator=(MountRegistry&&) noexcept = default;

    // --- Factories --------------------------------------------------------------------

    // Appends the factory; false, dropping it, when one of the same plug-in id is there.
    bool register_factory(std::shared_ptr<VfsPluginFactory> factory);
    // Removes every factory of the plug-in id; true when at least one went.
    bool unregister_factory(std::string_view plugin_id);
    bool is_factory_registered(std::string_view plugin_id) const;
    // In registration order.
    const std::vector<std::shared_ptr<VfsPluginFactory>>& factories() const { return factories_; }

    // --- Volumes ----------------------------------------------------------------------

    // The local disk: id "file-0", URI "file:///".
    const std::shared_ptr<const Mount>& local_mount() const { return local_mount_; }

    // The live mount of the URI, or a new one from the first factory whose manifest has a
    // protocol listing the URI's scheme (a URI without "://" is all scheme), probed for a
    // volume and opened with the next id "{scheme}-{n}". NotFound when no factory declares
    // the scheme (so "file:///" too: callers use local_mount); a refused probe or a
    // failed, cancelled or empty open gives its ErrorCode as FsError. Blocks until the
    // protocol has answered; concurrent connects of one URI may each open, and the mount
    // stored first is returned to all.
    FsExpected<std::shared_ptr<const Mount>> connect(std::string_view uri) const;

    // The local mount for "file-0", else the live mount of that id; null for none.
    std::shared_ptr<const Mount> mount_by_id(std::string_view id) const;

    // Forgets every live entry whose URI has exactly this scheme; holders keep their
    // mounts, and a later connect opens afresh.
    void evict_live_mounts_for_scheme(std::string_view scheme) const;

    // --- Containers -------------------------------------------------------------------

    // resolve_proto_for_container over this registry's factories.
    std::optional<ResolvedProto> resolve_proto_for_container(std::string_view file_name) const;

    // The live mount of the file's container URI; null when there is none or the protocol
    // has no URI scheme.
    std::shared_ptr<const Mount> cached_container_mount(const Mount& parent, const VPath& path,
                                                        const ResolvedProto& proto) const;

    // Probes the protocol for the file, opens the file for reading on the parent, takes
    // the next mount number and starts the protocol's open. Fails with InvalidArgument
    // "protocol has no uri scheme", NotFound when the factory offers no protocol of that
    // id, the refusal of the probe, or the error of opening the file. Stores nothing; the
    // number stays consumed even when the open later fails.
    FsExpected<ContainerOpenSession> begin_container_open(const Mount& parent, VPath path,
                                                          const ResolvedProto& proto) const;

    // Stores the mount under the URI unless a live mount is already stored there, in which
    // case the map keeps the earlier one.
    void commit_container_mount(std::string_view uri, std::shared_ptr<const Mount> mount) const;

    // The live container mount, or a new one opened to its end and stored. Fails as
    // begin_container_open, with the open stream's error, or with "mount open missing
    // fs-info".
    FsExpected<std::shared_ptr<const Mount>> open_container(const Mount& parent, VPath path,
                                                            const ResolvedProto& proto) const;

    // Whether the URI reads as "{scheme}://{container}/..." for a scheme that some
    // factory's protocol with file extensions lists while declaring volume_connect false.
    bool is_nested_container_uri(std::string_view uri) const;

    // Mounts the container URI again: the protocol is resolved by the file's name (not
    // by the URI's scheme) and the parent found by its id among the live mounts. Fails with
    // InvalidArgument "mount URI missing scheme: {uri}", "invalid container URI: {uri}" or
    // "container URI missing file path: {uri}", the path's error, NotFound when no protocol
    // claims the name or the parent is not alive, or as open_container.
    FsExpected<std::shared_ptr<const Mount>> reopen_container_from_uri(std::string_view uri) const;

  private:
    using LiveMounts = std::unordered_map<std::string, std::weak_ptr<const Mount>>;

    explicit MountRegistry(std::shared_ptr<const Mount> local_mount);

    // The live mount stored under the URI; null when there is none or it is gone.
    std::shared_ptr<const Mount> live_mount(const std::string& uri) const;
    // Stores the mount unless a live one is there; answers the one that stays stored.
    std::shared_ptr<const Mount> store_unless_live(const std::string& uri,
                                                   std::shared_ptr<const Mount> mount) const;
    std::uint64_t next_mount_number() const;

    std::vector<std::shared_ptr<VfsPluginFactory>> factories_;
    std::shared_ptr<const Mount> local_mount_;
    // Behind pointers so that the registry can be moved.
    std::unique_ptr<vfs_types::PoisonableMutex<LiveMounts>> live_mounts_;
    std::unique_ptr<std::atomic<std::uint64_t>> mount_counter_;
};

}  // namespace orvane::vfs
