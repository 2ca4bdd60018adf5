// The UI facets' calls as the application state hands them out: none on the thread that
// applies commands, a panel's chrome asked for once at a time and taken only for the place
// it was asked for, and a plug-in's actions and dialog events answered one at a time.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "orvane/core/app/app_state.hpp"

namespace orvane::core::app {
namespace {

using plugin_host::ui::Dialog;
using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;
using testing::answer_chrome;
using testing::bare_state;
using testing::FakeFacet;
using testing::labels;
using testing::panel_at;
using ui_plugins::PanelChromeWork;
using ui_plugins::PluginCallWork;
using vfs::testing::MemoryFs;

constexpr bool kLeft = false;
constexpr bool kRight = true;

// Shut until opened; a wait gives up after ten seconds, so that a test that waits on the
// wrong thread fails instead of hanging.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A state over the facets whose panels show /d (sub, a.txt) of one in-memory mount.
struct Calls {
    testing::NoProfile env;
    MemoryFs fs;
    panel::MountRef mount;
    std::unique_ptr<AppState> s;

    explicit Calls(std::vector<std::shared_ptr<FakeFacet>> facets) : s(make(facets)) {
        fs.add_dir("/d/sub");
        fs.add_file("/d/a.txt", "a");
        mount = fs.mount("mem-1", "mem://test");
        s->left = panel_at(mount, "/d");
        s->right = panel_at(mount, "/d");
        s->left.chrome_subscriptions = s->ui_registry.subscription_union();
        s->right.chrome_subscriptions = s->left.chrome_subscriptions;
    }
    static std::unique_ptr<AppState> make(const std::vector<std::shared_ptr<FakeFacet>>& facets) {
        ui_plugins::UiRegistry reg;
        for (const auto& f : facets)
            reg.register_facet(f);
        return bare_state(std::move(reg));
    }
    panel::PanelState& left() { return s->left; }
    void action(const std::string& plugin, const std::string& id) {
        s->apply(cmd::PluginAction{plugin, {id, {}}, kLeft});
    }
    void event(const std::string& dialog, DialogEvent e) {
        s->apply(cmd::PluginDialogEvent{"p", dialog, std::move(e), kLeft});
    }
    // The action ids of the calls taken now.
    std::vector<std::string> take_actions() {
        std::vector<std::string> ids;
        for (PluginCallWork& w : s->take_plugin_calls()) {
            const auto* a = std::get_if<plugin_host::ui::UiAction>(&w.call);
            ids.push_back(std::string(w.plugin_id()) + ":" + (a ? a->id : "event"));
            taken.push_back(std::move(w));
        }
        return ids;
    }
    void answer_taken() {
        for (PluginCallWork& w : taken)
            s->apply(cmd::ApplyPluginAnswer{PluginCallWork::run(std::move(w))});
        taken.clear();
    }
    std::vector<PluginCallWork> taken;
};

std::shared_ptr<FakeFacet> chrome_facet(const std::string& id) {
    auto f = std::make_shared<FakeFacet>(id);
    f->subscriptions = {true, true, true, true};
    f->top = labels("t", 1);
    return f;
}

TEST(app_facet_calls, StartNavigationTabsSnapshotsAndActivationCallNoFacet) {
    auto facet = chrome_facet("p");
    facet->decorates = true;
    Calls c({facet});
    c.s->apply(cmd::NavigateTo{"/d/sub", kLeft});
    c.s->apply(cmd::GoUp{});
    c.s->apply(cmd::MoveCursor{1, false});
    c.s->apply(cmd::NewTab{kRight});
    c.s->apply(cmd::SelectTab{0, kRight});
    c.s->apply(cmd::ReloadPanel{kRight});
    c.s->after_plugin_activated();
    (void)c.s->snapshot();
    EXPECT_EQ(facet->calls(), 0);
    EXPECT_TRUE(c.left().chrome_stale);
}

TEST(app_facet_calls, AHeldAskLeavesNavigationFreeAndItsAnswerForAnOldFolderIsDropped) {
    // No subscription: only the dropped answer itself makes the panel ask again.
    auto facet = std::make_shared<FakeFacet>("p");
    facet->top = labels("t", 1);
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> asked;
    facet->on_chrome = [&](const plugin_host::ui::PanelContext& context) {
        {
            std::lock_guard lock(mutex);
            asked.push_back(context.cwd);
        }
        EXPECT_TRUE(gate.wait());
    };
    Calls c({facet});
    std::optional<PanelChromeWork> first = c.s->take_panel_chrome_work(kLeft);
    ASSERT_TRUE(first);
    EXPECT_FALSE(c.left().chrome_stale);
    std::optional<ui_plugins::PanelChromeOutcome> answer;
    std::thread job([&] { answer = PanelChromeWork::run(std::move(*first)); });

    // The facet is held; the state goes on.
    c.s->apply(cmd::NavigateTo{"/d/sub", kLeft});
    c.s->apply(cmd::MoveCursor{1, false});
    EXPECT_EQ(c.left().path.str(), "/d/sub");
    EXPECT_FALSE(c.s->take_panel_chrome_work(kLeft)) << "one ask out per side";
    EXPECT_TRUE(c.s->snapshot().left.chrome_top.empty());

    gate.open();
    job.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->key.cwd, "/d");
    c.s->apply(cmd::ApplyPanelChrome{std::move(*answer), kLeft});
    EXPECT_TRUE(c.left().chrome_top.empty()) << "the answer for /d is dropped in /d/sub";

