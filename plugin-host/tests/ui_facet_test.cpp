// UI activation and the WebAssembly UI facet on the ui test guests: grants, the kept UI
// instance, scheme pre-checks, chrome, actions, decorations, dialog events, and the neutral
// answers of a plug-in that traps or is poisoned.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/ui/activation.hpp"
#include "orvane/plugin_host/ui/factory.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/registry.hpp"
#include "temp_dir.hpp"
#include "ui/activation_steps.hpp"

namespace orvane::plugin_host::ui {
namespace {

using M = ui_model::UiNode;
using B = ui_model::BindingValue;

// The manifest is read from the named guest, while `file` replaces only the path the plug-in is
// registered with. A test can therefore register a plug-in whose wasm file does not exist yet. A
// guest whose manifest cannot be read throws, which gtest reports as a failure of the running
// test.
std::shared_ptr<RegisteredPlugin> ui_plugin(const std::string& name,
                                            std::optional<std::filesystem::path> file = {}) {
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path(name));
    if (!bundle) throw std::runtime_error(bundle.error().chain());
    return RegisteredPlugin::make(std::move(bundle->manifest), file.value_or(guest_path(name)),
                                  bundle->manifest_json, host());
}

// Activates through WasmUiFactory::activate, the path that also checks grants, with a fixed set of
// chrome subscriptions that one test reads back unchanged. A failed activation throws, so callers
// can dereference the result without checking it.
std::shared_ptr<WasmUiFactory> facet(RegisteredPlugin& plugin, bool decorations = true) {
    auto made = WasmUiFactory::activate(plugin, {true, false, true, true}, decorations);
    if (!made) throw std::runtime_error(made.error());
    return *made;
}

// These defaults show up in expected texts: the guest prints cwd as "cwd /docs" and entry_count as
// "entries 7". The mount URI is built from the scheme, so changing the scheme changes both fields
// together.
PanelContext context(std::string scheme = "uifs", std::string cwd = "/docs") {
    PanelContext c;
    c.plugin_id = "org.example.ui";
    c.panel = PanelId::Right;
    c.mount_scheme = std::move(scheme);
    c.mount_uri = c.mount_scheme + "://root";
    c.cwd = std::move(cwd);
    c.entry_count = 7;
    return c;
}

// The status line at the bottom of the guest's chrome.
std::string status(WasmUiFactory& f) {
    auto chrome = f.render_panel_chrome(context());
    // Neutral chrome has an empty bottom. Returning a text that no expectation uses makes the
    // comparison fail readably instead of indexing an empty list.
    if (chrome.bottom.empty()) return "no chrome";
    return std::get<M::Label>(chrome.bottom[0].value).text;
}

// Gives the pooled runtime for an empty grant set, compiling the plug-in first if that has not
// been done. An activation that asks for nothing lands in the same runtime. The returned pointer
// matters as much as the lookup: while a test holds it, the runtime and the guest's state survive
// failed activations.
std::shared_ptr<PooledRuntime> runtime_without_grants(RegisteredPlugin& plugin) {
    auto state = plugin.ensure_compiled_state();
    if (!state) throw std::runtime_error(state.error());
    auto runtime = get_or_create_runtime((*state)->pool, {});
    if (!runtime) throw std::runtime_error(runtime.error());
    return *runtime;
}

// ---- activation

TEST(UiActivation, AskingForNothingRunsInTheRuntimeOfAMountWithoutGrants) {
    auto plugin = ui_plugin("ui");
    auto sessions = MountSessionRegistry::make();
    auto registry = *::orvane::vfs::MountRegistry::make();
    registry.register_factory(*vfs::WasmPluginFactory::make(plugin, sessions));
    // The mount comes first, so its runtime is already in the pool when the UI is activated and
    // can be found there.
    auto mount = registry.connect("uifs://one");
    ASSERT_TRUE(mount) << mount.error().to_string();

    auto activated = activate_ui_plugin(*plugin);
    ASSERT_TRUE(activated) << activated.error();
    // Looked up by the same URI string that was connected. The session gives access to the runtime
    // the mount really uses, for the pointer comparison below.
    auto session = sessions->find("uifs://one");
    ASSERT_TRUE(session);
    EXPECT_EQ(activated->runtime, session->runtime);
    // Besides returning the instance, activation must leave it recorded in the runtime, because
    // later activations take it from there.
    EXPECT_EQ(activated->runtime->ui_instance(), std::optional(activated->instance));
}

TEST(UiActivation, AnUndeclaredDirectoryIsRefusedBeforeAnyRuntimeIsMade) {
    auto plugin = ui_plugin("ui_ask_dir");
    auto activated = activate_ui_plugin(*plugin);
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error(),
              "permission \"scratch space\" not allowed by manifest.required-grants");
    // Compiling has happened by now, since the compiled state exists, yet its pool is still empty.
    // The manifest check must therefore stay ahead of runtime creation.
    EXPECT_EQ(plugin->compiled_state()->pool.entry_count(), 0u);

