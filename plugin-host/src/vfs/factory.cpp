// The file-system factory of a WebAssembly plug-in: the probe cache, the grant check and
// the open on a pooled instance.

#include "orvane/plugin_host/vfs/factory.hpp"

#include <fmt/format.h>

#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/vfs/guest_mount.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::plugin_host::vfs {

namespace gr = guest_runtime;
using ::orvane::vfs::FsError;
using ::orvane::vfs::OpenIntent;
using ::orvane::vfs::OpenRequest;
using ::orvane::vfs::ProbeResult;
using vfs_types::ErrorCode;

size_t ProbeKeyHash::operator()(const ProbeKey& key) const {
    std::hash<std::string> h;
    size_t seed = h(std::get<0>(key));
    for (const std::string* part : {&std::get<1>(key), &std::get<2>(key)})
        seed ^= h(*part) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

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

std::string_view WasmPluginFactory::manifest_json() const {
    return state_->manifest_json;
}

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

vfs_types::FsResult<ProbeResult> WasmVfsProto::probe_open(std::string_view uri,
                                                          const OpenRequest& request) const {
    ProbeKey key{proto_id_, std::string(uri), probe_key(request)};
    {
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
    const auto* uri_source = std::get_if<::orvane::vfs::OpenSource::Uri>(&source.value);
    // Container files reach a plug-in through the host's container-file resource, which
    // this host does not offer yet.
    if (!uri_source) return vfs_types::failed_open(ErrorCode::NotSupported);

    auto probed = probe_open(target.uri, OpenRequest{OpenIntent::Volume, {}, {}});
    if (!probed) return vfs_types::failed_open(std::move(probed.error()));
    const auto preopens = grant_policy::collect_grant_requests(
        grant_policy::map_grant_requests(probed->required_permissions));
    auto compiled = state_->plugin->ensure_compiled_state();
    if (!compiled) return vfs_types::failed_open(ErrorCode::other(compiled.error()));
    auto runtime = get_or_create_runtime((*compiled)->pool, preopens);
    if (!runtime) return vfs_types::failed_open(ErrorCode::other(runtime.error()));
    auto session = std::make_shared<MountSession>(MountSession{target.uri, *runtime});
    std::shared_ptr<PluginInner> plugin = (*runtime)->plugin();

    std::optional<gr::ProtoHandle> proto;
    {
        auto guard = plugin->lock_store();
        if (!guard) return vfs_types::failed_open(lock_error(*plugin, guard.error()));
        auto got = gr::run_get_proto(*guard, proto_id_);
        if (!got) return vfs_types::failed_open(ErrorCode::other(got.error().message()));
        if (!*got) return vfs_types::failed_open(ErrorCode::Invalid);
        proto = **got;
    }
    // The proto goes and the pump is made while the open still holds the store, so the
    // guest's first statuses find their reader.
    std::optional<vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>>> pump;
    auto stream = gr::blocking_proto_open(
        plugin, {proto->handle}, {wit::OpenSource::Uri{uri_source->uri}}, {target.id, target.uri},
        [&](const gr::OpenStatusStream& statuses) {
            (void)plugin->instance().drop(proto->handle);
            pump = gr::start_open_pump(
                plugin->instance(), statuses, gr::pump_loop(plugin),
                [plugin](wit::Own<wit::FsDescriptorResource> descriptor,
                         std::shared_ptr<MountSession> session) {
                    return std::shared_ptr<const vfs_types::Descriptor>(
                        GuestDescriptor::make_root(descriptor, plugin, std::move(session)));
                },
                state_->sessions, std::move(session));
        });
    if (!stream) {
        auto guard = plugin->lock_store();
        if (!guard) return vfs_types::failed_open(lock_error(*plugin, guard.error()));
        (void)plugin->instance().drop(proto->handle);
        return vfs_types::failed_open(std::move(stream.error()));
    }
    if (!pump) return vfs_types::failed_open(ErrorCode::other("stream set-up did not run"));
    if (!*pump) return vfs_types::failed_open(std::move(pump->error()));
    return std::move(**pump);
}

}  // namespace orvane::plugin_host::vfs
