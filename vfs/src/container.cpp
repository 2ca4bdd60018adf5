/*
 * Opens a file of one mount as a file system of its own and keeps the result findable by its
 * container URI. A protocol is chosen by the file's name; begin_container_open then probes it,
 * opens the file through the parent and starts the protocol's stream. The returned session is
 * either polled step by step, ended with finish and stored by commit_container_mount, or driven to
 * its end in one call by open_container. Both ways use the same URI, made from the protocol's
 * first scheme, the parent's id and the path, so they share one live mount.
 */
#include "orvane/vfs/container.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orvane/vfs/container_file.hpp"
#include "orvane/vfs/open_at_blocking.hpp"
#include "orvane/vfs/open_operation.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/uri.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs {

namespace {

FsError no_uri_scheme() {
    return FsError::invalid_argument("protocol has no uri scheme");
}

// The container URI of the file, with the protocol's first scheme; none without one.
std::optional<std::string> container_uri_for(const Mount& parent, const VPath& path,
                                             const ResolvedProto& proto) {
    if (proto.protocol.uri_schemes.empty()) return std::nullopt;
    return format_container_uri(proto.protocol.uri_schemes.front(), parent.id(), path);
}

// A protocol that serves nested container URIs of the scheme.
bool serves_nested_uris(const ProtocolDecl& protocol, std::string_view scheme) {
    // volume_connect is optional, and an absent value compares unequal to false, so only a
    // protocol that states false gets past this test.
    if (protocol.volume_connect != false || protocol.file_extensions.empty()) return false;
    const auto& schemes = protocol.uri_schemes;
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

}  // namespace

std::optional<ResolvedProto> resolve_proto_for_container(
    std::span<const std::shared_ptr<VfsPluginFactory>> factories, std::string_view file_name) {
    // The first match wins, by factory order and then by the order of protocols in the manifest.
    // With two protocols claiming the same extension, the one registered earlier is used.
    for (const auto& factory : factories) {
        PluginManifest manifest = factory->manifest();
        if (!manifest.vfs) continue;
        for (auto& protocol : manifest.vfs->protocols) {
            if (protocol.matches_file_name(file_name)) {
                // The manifest is a local copy, so its protocol can be moved out; the factory is
                // shared with the result, which keeps it alive.
                return ResolvedProto{std::move(protocol), factory};
            }
        }
    }
    return std::nullopt;
}

ContainerOpenSession::ContainerOpenSession(MountTarget target, std::string container_uri,
                                           std::optional<std::string> plugin_id,
                                           StreamPtr<OpenStatus> stream)
    : target_(std::move(target)),
      container_uri_(std::move(container_uri)),
      plugin_id_(std::move(plugin_id)),
      stream_(std::move(stream)) {}

// Makes at most one poll of the stream. An empty answer means either that nothing is ready yet or
// that the session is over; done_ tells the two apart. Once a ready or failed item has been handed
// out, or the stream has ended, the stream is not polled again.
std::optional<OpenStatus> ContainerOpenSession::poll() {
    if (done_ || !stream_) return std::nullopt;
    vfs_types::StreamPoll<OpenStatus> answer = vfs_types::poll_open(*stream_);
    if (answer.is_pending()) return std::nullopt;
    if (answer.is_ended()) {
        done_ = true;
        return std::nullopt;
    }
    OpenStatus status = std::move(answer).take_item();
    // Any item other than progress is the final one.
    if (!std::holds_alternative<OpenStatus::InProgress>(status.value)) done_ = true;
    return status;
}

// Consumes the session: the stream is released before the mount is built, and the target and
// plug-in id are moved into it. The ready item is the one the caller got from poll.
FsExpected<Mount> ContainerOpenSession::finish(OpenStatus::Ready ready) && {
    stream_.reset();
    container_uri_.clear();
    return mount_from_ready(std::move(target_), std::move(ready), std::move(plugin_id_));
}

std::optional<ResolvedProto> MountRegistry::resolve_proto_for_container(
    std::string_view file_name) const {
    return vfs::resolve_proto_for_container(factories_, file_name);
}

std::shared_ptr<const Mount> MountRegistry::cached_container_mount(
    const Mount& parent, const VPath& path, const ResolvedProto& proto) const {
    const auto uri = container_uri_for(parent, path, proto);
    if (!uri) return nullptr;
    return live_mount(*uri);
}

FsExpected<ContainerOpenSession> MountRegistry::begin_container_open(
    const Mount& parent, VPath path, const ResolvedProto& proto) const {
    auto uri = container_uri_for(parent, path, proto);
    if (!uri) return std::unexpected(no_uri_scheme());
    const auto protocol = proto.factory->get_proto(proto.protocol.proto_id);
    if (!protocol) return std::unexpected(FsError::NotFound);

    const std::string descriptor_path = path_for_descriptor(path);
    OpenRequest request;
    request.intent = OpenIntent::ContainerFile;
    request.parent_mount_id = parent.id();
    request.parent_path = descriptor_path;
    // The probe comes before the file is opened and a mount number is taken, so a refusal costs
    // neither.
    if (auto probe = protocol->probe_open(*uri, request); !probe) {
        return std::unexpected(to_fs_error(std::move(probe).error()));
    }

    vfs_types::DescriptorFlags read_only;
    read_only.read = true;
    auto file =
        ORVANE_TRY(open_at_blocking(*parent.root(), descriptor_path, {}, read_only, std::nullopt));

    // The number is taken only after the file has opened. With scheme "zip" and number 3 the id is
    // "zip-3". The URI is copied here because the session needs it again below.
    MountTarget target{
        fmt::format("{}-{}", proto.protocol.uri_schemes.front(), next_mount_number()), *uri};
    OpenSource source{OpenSource::Descriptor{std::make_shared<DescriptorFile>(std::move(file))}};
    // The target is passed without a move, since the session built next takes it over.
    StreamPtr<OpenStatus> stream = protocol->open(std::move(source), target);
    return ContainerOpenSession(std::move(target), std::move(*uri),
                                std::string(proto.factory->plugin_id()), std::move(stream));
}

void MountRegistry::commit_container_mount(std::string_view uri,
                                           std::shared_ptr<const Mount> mount) const {
    store_unless_live(std::string(uri), std::move(mount));
}

FsExpected<std::shared_ptr<const Mount>> MountRegistry::open_container(
    const Mount& parent, VPath path, const ResolvedProto& proto) const {
    const auto uri = container_uri_for(parent, path, proto);
    if (!uri) return std::unexpected(no_uri_scheme());
    // A live mount is returned at once, without a probe or a second open of the file.
    if (auto live = live_mount(*uri)) return live;

    ContainerOpenSession session = ORVANE_TRY(begin_container_open(parent, std::move(path), proto));
    const std::string container_uri = session.container_uri();
    // The two empty functions stand for no progress reports and no cancellation, so this blocks
    // until the stream gives its result.
    Mount mount = ORVANE_TRY(
        drive_to_mount(std::move(session.stream_), session.target_, session.plugin_id_, {}, {}));
    // Another thread may have opened the same URI in the meantime. The mount stored first is then
    // returned, and the one made here is dropped.
    return store_unless_live(container_uri, std::make_shared<const Mount>(std::move(mount)));
}

bool MountRegistry::is_nested_container_uri(std::string_view uri) const {
    const auto scheme = uri_scheme(uri);
    if (!scheme) return false;
    const std::string prefix = std::string(*scheme) + "://";
    // uri_scheme gives the whole text when there is no "://", so "abc" yields the scheme "abc" and
    // is turned away here.
    if (!uri.starts_with(prefix)) return false;
    if (uri.substr(prefix.size()).find('/') == std::string_view::npos) return false;
    for (const auto& factory : factories_) {
        const PluginManifest manifest = factory->manifest();
        if (!manifest.vfs) continue;
        for (const auto& protocol : manifest.vfs->protocols) {
            if (serves_nested_uris(protocol, *scheme)) return true;
        }
    }
    return false;
}

FsExpected<std::shared_ptr<const Mount>> MountRegistry::reopen_container_from_uri(
    std::string_view uri) const {
    const auto scheme = uri_scheme(uri);
    if (!scheme) {
        return std::unexpected(
            FsError::invalid_argument(fmt::format("mount URI missing scheme: {}", uri)));
    }
    const std::string prefix = std::string(*scheme) + "://";
    if (!uri.starts_with(prefix)) {
        return std::unexpected(
            FsError::invalid_argument(fmt::format("invalid container URI: {}", uri)));
    }
    const std::string_view rest = uri.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
        return std::unexpected(
            FsError::invalid_argument(fmt::format("container URI missing file path: {}", uri)));
    }
    const std::string_view container = rest.substr(0, slash);
    std::string path_text(rest.substr(slash + 1));
    // The URI holds the path without its leading "/", which VPath::make requires, so it is put
    // back: "/Users/me/a.zip".
    if (!path_text.starts_with('/')) path_text.insert(path_text.begin(), '/');
    VPath path = ORVANE_TRY(VPath::make(std::move(path_text)));

    const auto proto = resolve_proto_for_container(basename_from_vpath(path));
    if (!proto) return std::unexpected(FsError::NotFound);
    // The parent must already be mounted; it is not reopened from here. "file-0" finds the local
    // mount.
    const auto parent = mount_by_id(container);
    if (!parent) return std::unexpected(FsError::NotFound);
    return open_container(*parent, std::move(path), *proto);
}

}  // namespace orvane::vfs