    // The facet path must pass the same refusal on word for word, neither wrapping nor replacing
    // it.
    auto through_facet = WasmUiFactory::activate(*plugin, {}, false);
    ASSERT_FALSE(through_facet);
    EXPECT_EQ(through_facet.error(), activated.error());
}

TEST(UiActivation, ASecondActivationGetsTheKeptInstanceWithoutActivatingAgain) {
    auto plugin = ui_plugin("ui");
    auto first = activate_ui_plugin(*plugin);
    ASSERT_TRUE(first) << first.error();
    auto second = activate_ui_plugin(*plugin);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->runtime, first->runtime);
    EXPECT_EQ(second->instance, first->instance);

    // The factory is built directly around the second result rather than through
    // WasmUiFactory::activate, so that reading the status involves no further activation. The
    // guest counts its own activations: "activations 1" shows that the second call did not run
    // activate again.
    WasmUiFactory f("org.example.ui", {}, "uifs", second->instance, second->runtime, {}, false);
    EXPECT_EQ(status(f), "cwd /docs, activations 1, last none");
}

TEST(UiActivation, TheSecondGrantAnswerIsOnlyCheckedAndTheFirstChoosesTheRuntime) {
    TempDir dir;
    const std::string declared = dir.dir("declared");
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path("ui"));
    ASSERT_TRUE(bundle);
    // The declared directory is only known at run time, so the grant is added to the manifest
    // after reading it and before the plug-in takes it over.
    bundle->manifest.required_grants.push_back(
        {::orvane::vfs::GrantDeclaration::Preopen{{declared}, true, false, {}}});
    auto plugin = RegisteredPlugin::make(std::move(bundle->manifest), guest_path("ui"),
                                         bundle->manifest_json, host());
    using Asked = std::vector<::orvane::vfs::RequiredPermission>;
    const Asked nothing;
    const Asked in_declared{{"scratch", declared, {}, {}, {}, true, false}};
    // This directory exists as well, but the manifest does not list it, so only the grant check
    // can refuse it.
    const Asked elsewhere{{"elsewhere", dir.dir("other"), {}, {}, {}, true, false}};
    auto answers = [](std::vector<Asked> in_turn) {
        auto calls = std::make_shared<size_t>(0);
        return [in_turn, calls](const PluginHost&, const std::shared_ptr<const CompiledPlugin>&)
                   -> std::expected<Asked, Error> { return in_turn.at((*calls)++); };
    };

    // Refused the second time: nothing is activated in the runtime chosen the first time.
    auto refused = activate_ui_plugin(*plugin, answers({nothing, elsewhere}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "permission \"elsewhere\" not allowed by manifest.required-grants");

    // Taken after the refusal to show that no UI instance is recorded there, then kept so that the
    // next activation can be compared with it by pointer.
    auto held = runtime_without_grants(*plugin);
    EXPECT_FALSE(held->ui_instance());
    auto activated = activate_ui_plugin(*plugin, answers({nothing, in_declared}));
    ASSERT_TRUE(activated) << activated.error();
    // The second answer asked for the declared directory and was allowed, yet the runtime is still
    // the one without grants. Choosing it by the second answer would give a different one here.
    EXPECT_EQ(activated->runtime, held);
}

