/*
 * Tests the analytics client against fake clocks, a hand-driven executor and a sink that records
 * batches, so no test sleeps or uses the network. The fixture builds and initialises one client; a
 * test feeds it events or focus changes, runs the waiting flush or calls flush_sync, and then
 * inspects what the sink received. Time moves only when a test adds to the fakes: the wall clock
 * sets the stamps, and the monotonic clock measures focus. Tests that need another sink or an
 * uninitialised client build their own from the same services.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "backend_fakes.hpp"
#include "orvane/backend/client.hpp"

namespace orvane::backend {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::FakeMonotonicClock;
using testing::FakeWallClock;
using testing::ManualExecutor;
using testing::RecordingSink;

class AnalyticsTest : public ::testing::Test {
  protected:
    // Each test starts with a client that is initialised but has no consent yet.
    AnalyticsTest() {
        client_ = std::make_unique<AnalyticsClient>(services());
        EXPECT_TRUE(client_->init(setup()));
    }

    AnalyticsServices services() {
        AnalyticsServices s;
        s.wall_clock = wall_;
        s.monotonic_clock = mono_;
        s.executor = executor_;
        // Numbered ids make the expected texts exact: the session takes the first, the
        // installation the second, and events those that follow.
        s.new_uuid = testing::sequential_uuids();
        // Reads the member at the time of the call, so a test can change the language after the
        // client was built.
        s.locale = [this] { return locale_; };
        s.os_version = "12";
        return s;
    }

    // No backend (so no first-run batch) and no data folder; batches go to the sink.
    AnalyticsSetup setup() {
        return AnalyticsSetup{
            .backend =
                Backend{
                    .base_url = "", .user_agent = user_agent(), .transport = {}, .timeouts = {}},
            .data_dir = std::nullopt,
            .device_id = [] { return std::expected<std::string, std::string>("dev"); },
            .sink = sink_,
        };
    }

    // Runs the delayed flush that is waiting, checking its delay.
    void run_delayed_flush() {
        // A failed ASSERT leaves only this helper, not the calling test, so callers check the
        // recorded batches as well.
        ASSERT_EQ(executor_->tasks.size(), 1u);
        EXPECT_EQ(executor_->tasks[0].delay, 3s);
        executor_->run_pending();
    }

    static std::vector<std::string> names(const BatchRecord& batch) {
        std::vector<std::string> out;
        for (const auto& e : batch.events)
            out.push_back(e.event);
        return out;
    }

    // Both durations are the same because these tests keep the application active for the whole of
    // each reported interval.
    static ordered_json focus(std::uint64_t seconds, std::uint32_t index) {
        return ordered_json{
            {"period_seconds", seconds}, {"focused_seconds", seconds}, {"interval_index", index}};
    }

    // Picks out the properties of the focus events, in batch order, so that other events in the
    // batch do not disturb the comparison.
    std::vector<ordered_json> focus_events(const BatchRecord& batch) {
        std::vector<ordered_json> out;
        for (const auto& e : batch.events)
            if (e.event == kEventFocusTime) out.push_back(e.properties);
        return out;
    }

    std::shared_ptr<FakeWallClock> wall_ = std::make_shared<FakeWallClock>();
    std::shared_ptr<FakeMonotonicClock> mono_ = std::make_shared<FakeMonotonicClock>();
    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    i18n::Locale locale_ = i18n::Locale::En;
    // Declared last and so destroyed first, while locale_, which its callback reads, still exists.
    std::unique_ptr<AnalyticsClient> client_;
};

// Three events within one delay share a single scheduled flush. The second app.launch stays in the
// batch: the once-per-process rule belongs to session_launch_if_needed, not to track.
TEST_F(AnalyticsTest, BurstOfEventsGivesOneDelayedRequest) {
    client_->enable_post_consent();
    client_->session_launch_if_needed();
    client_->track(kEventEulaAccepted, ordered_json{{"agreement_id", "eula-eap1"}});
    client_->track(kEventLaunch, ordered_json{{"cold_start", true}});
    // Nothing may reach the sink before the delay has run out.
    EXPECT_TRUE(sink_->batches.empty());

    run_delayed_flush();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(names(sink_->batches[0]),
              (std::vector<std::string>{"app.launch", "eula.accepted", "app.launch"}));
    EXPECT_EQ(sink_->bounds[0], SendBound::Regular);
    EXPECT_EQ(client_->queued_events(), 0u);
    EXPECT_FALSE(client_->flush_scheduled());

    // The next event arms a new flush.
    client_->track(kEventLaunch, ordered_json::object());
    EXPECT_EQ(executor_->tasks.size(), 1u);
}

// Shutdown sends what is queued at once, with the short time bound, and takes over from the flush
// that was scheduled. The old task still sits in the executor and must do nothing when it finally
// runs.
TEST_F(AnalyticsTest, ShutdownPreemptsTheWaitingFlush) {
    client_->enable_post_consent();
    client_->session_launch_if_needed();
    client_->shutdown();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->bounds[0], SendBound::Short);
    EXPECT_FALSE(client_->flush_scheduled());

    // The task that was waiting leaves the flush to shutdown, even with an event queued.
    ASSERT_EQ(executor_->tasks.size(), 1u);
    // Taken out of the executor, so that the flush armed by the next event can be told apart from
    // it.
    auto waiting = std::move(executor_->tasks[0]);
    executor_->tasks.clear();
    client_->track(kEventLaunch, ordered_json::object());
    // An event is queued at this point, so a stale task that still flushed would show up as a
    // second batch.
    waiting.run();
    EXPECT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(client_->queued_events(), 1u);

    // The event armed a flush of its own.
    run_delayed_flush();
    EXPECT_EQ(sink_->batches.size(), 2u);
}

// Two results are checked for each name: whether the event is queued, and whether a flush is
// armed. Known names arm a flush even when consent is missing and the event is dropped.
// "preview.first_open" is never queued by track, and unknown or empty names do neither.
TEST_F(AnalyticsTest, ConsentAndVocabulary) {
    struct Case {
        bool consent;
        std::string name;
        std::size_t queued;
        bool schedules;
    };
    const Case cases[] = {
        {false, "app.launch", 0, true},         {false, "eula.accepted", 0, true},
        {false, "preview.first_open", 0, true}, {true, "preview.first_open", 0, true},
        {true, "app.launch", 1, true},          {true, "app.focus_time", 1, true},
        {true, "app.quit", 0, false},           {false, "", 0, false},
    };
    for (const auto& c : cases) {
        // A fresh client for each row, so that consent given in one row does not carry over to the
        // next.
        AnalyticsClient client(services());
        ASSERT_TRUE(client.init(setup()));
        // Drops what earlier rows left behind; the count below then belongs to this row.
        executor_->tasks.clear();
        if (c.consent) client.enable_post_consent();
        client.track(c.name, ordered_json{{"x", 1}});
        EXPECT_EQ(client.queued_events(), c.queued) << c.name << " consent=" << c.consent;
        EXPECT_EQ(executor_->tasks.size(), c.schedules ? 1u : 0u)
            << c.name << " consent=" << c.consent;
    }
}

TEST_F(AnalyticsTest, FlushWithoutEventsSendsNothing) {
    client_->track(kEventLaunch, ordered_json::object());  // no consent: not queued
    run_delayed_flush();
    client_->flush_sync();
    EXPECT_TRUE(sink_->batches.empty());
}

// A batch the sink refuses stays queued and goes out in front of newer events. Its events keep
// their id, time and properties, so a repeat can be recognised as the same event, while the batch
// gets a new sent_at.
TEST_F(AnalyticsTest, FailedBatchIsSentAgainWithTheNextOne) {
    client_->enable_post_consent();
    // The sink refuses one batch but still records it, which is why batches[0] can be inspected.
    sink_->failures = 1;
    client_->track(kEventLaunch, ordered_json{{"n", 1}});
    run_delayed_flush();
    ASSERT_EQ(sink_->batches.size(), 1u);
    // A copy, so that it holds while the sink records further batches.
    const EventRecord first = sink_->batches[0].events.at(0);
    EXPECT_EQ(client_->queued_events(), 1u);

    // Ten seconds separate the two sends, which gives the second its expected 10:00:10.
    wall_->time += 10s;
    client_->track(kEventEulaAccepted, ordered_json{{"n", 2}});
    run_delayed_flush();
    ASSERT_EQ(sink_->batches.size(), 2u);
    const BatchRecord& again = sink_->batches[1];
    ASSERT_EQ(again.events.size(), 2u);
    EXPECT_EQ(again.events[0].event_id, first.event_id);
    EXPECT_EQ(again.events[0].client_time, first.client_time);
    EXPECT_EQ(again.events[0].properties, first.properties);
    EXPECT_EQ(again.events[1].event, "eula.accepted");
    EXPECT_EQ(again.sent_at, "2024-05-01T10:00:10Z");
    EXPECT_NE(again.sent_at, sink_->batches[0].sent_at);
    EXPECT_EQ(client_->queued_events(), 0u);
}

// Each tick reports the time since the previous one in whole seconds, with an index that rises by
// one.
TEST_F(AnalyticsTest, TicksReportWholeSecondsWithRisingIndexes) {
    client_->enable_post_consent();
    client_->set_app_active(true);
    // Uses up the flush that is already waiting, so that run_delayed_flush finds exactly one task
    // in each round.
    executor_->run_pending();  // nothing queued yet
    for (std::uint32_t tick = 1; tick <= 3; ++tick) {
        // Carrying the fraction over would make the second interval 0.7 + 60.7 = 61.4 seconds and
        // report 61; the test expects 60 each time.
        mono_->time += 60s + 700ms;  // the fraction of each interval is dropped
        client_->focus_tick();
        run_delayed_flush();
        ASSERT_EQ(sink_->batches.size(), tick);
        EXPECT_EQ(focus_events(sink_->batches.back()), (std::vector<ordered_json>{focus(60, tick)}))
            << "tick " << tick;
    }
}

// The 7300 active seconds are split into 3600 + 3600 + 100. The tick queues only the two full
// hours, and the flush adds the remaining 100 seconds as the third interval.
TEST_F(AnalyticsTest, FullHoursAreReportedOneByOneAndTheRestAtTheFlush) {
    client_->enable_post_consent();
    client_->set_app_active(true);
    mono_->time += 2h + 100s;
    client_->focus_tick();
    EXPECT_EQ(client_->queued_events(), 2u);
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(focus_events(sink_->batches[0]),
              (std::vector<ordered_json>{focus(3600, 1), focus(3600, 2), focus(100, 3)}));
}

// An interval shorter than a second gives no event, and inactive time does not count.
TEST_F(AnalyticsTest, InactiveTimeAndShortIntervalsAddNothing) {
    client_->enable_post_consent();
    client_->set_app_active(true);
    mono_->time += 900ms;
    client_->set_app_active(false);
    mono_->time += 1h;  // inactive
    client_->focus_tick();
    client_->flush_sync();
    EXPECT_TRUE(sink_->batches.empty());

    client_->set_app_active(true);
    mono_->time += 5s;
    client_->set_app_active(false);
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    // Index 1 shows that the dropped 900 ms did not use up a number.
    EXPECT_EQ(focus_events(sink_->batches[0]), (std::vector<ordered_json>{focus(5, 1)}));
}

// Focus time from before the acceptance is not lost: the 30 active seconds appear after the two
// events that the acceptance itself queues.
TEST_F(AnalyticsTest, AcceptanceSequence) {
    client_->set_app_active(true);
    mono_->time += 30s;
    // Both clocks move: the monotonic one yields the 30 focused seconds, the wall clock the
    // acceptance time 10:00:30.
    wall_->time += 30s;
    client_->on_eula_accepted();
    // The application is already active, and repeating this must not discard the 30 seconds
    // measured so far.
    client_->set_app_active(true);
    run_delayed_flush();

    ASSERT_EQ(sink_->batches.size(), 1u);
    const BatchRecord& batch = sink_->batches[0];
    EXPECT_EQ(names(batch),
              (std::vector<std::string>{"eula.accepted", "app.launch", "app.focus_time"}));
    EXPECT_EQ(batch.events[0].properties, (ordered_json{{"agreement_id", "eula-eap1"}}));
    EXPECT_EQ(batch.events[1].properties, (ordered_json{{"cold_start", true}}));
    EXPECT_EQ(batch.events[2].properties, focus(30, 1));
    EXPECT_EQ(batch.context.locale, "en");
    ASSERT_TRUE(batch.context.consent);
    EXPECT_EQ(batch.context.consent->agreement_id, "eula-eap1");
    EXPECT_EQ(batch.context.consent->accepted_at, "2024-05-01T10:00:30Z");

    // app.launch goes once per process.
    client_->session_launch_if_needed();
    EXPECT_EQ(client_->queued_events(), 0u);
}

// The first call fixes the acceptance time; neither a later explicit time nor a call without one
// replaces it.
TEST_F(AnalyticsTest, FirstAcceptanceTimeStays) {
    client_->enable_post_consent("2020-01-01T00:00:00Z");
    client_->enable_post_consent("2021-01-01T00:00:00Z");
    client_->enable_post_consent();
    client_->session_launch_if_needed();
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->batches[0].context.consent->accepted_at, "2020-01-01T00:00:00Z");
}

TEST_F(AnalyticsTest, RussianInterfaceIsReported) {
    // Changed after init, so the test also shows that the language is not fixed at start.
    locale_ = i18n::Locale::Ru;
    client_->on_eula_accepted();
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->batches[0].context.locale, "ru");
}

// A refused second init must leave the device id and the session of the first in place.
TEST_F(AnalyticsTest, SecondInitFailsAndKeepsTheRunningClient) {
    AnalyticsSetup other = setup();
    other.device_id = [] { return std::expected<std::string, std::string>("other"); };
    const auto second = client_->init(other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "analytics already initialized");

    client_->on_eula_accepted();
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->batches[0].device_id, "dev");
    // Still the first id drawn, so no new session was begun.
    EXPECT_EQ(sink_->batches[0].session_id, "00000000-0000-4000-8000-000000000001");
}

// Calls made before init must do no harm: together they arm one flush, which finds nothing to
// send, and shutdown sends nothing either.
TEST_F(AnalyticsTest, UninitialisedClientOnlySchedulesEmptyFlushes) {
    AnalyticsClient client(services());
    // The fixture's client uses the same executor, so its tasks are removed before counting.
    executor_->tasks.clear();
    client.enable_post_consent();
    client.on_eula_accepted();
    client.set_app_active(true);
    EXPECT_EQ(executor_->tasks.size(), 1u);
    executor_->run_pending();
    client.shutdown();
    EXPECT_FALSE(client.initialized());
    EXPECT_TRUE(sink_->batches.empty());
}

// The text of the device id error comes back from init unchanged, and the client stays
// uninitialised.
TEST_F(AnalyticsTest, DeviceIdFailureLeavesTheClientOff) {
    AnalyticsClient client(services());
    AnalyticsSetup broken = setup();
    broken.device_id = [] {
        return std::expected<std::string, std::string>(std::unexpect, "sysctl HW_UUID size");
    };
    const auto started = client.init(broken);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "sysctl HW_UUID size");
    EXPECT_FALSE(client.initialized());
}

// A sink that fails by throwing while the flush holds the lock.
class ThrowingSink final : public AnalyticsSink {
  public:
    std::expected<void, std::string> send_batch(const BatchRecord&, SendBound) override {
        // Counted before the throw, so the test can tell that the sink was reached.
        ++calls;
        throw std::runtime_error("sink failed");
    }
    int calls = 0;
};

// After an exception under the lock the client stays silent: no later call reaches the sink, and
// the queue is reported as empty even though a batch failed and another event was tracked.
TEST_F(AnalyticsTest, PoisonedLockMakesEveryOperationSkipItsWork) {
    auto throwing = std::make_shared<ThrowingSink>();
    AnalyticsClient client(services());
    AnalyticsSetup s = setup();
    s.sink = throwing;
    ASSERT_TRUE(client.init(s));
    client.on_eula_accepted();
    // The exception must not leave flush_sync, or the test would end here.
    client.flush_sync();  // throws inside, under the lock
    ASSERT_EQ(throwing->calls, 1);

    client.track(kEventLaunch, ordered_json::object());
    client.set_app_active(true);
    client.focus_tick();
    client.flush_sync();
    client.shutdown();
    EXPECT_EQ(throwing->calls, 1);
    EXPECT_EQ(client.queued_events(), 0u);
    // The broken client still counts as initialised, so init cannot be used to restart it.
    EXPECT_EQ(client.init(s).error(), "analytics already initialized");
}

// Fixes the exact text of a batch: key order, indentation, id numbering and time format. The
// doubled braces are fmt's escapes for single ones.
TEST_F(AnalyticsTest, WholeBatchMatchesItsWireText) {
    client_->on_eula_accepted();
    // Moved after the events were made, so only sent_at shows 10:00:03.25, while the events and
    // the consent keep 10:00:00.
    wall_->time += 3s + 250ms;
    client_->flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);

    const std::string expected = fmt::format(
        R"({{
  "schema_version": "1",
  "sent_at": "2024-05-01T10:00:03.25Z",
  "device_id": "dev",
  "install_id": "00000000-0000-4000-8000-000000000002",
  "session_id": "00000000-0000-4000-8000-000000000001",
  "context": {{
    "app": {{
      "name": "{}",
      "version": "{}",
      "channel": "{}",
      "environment": "{}"
    }},
    "os": {{
      "family": "{}",
      "version": "12",
      "arch": "{}"
    }},
    "locale": "en",
    "consent": {{
      "agreement_id": "{}",
      "accepted_at": "2024-05-01T10:00:00Z"
    }}
  }},
  "events": [
    {{
      "event_id": "00000000-0000-4000-8000-000000000003",
      "event": "eula.accepted",
      "client_time": "2024-05-01T10:00:00Z",
      "properties": {{
        "agreement_id": "{}"
      }}
    }},
    {{
      "event_id": "00000000-0000-4000-8000-000000000004",
      "event": "app.launch",
      "client_time": "2024-05-01T10:00:00Z",
      "properties": {{
        "cold_start": true
      }}
    }}
  ]
}})",
        kAppName, kAppVersion, kChannel, kEnvironment, kOsFamily, kArch, kAgreementId,
        kAgreementId);
    EXPECT_EQ(pretty_json(to_json(sink_->batches[0])), expected);
}

}  // namespace
}  // namespace orvane::backend
