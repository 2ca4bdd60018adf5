// Guest descriptors: host arguments converted, one blocking guest call, the answer
// converted back; streams set up as pumps under the store lock.

#include "orvane/plugin_host/vfs/guest_mount.hpp"

#include "orvane/plugin_host/vfs/convert.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::plugin_host::vfs {

namespace gr = guest_runtime;
using vfs_types::ErrorCode;
using vfs_types::FsResult;
using vfs_types::FuturePtr;
using vfs_types::lazy_future;

namespace {

// Presents directories, files and listings that live inside a guest instance as host objects, each
// owning one guest handle and sharing the instance. Methods that return a future put their guest
// call in a closure that owns its arguments, so the caller's views need not last. Methods that
// return streams call the guest at once and have the pump built from inside that call. Failures
// arrive on two levels, the host's call and the guest's own answer, and both end up as the host's
// error code. Destroying an object gives its handle back to the instance.
constexpr const char* kFallbackTitle = "mount";
constexpr const char* kCrossMount = "rename across mounts";

// Flattens the two levels of failure of a call without a result. The outer error is already a host
// code and passes through; the inner one is the guest's and has to be converted.
FsResult<void> unit(gr::Outcome<gr::Unit> got) {
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::unexpected(convert::error_code_from_guest(std::move(got->error())));
    return {};
}

bool is_directory(const wit::DescriptorType& type) {
    return std::holds_alternative<wit::DescriptorType::Directory>(type.value);
}

// The guest answers with type and stat together because the converter needs to know whether the
// entry is a directory. Errors are flattened as in `unit`.
FsResult<vfs_types::DescriptorStat> typed_stat(gr::Outcome<gr::TypedStat> got) {
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::unexpected(convert::error_code_from_guest(std::move(got->error())));
    auto& [type, stat] = **got;
    return convert::descriptor_stat_from_guest(std::move(stat), is_directory(type));
}

vfs_types::DescriptorType host_type(const wit::DescriptorType& type) {
    using W = wit::DescriptorType;
    using H = vfs_types::DescriptorType;
    // The visitor takes its argument by const reference, so the type is decayed before the
    // comparisons; otherwise none would match and each type would end up as "other".
    return std::visit(
        [](const auto& c) -> H {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, W::BlockDevice>)
                return H::BlockDevice;
            else if constexpr (std::is_same_v<C, W::CharacterDevice>)
                return H::CharacterDevice;
            else if constexpr (std::is_same_v<C, W::Directory>)
                return H::Directory;
            else if constexpr (std::is_same_v<C, W::Fifo>)
                return H::Fifo;
            else if constexpr (std::is_same_v<C, W::SymbolicLink>)
                return H::SymbolicLink;
            else if constexpr (std::is_same_v<C, W::RegularFile>)
                return H::RegularFile;
            else if constexpr (std::is_same_v<C, W::Socket>)
                return H::Socket;
            else
                return H::other(std::nullopt);  // the guest's text is not kept
        },
        type.value);
}

// A poisoned store is reported as a plain I/O error; other failures keep their text.
ErrorCode lock_failure(StoreLockFailure failure) {
    if (failure == StoreLockFailure::Poisoned) return ErrorCode::Io;
    return ErrorCode::other(store_lock_text(failure));
}

// Gives a future that already holds the error, for refusals known before a guest call is worth
// making.
template <class T>
FuturePtr<FsResult<T>> failed(ErrorCode code) {
    return vfs_types::ready_future<FsResult<T>>(std::unexpected(std::move(code)));
}

// The stream is empty and the error sits in the completion, so a reader sees the end of the data
// at once and must check the future to learn that the read failed.
vfs_types::ByteStreamPair failed_bytes(ErrorCode code) {
    return {vfs_types::vector_stream<vfs_types::ByteChunk>({}), failed<void>(std::move(code))};
}

// Runs `setup` with the store held; it gives its value or its failure.
template <class Pair, class F>
FsResult<Pair> with_store(PluginInner& plugin, F setup) {
    // The guard lives until `setup` has returned, so its work is done with the store held. An
    // exception from the lock or from `setup` becomes an I/O error instead of reaching the caller.
    try {
        auto guard = plugin.acquire_store();
        if (!guard) return std::unexpected(lock_failure(guard.error()));
        return setup();
    } catch (...) {
        return std::unexpected(ErrorCode::Io);
    }
}

