/*
 * Instantiates guest components through new_plugin_instance and calls their exports with typed C++
 * values, checking what crosses the boundary in both directions. The call helper turns arguments
 * into component values, runs the export on the instance and converts the answer back, so the
 * tests compare plain structs. Resource handles returned by one call are lent to later ones as
 * borrows, which makes the order of calls inside a test matter. The remaining tests cover how
 * hosts share a linker and the exact error texts when an export or import is missing.
 */
#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"

namespace orvane::plugin_host {
namespace {

using component::Val;
using wit::Wit;

// Calls an export with the interface's C++ values and converts its result back.
template <class R, class... A>
R call(PluginInner& p, const component::Func& f, const A&... args) {
    // The conversions sit in a braced list, so they run left to right and the values keep the
    // order of the export's parameters.
    auto got = p.instance().call(f, std::vector<Val>{Wit<A>::to_val(args)...});
    // This throw covers a call that failed as a whole, and gtest reports it as a test failure. An
    // error the guest returns on purpose arrives inside R as a std::expected and reaches the
    // caller as a value.
    if (!got) throw std::runtime_error("call failed: " + got.error().message());
    // A void export has no value to convert, so this branch must return before the result is
    // dereferenced below.
    if constexpr (std::is_void_v<R>) {
        return;
    } else {
        auto back = Wit<R>::from_val(**got);
        if (!back) throw std::runtime_error("result: " + back.error().message());
        return *back;
    }
}

using ProtoHandle = wit::Own<wit::ProtoResource>;
using ProtoRef = wit::Borrow<wit::ProtoResource>;
using UiHandle = wit::Own<wit::UiInstanceResource>;
using UiRef = wit::Borrow<wit::UiInstanceResource>;

// Only the side and the writable flag vary between calls; the other fields are fixed, so a
// differing answer from the guest comes from those two.
wit::PanelContext context(wit::PanelSide side, bool writable) {
    wit::PanelContext c;
    c.plugin_id = "demo";
    c.panel = side;
    c.mount_scheme = "file";
    c.cwd = "/";
    c.writable = writable;
    c.selected_vpaths = {"/a"};
    return c;
}

TEST(PluginWorld, AGuestOfTheWholeWorldInstantiatesAndAnswers) {
    auto made = new_plugin_instance(host(), compiled_guest("world_full"));
    ASSERT_TRUE(made) << made.error().chain();
    PluginInner& p = **made;
    const WorldBindings& b = p.bindings();

    using MaybeProto = std::optional<ProtoHandle>;
    // An unknown id is an ordinary empty answer, not a failed call.
    EXPECT_EQ(call<MaybeProto>(p, b.vfs_plugin.get_proto, std::string("other")), std::nullopt);
    const auto proto = call<MaybeProto>(p, b.vfs_plugin.get_proto, std::string("demo"));
    ASSERT_TRUE(proto);
    // The borrow reuses the number of the owned handle without giving it up, so the same proto can
    // be lent again until it is dropped below.
    EXPECT_EQ(call<wit::ProtoInfo>(p, b.vfs_plugin.proto_info, ProtoRef{proto->handle}).id, "demo");

    using Probe = std::expected<wit::ProbeResult, wit::ErrorCode>;
    // The container intent is what brings the second `true`, write access, into the expected
    // permission. The path given to the probe comes back as the preopened directory.
    const auto probed =
        call<Probe>(p, b.vfs_plugin.probe_open, ProtoRef{proto->handle}, std::string("/data"),
                    wit::OpenRequest{wit::OpenIntent::ContainerFile, "m1", "/a.zip"});
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->required_permissions.size(), 1u);
    EXPECT_EQ(probed->required_permissions[0],
              (wit::Permission{{wit::PermissionKind::PreopenDir{"/data"}}, true, true, "browse"}));
    // A relative path succeeds with no permissions, whereas the empty path in the next check is
    // refused with Invalid. The two must stay distinguishable.
    EXPECT_TRUE(call<Probe>(p, b.vfs_plugin.probe_open, ProtoRef{proto->handle},
                            std::string("relative"), wit::OpenRequest{})
                    ->required_permissions.empty());
    EXPECT_EQ(call<Probe>(p, b.vfs_plugin.probe_open, ProtoRef{proto->handle}, std::string(),
                          wit::OpenRequest{}),
              Probe(std::unexpect, wit::ErrorCode{wit::ErrorCode::Invalid{}}));
    // Dropping ends the owned handle, so this has to follow the last borrow of the proto. Later
    // code asks for a new one.
    EXPECT_TRUE(p.instance().drop(proto->handle));