TEST(UiActivation, AFailedActivateKeepsNothingAndIsAskedAgain) {
    auto plugin = ui_plugin("ui_refuse");
    // Nobody holds the runtime: it goes with the failed attempt, and the next one starts
    // on a fresh instance.
    for (int i = 0; i < 2; ++i) {
        // The number in the message is counted inside the guest. Seeing 1 in both rounds means
        // that each attempt met a fresh instance.
        auto activated = activate_ui_plugin(*plugin);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error(), "activate refused 1");
    }
    // Held, the same instance is asked again, since no UI instance was kept.
    auto held = runtime_without_grants(*plugin);
    // With the runtime held, the guest's counter survives between attempts, so the message moves
    // from 1 to 2. That also shows activate being called again each time rather than an old error
    // being returned.
    EXPECT_EQ(activate_ui_plugin(*plugin).error(), "activate refused 1");
    EXPECT_EQ(activate_ui_plugin(*plugin).error(), "activate refused 2");
    EXPECT_FALSE(held->ui_instance());
}

TEST(UiActivation, APoisonedInstanceIsNotEnteredButAKeptInstanceIsStillGiven) {
    {
        auto plugin = ui_plugin("ui");
        auto held = runtime_without_grants(*plugin);
        // Poisoned before any activation, so no kept instance exists to fall back on and
        // activation would have to enter the guest. That is refused.
        held->plugin()->mark_poisoned();
        auto activated = activate_ui_plugin(*plugin);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error(), "plugin host poisoned");
        EXPECT_FALSE(held->ui_instance());
    }
    auto plugin = ui_plugin("ui");
    auto first = activate_ui_plugin(*plugin);
    ASSERT_TRUE(first) << first.error();
    // Here the instance was kept before the poisoning. Handing it out needs no call into the
    // guest, so activation still succeeds; calls made through it are what turn neutral later.
    first->runtime->plugin()->mark_poisoned();
    auto again = activate_ui_plugin(*plugin);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->instance, first->instance);
}

TEST(UiActivation, ACompileFailureIsNotRemembered) {
    TempDir dir;
    const auto file = dir.path() / "late.wasm";
    // Registration succeeds although the file is absent, because the manifest comes from the
    // ordinary guest file. The missing file only matters once activation compiles it.
    auto plugin = ui_plugin("ui", file);
    auto missing = activate_ui_plugin(*plugin);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("read wasm plugin"), std::string::npos) << missing.error();

    // The file appears while the same RegisteredPlugin object lives on. Had the first failure been
    // stored in it, the second activation would return that failure again.
    std::filesystem::copy_file(guest_path("ui"), file);
    auto activated = activate_ui_plugin(*plugin);
    EXPECT_TRUE(activated) << activated.error();
}

// ---- the facet

TEST(WasmUiFacet, OnlyThePlugInsOwnSchemeOnAWatchedSchemeReachesThePlugIn) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    EXPECT_EQ(f->plugin_id(), "org.example.ui");
    EXPECT_EQ(f->scheme(), "uifs");
    EXPECT_EQ(std::vector<std::string>(f->watched_schemes().begin(), f->watched_schemes().end()),
              (std::vector<std::string>{"file", "uifs"}));
    EXPECT_EQ(f->chrome_subscriptions(), (ChromeSubscriptions{true, false, true, true}));

    auto bare_plugin = ui_plugin("ui_no_scheme");
    // A guest that watches nothing still has a scheme of its own. The cases below show that an
    // empty watch list does not shut out that scheme, while it keeps "uifs" and "file" out.
    auto bare = facet(*bare_plugin);
    EXPECT_EQ(bare->scheme(), "org.example.ui-bare");
    EXPECT_TRUE(bare->watched_schemes().empty());

    // The guest answers true for every directory but /empty.
    struct Case {
        // Raw pointers are enough here, since `f` and `bare` own the facets until the end of the
        // test.
        WasmUiFactory* facet;
        const char* scheme;
        const char* cwd;
        bool want;
    };
    // The "file" row separates the two conditions: the scheme is watched and /docs would get a yes
    // from the guest, yet the result is false because the scheme is not the plug-in's own.
    const std::vector<Case> cases{
        {f.get(), "uifs", "/docs", true},
        {f.get(), "uifs", "/empty", false},  // the plug-in's own answer
        {f.get(), "file", "/docs", false},   // watched, but not its own
        {f.get(), "other", "/docs", false},  // neither
        {bare.get(), "org.example.ui-bare", "/docs", true},
        {bare.get(), "uifs", "/docs", false},
        {bare.get(), "file", "/docs", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.facet->applies_to(context(c.scheme, c.cwd)), c.want)
            << c.facet->plugin_id() << " " << c.scheme << " " << c.cwd;
}