// Runs a stream-returning call whose pump `setup` makes while the call still holds the store,
// so the guest's first writes find their reader.
template <class Pair, class Handles, class Call, class Setup>
FsResult<Pair> call_with_pump(Call call, Setup setup) {
    // `call` must run the callback before it returns, since the callback writes to this local by
    // reference. The optional tells a callback that never ran from one whose pump could not be
    // made.
    std::optional<FsResult<Pair>> pair;
    auto got = call([&](const Handles& handles) { pair = setup(handles); });
    // The call's own failure comes first: even if `setup` has already made a pair, it is discarded
    // here.
    if (!got) return std::unexpected(std::move(got.error()));
    if (!pair) return std::unexpected(ErrorCode::other("stream set-up did not run"));
    return std::move(*pair);
}

// A listing of entries and its completion: `call` is the blocking call, given its `then`.
template <class Call>
vfs_types::DirStreamPair dir_pump_call(const std::shared_ptr<PluginInner>& plugin, Call call) {
    using Handles = std::tuple<gr::EntryStream, gr::DoneFuture>;
    // Both listing calls, the directory scan and the stat of a finished listing, yield entries
    // plus a completion, so they share this pump. A failure becomes a failed listing, so callers
    // get a pair either way.
    auto pair = call_with_pump<vfs_types::DirStreamPair, Handles>(call, [&](const Handles& handles) {
        auto [entries, done] = handles;
        return gr::start_dir_pump(plugin->instance(), entries, done, gr::pump_loop(plugin));
    });
    if (!pair) return vfs_types::failed_dir(std::move(pair.error()));
    return std::move(*pair);
}

// A span only borrows the caller's strings, and a deferred call may run after they are gone, so
// the names are copied.
std::vector<std::string> copy_all(std::span<const std::string> names) {
    return {names.begin(), names.end()};
}

}  // namespace

// ---- GuestDescriptor

std::shared_ptr<const GuestDescriptor> GuestDescriptor::make_root(
    wit::Own<wit::FsDescriptorResource> descriptor, std::shared_ptr<PluginInner> plugin,
    std::shared_ptr<MountSession> session) {
    // The root descriptor is its own root and is the one that carries the session. With handle 7
    // it stores descriptor 7 and root 7; a child opened below it with handle 9 stores descriptor 9
    // and root 7, and so does what that child opens in turn, each with its own handle.
    const uint32_t root = descriptor.handle;
    return std::make_shared<GuestDescriptor>(descriptor, root, std::move(plugin),
                                             std::move(session));
}

// `root` is the mount's root handle, passed down unchanged from the opener. A child gets no
// session, so holding one keeps the instance but not the mount's session.
std::shared_ptr<const GuestDescriptor> GuestDescriptor::make_child(
    wit::Own<wit::FsDescriptorResource> descriptor, uint32_t root,
    std::shared_ptr<PluginInner> plugin) {
    return std::make_shared<GuestDescriptor>(descriptor, root, std::move(plugin), nullptr);
}

GuestDescriptor::GuestDescriptor(wit::Own<wit::FsDescriptorResource> descriptor, uint32_t root,
                                 std::shared_ptr<PluginInner> plugin,
                                 std::shared_ptr<MountSession> session)
    : descriptor_(descriptor.handle),
      root_(root),
      plugin_(std::move(plugin)),
      session_(std::move(session)) {}

// The object owns its handle, so no two descriptors may be made from the same one. The body runs
// before the members are destroyed, so `plugin_` is still there for the release.
GuestDescriptor::~GuestDescriptor() {
    plugin_->release_resource(descriptor_);
}

// A title is only decoration, so this never reports an error: a store that cannot be taken, a
// failed call or an exception each give the fallback title without an icon.
vfs_types::ChromeTitle GuestDescriptor::chrome_title() const {
    vfs_types::ChromeTitle fallback{kFallbackTitle, std::nullopt};
    try {
        auto guard = plugin_->acquire_store();
        if (!guard) return fallback;
        // This call works on the guard taken above, unlike the `blocking_` calls, which are given
        // the plug-in instead.
        auto got = gr::run_chrome_title(*guard, {descriptor_});
        if (!got) return fallback;
        vfs_types::ChromeTitle title{std::move(got->title), std::nullopt};
        // Only an SVG icon is carried over; with another kind the title is returned without an
        // icon.
        if (auto* svg = std::get_if<wit::ChromeIcon::Svg>(&got->icon.value))
            title.icon = std::move(svg->value);
        return title;
    } catch (...) {
        return fallback;
    }
}

