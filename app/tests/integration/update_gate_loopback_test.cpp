// An update check over libcurl against the loopback server: the request arrives, and while
// the reply stalls the window's event loop keeps running.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/backend/http_transport.hpp"
#include "shell_fake_state.hpp"
#include "test_server.hpp"
#include "update_gate_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

// The server is scripted to stall, so the check sent by the new window stays open until the
// transport's own time limit ends it. Between those two points the test counts timer ticks as
// proof that the event loop is free.
TEST(UpdateGateLoopback, AStalledReplyLeavesTheEventLoopRunning) {
    // Settings from an earlier run go before the acceptance is recorded; the other order could
    // delete the acceptance again.
    std::filesystem::remove_all(*core::settings_path());
    ASSERT_TRUE(core::accept_agreement("eula-eap1"));
    backend::testing::TestServer server;
    server.script(backend::testing::stall());

    auto env = std::make_shared<update_gate::Environment>();
    env->backend.base_url = server.base_url();
    env->backend.user_agent = "Orvane/test";
    env->backend.transport = backend::make_curl_transport();
    // Long enough for five ticks of 20 ms, about 100 ms, to pass while the check is still open,
    // and far below the 30 s waits.
    env->backend.timeouts.request = 1500ms;
    env->executor = panel::qt_job_executor();
    env->device_id = [] { return std::expected<std::string, std::string>(std::string(64, 'c')); };
    env->data_dir = std::filesystem::path(::testing::TempDir());
    std::vector<std::string> log;
    env->log = [&log](std::string_view line) { log.emplace_back(line); };

    // Nothing here advances this clock, so window timers stay put while the QTimer and the
    // transfer limit run on real time.
    auto time = std::make_shared<ui::ManualTime>();
    OrvaneInit init;
    init.state = std::make_unique<FakeState>();
    init.clock = time;
    init.timers = time;
    init.services.update_checks = env;
    auto root = std::make_unique<Orvane>(std::move(init));

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1 && ticks >= 5; }, 30000));
    EXPECT_TRUE(root->update_check().checking);  // still waiting for the reply
    const auto requests = server.requests();
    EXPECT_EQ(requests.front().request_line, "POST /v1/check-update HTTP/1.1");
    EXPECT_NE(requests.front().body.find(std::string(64, 'c')), std::string::npos);

    // The exchange gives up at its bound; the failure comes back to the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() >= 2; }, 30000));
    // rfind from position 0 matches at the start of the line only, making this a prefix test.
    EXPECT_EQ(log[1].rfind("[check-update] attempt 1 failed: ", 0), 0u) << log[1];
    root.reset();
    std::filesystem::remove_all(*core::settings_path());
}

}  // namespace