TEST(WasmUiFacet, ChromeComesBackInTheApplicationsModel) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>";
    using ui_model::MenuItem;
    // The whole tree is compared at once, so an added, lost or reordered node fails. The second
    // list is the bottom that status() reads, which is why its first node must stay the status
    // label. The nested "order" item checks that submenus survive conversion with their checked
    // state.
    const PanelChrome want{
        {M{M::Tag{"branch", "main", ui_model::UiIcon{svg}, "switch-branch"}},
         M{M::Button{"refresh", "Refresh", {}, "refresh"}},
         M{M::Button{"open", "Settings", {}, "open-dialog"}},
         M{M::Dropdown{"sort",
                       "Sort",
                       {},
                       {MenuItem{"order",
                                 "Order",
                                 {},
                                 {},
                                 false,
                                 {MenuItem{"order:name", "By name", {}, "sort-name", true, {}},
                                  MenuItem{"order:size", "By size", {}, "sort-size", false, {}}}},
                        MenuItem{"view", "Compact view", {}, "toggle-view", false, {}}}}}},
        {M{M::Label{"status", "cwd /docs, activations 1, last none"}},
         M{M::Progress{"usage", 42.0f, false, "Used"}},
         M{M::Row{"counts", {M{M::Spacer{"gap", 4}}, M{M::Label{"entries", "entries 7"}}}, 6u}}}};
    EXPECT_EQ(f->render_panel_chrome(context()), want);
}

TEST(WasmUiFacet, ActionsBecomeHostCommandsOrReachThePlugInsState) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    EXPECT_EQ(f->handle_action(context(), {"refresh", {}}),
              std::optional(HostCommand{HostCommand::ReloadPanel{}}));
    EXPECT_EQ(f->handle_action(context(), {"connect", {}}),
              std::optional(
                  HostCommand{HostCommand::ConnectMountUri{"uifs://other", "/docs", true, true}}));
    // An action can also answer with a complete dialog. Only its id, dismissibility and node
    // counts are checked here, and std::get throws if the command is of another kind.
    auto shown = f->handle_action(context(), {"open-dialog", {}});
    ASSERT_TRUE(shown);
    const auto& dialog = std::get<HostCommand::ShowDialog>(shown->value).dialog;
    EXPECT_EQ(dialog.id, "settings");
    EXPECT_TRUE(dialog.dismissible);
    EXPECT_EQ(dialog.footer.size(), 6u);
    EXPECT_EQ(std::get<M::Column>(dialog.child.value).children.size(), 6u);

    // No command comes back, but the guest did receive the action: the following status shows its
    // id and both arguments, joined by spaces.
    EXPECT_EQ(f->handle_action(context(), {"sort-name", {"a", "b"}}), std::nullopt);
    EXPECT_EQ(status(*f), "cwd /docs, activations 1, last sort-name a b");
}

TEST(WasmUiFacet, DecorationsPassAsThePlugInGivesThemAndOnlyWhenAsked) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    // Deliberately unsorted. The guest decorates "b" and "a" but not ".hidden", and the result
    // must keep the guest's order without being sorted or filled up with undecorated entries.
    const std::vector<std::string_view> names{"b", ".hidden", "a"};
    using ui_model::EntryTone;
    EXPECT_EQ(f->decorate_listing(context(), names),
              (std::vector<ui_model::EntryDecoration>{{"b", EntryTone::Untracked},
                                                      {"a", EntryTone::Modified}}));
    EXPECT_TRUE(f->decorate_listing(context(), {}).empty());

    // A second facet on the same plug-in, differing only in the flag. The names that were
    // decorated a moment ago now give nothing, so the flag decides and not the guest.
    auto undecorated = facet(*plugin, false);
    EXPECT_FALSE(undecorated->entry_decorations());
    EXPECT_TRUE(undecorated->decorate_listing(context(), names).empty());
}