// The closure takes the plug-in and the handle number rather than `this`, so the instance stays
// alive until the future is done. The outer error passes through and the guest's is converted, as
// in `unit`.
FuturePtr<FsResult<vfs_types::DescriptorType>> GuestDescriptor::get_type() const {
    return lazy_future<FsResult<vfs_types::DescriptorType>>(
        [plugin = plugin_, self = descriptor_]() -> FsResult<vfs_types::DescriptorType> {
            auto got = gr::blocking_get_type(plugin, {self});
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got)
                return std::unexpected(convert::error_code_from_guest(std::move(got->error())));
            return host_type(**got);
        });
}

FuturePtr<FsResult<vfs_types::DescriptorFlags>> GuestDescriptor::get_flags() const {
    return lazy_future<FsResult<vfs_types::DescriptorFlags>>(
        [plugin = plugin_, self = descriptor_]() -> FsResult<vfs_types::DescriptorFlags> {
            auto got = gr::blocking_get_flags(plugin, {self});
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got)
                return std::unexpected(convert::error_code_from_guest(std::move(got->error())));
            return convert::descriptor_flags_from_guest(**got);
        });
}

// The flags are converted right away, so the closure holds nothing but plain guest values.
FuturePtr<FsResult<void>> GuestDescriptor::remove(bool recursive, bool trash) const {
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_,
         flags = convert::remove_flags_to_guest(recursive, trash)]() -> FsResult<void> {
            return unit(gr::blocking_remove(plugin, {self}, flags));
        });
}

FuturePtr<FsResult<vfs_types::DescriptorStat>> GuestDescriptor::stat() const {
    return lazy_future<FsResult<vfs_types::DescriptorStat>>(
        [plugin = plugin_, self = descriptor_]() -> FsResult<vfs_types::DescriptorStat> {
            return typed_stat(gr::blocking_stat(plugin, {self}));
        });
}

// The change is converted while the caller's reference is valid. The closure is mutable because it
// moves the converted change into the call, so it is good for one run.
FuturePtr<FsResult<void>> GuestDescriptor::set_stat(const vfs_types::StatChange& change) const {
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_,
         change = convert::stat_change_to_guest(change)]() mutable -> FsResult<void> {
            return unit(gr::blocking_set_stat(plugin, {self}, std::move(change)));
        });
}

FuturePtr<FsResult<void>> GuestDescriptor::sync() const {
    return lazy_future<FsResult<void>>([plugin = plugin_, self = descriptor_]() -> FsResult<void> {
        return unit(gr::blocking_sync(plugin, {self}));
    });
}

// The call is made before this method returns, so its lambdas can capture `this` and the arguments
// by reference. The guest hands back a byte stream and a completion, and the pump turns both into
// the host's pair.
vfs_types::ByteStreamPair GuestDescriptor::read_stream(std::uint64_t offset) const {
    using Handles = std::tuple<gr::ByteStream, gr::DoneFuture>;
    auto pair = call_with_pump<vfs_types::ByteStreamPair, Handles>(
        [&](const gr::UnderStore<Handles>& then) {
            return gr::blocking_read_stream(plugin_, {descriptor_}, offset, then);
        },
        [&](const Handles& handles) {
            auto [stream, done] = handles;
            return gr::start_byte_pump(plugin_->instance(), stream, done, gr::pump_loop(plugin_));
        });
    if (!pair) return failed_bytes(std::move(pair.error()));
    return std::move(*pair);
}

// Writing takes three steps: wrap the host's data in a stream the guest can read, start the
// guest's write on it, then wait for its completion. The first and last take the store separately,
// so it is not held across the whole sequence. A failure in one step skips those after it.
FuturePtr<FsResult<void>> GuestDescriptor::write_stream(
    vfs_types::StreamPtr<vfs_types::ByteChunk> data, std::uint64_t offset) const {
    return lazy_future<FsResult<void>>([plugin = plugin_, self = descriptor_,
                                        data = std::move(data),
                                        offset]() mutable -> FsResult<void> {
        // The producer takes over `data`, so the source can be consumed once only. The number that
        // comes back is the handle of a byte stream inside this instance and is valid only there.
        auto stream = with_store<uint32_t>(*plugin, [&]() -> FsResult<uint32_t> {
            auto made = plugin->instance().produce(
                component::ValueType::stream(
                    component::ValueType::primitive(component::TypeKind::U8)),
                gr::byte_chunk_producer(std::make_shared<gr::ByteChunkProducer>(std::move(data))));
            if (!made) return std::unexpected(ErrorCode::other(made.error().message()));
            return *made;
        });
        if (!stream) return std::unexpected(std::move(stream.error()));
        // Success here only means that the write has begun; whether the bytes were written is told
        // by the completion awaited below.
        auto done = gr::blocking_write_stream(plugin, {self}, {*stream}, offset);
        if (!done) return std::unexpected(std::move(done.error()));
        return gr::run_locked(
            plugin, [&] { return gr::await_write_completion(plugin->instance(), *done); });
    });
}

