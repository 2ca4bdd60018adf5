/*
 * Builds the signature tables for the application's own interfaces: three that a plugin exports
 * and two that it imports from the host. Parameter and result types are written as C++ types and
 * turned into descriptions through Wit, including those set up in ui.cpp and vfs.cpp. One function
 * per interface assembles its entries, and the public accessors keep the results in tables built
 * on first use. world_import searches the import table by name and ends the process if there is no
 * match.
 */
#include "orvane/plugin_host/wit/world.hpp"

#include <cstdio>
#include <cstdlib>

#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"

namespace orvane::plugin_host::wit {
namespace {

using component::Field;

// Lets a signature be written as a C++ type, composites included: t<std::expected<void,
// ErrorCode>>() gives the matching WIT result. T needs a Wit description.
template <class T>
TypeRef t() {
    return Wit<T>::type();
}

// The tag and the resource name are separate because they end up in different places: the tag
// types the self handle, the name goes into the function name. method(p, "proto", "open", ...)
// produces "[method]proto.open" with self ahead of source and target.
FunctionDesc method(std::string resource_tag, std::string resource, std::string name,
                    std::vector<Field> params, TypeRef result, bool async = false) {
    params.insert(params.begin(), Field{"self", ValueType::borrow(std::move(resource_tag))});
    return {"[method]" + resource + "." + name, std::move(params), std::move(result), async};
}

using Unit = std::expected<void, ErrorCode>;
using Completion = Future<Unit>;
using StatResult = std::expected<std::tuple<DescriptorType, FileStat>, ErrorCode>;

// The async entries are those with a stream in their signature; the others return their result
// directly. These interface names carry no version, unlike the WASI ones.
InterfaceDesc filesystem() {
    const std::string d = FsDescriptorResource::resource;
    auto m = [&](std::string name, std::vector<Field> params, TypeRef result, bool async = false) {
        return method(d, "descriptor", std::move(name), std::move(params), std::move(result),
                      async);
    };
    // Two resources share this interface. read-stat-all belongs to read-directory-result and so
    // calls method itself, while m always fills in the descriptor. A guest handle for it comes
    // from the future that read-directory-at returns next to its entries.
    InterfaceDesc i{"orvane:vfs/filesystem", {"read-directory-result", "descriptor"}, {}};
    i.functions = {
        method(ReadDirectoryResultResource::resource, "read-directory-result", "read-stat-all",
               {{"fields", t<StatFields>()}}, t<std::tuple<Stream<DirectoryEntry>, Completion>>(),
               true),
        m("chrome-title", {}, t<ChromeTitle>()),
        m("get-type", {}, t<std::expected<DescriptorType, ErrorCode>>()),
        m("get-flags", {}, t<std::expected<DescriptorFlags, ErrorCode>>()),
        m("remove", {{"flags", t<RemoveFlags>()}}, t<Unit>()),
        m("stat", {}, t<StatResult>()),
        m("set-stat", {{"change", t<StatChange>()}}, t<Unit>()),
        m("sync", {}, t<Unit>()),
        m("read-stream", {{"offset", t<uint64_t>()}}, t<std::tuple<Stream<uint8_t>, Completion>>(),
          true),
        m("write-stream", {{"data", t<Stream<uint8_t>>()}, {"offset", t<uint64_t>()}},
          t<Completion>(), true),
        m("remove-at", {{"path", t<std::string>()}, {"flags", t<RemoveFlags>()}}, t<Unit>()),
        m("remove-all", {{"names", t<std::vector<std::string>>()}, {"flags", t<RemoveFlags>()}},
          t<Unit>()),
        m("rename-at",
          {{"old-path", t<std::string>()},
           {"new-dir", t<Borrow<FsDescriptorResource>>()},
           {"new-path", t<std::string>()}},
          t<Unit>()),
        m("open-at",
          {{"path", t<std::string>()},
           {"open-flags", t<OpenFlags>()},
           {"flags", t<DescriptorFlags>()},
           {"change", t<std::optional<StatChange>>()}},
          t<Stream<OpenStatus>>(), true),
        m("stat-at", {{"path", t<std::string>()}}, t<StatResult>()),
        m("set-stat-at", {{"path", t<std::string>()}, {"change", t<StatChange>()}}, t<Unit>()),
        m("create-directory-at",
          {{"path", t<std::string>()},
           {"recursive", t<bool>()},
           {"change", t<std::optional<StatChange>>()}},
          t<Unit>()),
        m("read-directory-at", {{"path", t<std::string>()}, {"fields", t<StatFields>()}},
          t<std::tuple<Stream<DirectoryEntry>,
                       Future<std::expected<Own<ReadDirectoryResultResource>, ErrorCode>>>>(),
          true),
        m("scan-directories-at",
          {{"paths", t<std::vector<std::string>>()}, {"fields", t<StatFields>()}},
          t<std::tuple<Stream<DirectoryEntry>, Completion>>(), true),
    };
    return i;
}

// get-proto is a free function and the source of the handle that the other three need. Its result
// is optional, so an id can go unanswered without an error. open reports through a stream of
// OpenStatus values, which is why failure and cancellation are cases of that variant.
InterfaceDesc vfs_plugin() {
    const std::string p = ProtoResource::resource;
    InterfaceDesc i{"orvane:vfs/vfs-plugin", {"proto"}, {}};
    i.functions = {
        {"get-proto",
         {{"proto-id", t<std::string>()}},
         t<std::optional<Own<ProtoResource>>>(),
         false},
        method(p, "proto", "proto-info", {}, t<ProtoInfo>()),
        method(p, "proto", "probe-open",
               {{"path", t<std::string>()}, {"request", t<OpenRequest>()}},
               t<std::expected<ProbeResult, ErrorCode>>()),
        method(p, "proto", "open", {{"source", t<OpenSource>()}, {"target", t<MountTarget>()}},
               t<Stream<OpenStatus>>(), true),
    };
    return i;
}

InterfaceDesc ui_plugin() {
    const std::string r = UiInstanceResource::resource;
    // Puts ctx first, after which method puts self before it, so handle-action ends up with self,
    // ctx and action. Entries should therefore not list ctx themselves. There is no async
    // parameter, so these methods are all synchronous.
    auto m = [&](std::string name, std::vector<Field> params, TypeRef result) {
        params.insert(params.begin(), Field{"ctx", t<PanelContext>()});
        return method(r, "instance", std::move(name), std::move(params), std::move(result));
    };
    InterfaceDesc i{"orvane:ui/ui-plugin", {"instance"}, {}};
    // The first two are free functions without ctx, because no instance exists until activate
    // returns one. request-activate yields the required permissions and hands out no handle.
    i.functions = {
        {"request-activate", {}, t<std::expected<ActivationRequest, PluginError>>(), false},
        {"activate", {}, t<std::expected<Own<UiInstanceResource>, PluginError>>(), false},
        m("applies-to", {}, t<bool>()),
        m("render-panel-chrome", {}, t<PanelChrome>()),
        m("decorate-listing", {{"names", t<std::vector<std::string>>()}},
          t<std::vector<EntryDecoration>>()),
        m("handle-action", {{"action", t<UiAction>()}}, t<std::optional<HostCommand>>()),
        m("handle-dialog-event", {{"dialog-id", t<std::string>()}, {"event", t<DialogEvent>()}},
          t<DialogResponse>()),
    };
    return i;
}

// The error of apply-command is a plain string, not one of the error variants. log returns
// nothing, so a plugin cannot learn whether a message was written.
InterfaceDesc plugin_host() {
    InterfaceDesc i{"orvane:host/plugin-host", {}, {}};
    i.functions = {
        {"log", {{"level", t<LogLevel>()}, {"message", t<std::string>()}}, nullptr, false},
        {"apply-command",
         {{"command", t<HostCommand>()}},
         t<std::expected<void, std::string>>(),
         false},
        {"get-panel-context", {{"panel", t<PanelSide>()}}, t<std::optional<PanelContext>>(), false},
    };
    return i;
}

// Its "descriptor" is distinct from the one in the filesystem interface and has its own tag.
// read-stream is not async here, although the filesystem method of that name is. duplicate borrows
// a handle and returns an owned one, so the caller keeps the original and has a second to release.
InterfaceDesc container_file() {
    const std::string d = ContainerFileResource::resource;
    InterfaceDesc i{"orvane:host/container-file", {"descriptor"}, {}};
    i.functions = {
        method(d, "descriptor", "get-type", {}, t<std::expected<DescriptorType, ErrorCode>>()),
        method(d, "descriptor", "stat-size", {}, t<std::expected<uint64_t, ErrorCode>>()),
        method(d, "descriptor", "read-stream", {{"offset", t<uint64_t>()}},
               t<std::tuple<Stream<uint8_t>, Completion>>()),
        {"duplicate",
         {{"file", t<Borrow<ContainerFileResource>>()}},
         t<std::expected<Own<ContainerFileResource>, ErrorCode>>(),
         false},
    };
    return i;
}

}  // namespace

// Exports are functions the plugin implements and the host calls; the imports below go the other
// way.
const std::vector<InterfaceDesc>& world_exports() {
    static const std::vector<InterfaceDesc> exports{filesystem(), vfs_plugin(), ui_plugin()};
    return exports;
}

const std::vector<InterfaceDesc>& world_imports() {
    static const std::vector<InterfaceDesc> imports{plugin_host(), container_file()};
    return imports;
}

// Both names must match exactly, including the prefix of a method, as in
// "[method]descriptor.stat-size". The reference points into the static import table and stays
// valid. A missing entry ends the process, so callers get no error to handle and should pass only
// names listed above.
const FunctionDesc& world_import(std::string_view interface, std::string_view name) {
    for (const auto& i : world_imports()) {
        if (i.name != interface) continue;
        for (const auto& f : i.functions) {
            if (f.name == name) return f;
        }
    }
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // printf requires to be an int.
    std::fprintf(stderr, "no host descriptor for %.*s %.*s\n", int(interface.size()),
                 interface.data(), int(name.size()), name.data());
    std::abort();
}

}  // namespace orvane::plugin_host::wit