    // The guest logs while it handles request_activate, so capture has to start before that call
    // and end right after it for the text to match exactly.
    testing::internal::CaptureStderr();
    using Request = std::expected<wit::ActivationRequest, wit::PluginError>;
    EXPECT_EQ(call<Request>(p, b.ui_plugin.request_activate), Request(wit::ActivationRequest{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wasm-plugin [LogLevel::Info]: activation asked\n");
    const auto ui = call<std::expected<UiHandle, wit::PluginError>>(p, b.ui_plugin.activate);
    ASSERT_TRUE(ui);
    const UiRef self{ui->handle};
    EXPECT_TRUE(call<bool>(p, b.ui_plugin.applies_to, self, context(wit::PanelSide::Right, true)));
    EXPECT_FALSE(call<bool>(p, b.ui_plugin.applies_to, self, context(wit::PanelSide::Left, true)));
    // The answer can be shorter than the listing: of three names, `.hidden` gets no decoration.
    // Entries therefore carry their name, and positions in the two lists don't correspond.
    EXPECT_EQ(call<std::vector<wit::EntryDecoration>>(
                  p, b.ui_plugin.decorate_listing, self, context(wit::PanelSide::Left, false),
                  std::vector<std::string>{"a", ".hidden", "c"}),
              (std::vector<wit::EntryDecoration>{{"a", wit::EntryTone::Untracked},
                                                 {"c", wit::EntryTone::Staged}}));
    EXPECT_TRUE(call<std::vector<wit::EntryDecoration>>(p, b.ui_plugin.decorate_listing, self,
                                                        context(wit::PanelSide::Left, false),
                                                        std::vector<std::string>{})
                    .empty())
        << "an empty listing is a valid call";
    using Command = std::optional<wit::HostCommand>;
    const auto ctx = context(wit::PanelSide::Left, false);
    EXPECT_EQ(call<Command>(p, b.ui_plugin.handle_action, self, ctx, wit::UiAction{{"reload"}, {}}),
              Command(wit::HostCommand{wit::HostCommand::ReloadPanel{}}));
    EXPECT_EQ(call<Command>(p, b.ui_plugin.handle_action, self, ctx, wit::UiAction{{"x"}, {"y"}}),
              std::nullopt);
    EXPECT_EQ(call<wit::DialogResponse>(
                  p, b.ui_plugin.handle_dialog_event, self, ctx, std::string("d"),
                  wit::DialogEvent{wit::DialogEvent::Dismissed{wit::DismissReason::Escape}}),
              wit::DialogResponse{wit::DialogResponse::Keep{}});

    // The handle of one resource type where another is expected fails the call only.
    auto proto2 = call<MaybeProto>(p, b.vfs_plugin.get_proto, std::string("demo"));
    // The arguments are built by hand because the typed wrappers would tie the handle to the right
    // resource. The proto handle is live, so the call fails on its type and not on a missing table
    // entry.
    const std::vector<Val> args = {Val::handle(component::TypeKind::Borrow, proto2->handle),
                                   Wit<wit::PanelContext>::to_val(ctx)};
    auto mismatched = p.instance().call(b.ui_plugin.applies_to, args);
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().message(), "argument `self`: mismatched resource types");
    // The rejected call must leave the instance unlocked, and the ordinary call after it shows
    // that the instance and the `self` handle still work.
    EXPECT_FALSE(p.instance().locked());
    EXPECT_FALSE(call<bool>(p, b.ui_plugin.applies_to, self, ctx));
}

TEST(PluginWorld, FileSystemAnswersCrossAsTheGuestWroteThem) {
    auto made = new_plugin_instance(host(), compiled_guest("world_full"));
    ASSERT_TRUE(made) << made.error().chain();
    // No sync export of the world hands out a descriptor, so the methods are called with a
    // handle the host makes of the guest's resource type (whose rep the guest ignores).
    PluginInner& p = **made;
    const auto& fs = p.bindings().filesystem;
    const auto* rt = [&]() -> const component::ResourceTypeRef* {
        // The type is the one of `self` in any descriptor method.
        return &fs.get_flags.type().params[0].type->rt;
    }();
    // The handle is put straight into the instance's own table, and the number returned is what
    // the borrows below carry. The value 1 is the rep, not the handle.
    const uint32_t d = p.state().table.add_own(*rt, 1);
    using Flags = std::expected<wit::DescriptorFlags, wit::ErrorCode>;
    const auto flags = call<Flags>(p, fs.get_flags, wit::Borrow<wit::FsDescriptorResource>{d});
    ASSERT_TRUE(flags);
    // 0xc3 sets bits 0, 1, 6 and 7. Comparing the raw number shows a lost bit even where no flag
    // has a name for it.
    EXPECT_EQ(flags->bits, 0xc3u) << "bits beyond the named flags are kept";
    using Stat = std::expected<std::tuple<wit::DescriptorType, wit::FileStat>, wit::ErrorCode>;
    const auto stat = call<Stat>(p, fs.stat, wit::Borrow<wit::FsDescriptorResource>{d});
    ASSERT_TRUE(stat);
    EXPECT_EQ(std::get<0>(*stat), wit::DescriptorType{wit::DescriptorType::RegularFile{}});
    // Only the size is set, so comparing the whole struct also checks that the other fields arrive
    // with their default values.
    wit::FileStat sized;
    sized.size = 42;
    EXPECT_EQ(std::get<1>(*stat), sized);
    using Unit = std::expected<void, wit::ErrorCode>;
    EXPECT_EQ(call<Unit>(p, fs.remove_at, wit::Borrow<wit::FsDescriptorResource>{d},
                         std::string("x"), wit::RemoveFlags{}),
              Unit());
    // The guest's answer depends on the name: `x` is removed, while `y` comes back as NoEntry
    // inside a call that itself succeeded.
    EXPECT_EQ(call<Unit>(p, fs.remove_at, wit::Borrow<wit::FsDescriptorResource>{d},
                         std::string("y"), wit::RemoveFlags{}),
              Unit(std::unexpect, wit::ErrorCode{wit::ErrorCode::NoEntry{}}));
    EXPECT_EQ(call<Unit>(p, fs.remove_all, wit::Borrow<wit::FsDescriptorResource>{d},
                         std::vector<std::string>{}, wit::RemoveFlags{}),
              Unit())
        << "no names to remove is a valid call";
    EXPECT_EQ(call<wit::ChromeTitle>(p, fs.chrome_title, wit::Borrow<wit::FsDescriptorResource>{d}),
              (wit::ChromeTitle{"Demo", {wit::ChromeIcon::Directory{}}}));
}

TEST(PluginWorld, InstancesThroughOneHostShareOneLinker) {
    // A new host on the shared engine is needed here, since the common one may already have built
    // its linker in an earlier test.
    const PluginHost fresh = PluginHost::from_engine(host().engine());
    EXPECT_FALSE(fresh.linker_built());
    // The counter belongs to the class, not to one host, so other tests add to it. Only
    // differences from this starting value mean anything.
    const uint64_t before = PluginHost::linker_builds();
    auto plugin = compiled_guest("world_full");
    // The linker is built on the first instantiation, not when the host is made; the second one
    // reuses it, so two instances add one build.
    ASSERT_TRUE(new_plugin_instance(fresh, plugin));
    ASSERT_TRUE(new_plugin_instance(fresh, plugin));
    EXPECT_EQ(PluginHost::linker_builds(), before + 1);
    EXPECT_TRUE(fresh.linker_built());
    // A copy shares the linker; a host made from the same engine builds its own.
    const PluginHost copy = fresh;
    ASSERT_TRUE(new_plugin_instance(copy, plugin));
    EXPECT_EQ(PluginHost::linker_builds(), before + 1);
    ASSERT_TRUE(new_plugin_instance(PluginHost::from_engine(fresh.engine()), plugin));
    EXPECT_EQ(PluginHost::linker_builds(), before + 2);
}

// The world's exports are looked up before anything of the plug-in is made or run.
TEST(PluginWorld, MissingExportsFailInLookupOrderBeforeAnythingRuns) {
    // The expected text names the first export found missing, so changing the order of lookups can
    // change these strings. The third guest has the interface but lacks one method, which gives a
    // different wording.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"world_no_ui", "no exported instance named `orvane:ui/ui-plugin`"},
        {"world_no_vfs", "no exported instance named `orvane:vfs/filesystem`"},
        {"world_no_dialog_event",
         "instance export `orvane:ui/ui-plugin` does not have export "
         "`[method]instance.handle-dialog-event`"},
        {"link_wasi_types", "no exported instance named `orvane:vfs/filesystem`"},
    };
    for (const auto& [guest, text] : cases) {
        auto plugin = compiled_guest(guest);
        // The count is read after the guest is compiled, so the comparison below covers
        // instantiation alone.
        const uint64_t stores = host().engine()->stats().stores_created;
        auto made = new_plugin_instance(host(), plugin);
        ASSERT_FALSE(made) << guest;
        EXPECT_EQ(made.error().message(), "instantiate wasm plugin: " + text) << guest;
        EXPECT_EQ(host().engine()->stats().stores_created, stores) << guest;
    }
}

TEST(PluginWorld, ImportsTheLinkerLacksFailToLink) {
    // The first two guests import an instance the linker doesn't have at all. The last two import
    // a known instance with an unknown function, so the message names the function as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"link_wasi02",
         "component imports instance `wasi:cli/stdout@0.2.0`, but a matching implementation was "
         "not found in the linker"},
        {"link_unknown",
         "component imports instance `test:elsewhere/thing`, but a matching implementation was "
         "not found in the linker"},
        {"link_missing_func",
         "instance `orvane:host/plugin-host`: function `flush` is not defined in the linker"},
        {"link_wasi_func",
         "instance `wasi:clocks/monotonic-clock@0.3.0`: function `tick` is not defined in the "
         "linker"},
    };
    for (const auto& [guest, text] : cases) {
        auto made = new_plugin_instance(host(), compiled_guest(guest));
        ASSERT_FALSE(made) << guest;
        EXPECT_EQ(made.error().message(), "instantiate wasm plugin: " + text) << guest;
    }
}

}  // namespace
}  // namespace orvane::plugin_host