FuturePtr<FsResult<void>> GuestDescriptor::remove_at(std::string_view path, bool recursive,
                                                     bool trash) const {
    // The path is a view into the caller's memory, so the closure keeps its own string and moves
    // it into the call.
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_, path = std::string(path),
         flags = convert::remove_flags_to_guest(recursive, trash)]() mutable -> FsResult<void> {
            return unit(gr::blocking_remove_at(plugin, {self}, std::move(path), flags));
        });
}

// The names go to the guest in a single call, so one result stands for the whole batch and does
// not say which name failed.
FuturePtr<FsResult<void>> GuestDescriptor::remove_all(std::span<const std::string> names,
                                                      bool recursive, bool trash) const {
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_, names = copy_all(names),
         flags = convert::remove_flags_to_guest(recursive, trash)]() mutable -> FsResult<void> {
            return unit(gr::blocking_remove_all(plugin, {self}, std::move(names), flags));
        });
}

FuturePtr<FsResult<void>> GuestDescriptor::rename_at(std::string_view old_path,
                                                     const vfs_types::Descriptor& target,
                                                     std::string_view new_path) const {
    // The guest resolves the new path from the directory it is given: that of the target,
    // which must live in the same instance.
    const auto* guest = dynamic_cast<const GuestDescriptor*>(&target);
    // A handle means something only within its own instance, so a foreign descriptor or one from
    // another instance is refused at once, before a future is set up. Comparing the shared
    // pointers checks for the very same instance, not just the same plug-in.
    if (!guest || guest->plugin_ != plugin_) return failed<void>(ErrorCode::other(kCrossMount));
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_, old_path = std::string(old_path),
         new_dir = guest->descriptor_,
         new_path = std::string(new_path)]() mutable -> FsResult<void> {
            return unit(gr::blocking_rename_at(plugin, {self}, std::move(old_path), {new_dir},
                                               std::move(new_path)));
        });
}

vfs_types::StreamPtr<vfs_types::OpenStatus> GuestDescriptor::open_at(
    std::string_view path, vfs_types::OpenFlags open_flags, vfs_types::DescriptorFlags flags,
    const std::optional<vfs_types::StatChange>& change) const {
    std::optional<wit::StatChange> guest_change;
    // An absent change stays absent, so the guest can tell "no change asked" from a change with
    // empty fields.
    if (change) guest_change = convert::stat_change_to_guest(*change);
    auto pump = call_with_pump<vfs_types::StreamPtr<vfs_types::OpenStatus>, gr::OpenStatusStream>(
        [&](const gr::UnderStore<gr::OpenStatusStream>& then) {
            return gr::blocking_open_at(plugin_, {descriptor_}, std::string(path),
                                        convert::open_flags_to_guest(open_flags),
                                        convert::descriptor_flags_to_guest(flags),
                                        std::move(guest_change), then);
        },
        [&](const gr::OpenStatusStream& statuses) {
            // The opened descriptor becomes a child that inherits this one's root. The maker
            // copies `plugin_` and `root_` because the pump may call it after this method has
            // returned.
            return gr::start_open_pump(
                plugin_->instance(), statuses, gr::pump_loop(plugin_),
                [plugin = plugin_, root = root_](wit::Own<wit::FsDescriptorResource> d,
                                                 std::shared_ptr<MountSession>) {
                    return std::shared_ptr<const vfs_types::Descriptor>(
                        GuestDescriptor::make_child(d, root, plugin));
                },
                MountSessionRegistry::make(), nullptr);
        });
    if (!pump) return vfs_types::failed_open(std::move(pump.error()));
    return std::move(*pump);
}

