// Update checks on the root view: attempts, pauses and log lines on the manual clock, the
// single-flight guard, the dialog decision and the start after the user agreement.

#include <gtest/gtest.h>

#include "orvane/backend/version_store.hpp"
#include "update_gate_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;
using Line = std::pair<long, std::string>;

using UpdateGate = UpdateGateFixture;

constexpr const char* kUrl = "http://backend.test/v1/check-update";

// The times in the expected log are running sums of the pauses 1, 2, 5, 60 and 300 s: 0, 1, 3, 8,
// 68, 368. Changing one pause shifts every later entry.
TEST_F(UpdateGate, SixFailedAttemptsPauseAndLogInOrderThenGiveUp) {
    accept();
    // One scripted result serves the whole test: the six attempts and the later seventh request
    // all draw on this entry.
    transport_->script = {ScriptedTransport::fails("connection refused")};
    build();
    settle();
    // 400 s reaches past the last attempt at 368 s, so a seventh attempt soon after it would show
    // up too.
    run_for(400s);

    const auto attempt = [](int n) {
        return "[check-update] attempt " + std::to_string(n) + "/6 POST " + kUrl;
    };
    const auto failed = [](int n) {
        return "[check-update] attempt " + std::to_string(n) + " failed: connection refused";
    };
    const std::vector<Line> expected = {
        {0, attempt(1)},   {0, failed(1)},   {1, attempt(2)},   {1, failed(2)},
        {3, attempt(3)},   {3, failed(3)},   {8, attempt(4)},   {8, failed(4)},
        {68, attempt(5)},  {68, failed(5)},  {368, attempt(6)}, {368, failed(6)},
        {368, "[check-update] gave up after 6 attempts: connection refused"},
    };
    // Compares the whole log, so an extra, missing or reordered line fails as well as a wrong
    // time.
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(transport_->requests.size(), 6u);
    EXPECT_FALSE(state().checking);
    EXPECT_TRUE(state().failed);
    EXPECT_FALSE(state().show_dialog);  // automatic: only the flag changes
    EXPECT_FALSE(state().last_reply);

    // The guard is free again.
    root_->start_update_check(false);
    settle();
    // Six requests from the first check plus the first attempt of the new one. The clock does not
    // move here, so the new check stays in its 1 s pause and sends no more.
    EXPECT_EQ(transport_->requests.size(), 7u);
}

// Two failures put the third attempt at 1 + 2 = 3 s. Running on to 600 s passes 368 s, where the
// sixth attempt would fall, so a check that kept retrying after its reply would add requests.
TEST_F(UpdateGate, AReplyOnTheThirdAttemptEndsTheCheckAtOnce) {
    accept();
    transport_->script = {ScriptedTransport::fails("timeout"), ScriptedTransport::fails("timeout"),
                          ScriptedTransport::ok(reply_body("not_available"))};
    build();
    settle();
    run_for(600s);

    // Fatal on a mismatch, because the front() call further down needs a recorded request.
    ASSERT_EQ(transport_->requests.size(), 3u);
    EXPECT_EQ(log_.back(), (Line{3, "[check-update] ok update=not_available"}));
    EXPECT_EQ(log_.size(), 6u);  // three attempts, two failures, the success
    EXPECT_FALSE(state().checking);
    EXPECT_FALSE(state().failed);
    ASSERT_TRUE(state().last_reply);
    EXPECT_EQ(state().last_reply->update, backend::update::UpdateStatus::not_available);

    // The request names this build and the device.
    const backend::HttpRequest& request = transport_->requests.front();
    EXPECT_EQ(request.url, kUrl);
    EXPECT_NE(request.body.find(std::string(64, 'a')), std::string::npos);
    // The quotes are part of the search, so kChannel's value must appear as a complete JSON string
    // and not as a piece of a longer one.
    EXPECT_NE(request.body.find("\"eap\""), std::string::npos) << request.body;
}

