#pragma once

// A WebAssembly plug-in that declares file-system protocols, as a factory of the mount
// registry. Probes run on a throw-away instance and their answers are cached for the
// factory's life; an open runs on the pooled instance for the probe's directories, and its
// first ready status becomes the mount's root, which holds the mount's session.
//
// Threads: every operation from any thread, several at once. The cache's mutex is held
// only for a lookup or an insert, never during a guest call.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/session.hpp"
#include "orvane/vfs/factory.hpp"

namespace orvane::plugin_host::vfs {

// The protocol id, the probed path and the request as "{intent}|{parent id}|{parent path}".
using ProbeKey = std::tuple<std::string, std::string, std::string>;
struct ProbeKeyHash {
    size_t operator()(const ProbeKey& key) const;
};

struct WasmVfsPluginState {
    std::shared_ptr<RegisteredPlugin> plugin;
    std::shared_ptr<MountSessionRegistry> sessions;
    std::string manifest_json;
    std::mutex probe_mutex;
    std::unordered_map<ProbeKey, ::orvane::vfs::ProbeResult, ProbeKeyHash> probe_cache;
};

// "Volume|id|path"; an absent text is empty.
std::string probe_key(const ::orvane::vfs::OpenRequest& request);

class WasmPluginFactory final : public ::orvane::vfs::VfsPluginFactory {
  public:
    // Fails with InvalidArgument "wasm plugin manifest has no vfs protocols" for a manifest
    // without a protocol.
    static ::orvane::vfs::FsExpected<std::shared_ptr<WasmPluginFactory>> make(
        std::shared_ptr<RegisteredPlugin> plugin, std::shared_ptr<MountSessionRegistry> sessions);

    explicit WasmPluginFactory(std::shared_ptr<WasmVfsPluginState> state);

    std::string_view plugin_id() const override;
    std::string_view manifest_json() const override;
    // Only a protocol the manifest declares, compared exactly.
    std::shared_ptr<const ::orvane::vfs::VfsProto> get_proto(
        std::string_view proto_id) const override;

    // Entries in the probe cache.
    size_t cached_probes() const;

  private:
    std::shared_ptr<WasmVfsPluginState> state_;
};

class WasmVfsProto final : public ::orvane::vfs::VfsProto {
  public:
    WasmVfsProto(std::string proto_id, std::shared_ptr<WasmVfsPluginState> state);

    ::orvane::vfs::ProtoInfo proto_info() const override;
    // A cached answer when there is one; else the guest's, on an instance of its own, with
    // the permissions it asks for checked against the manifest's grants. Only accepted
    // answers are cached.
    vfs_types::FsResult<::orvane::vfs::ProbeResult> probe_open(
        std::string_view uri, const ::orvane::vfs::OpenRequest& request) const override;
    // Probes for the target's URI, then runs the guest's open on the pooled instance for the
    // directories the probe asked for. A container file is lent to the guest for its open
    // call; one whose reads would call into a plug-in is first copied (see
    // readable_without_plugins). Every failure is a stream of one Failed status.
    vfs_types::StreamPtr<vfs_types::OpenStatus> open(
        ::orvane::vfs::OpenSource source, ::orvane::vfs::MountTarget target) const override;

  private:
    std::string proto_id_;
    std::shared_ptr<WasmVfsPluginState> state_;
};

}  // namespace orvane::plugin_host::vfs
