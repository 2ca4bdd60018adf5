/*
 * Opens mounts by URI and shares those still in use. connect returns the live mount for a URI or,
 * failing that, picks a factory by scheme, probes and opens its protocol, and stores the result.
 * The map holds weak pointers, so callers keep opened mounts alive, while the registry itself owns
 * only the local one. The map has a lock but the factory list has none here, so callers must keep
 * changes to that list apart from connect.
 */
#include "orvane/vfs/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs/open_operation.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs {

namespace {

bool lists_scheme(const ProtocolDecl& protocol, std::string_view scheme) {
    const auto& schemes = protocol.uri_schemes;
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// The first factory with a protocol listing the scheme.
std::shared_ptr<VfsPluginFactory> factory_for_scheme(
    const std::vector<std::shared_ptr<VfsPluginFactory>>& factories, std::string_view scheme) {
    for (const auto& factory : factories) {
        const PluginManifest manifest = factory->manifest();
        if (!manifest.vfs) continue;
        for (const auto& protocol : manifest.vfs->protocols) {
            if (lists_scheme(protocol, scheme)) return factory;
        }
    }
    return nullptr;
}

}  // namespace

// The counter sits behind a pointer because an atomic cannot be moved, and make has to move the
// registry into its result. It starts at 1, so ids built by connect cannot repeat the "file-0"
// used for the local mount.
MountRegistry::MountRegistry(std::shared_ptr<const Mount> local_mount)
    : local_mount_(std::move(local_mount)),
      live_mounts_(std::make_unique<vfs_types::PoisonableMutex<LiveMounts>>("live mounts lock")),
      mount_counter_(std::make_unique<std::atomic<std::uint64_t>>(1)) {}

FsExpected<MountRegistry> MountRegistry::make() {
    std::shared_ptr<const Mount> local = ORVANE_TRY(mount_local_file("file-0"));
    return MountRegistry(std::move(local));
}

bool MountRegistry::register_factory(std::shared_ptr<VfsPluginFactory> factory) {
    if (is_factory_registered(factory->plugin_id())) return false;
    // Appending keeps the order of registration, which decides the winner when two factories list
    // the same scheme.
    factories_.push_back(std::move(factory));
    return true;
}

bool MountRegistry::unregister_factory(std::string_view plugin_id) {
    // Only the factory goes. Its live mounts stay in the map, and connect still returns them until
    // they expire or their scheme is evicted.
    const auto removed = std::erase_if(
        factories_, [&](const auto& factory) { return factory->plugin_id() == plugin_id; });
    return removed > 0;
}

bool MountRegistry::is_factory_registered(std::string_view plugin_id) const {
    return std::any_of(factories_.begin(), factories_.end(),
                       [&](const auto& factory) { return factory->plugin_id() == plugin_id; });
}

FsExpected<std::shared_ptr<const Mount>> MountRegistry::connect(std::string_view uri) const {
    // The key is the URI exactly as given, so two spellings of one location get separate mounts.
    const std::string key(uri);
    if (auto live = live_mount(key)) return live;

    const auto scheme = uri_scheme(uri);
    if (!scheme) return std::unexpected(FsError::NotFound);
    const auto factory = factory_for_scheme(factories_, *scheme);
    if (!factory) return std::unexpected(FsError::NotFound);
    const auto proto = ORVANE_TRY(vfs_proto_for_uri(*factory, uri));

    OpenRequest request;
    request.intent = OpenIntent::Volume;
    if (auto probe = proto->probe_open(uri, request); !probe) {
        return std::unexpected(to_fs_error(std::move(probe).error()));
    }

    // The counter is shared by all schemes: with scheme "sftp" and the counter at 3 the id is
    // "sftp-3". An open that fails afterwards leaves a gap in the numbers.
    MountTarget target{fmt::format("{}-{}", *scheme, next_mount_number()), key};
    Mount mount =
        ORVANE_TRY(open_mount_blocking(proto, OpenSource{OpenSource::Uri{key}}, std::move(target),
                                       std::string(factory->plugin_id())));
    // No lock is held during the open, so another thread may have stored a mount for this URI
    // meanwhile. Then that one is returned and the new one dropped.
    return store_unless_live(key, std::make_shared<const Mount>(std::move(mount)));
}

std::shared_ptr<const Mount> MountRegistry::mount_by_id(std::string_view id) const {
    if (local_mount_->id() == id) return local_mount_;
    // Handles taken while looking are released after the lock: the last one may drop a
    // plug-in's mount, which must not run under the map's lock.
    std::vector<std::shared_ptr<const Mount>> looked_at;
    std::shared_ptr<const Mount> found;
    {
        auto live = live_mounts_->lock();
        looked_at.reserve(live->size());
        for (const auto& [uri, weak] : *live) {
            auto mount = weak.lock();
            if (!mount) continue;
            if (mount->id() == id) {
                found = std::move(mount);
                break;
            }
            looked_at.push_back(std::move(mount));
        }
    }
    return found;
}

// Closes nothing: holders keep their mounts, but the next connect opens a new one and mount_by_id
// no longer finds the old ones.
void MountRegistry::evict_live_mounts_for_scheme(std::string_view scheme) const {
    auto live = live_mounts_->lock();
    std::erase_if(*live, [&](const auto& entry) {
        const auto entry_scheme = uri_scheme(entry.first);
        return entry_scheme && *entry_scheme == scheme;
    });
}

std::shared_ptr<const Mount> MountRegistry::live_mount(const std::string& uri) const {
    auto live = live_mounts_->lock();
    const auto it = live->find(uri);
    // An expired entry locks to null, so connect treats a dropped mount like one never opened.
    return it == live->end() ? nullptr : it->second.lock();
}

// A mount that loses is the parameter, released after the lock when the function returns.
std::shared_ptr<const Mount> MountRegistry::store_unless_live(
    const std::string& uri, std::shared_ptr<const Mount> mount) const {
    auto live = live_mounts_->lock();
    // For a new URI this inserts an empty weak pointer, which also locks to null, so new and
    // expired slots are both filled below.
    std::weak_ptr<const Mount>& slot = (*live)[uri];
    if (auto earlier = slot.lock()) return earlier;
    slot = mount;
    return mount;
}

std::uint64_t MountRegistry::next_mount_number() const {
    // Relaxed order is enough, as the numbers only have to differ and no other data is published
    // through the counter.
    return mount_counter_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orvane::vfs
