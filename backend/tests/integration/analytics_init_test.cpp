/*
 * Runs AnalyticsClient::init against a temporary data folder and checks when the installation id
 * is read, created, sent and stored. On a first run, init passes one batch straight to the sink
 * and writes the id file only after delivery succeeds. Later events wait in the client's queue
 * until flush_sync. The recording sink and the manual executor belong to the fixture, so two
 * clients in one test share them.
 */
#include <gtest/gtest.h>

#include "backend_fakes.hpp"
#include "orvane/backend/client.hpp"
#include "orvane/version.hpp"
#include "temp_dir.hpp"

namespace orvane::backend {
namespace {

using nlohmann::ordered_json;
using testing::error_of;
using testing::read_text;

// init against a data folder, with batches recorded and the backend configured or not.
class AnalyticsInitTest : public ::testing::Test {
  protected:
    // Each call starts a new UUID sequence at ...001, while the executor is shared between
    // clients.
    AnalyticsServices services() {
        AnalyticsServices s;
        s.wall_clock = std::make_shared<testing::FakeWallClock>();
        s.monotonic_clock = std::make_shared<testing::FakeMonotonicClock>();
        s.executor = executor_;
        s.new_uuid = testing::sequential_uuids();
        s.locale = [] { return i18n::Locale::En; };
        s.os_version = "12";
        return s;
    }

    // A base URL of one space counts as not configured. The transport can stay empty because
    // batches go to the recording sink.
    AnalyticsSetup setup(bool configured) {
        return AnalyticsSetup{
            .backend = Backend{.base_url = configured ? "http://b" : " ",
                               .user_agent = user_agent(),
                               .transport = {},
                               .timeouts = {}},
            .data_dir = dir_.path() / "Orvane",
            .device_id = [] { return std::expected<std::string, std::string>("dev"); },
            .sink = sink_,
        };
    }

    std::filesystem::path id_file() const { return dir_.path() / "Orvane" / "install_id"; }

    testing::TempDir dir_;
    std::shared_ptr<testing::ManualExecutor> executor_ =
        std::make_shared<testing::ManualExecutor>();
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
};

TEST_F(AnalyticsInitTest, FirstRunSendsOneBatchThenStoresTheId) {
    AnalyticsClient client(services());
    ASSERT_TRUE(client.init(setup(true)));
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->bounds[0], SendBound::Short);
    const BatchRecord& batch = sink_->batches[0];
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].event, "preview.first_open");
    EXPECT_EQ(batch.events[0].properties,
              (ordered_json{{"app_version", ORVANE_VERSION}, {"os_version", "12"}}));
    const ordered_json context = to_json(batch).at("context");
    // The first-run batch leaves out the locale even though the services supply one.
    EXPECT_FALSE(context.contains("locale"));
    EXPECT_FALSE(context.contains("consent"));
    // The second value of the sequence: another id is drawn before the installation id.
    const std::string new_id = "00000000-0000-4000-8000-000000000002";
    EXPECT_EQ(batch.install_id, new_id);
    EXPECT_EQ(read_text(id_file()), new_id + "\n");
    // The batch went out inside init itself, so nothing was left for the executor.
    EXPECT_TRUE(executor_->tasks.empty());
    EXPECT_EQ(client.queued_events(), 0u);

    // The next start finds the id and sends nothing at start.
    AnalyticsClient next(services());
    ASSERT_TRUE(next.init(setup(true)));
    // The unchanged count is what proves the id was found. Comparing ids alone would not, since
    // this client's UUID sequence also restarts and could produce ...002 again.
    EXPECT_EQ(sink_->batches.size(), 1u);
    next.on_eula_accepted();
    next.flush_sync();
    ASSERT_EQ(sink_->batches.size(), 2u);
    EXPECT_EQ(sink_->batches[1].install_id, new_id);
}

TEST_F(AnalyticsInitTest, UndeliveredFirstRunIsNotStored) {
    // The first-run send uses up this single failure, so the flush below succeeds.
    sink_->failures = 1;
    AnalyticsClient client(services());
    ASSERT_TRUE(client.init(setup(true)));
    EXPECT_EQ(sink_->batches.size(), 1u);
    // With no file written, the next start has no stored id to find.
    EXPECT_FALSE(std::filesystem::exists(id_file()));
    // The event is not queued, and the new id serves this process.
    EXPECT_EQ(client.queued_events(), 0u);
    client.on_eula_accepted();
    client.flush_sync();
    ASSERT_EQ(sink_->batches.size(), 2u);
    EXPECT_EQ(sink_->batches[1].install_id, "00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(sink_->batches[1].events[0].event, "eula.accepted");
}

TEST_F(AnalyticsInitTest, UnconfiguredBackendSendsAndStoresNothing) {
    AnalyticsClient client(services());
    ASSERT_TRUE(client.init(setup(false)));
    EXPECT_TRUE(sink_->batches.empty());
    // Not even the data folder is created.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Orvane"));
}

TEST_F(AnalyticsInitTest, StoredIdIsUsed) {
    std::filesystem::create_directory(dir_.path() / "Orvane");
    // The surrounding whitespace is trimmed, so batches carry "stored-id".
    dir_.write("Orvane/install_id", "  stored-id \n");
    AnalyticsClient client(services());
    ASSERT_TRUE(client.init(setup(true)));
    EXPECT_TRUE(sink_->batches.empty());
    client.on_eula_accepted();
    client.flush_sync();
    ASSERT_EQ(sink_->batches.size(), 1u);
    EXPECT_EQ(sink_->batches[0].install_id, "stored-id");
}

TEST_F(AnalyticsInitTest, UnreadableIdFileLeavesTheClientOff) {
    std::filesystem::create_directory(dir_.path() / "Orvane");
    // C3 opens a two-byte UTF-8 sequence that never ends, so the file is not valid text.
    dir_.write("Orvane/install_id", "\xc3");
    AnalyticsClient client(services());
    const auto started = client.init(setup(true));
    EXPECT_TRUE(error_of(started).starts_with("read " + id_file().string())) << error_of(started);
    EXPECT_FALSE(client.initialized());
    // An unreadable file is not treated as a first run: no new id is announced in its place.
    EXPECT_TRUE(sink_->batches.empty());
}

TEST_F(AnalyticsInitTest, IdThatCannotBeStoredAfterDeliveryLeavesTheClientOff) {
    // A plain file at the folder's path reads as no id, so init goes through the first run. The
    // batch is delivered, then storing the id fails and init returns that error.
    dir_.write("Orvane", "a file where the folder should be");
    AnalyticsClient client(services());
    const auto started = client.init(setup(true));
    EXPECT_EQ(sink_->batches.size(), 1u);
    EXPECT_NE(error_of(started), "(no error)");
    EXPECT_FALSE(client.initialized());
}

}  // namespace
}  // namespace orvane::backend