TEST_F(UpdateGate, WithoutADeviceIdTheCheckFailsWithNoRequestAndNoLog) {
    accept();
    device_id_.reset();
    build();
    settle();
    EXPECT_TRUE(transport_->requests.empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_FALSE(state().checking);
    EXPECT_TRUE(state().failed);

    // The id appears without a rebuild of the root view. The request that follows shows that a
    // check reads the id anew instead of keeping the earlier failure.
    device_id_ = std::string(64, 'b');
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    root_->start_update_check(false);
    settle();
    EXPECT_EQ(transport_->requests.size(), 1u);  // the guard was released
}

TEST_F(UpdateGate, WithoutABackendNoAttemptRunsAndNothingIsLogged) {
    accept();
    // is_configured trims white space before testing for emptiness, so a base URL of three spaces
    // counts as not set.
    for (const char* base_url : {"", "   "}) {
        SCOPED_TRACE(std::string("base URL '") + base_url + "'");
        env_->backend.base_url = base_url;
        log_.clear();
        build();
        settle();
        run_for(400s);
        // The streamed front() runs only when the expectation fails, which means the log has an
        // entry; on success the empty vector is not touched.
        EXPECT_TRUE(log_.empty()) << log_.front().second;
        // The counter is not reset between passes, so zero in the second pass also covers the
        // manual check of the first.
        EXPECT_EQ(executor_->blocking_started, 0u);  // not even the device id is read
        EXPECT_TRUE(transport_->requests.empty());
        EXPECT_FALSE(state().checking);
        EXPECT_TRUE(state().failed);
        EXPECT_FALSE(state().show_dialog);

        // A manual check shows its failure, and the guard is free for it.
        root_->start_update_check(true);
        settle();
        EXPECT_TRUE(log_.empty());
        EXPECT_TRUE(state().failed);
        EXPECT_TRUE(state().show_dialog);
        root_.reset();
    }

    // Configured again, the same gate settings make a real check.
    env_->backend.base_url = "http://backend.test";
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    build();
    settle();
    // The passes above sent nothing, so this check's request is the first one recorded.
    EXPECT_EQ(transport_->requests.size(), 1u);
    EXPECT_EQ(log_.back().second, "[check-update] ok update=not_available");
}

// Steps the executor by hand to stop between the device id and the exchange, with the check under
// way and its guard taken. A settle() there would finish the check before the manual request
// arrives.
TEST_F(UpdateGate, AManualRequestDuringAnAutomaticCheckStartsNothingAndItsResultShowsTheDialog) {
    accept();
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    build();
    executor_->run_one_blocking();  // the device id
    executor_->pump();              // the first attempt is queued
    ASSERT_TRUE(state().checking);
    const std::size_t jobs = executor_->blocking_started;

    root_->start_update_check(true);
    // An unchanged job count shows the second request queued no work; it only marks the running
    // check as manual and shows the dialog.
    EXPECT_EQ(executor_->blocking_started, jobs);
    EXPECT_TRUE(state().manual);
    EXPECT_TRUE(state().show_dialog);

    settle();
    EXPECT_EQ(transport_->requests.size(), 1u);
    EXPECT_TRUE(state().show_dialog);  // an automatic not_available alone would leave it shut
    EXPECT_EQ(dialogs_->opened, 1u);
    EXPECT_TRUE(root_->overlay() && std::holds_alternative<UpdateDialog>(*root_->overlay()));
}

// A stored value equal to the one in the reply keeps the dialog shut: release 2.0 against a stored
// 2.0, or motd m1 against m1. A differing one opens it: 2.0 against 1.9, m2 against m1.
TEST_F(UpdateGate, AnAutomaticReplyOpensTheDialogAsTheVersionFileDecides) {
    struct Case {
        const char* name;
        std::string body;
        backend::VersionFile versions;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"skipped release", reply_body("available", release("2.0")), {"2.0", std::nullopt}, false},
        {"new release", reply_body("available", release("2.0")), {"1.9", std::nullopt}, true},
        {"nothing new", reply_body("not_available"), {}, false},
        {"seen motd", reply_body("not_available", motd("m1")), {std::nullopt, "m1"}, false},
        {"new motd", reply_body("not_available", motd("m2")), {std::nullopt, "m1"}, true},
    };
    accept();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before build(), since the check decides by the file's content. Each case
        // overwrites the file, so no value carries over from the case before.
        ASSERT_TRUE(backend::save_version_file(data_dir_, c.versions));
        transport_->script = {ScriptedTransport::ok(c.body)};
        *dialogs_ = RecordingDialogs{};
        build();
        settle();
        EXPECT_EQ(state().show_dialog, c.shows);
        EXPECT_EQ(dialogs_->opened, c.shows ? 1u : 0u);
        root_.reset();
    }
}

TEST_F(UpdateGate, AReplyWithAMotdWhileTheDialogIsOpenStoresItsId) {
    accept();
    transport_->script = {ScriptedTransport::ok(reply_body("not_available", motd("m7")))};
    build();
    // Open, as a manual request had opened it.
    root_->overlay() = UpdateDialog{};
    state().show_dialog = true;
    // The check completes only here, after the overlay and the flag were set, so its reply meets a
    // dialog that is already open.
    settle();
    EXPECT_GE(dialogs_->refreshed, 1u);
    auto versions = backend::load_version_file(data_dir_);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->last_motd_id, "m7");
}