TEST(WasmUiFacet, DialogEventsArePatchedReplacedCommandedAndClosed) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    using R = DialogResponse;
    using E = DialogEvent;
    // The dialog id travels with each event, so the test can address any dialog in any order
    // without having opened it first.
    auto send = [&](std::string_view dialog, E event) {
        return f->handle_dialog_event(context(), dialog, event);
    };
    auto button = [](std::string id, std::vector<std::string> args = {}) {
        return E{E::Button{{std::move(id), std::move(args)}}};
    };
    // One event may patch several nodes: the tick moves the progress and also writes the echo
    // label. Field values are passed as an integer, a boolean and a string in turn, and the guest
    // prints the last two as "agree=true" and "name=x".
    EXPECT_EQ(
        send("settings", E{E::FieldChanged{"cyclic-tick", std::int64_t{0}}}),
        (R{R::Patch{{{"ticks", B{B::Progress{10.0f, false}}}, {"echo", B{B::Label{"tick 1"}}}}}}));
    EXPECT_EQ(send("settings", E{E::FieldChanged{"agree", true}}),
              (R{R::Patch{{{"echo", B{B::Label{"agree=true"}}}}}}));
    EXPECT_EQ(send("settings", E{E::FieldChanged{"name", std::string("x")}}),
              (R{R::Patch{{{"echo", B{B::Label{"name=x"}}}}}}));
    // The button's arguments arrive in order and are echoed joined by commas. The same answer also
    // disables a node, so a patch can mix kinds of binding.
    EXPECT_EQ(send("settings", button("apply", {"name=x", "count=3", "agree=true"})),
              (R{R::Patch{{{"echo", B{B::Label{"name=x,count=3,agree=true"}}},
                           {"agree", B{B::Disabled{true}}}}}}));

    // A replacement may keep the id, as here, or change it, as "next" does by leading to
    // "confirm". The title tells the new "settings" dialog from the old one.
    auto again = send("settings", button("same"));
    ASSERT_TRUE(std::holds_alternative<R::Replace>(again.value));
    EXPECT_EQ(std::get<R::Replace>(again.value).dialog.id, "settings");
    EXPECT_EQ(std::get<R::Replace>(again.value).dialog.title, "Settings again");
    auto next = send("settings", button("next"));
    ASSERT_TRUE(std::holds_alternative<R::Replace>(next.value));
    const Dialog& confirm = std::get<R::Replace>(next.value).dialog;
    EXPECT_EQ(confirm.id, "confirm");
    EXPECT_FALSE(confirm.dismissible);
    EXPECT_EQ(confirm.child, (M{M::Label{"question", "Sure?"}}));

    EXPECT_EQ(send("confirm", button("reload")),
              (R{R::Command{HostCommand{HostCommand::ReloadPanel{}}}}));
    // The same Escape gives different answers by dialog: "confirm", which is not dismissible, is
    // kept, while "settings" closes.
    EXPECT_EQ(send("confirm", E{E::Dismissed{DismissReason::Escape}}), R{R::Keep{}});
    EXPECT_EQ(send("settings", E{E::Dismissed{DismissReason::Escape}}), R{R::Close{}});
    EXPECT_EQ(send("confirm", button("yes")), R{R::Close{}});
    // An unknown dialog and an unknown button both leave things as they are. Keep is the answer to
    // an event the guest does not recognise; Close is for a plug-in that can no longer answer.
    EXPECT_EQ(send("elsewhere", button("ok")), R{R::Keep{}});
    EXPECT_EQ(send("settings", button("unknown")), R{R::Keep{}});
}

