// The window's analytics hooks: consent and launch at start, the active state, the focus
// tick on the manual clock, and the flush when the main window closes.

#include <gtest/gtest.h>

#include <QTest>

#include "orvane/app/analytics/analytics.hpp"
#include "orvane/app/startup.hpp"
#include "update_gate_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;
using Calls = std::vector<std::string>;

using AnalyticsHooks = UpdateGateFixture;

// With the agreement accepted, building the root view reports consent, then the launch, then the
// active state. Without it only the active state is reported.
TEST_F(AnalyticsHooks, ConsentAndLaunchOnlyWhenAcceptedAndTheActiveStateAlways) {
    struct Case {
        bool accepted;
        bool active;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {true, true, {"enable_post_consent", "session_launch_if_needed", "set_app_active(true)"}},
        {false, false, {"set_app_active(false)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted);
        // The settings left by the accepted case would otherwise carry over into the second one,
        // which expects no consent call.
        std::filesystem::remove_all(*core::settings_path());
        if (c.accepted) accept();
        active_ = c.active;
        // Cleared just before the build, so that only what the build reports is compared.
        reporting_->calls.clear();
        build();
        EXPECT_EQ(reporting_->calls, c.calls);
        root_.reset();
    }
}

TEST_F(AnalyticsHooks, TheFocusTickRunsEverySixtySecondsWhileTheRootViewLives) {
    build();
    // The build makes reports of its own, which are dropped so that the list holds only the
    // timer's.
    reporting_->calls.clear();
    active_ = true;
    time_->advance(59s);
    EXPECT_TRUE(reporting_->calls.empty());
    time_->advance(1s);
    EXPECT_EQ(reporting_->calls, (Calls{"set_app_active(true)", "focus_tick"}));
    // Changed between two ticks: the second tick reports false, which shows that the state is read
    // at each tick and not once at the build.
    active_ = false;
    time_->advance(60s);
    EXPECT_EQ(reporting_->calls, (Calls{"set_app_active(true)", "focus_tick",
                                        "set_app_active(false)", "focus_tick"}));
    root_.reset();
    reporting_->calls.clear();
    // Three periods pass, so a timer that outlived the root view would show up as calls.
    time_->advance(180s);
    EXPECT_TRUE(reporting_->calls.empty());
}

// Records the client calls; at the active-state report of the quit it notes whether the
// layout was already written.
class RecordingPort final : public analytics::AnalyticsPort {
  public:
    Calls calls;
    std::function<void()> on_set_active;
    void enable_post_consent() override { calls.push_back("enable_post_consent"); }
    void session_launch_if_needed() override { calls.push_back("session_launch_if_needed"); }
    void on_eula_accepted() override { calls.push_back("on_eula_accepted"); }
    void set_app_active(bool active) override {
        // The hook runs before the call is recorded, so a test can look at the world as it is at
        // the moment of the report.
        if (on_set_active) on_set_active();
        calls.push_back(active ? "set_app_active(true)" : "set_app_active(false)");
    }
    void focus_tick() override { calls.push_back("focus_tick"); }
    void shutdown() override { calls.push_back("shutdown"); }
};

TEST(AnalyticsReporting, ForwardsEachHookAndQuitsWithTheActiveStateThenTheFlush) {
    auto port = std::make_shared<RecordingPort>();
    bool active = true;
    // The callback captures the variable by reference, so the change made before on_app_quit is
    // seen by it.
    analytics::AnalyticsReporting reporting(port, [&active] { return active; });
    reporting.enable_post_consent();
    reporting.session_launch_if_needed();
    reporting.on_eula_accepted();
    reporting.set_app_active(false);
    reporting.focus_tick();
    reporting.force_crash();  // not analytics
    active = false;
    reporting.on_app_quit();
    // The two false reports have different sources: the first is the argument passed to
    // set_app_active while the callback still answers true, the second is the callback's answer at
    // the quit.
    EXPECT_EQ(port->calls, (Calls{"enable_post_consent", "session_launch_if_needed",
                                  "on_eula_accepted", "set_app_active(false)", "focus_tick",
                                  "set_app_active(false)", "shutdown"}));
}

TEST(AnalyticsReporting, TheActiveStateIsFalseOffTheMainThread) {
    // Starts as true, so the test passes only if the thread really wrote false. The join makes the
    // write visible before the check.
    bool answer = true;
    std::thread([&answer] { answer = analytics::app_is_active(); }).join();
    EXPECT_FALSE(answer);
}

TEST_F(AnalyticsHooks, ClosingTheMainWindowWritesTheLayoutThenReportsAndFlushes) {
    auto port = std::make_shared<RecordingPort>();
    const std::filesystem::path layout = *core::layout_path();
    std::filesystem::remove(layout);
    std::optional<bool> layout_written;
    port->on_set_active = [&] {
        // Only the first report is noted, so a later one cannot hide a layout that was written too
        // late.
        if (!layout_written) layout_written = std::filesystem::exists(layout);
    };
    startup::StartOptions options;
    // The callback always answers false, which is why the close is expected to report false
    // whether or not the test window is active.
    options.services.reporting =
        std::make_shared<analytics::AnalyticsReporting>(port, [] { return false; });
    options.services.update_checks = env_;
    auto shell = startup::start_app(*qApp, std::move(options));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->window.get()));
    port->calls.clear();
    // Start-up may already have reported and set the value. After the reset, a true can only come
    // from a report made during the close.
    layout_written.reset();

    shell->window->close();
    EXPECT_EQ(layout_written, true);
    EXPECT_EQ(port->calls, (Calls{"set_app_active(false)", "shutdown"}));
    shell.reset();
}

}  // namespace