// The path is resolved by the guest from this descriptor's handle; the answer carries the type
// too, which `typed_stat` needs.
FuturePtr<FsResult<vfs_types::DescriptorStat>> GuestDescriptor::stat_at(
    std::string_view path) const {
    return lazy_future<FsResult<vfs_types::DescriptorStat>>(
        [plugin = plugin_, self = descriptor_,
         path = std::string(path)]() mutable -> FsResult<vfs_types::DescriptorStat> {
            return typed_stat(gr::blocking_stat_at(plugin, {self}, std::move(path)));
        });
}

FuturePtr<FsResult<void>> GuestDescriptor::set_stat_at(std::string_view path,
                                                       const vfs_types::StatChange& change) const {
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_, path = std::string(path),
         change = convert::stat_change_to_guest(change)]() mutable -> FsResult<void> {
            return unit(
                gr::blocking_set_stat_at(plugin, {self}, std::move(path), std::move(change)));
        });
}

FuturePtr<FsResult<void>> GuestDescriptor::create_directory_at(
    std::string_view path, bool recursive,
    const std::optional<vfs_types::StatChange>& change) const {
    // The optional is converted outside the closure, while the caller's reference is certain to be
    // valid, and then moved in.
    std::optional<wit::StatChange> guest_change;
    if (change) guest_change = convert::stat_change_to_guest(*change);
    return lazy_future<FsResult<void>>(
        [plugin = plugin_, self = descriptor_, path = std::string(path), recursive,
         change = std::move(guest_change)]() mutable -> FsResult<void> {
            return unit(gr::blocking_create_directory_at(plugin, {self}, std::move(path), recursive,
                                                         std::move(change)));
        });
}

// Unlike the other listings, the completion here yields a resource of its own. It is wrapped in a
// WasmReadDirectoryResult, which owns that handle and can later be asked for the stats of the
// listed entries.
vfs_types::ReadDirectoryPair GuestDescriptor::read_directory_at(std::string_view path,
                                                                vfs_types::StatMask mask) const {
    using Handles = std::tuple<gr::EntryStream, gr::ListingFuture>;
    auto pair = call_with_pump<vfs_types::ReadDirectoryPair, Handles>(
        [&](const gr::UnderStore<Handles>& then) {
            return gr::blocking_read_directory_at(plugin_, {descriptor_}, std::string(path),
                                                  convert::stat_fields_to_guest(mask), then);
        },
        [&](const Handles& handles) {
            auto [entries, listing] = handles;
            // The wrapper is made only when the listing completes, possibly long after this method
            // has returned, so the lambda holds its own reference to the plug-in.
            return gr::start_read_dir_pump(
                plugin_->instance(), entries, listing, gr::pump_loop(plugin_),
                [plugin = plugin_](wit::Own<wit::ReadDirectoryResultResource> result) {
                    return std::shared_ptr<const vfs_types::ReadDirectoryResult>(
                        std::make_shared<WasmReadDirectoryResult>(result, plugin));
                });
        });
    if (!pair) return vfs_types::failed_read_dir(std::move(pair.error()));
    return std::move(*pair);
}

// Nothing is deferred here: the guest is called before the method returns, so `paths` may be
// captured by reference and is copied only because the call takes a vector of its own.
vfs_types::DirStreamPair GuestDescriptor::scan_directories_at(std::span<const std::string> paths,
                                                              vfs_types::StatMask mask) const {
    return dir_pump_call(plugin_, [&](const auto& then) {
        return gr::blocking_scan_directories_at(plugin_, {descriptor_}, copy_all(paths),
                                                convert::stat_fields_to_guest(mask), then);
    });
}

// ---- WasmReadDirectoryResult

WasmReadDirectoryResult::WasmReadDirectoryResult(wit::Own<wit::ReadDirectoryResultResource> result,
                                                 std::shared_ptr<PluginInner> plugin)
    : result_(result.handle), plugin_(std::move(plugin)) {}

// Gives the listing back to the guest. The shared pointer keeps the instance alive up to this
// point, even if the descriptor that made the listing is already gone.
WasmReadDirectoryResult::~WasmReadDirectoryResult() {
    plugin_->release_resource(result_);
}

// Runs on the listing's handle instead of a directory's, so no paths are passed; the guest knows
// the entries from the listing itself. Each call starts a new guest call with its own pump.
vfs_types::DirStreamPair WasmReadDirectoryResult::read_stat_all(vfs_types::StatMask mask) const {
    return dir_pump_call(plugin_, [&](const auto& then) {
        return gr::blocking_read_stat_all(plugin_, {result_}, convert::stat_fields_to_guest(mask),
                                          then);
    });
}

}  // namespace orvane::plugin_host::vfs
