// The file-system factory of a WebAssembly plug-in: the probe cache, the grant check and
// the open on a pooled instance.

#include "orvane/plugin_host/vfs/factory.hpp"

#include <fmt/format.h>

#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/vfs/guest_mount.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/plugin_host/vfs/source_descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::plugin_host::vfs {

namespace gr = guest_runtime;
using ::orvane::vfs::FsError;
using ::orvane::vfs::OpenIntent;
using ::orvane::vfs::OpenRequest;
using ::orvane::vfs::ProbeResult;
using vfs_types::ErrorCode;

// Lets the host mount a WebAssembly guest's protocols: a factory built from the plug-in's manifest
// hands out protocol objects, which probe and open URIs. They all share one state with the
// plug-in, the session registry and the probe cache, and the cache is touched only under its
// mutex. An open probes first, because the permissions found there decide which pooled instance it
// runs on. It then gets the guest's protocol handle, lends the container if there is one, and
// turns the guest's status stream into a host stream.
size_t ProbeKeyHash::operator()(const ProbeKey& key) const {
    std::hash<std::string> h;
    size_t seed = h(std::get<0>(key));
    // Each further part is folded in with shifted copies of the running seed, so the order of the
    // parts counts; a plain XOR would give the same parts the same hash in any order.
    for (const std::string* part : {&std::get<1>(key), &std::get<2>(key)})
        seed ^= h(*part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

// Gives the third part of the cache key, so one URI probed with different intents or parents gets
// separate entries. An absent parent counts as empty text: a volume request without parents gives
// "Volume||", and a container request with parent mount "m1" and path "/a.zip" gives
// "ContainerFile|m1|/a.zip".
std::string probe_key(const OpenRequest& request) {
    return fmt::format("{}|{}|{}",
                       request.intent == OpenIntent::Volume ? "Volume" : "ContainerFile",
                       request.parent_mount_id.value_or(""), request.parent_path.value_or(""));
}

// ---- WasmPluginFactory

::orvane::vfs::FsExpected<std::shared_ptr<WasmPluginFactory>> WasmPluginFactory::make(
    std::shared_ptr<RegisteredPlugin> plugin, std::shared_ptr<MountSessionRegistry> sessions) {
    const auto& vfs = plugin->manifest().vfs;
    if (!vfs || vfs->protocols.empty())
        return std::unexpected(
            FsError::invalid_argument("wasm plugin manifest has no vfs protocols"));
    auto state = std::make_shared<WasmVfsPluginState>();
    const auto& json = plugin->manifest_json();
    // The copy has to come before `plugin` is moved into the state; without manifest JSON the text
    // stays empty.
    if (json) state->manifest_json.assign(json->begin(), json->end());
    state->plugin = std::move(plugin);
    state->sessions = std::move(sessions);
    return std::make_shared<WasmPluginFactory>(std::move(state));
}

WasmPluginFactory::WasmPluginFactory(std::shared_ptr<WasmVfsPluginState> state)
    : state_(std::move(state)) {}

std::string_view WasmPluginFactory::plugin_id() const {
    return state_->plugin->manifest().id;
}

// The view points into the shared state, so it must not be used after the last holder of that
// state is gone.
std::string_view WasmPluginFactory::manifest_json() const {
    return state_->manifest_json;
}

// Gives null for a protocol the manifest does not declare. Otherwise a new object is built around
// the same state, so it shares the probe cache and may outlive the factory.
std::shared_ptr<const ::orvane::vfs::VfsProto> WasmPluginFactory::get_proto(
    std::string_view proto_id) const {
    const auto& vfs = state_->plugin->manifest().vfs;
    if (!vfs || !vfs->declares_proto(proto_id)) return nullptr;
    return std::make_shared<WasmVfsProto>(std::string(proto_id), state_);
}

size_t WasmPluginFactory::cached_probes() const {
    std::lock_guard lock(state_->probe_mutex);
    return state_->probe_cache.size();
}

// ---- WasmVfsProto

WasmVfsProto::WasmVfsProto(std::string proto_id, std::shared_ptr<WasmVfsPluginState> state)
    : proto_id_(std::move(proto_id)), state_(std::move(state)) {}

::orvane::vfs::ProtoInfo WasmVfsProto::proto_info() const {
    return {proto_id_};
}

// A probe is stored only after the guest has answered and the manifest has allowed the permissions
// it asks for. A failed or rejected probe is therefore tried again next time, and a hit needs no
// second check.
vfs_types::FsResult<ProbeResult> WasmVfsProto::probe_open(std::string_view uri,
                                                          const OpenRequest& request) const {
    ProbeKey key{proto_id_, std::string(uri), probe_key(request)};
    {
        // The lock ends with this block, so a slow guest probe does not hold up other lookups. Two
        // threads that miss on the same key may both probe.
        std::lock_guard lock(state_->probe_mutex);
        if (auto hit = state_->probe_cache.find(key); hit != state_->probe_cache.end())
            return hit->second;
    }
    auto compiled = state_->plugin->ensure_compiled_state();
    if (!compiled) return std::unexpected(ErrorCode::other(compiled.error()));
    const PluginHost host = (*compiled)->pool.host();
    auto probed = host.probe_open((*compiled)->compiled, proto_id_, std::string(uri), request);
    if (!probed) return std::unexpected(ErrorCode::other(probed.error().message()));
    const auto requests = grant_policy::map_grant_requests(probed->required_permissions);
    if (auto ok = grant_policy::validate_request(state_->plugin->manifest(), requests); !ok)
        return std::unexpected(ErrorCode::other(
            fmt::format("plugin permission request rejected: {}", ok.error().message())));
    std::lock_guard lock(state_->probe_mutex);
    // When two probes of one key overlap, the later one replaces the earlier. The result is copied
    // into the cache before the local value is moved out to the caller.
    state_->probe_cache.insert_or_assign(std::move(key), *probed);
    return std::move(*probed);
}

namespace {

ErrorCode lock_error(const PluginInner& plugin, const FsError& error) {
    if (plugin.poisoned()) return ErrorCode::Io;
    return ErrorCode::other(error.to_string());
}

}  // namespace

vfs_types::StreamPtr<vfs_types::OpenStatus> WasmVfsProto::open(
    ::orvane::vfs::OpenSource source, ::orvane::vfs::MountTarget target) const {
    using Source = ::orvane::vfs::OpenSource;
    std::shared_ptr<const ::orvane::vfs::ContainerFile> container;
    if (auto* file = std::get_if<Source::Descriptor>(&source.value)) {
        if (!file->file) return vfs_types::failed_open(ErrorCode::Invalid);
        container = std::move(file->file);
    }
    // From here on a null container means a volume open; a descriptor source without a file has
    // already been turned away.
    const OpenIntent intent = container ? OpenIntent::ContainerFile : OpenIntent::Volume;
    auto probed = probe_open(target.uri, OpenRequest{intent, {}, {}});
    if (!probed) return vfs_types::failed_open(std::move(probed.error()));
    // The guest reads its container under its own store lock, where no other guest may be
    // called: a container on a plug-in's mount is read now, into a copy of its own.
    if (container) {
        auto readable = readable_without_plugins(std::move(container));
        if (!readable) return vfs_types::failed_open(std::move(readable.error()));
        container = std::move(*readable);
    }
    const auto preopens = grant_policy::collect_grant_requests(
        grant_policy::map_grant_requests(probed->required_permissions));
    auto compiled = state_->plugin->ensure_compiled_state();
    if (!compiled) return vfs_types::failed_open(ErrorCode::other(compiled.error()));
    auto runtime = get_or_create_runtime((*compiled)->pool, preopens);
    if (!runtime) return vfs_types::failed_open(ErrorCode::other(runtime.error()));
    // The session keeps the runtime together with the mount's URI, and the pump hands it on to the
    // root descriptor.
    auto session = std::make_shared<MountSession>(MountSession{target.uri, *runtime});
    std::shared_ptr<PluginInner> plugin = (*runtime)->plugin();

    std::optional<gr::ProtoHandle> proto;
    std::optional<uint32_t> lent;  // the container's handle, for the guest's open only
    // Drops what the open lent or got, with the store held; an instance that can no
    // longer be entered drops them when it goes.
    auto release = [&] {
        // The exchange empties the optional as it drops the handle, so a second call of `release`
        // cannot drop the same handle twice.
        if (lent) (void)plugin->instance().drop(*std::exchange(lent, std::nullopt));
        if (proto) (void)plugin->instance().drop(std::exchange(proto, std::nullopt)->handle);
        container.reset();
    };
    {
        auto guard = plugin->lock_store();
        if (!guard) return vfs_types::failed_open(lock_error(*plugin, guard.error()));
        if (container) lent = add_container_file(plugin->instance().host_table(), container);
        auto got = gr::run_get_proto(*guard, proto_id_);
        // The outer failure means the call itself went wrong; an empty answer means the guest does
        // not offer this protocol. Both paths release while the guard still holds the store.
        if (!got || !*got) {
            release();
            if (!got) return vfs_types::failed_open(ErrorCode::other(got.error().message()));
            return vfs_types::failed_open(ErrorCode::Invalid);
        }
        proto = **got;
    }
    wit::OpenSource guest_source;
    if (lent)
        guest_source.value = wit::OpenSource::Descriptor{{*lent}};
    else
        guest_source.value = wit::OpenSource::Uri{std::get<Source::Uri>(source.value).uri};
    // The proto and the lent container go, and the pump is made, while the open still
    // holds the store, so the guest's first statuses find their reader.
    std::optional<vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>>> pump;
    // The set-up callback may capture locals by reference because it runs within this call. The
    // root maker inside it copies `plugin`, since the pump goes on after the open has returned.
    auto stream = gr::blocking_proto_open(
        plugin, {proto->handle}, std::move(guest_source), {target.id, target.uri},
        [&](const gr::OpenStatusStream& statuses) {
            release();
            pump = gr::start_open_pump(
                plugin->instance(), statuses, gr::pump_loop(plugin),
                [plugin](wit::Own<wit::FsDescriptorResource> descriptor,
                         std::shared_ptr<MountSession> session) {
                    return std::shared_ptr<const vfs_types::Descriptor>(
                        GuestDescriptor::make_root(descriptor, plugin, std::move(session)));
                },
                state_->sessions, std::move(session));
        });
    // The open may fail before or after the callback ran. The store is taken again for the drops,
    // and whatever the callback already released is skipped.
    if (!stream) {
        auto guard = plugin->lock_store();
        if (!guard) return vfs_types::failed_open(lock_error(*plugin, guard.error()));
        release();
        return vfs_types::failed_open(std::move(stream.error()));
    }
    // An unset `pump` means the callback never ran, while a set one may still hold the pump's own
    // failure, so the two are checked in turn.
    if (!pump) return vfs_types::failed_open(ErrorCode::other("stream set-up did not run"));
    if (!*pump) return vfs_types::failed_open(std::move(pump->error()));
    return std::move(**pump);
}

}  // namespace orvane::plugin_host::vfs
