#pragma once

// The usage analytics client: a small fixed vocabulary of events, queued after the user
// has accepted the user agreement and sent in batches to the batch endpoint, plus the time
// the application spends active, reported as "app.focus_time" events.
//
// Every recorded event arms one delayed flush that runs 3 seconds later on the executor; a
// flush packs the whole queue into one batch, and a batch that cannot be delivered goes
// back into the queue for the next flush. `shutdown` flushes once more, at once.
//
// Threads: the application calls from the UI thread; `init` runs before the UI exists and
// the delayed flush runs on the executor's thread. One lock (state_) guards the state and
// is held across a flush's request. The flush-scheduled flag and the schedule counter are
// atomics outside it. A thread that fails while holding the lock poisons it for good, and
// every later operation then skips its work. No operation lets an exception out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/backend/config.hpp"
#include "orvane/backend/executor.hpp"
#include "orvane/backend/ids.hpp"
#include "orvane/backend/protocol.hpp"
#include "orvane/backend/sink.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::backend {

// ---- The vocabulary

inline constexpr std::string_view kEventFirstOpen = "preview.first_open";
inline constexpr std::string_view kEventLaunch = "app.launch";
inline constexpr std::string_view kEventEulaAccepted = "eula.accepted";
inline constexpr std::string_view kEventFocusTime = "app.focus_time";

// The delay between the first event of a burst and its flush.
inline constexpr std::chrono::milliseconds kFlushDelay{3'000};

struct ClientState {
    std::string device_id;
    std::string session_id;
    // Oldest first.
    std::vector<EventRecord> events;
    std::string install_id;
    std::optional<std::string> accepted_at;
    std::optional<std::chrono::steady_clock::time_point> focus_start;
    std::shared_ptr<AnalyticsSink> sink;
    // Whole seconds of focused time not yet reported.
    std::uint64_t focused_seconds = 0;
    // The number of "app.focus_time" events made so far.
    std::uint32_t interval_index = 0;
    bool consent = false;
    bool launch_sent = false;
    bool app_active = false;
};

// What the client needs of the process; each member has a working default.
struct AnalyticsServices {
    std::shared_ptr<WallClock> wall_clock = system_wall_clock();
    std::shared_ptr<MonotonicClock> monotonic_clock = system_monotonic_clock();
    std::shared_ptr<DelayedExecutor> executor;  // none: a BackgroundExecutor
    std::function<std::string()> new_uuid = core::new_uuid_v4;
    // The interface language reported with consent; none: the settings' resolve_locale.
    std::function<i18n::Locale()> locale;
    std::string os_version = backend::os_version();
};

// Where `init` finds the backend, the installation id and the device id.
struct AnalyticsSetup {
    Backend backend;
    DataDir data_dir;
    std::function<std::expected<std::string, std::string>()> device_id;
    // Where batches go; none: make_sink(backend).
    std::shared_ptr<AnalyticsSink> sink;

    // The built-in backend, the application data directory and the machine's device id.
    static AnalyticsSetup built_in();
};

class AnalyticsClient {
  public:
    explicit AnalyticsClient(AnalyticsServices services = {});
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;
    ~AnalyticsClient();

    // ---- Start

    // Makes the state. On a new installation (no stored id) with the backend configured,
    // sends one "preview.first_open" batch at once and stores the new id only when it was
    // delivered. Fails with the device id's or the install_id file's error, or with
    // "analytics already initialized" when a state exists (which stays unchanged).
    std::expected<void, std::string> init(const AnalyticsSetup& setup);
    bool initialized();

    // ---- Events

    // Queues a vocabulary event after consent ("preview.first_open" never); then arms the
    // delayed flush. A name outside the vocabulary is dropped and arms nothing.
    void track(std::string_view name, nlohmann::ordered_json properties);
    // Sets consent; the acceptance time stays the first one recorded (now when none given).
    void enable_post_consent(std::optional<std::string> accepted_at = std::nullopt);
    // Consent, then "eula.accepted", then session_launch_if_needed.
    void on_eula_accepted();
    // Queues "app.launch" once per process, after consent.
    void session_launch_if_needed();

    // ---- Focus time

    void set_app_active(bool active);
    // Advances the focus measurement; the application calls it every 60 seconds.
    void focus_tick();

    // ---- Sending

    // Reports pending focus time, then sends the queue on the calling thread.
    void flush_sync();
    // Cancels a waiting delayed flush and flushes now, with the short request bound.
    void shutdown();

    // ---- Inspection, for tests
    std::size_t queued_events();
    bool flush_scheduled() const { return flush_scheduled_.load(); }

  private:
    template <class F>
    void with_state(F&& operation);
    void schedule_flush();
    void debounced_flush(std::uint64_t armed_at);
    void flush(SendBound bound);
    void flush_pending_focus();

    void push_event(ClientState& state, std::string_view name, nlohmann::ordered_json properties);
    void add_running_interval(ClientState& state);
    void focus_time_event(ClientState& state);
    BatchRecord build_batch(const ClientState& state, std::vector<EventRecord> events,
                            std::optional<ConsentRecord> consent);
    std::string now_text();

    AnalyticsServices services_;
    vfs_types::PoisonableMutex<std::optional<ClientState>> state_{"analytics mutex poisoned"};
    std::atomic<bool> flush_scheduled_{false};
    std::atomic<std::uint64_t> schedule_counter_{0};
};

// ---- The process-wide client
// Each function forwards to one client made on first use with the system's services;
// init() starts it with AnalyticsSetup::built_in().
namespace client {

AnalyticsClient& instance();

std::expected<void, std::string> init();
void track(std::string_view name, nlohmann::ordered_json properties);
void enable_post_consent(std::optional<std::string> accepted_at = std::nullopt);
void on_eula_accepted();
void session_launch_if_needed();
void set_app_active(bool active);
void focus_tick();
void flush_sync();
void shutdown();

}  // namespace client

}  // namespace orvane::backend