// The period is 10,800 s, counted from the first start. The acceptance at 5,000 s runs a check of
// its own but leaves that rhythm alone: the timer fires at 10,800 s and 21,600 s.
TEST_F(UpdateGate, PeriodicChecksComeEveryThreeHoursAndASecondAcceptanceAddsNoTimer) {
    accept();
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    build();
    settle();
    EXPECT_EQ(transport_->requests.size(), 1u);

    time_->advance(5000s);
    settle();
    ASSERT_TRUE(root_->accept_agreement());
    settle();
    EXPECT_EQ(transport_->requests.size(), 2u);  // the acceptance's own check

    time_->advance(5799s);  // 10,799 s
    settle();
    EXPECT_EQ(transport_->requests.size(), 2u);
    time_->advance(1s);
    settle();
    EXPECT_EQ(transport_->requests.size(), 3u);
    time_->advance(10'799s);  // a second timer from the acceptance would fire at 15,800 s
    settle();
    // The clock stands at 21,599 s, well past 15,800 s and one second before the first timer's
    // second firing.
    EXPECT_EQ(transport_->requests.size(), 3u);
    time_->advance(1s);
    settle();
    EXPECT_EQ(transport_->requests.size(), 4u);
}

TEST_F(UpdateGate, WithoutAcceptanceNothingRunsUntilTheAgreementIsAccepted) {
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    build();
    settle();
    // A full period passes, so a timer wrongly started by build() would have fired by now.
    time_->advance(10'800s);
    settle();
    EXPECT_EQ(executor_->blocking_started, 0u);
    EXPECT_FALSE(state().timer_started);
    EXPECT_TRUE(root_->agreement_pending());
    EXPECT_EQ(std::count(reporting_->calls.begin(), reporting_->calls.end(), "enable_post_consent"),
              0);

    // Drops the calls made while building, so the comparison below sees only what the acceptance
    // reports, in its order.
    reporting_->calls.clear();
    ASSERT_TRUE(root_->accept_agreement());
    EXPECT_FALSE(root_->agreement_pending());
    EXPECT_TRUE(core::has_accepted_agreement("eula-eap1"));
    EXPECT_EQ(reporting_->calls,
              (std::vector<std::string>{"on_eula_accepted", "set_app_active(false)"}));
    settle();
    EXPECT_EQ(transport_->requests.size(), 1u);
    // The timer starts with the acceptance, at 10,800 s on this clock, so its first firing comes
    // at 21,600 s.
    time_->advance(10'800s);
    settle();
    EXPECT_EQ(transport_->requests.size(), 2u);
}

TEST_F(UpdateGate, AFailedAgreementWriteLeavesItPendingWithNoConsentAndNoCheck) {
    build();
    // settings.json cannot be written while a folder stands in its place.
    std::filesystem::create_directories(*core::settings_path());
    reporting_->calls.clear();
    EXPECT_FALSE(root_->accept_agreement());
    EXPECT_TRUE(root_->agreement_pending());
    EXPECT_TRUE(reporting_->calls.empty());
    // Gives wrongly queued work the chance to run; without it the zero below would prove little.
    settle();
    EXPECT_EQ(executor_->blocking_started, 0u);
    EXPECT_FALSE(state().timer_started);
}

// An exception takes the same path as a returned error: its text lands in the log line and the six
// attempts run as usual.
TEST_F(UpdateGate, AThrowingTransportCountsAsAFailedAttemptAndFreesTheGuard) {
    accept();
    transport_->script = {ScriptedTransport::throwing("transport exploded")};
    build();
    settle();
    run_for(400s);
    EXPECT_EQ(transport_->requests.size(), 6u);
    ASSERT_FALSE(log_.empty());
    // Entry 0 announces the attempt, entry 1 reports its failure.
    EXPECT_EQ(log_[1].second, "[check-update] attempt 1 failed: transport exploded");
    EXPECT_FALSE(state().checking);

    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    root_->start_update_check(false);
    settle();
    EXPECT_EQ(transport_->requests.size(), 7u);
    EXPECT_FALSE(state().failed);
}

TEST_F(UpdateGate, ARootViewGoneBeforeTheResultFreesTheGuard) {
    accept();
    transport_->script = {ScriptedTransport::ok(reply_body("not_available"))};
    build();
    executor_->run_one_blocking();
    executor_->pump();
    // A copy that shares its flag with the root view's guard. It has to be taken now, because
    // state() goes away with the root view.
    backend::update::SharedCheckUpdate guard = state().guard;
    executor_->run_one_blocking();  // the exchange; its hand-back waits
    root_.reset();
    executor_->settle();  // the hand-back finds no receiver
    EXPECT_TRUE(guard.try_start());
}

TEST_F(UpdateGate, ARootViewGoneDuringAPauseFreesTheGuard) {
    accept();
    transport_->script = {ScriptedTransport::fails("down")};
    build();
    // settle() leaves the clock at 0, so after the first failure the check sits in its 1 s pause.
    settle();
    backend::update::SharedCheckUpdate guard = state().guard;
    // Shows the guard is still held during the pause, so the success below can only come from the
    // root view's destruction.
    EXPECT_FALSE(guard.try_start());
    root_.reset();
    // Neither the clock nor the executor moves after the reset: destroying the root view must
    // itself release the guard, without waiting for the pause to end.
    EXPECT_TRUE(guard.try_start());
}

}  // namespace