    ASSERT_TRUE(answer_chrome(*c.s, kLeft));
    ASSERT_EQ(c.left().chrome_top.size(), 1u);
    EXPECT_EQ(c.left().chrome_top[0].annotation, "p");
    EXPECT_EQ(asked, (std::vector<std::string>{"/d", "/d/sub"}));
    EXPECT_FALSE(answer_chrome(*c.s, kLeft)) << "nothing more to ask";
}

TEST(app_facet_calls, ChromeIsKeptOnItsMountUntilTheAnswerAndDroppedOnAnother) {
    auto facet = chrome_facet("p");
    Calls c({facet});
    ASSERT_TRUE(answer_chrome(*c.s, kLeft));
    ASSERT_EQ(c.left().chrome_top.size(), 1u);

    // Within the mount the strip stays while the new ask is out: no flicker.
    c.s->apply(cmd::NavigateTo{"/d/sub", kLeft});
    std::optional<PanelChromeWork> inside = c.s->take_panel_chrome_work(kLeft);
    ASSERT_TRUE(inside);
    EXPECT_EQ(c.s->snapshot_cached().left.chrome_top.size(), 1u);
    EXPECT_TRUE(c.s->apply_panel_chrome(kLeft, PanelChromeWork::run(std::move(*inside))));

    // On another mount the chrome of the first is no one's.
    MemoryFs other;
    other.add_dir("/x");
    c.left().switch_mount_highlighted(other.mount("mem-2", "mem://other"), testing::vp("/x"), 0,
                                      std::nullopt);
    std::optional<PanelChromeWork> elsewhere = c.s->take_panel_chrome_work(kLeft);
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(c.left().chrome_top.empty());
    EXPECT_EQ(elsewhere->key.mount_id, "mem-2");

    // A different tab or generation is not what was asked for either.
    ui_plugins::PanelChromeOutcome answer = PanelChromeWork::run(std::move(*elsewhere));
    ui_plugins::PanelChromeOutcome other_tab = answer;
    ++other_tab.key.tab_id;
    EXPECT_FALSE(c.s->apply_panel_chrome(kLeft, other_tab));
    EXPECT_TRUE(c.s->apply_panel_chrome(kLeft, std::move(answer)));
    EXPECT_EQ(c.left().chrome_top.size(), 1u);
}

TEST(app_facet_calls, WithoutFacetsTheChromeEmptiesAndNothingIsAsked) {
    Calls c({});
    c.left().chrome_top = {ui_model::AnnotatedUiNode{labels("x", 1)[0], "old"}};
    c.left().chrome_mount_id = "mem-1";
    EXPECT_FALSE(c.s->take_panel_chrome_work(kLeft));
    EXPECT_TRUE(c.left().chrome_top.empty());
    EXPECT_FALSE(c.left().chrome_stale);
    EXPECT_FALSE(c.left().chrome_asked);
}

TEST(app_facet_calls, APlugInsActionsAreAnsweredOneAtATimeInTheirOrder) {
    auto p = std::make_shared<FakeFacet>("p");
    // Leaves the left panel where the next action was asked about.
    p->action_answer = HostCommand{HostCommand::ActivatePanel{ui_model::PanelId::Right}};
    auto q = std::make_shared<FakeFacet>("q");
    Calls c({p, q});
    c.action("p", "one");
    c.action("p", "two");
    c.action("q", "three");
    c.action("gone", "four");
    EXPECT_EQ(p->calls() + q->calls(), 0) << "nothing is asked while commands apply";

    EXPECT_EQ(c.take_actions(), (std::vector<std::string>{"p:one", "q:three"}));
    EXPECT_TRUE(c.take_actions().empty()) << "each plug-in has its call out";
    c.answer_taken();
    EXPECT_TRUE(c.s->active_side) << "the answer's host command is applied";
    EXPECT_EQ(c.take_actions(), (std::vector<std::string>{"p:two"}));
    c.answer_taken();
    EXPECT_TRUE(c.take_actions().empty());
}

TEST(app_facet_calls, DialogEventsWaitForTheirDialogAndRepeatedFieldNewsIsSentOnce) {
    auto p = std::make_shared<FakeFacet>("p");
    Calls c({p});
    c.s->plugin_dialog = PluginDialogState{"p", Dialog{"d1", "t", {}, {}, true}, {}, kLeft,
                                           *c.s->ui_registry.registration_of("p")};
    const DialogEvent tick{DialogEvent::FieldChanged{"cyclic-tick", std::int64_t{0}}};
    const DialogEvent ok{DialogEvent::Button{{"ok", {}}}};

    c.event("d1", tick);
    EXPECT_EQ(c.take_actions().size(), 1u);
    // While the first is out: a tick waits, the same again adds nothing, a button twice is
    // sent twice.
    c.event("d1", tick);
    c.event("d1", tick);
    c.event("d1", ok);
    c.event("d1", ok);
    c.event("d1", tick);
    c.answer_taken();
    int sent = 0;
    for (std::vector<std::string> ids; !(ids = c.take_actions()).empty(); c.answer_taken())
        sent += static_cast<int>(ids.size());
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(p->dialog_calls, 5);

    // An event still waiting when its dialog was replaced is not sent; nor is an answer for
    // it applied.
    c.event("d1", ok);
    ASSERT_EQ(c.take_actions().size(), 1u);
    c.event("d1", ok);
    c.s->plugin_dialog->dialog.id = "d2";
    p->dialog_answer = DialogResponse{DialogResponse::Close{}};
    c.answer_taken();
    EXPECT_TRUE(c.s->plugin_dialog) << "the answer was for d1";
    EXPECT_TRUE(c.take_actions().empty());

    // The plug-in went: its dialog closes rather than stay over the window.
    c.event("d2", ok);
    ASSERT_TRUE(c.s->ui_registry.unregister("p"));
    EXPECT_TRUE(c.take_actions().empty());
    EXPECT_FALSE(c.s->plugin_dialog);
}

// What may happen to the plug-in or its panel while an action is out, and whether its
// answer (go up from /d) is still applied.
TEST(app_facet_calls, AnAnswerCountsOnlyForItsRegistrationAndThePlaceItWasAskedAbout) {
    struct Case {
        const char* what;
        std::function<void(Calls&)> meanwhile;
        bool applied;
    };
    MemoryFs other;
    other.add_dir("/d");
    const Case cases[] = {
        {"nothing", [](Calls&) {}, true},
        {"the cursor moved", [](Calls& c) { c.s->apply(cmd::MoveCursor{1, false}); }, true},
        {"the plug-in went", [](Calls& c) { c.s->ui_registry.unregister("p"); }, false},
        {"the plug-in went and came again with the same facet",
         [](Calls& c) {
             const auto facet = c.s->ui_registry.facets().front();
             c.s->ui_registry.unregister("p");
             c.s->ui_registry.register_facet(facet);
         },
         false},
        {"the panel went into another folder",
         [](Calls& c) { c.s->apply(cmd::NavigateTo{"/d/sub", kLeft}); }, false},
        {"the panel went to another tab", [](Calls& c) { c.s->apply(cmd::NewTab{kLeft}); },
         false},
        {"the panel went to the same folder of another mount",
         [&](Calls& c) {
             c.left().switch_mount_highlighted(other.mount("mem-2", "mem://other"),
                                               testing::vp("/d"), 0, std::nullopt);
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto p = std::make_shared<FakeFacet>("p");
        p->action_answer = HostCommand{HostCommand::GoUp{}};
        Calls c({p});
        c.action("p", "up");
        ASSERT_EQ(c.take_actions(), (std::vector<std::string>{"p:up"}));
        k.meanwhile(c);
        const std::string before = c.left().path.str();
        const std::string mount_before = c.left().mount->id();
        c.answer_taken();
        EXPECT_FALSE(c.s->plugin_calls_pending());
        if (k.applied) {
            EXPECT_EQ(c.left().path.str(), "/");
        } else {
            EXPECT_EQ(c.left().path.str(), before) << "the panel stays where it went";
            EXPECT_EQ(c.left().mount->id(), mount_before);
        }
    }
}

TEST(app_facet_calls, AnActionWaitingBehindAnotherIsDroppedOnceItsPanelMoved) {
    auto p = std::make_shared<FakeFacet>("p");
    p->action_answer = HostCommand{HostCommand::GoUp{}};
    Calls c({p});
    c.action("p", "one");
    c.action("p", "two");
    EXPECT_EQ(c.take_actions(), (std::vector<std::string>{"p:one"}));
    c.answer_taken();
    EXPECT_EQ(c.left().path.str(), "/");
    EXPECT_TRUE(c.take_actions().empty()) << "two was asked about /d";
    EXPECT_FALSE(c.s->plugin_calls_pending());
    EXPECT_EQ(p->action_calls, 1);
}

TEST(app_facet_calls, AGonePlugInsAnswerNeitherOpensItsDialogNorClosesAnotherOne) {
    auto p = std::make_shared<FakeFacet>("p");
    p->action_answer = HostCommand{HostCommand::ShowDialog{Dialog{"mine", "t", {}, {}, true}}};
    auto q = std::make_shared<FakeFacet>("q");
    q->action_answer = HostCommand{HostCommand::ShowDialog{Dialog{"theirs", "t", {}, {}, true}}};
    Calls c({p, q});
    c.action("q", "show");
    c.take_actions();
    c.answer_taken();
    ASSERT_TRUE(c.s->plugin_dialog);
    ASSERT_EQ(c.s->plugin_dialog->dialog.id, "theirs");

    c.action("p", "show");
    ASSERT_EQ(c.take_actions().size(), 1u);
    c.s->ui_registry.unregister("p");
    c.s->ui_registry.register_facet(std::make_shared<FakeFacet>("p"));
    c.answer_taken();
    ASSERT_TRUE(c.s->plugin_dialog);
    EXPECT_EQ(c.s->plugin_dialog->plugin_id, "q");
    EXPECT_EQ(c.s->plugin_dialog->dialog.id, "theirs");
}

TEST(app_facet_calls, ADialogBelongsToTheRegistrationThatShowedIt) {
    auto p = std::make_shared<FakeFacet>("p");
    p->action_answer = HostCommand{HostCommand::ShowDialog{Dialog{"d", "t", {}, {}, true}}};
    p->dialog_answer = DialogResponse{DialogResponse::Command{HostCommand{HostCommand::GoUp{}}}};
    Calls c({p});
    c.action("p", "show");
    c.take_actions();
    c.answer_taken();
    ASSERT_TRUE(c.s->plugin_dialog);
    const DialogEvent ok{DialogEvent::Button{{"ok", {}}}};

    // An event's answer that would move the panel, after the panel moved, is dropped; what
    // the plug-in says about its dialog still holds.
    c.event("d", ok);
    ASSERT_EQ(c.take_actions().size(), 1u);
    c.left().navigate_to(testing::vp("/d/sub"));
    c.answer_taken();
    EXPECT_EQ(c.left().path.str(), "/d/sub");
    p->dialog_answer = DialogResponse{DialogResponse::Close{}};
    c.event("d", ok);
    ASSERT_EQ(c.take_actions().size(), 1u);
    c.left().navigate_to(testing::vp("/d"));
    c.answer_taken();
    EXPECT_FALSE(c.s->plugin_dialog);

    // A new registration of the id never gets the old one's dialog: its next event
    // closes it.
    c.action("p", "show");
    c.take_actions();
    c.answer_taken();
    ASSERT_TRUE(c.s->plugin_dialog);
    auto again = std::make_shared<FakeFacet>("p");
    c.s->ui_registry.unregister("p");
    c.s->ui_registry.register_facet(again);
    c.event("d", ok);
    EXPECT_TRUE(c.take_actions().empty());
    EXPECT_FALSE(c.s->plugin_dialog);
    EXPECT_EQ(again->dialog_calls, 0);

    // An answer out when the plug-in went closes its dialog.
    c.s->ui_registry.unregister("p");
    c.s->ui_registry.register_facet(p);
    c.action("p", "show");
    c.take_actions();
    c.answer_taken();
    ASSERT_TRUE(c.s->plugin_dialog);
    p->dialog_answer = DialogResponse{DialogResponse::Keep{}};
    c.event("d", ok);
    ASSERT_EQ(c.take_actions().size(), 1u);
    c.s->ui_registry.unregister("p");
    c.answer_taken();
    EXPECT_FALSE(c.s->plugin_dialog);
}

}  // namespace
}  // namespace orvane::core::app