TEST(WasmUiFacet, APlugInThatTrapsGivesNeutralAnswersSilentlyAndItsDialogCloses) {
    // Each operation on an instance of its own: after a trap the instance takes no call.
    const std::vector<std::pair<const char*, std::function<bool(WasmUiFactory&)>>> cases{
        {"chrome",
         [](WasmUiFactory& f) { return f.render_panel_chrome(context()) == PanelChrome{}; }},
        {"action",
         [](WasmUiFactory& f) {
             return !f.handle_action(context(), {"refresh", {}});
         }},
        {"decorations",
         [](WasmUiFactory& f) {
             return f.decorate_listing(context(), std::vector<std::string_view>{"a"}).empty();
         }},
        {"dialog event",
         [](WasmUiFactory& f) {
             return f.handle_dialog_event(context(), "settings", {DialogEvent::Dismissed{}}) ==
                    DialogResponse{DialogResponse::Close{}};
         }},
    };
    for (const auto& [label, neutral] : cases) {
        auto plugin = ui_plugin("ui_traps");
        auto f = facet(*plugin);
        // Capturing starts after activation, so the empty-output check covers only the trapping
        // call.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(neutral(*f)) << label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << label;
        // The trap failed the call; it did not mark the instance poisoned.
        EXPECT_FALSE(f->runtime()->plugin()->poisoned()) << label;
        // The dialog of a plug-in that cannot answer any more closes.
        EXPECT_EQ(f->handle_dialog_event(context(), "settings", {DialogEvent::Button{{"ok", {}}}}),
                  DialogResponse{DialogResponse::Close{}})
            << label;
    }

    // A plug-in that traps on one dialog button only: that event closes its dialog.
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    // Run first as a control: an unknown button on this instance gives Keep, so the Close that
    // follows can only come from the trap.
    EXPECT_EQ(f->handle_dialog_event(context(), "settings", {DialogEvent::Button{{"unknown", {}}}}),
              DialogResponse{DialogResponse::Keep{}});
    EXPECT_EQ(f->handle_dialog_event(context(), "settings", {DialogEvent::Button{{"trap", {}}}}),
              DialogResponse{DialogResponse::Close{}});
}

TEST(WasmUiFacet, ACallPastTheUiBudgetIsStoppedAndLeavesNeutralAnswers) {
    auto plugin = ui_plugin("ui_spins");
    auto f = facet(*plugin);
    const auto& inner = f->runtime()->plugin();
    // Set after activation, so the short limit applies only to the calls below. The first value is
    // the one that stops the render, as the message's "100 ms" shows; the second is left long.
    inner->set_call_budgets({std::chrono::milliseconds(100), std::chrono::milliseconds(30000)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(f->render_panel_chrome(context()), PanelChrome{});
    // Unlike a trap, which stays silent, running out of time is reported on stderr with the
    // plug-in's id and the budget, and it poisons the instance.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "wasm plugin org.example.ui stopped: call exceeded its time budget of 100 ms"),
              std::string::npos);
    EXPECT_TRUE(inner->poisoned());
    EXPECT_EQ(f->handle_dialog_event(context(), "settings", {DialogEvent::Dismissed{}}),
              DialogResponse{DialogResponse::Close{}});
}

TEST(WasmUiFacet, APoisonedOrBusyStoreGivesNeutralAnswersWithoutThePlugIn) {
    auto plugin = ui_plugin("ui");
    auto f = facet(*plugin);
    const auto& inner = f->runtime()->plugin();

    // Busy past the UI budget: the facet does not wait for good.
    inner->set_call_budgets({std::chrono::milliseconds(50), std::chrono::milliseconds(30000)});
    {
        // Holding the store keeps every call into the guest waiting. The inner scope matters: the
        // store must be released before status() below calls the guest again.
        auto held = inner->acquire_store();
        ASSERT_TRUE(held);
        std::optional<PanelChrome> chrome;
        // The render runs on a second thread so that it competes for the store held by this one.
        // Reading `chrome` after join() is free of a race, and the optional tells an empty answer
        // from one that was never written.
        std::thread other([&] { chrome = f->render_panel_chrome(context()); });
        other.join();
        EXPECT_EQ(chrome, PanelChrome{});
    }
    // Giving up on a busy store is temporary. The same facet answers normally once the store is
    // free, with its activation count still at 1.
    EXPECT_EQ(status(*f), "cwd /docs, activations 1, last none");

    inner->mark_poisoned();
    // The same context applied before the poisoning in the scheme test. The neutral answers differ
    // by operation: false, empty, no command, and Close for a dialog event.
    EXPECT_FALSE(f->applies_to(context()));
    EXPECT_EQ(f->render_panel_chrome(context()), PanelChrome{});
    EXPECT_EQ(f->handle_action(context(), {"refresh", {}}), std::nullopt);
    EXPECT_TRUE(f->decorate_listing(context(), std::vector<std::string_view>{"a"}).empty());
    EXPECT_EQ(f->handle_dialog_event(context(), "settings", {DialogEvent::Dismissed{}}),
              DialogResponse{DialogResponse::Close{}});
}

}  // namespace
}  // namespace orvane::plugin_host::ui
