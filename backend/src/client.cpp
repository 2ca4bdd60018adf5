/*
 * Queues analytics events in memory and sends them in batches through a sink. The state is built
 * by init and installed whole; until then the other operations find none and queue nothing. Events
 * are added under the state lock, and the calls that add them arm one delayed flush, which first
 * turns pending focus time into an event, then sends the queue and puts it back if sending fails.
 * Apart from the first-open event, which init sends itself, nothing is queued before consent. On
 * shutdown the queue is flushed at once and a flush still waiting is cancelled.
 */
#include "orvane/backend/client.hpp"

#include <algorithm>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/uuid.hpp"

namespace orvane::backend {

using nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kHour = 3600;

// The closed list of event names; track drops any other name without an error.
bool in_vocabulary(std::string_view name) {
    return name == kEventLaunch || name == kEventEulaAccepted || name == kEventFocusTime ||
           name == kEventFirstOpen;
}

ordered_json focus_properties(std::uint64_t seconds, std::uint32_t index) {
    ordered_json p = ordered_json::object();
    p["period_seconds"] = seconds;
    p["focused_seconds"] = seconds;
    p["interval_index"] = index;
    return p;
}

}  // namespace

// The null sink makes init choose one from the backend, and the device id is looked up only when
// init calls the function.
AnalyticsSetup AnalyticsSetup::built_in() {
    return AnalyticsSetup{
        .backend = Backend::built_in(),
        .data_dir = core::data_dir(),
        .device_id = [] { return resolve_device_id(); },
        .sink = nullptr,
    };
}

// Fills each empty service with the real one, so the other methods use clocks, executor, uuid
// source and locale without testing them.
AnalyticsClient::AnalyticsClient(AnalyticsServices services) : services_(std::move(services)) {
    if (!services_.wall_clock) services_.wall_clock = system_wall_clock();
    if (!services_.monotonic_clock) services_.monotonic_clock = system_monotonic_clock();
    if (!services_.executor) services_.executor = std::make_shared<BackgroundExecutor>();
    if (!services_.new_uuid) services_.new_uuid = core::new_uuid_v4;
    if (!services_.locale) services_.locale = [] { return core::resolve_locale(); };
}

AnalyticsClient::~AnalyticsClient() {
    // An executor of our own stops (and waits for a running flush) while the state exists.
    services_.executor.reset();
}

// Runs the operation with the lock held, or not at all before init or after an earlier operation
// threw. Code inside an operation therefore works on the ClientState it is given and does not call
// with_state again.
template <class F>
void AnalyticsClient::with_state(F&& operation) {
    try {
        auto guard = state_.lock_unless_poisoned();
        if (!guard || !**guard) return;
        operation(***guard);
    } catch (...) {
        // The guard has marked the lock poisoned on the way out; nothing reaches the caller.
    }
}

// ---- Start

std::expected<void, std::string> AnalyticsClient::init(const AnalyticsSetup& setup) {
    try {
        // Built outside the lock, so the lookups and the first send hold up no other call; those
        // find no state yet and do nothing.
        ClientState state;
        state.sink = setup.sink ? setup.sink : make_sink(setup.backend);
        auto device = setup.device_id ? setup.device_id() : resolve_device_id();
        if (!device) return std::unexpected(std::move(device.error()));
        state.device_id = std::move(*device);
        state.session_id = services_.new_uuid();
        auto stored = read_install_id(setup.data_dir);
        if (!stored) return std::unexpected(std::move(stored.error()));

        if (*stored) {
            state.install_id = std::move(**stored);
        } else {
            // Without a configured backend this id serves the current run only. It is not written,
            // so the first-open event is still due once a backend is configured.
            state.install_id = services_.new_uuid();
            if (setup.backend.configured()) {
                ordered_json properties = ordered_json::object();
                properties["app_version"] = kAppVersion;
                properties["os_version"] = services_.os_version;
                push_event(state, kEventFirstOpen, std::move(properties));
                const BatchRecord batch = build_batch(state, std::move(state.events), std::nullopt);
                // A moved-from vector has no guaranteed content; clearing it keeps the first-open
                // event from going out again with the next batch.
                state.events.clear();
                // Stored only once the backend has it, so an undelivered first run repeats.
                if (state.sink->send_batch(batch, SendBound::Short)) {
                    // A batch that was not delivered does not fail init, but an id that cannot be
                    // written does, and the state is then not installed.
                    if (auto written = write_install_id(setup.data_dir, state.install_id); !written)
                        return std::unexpected(std::move(written.error()));
                }
            }
        }

        auto guard = state_.lock_unless_poisoned();
        // A poisoned lock gives the same error as a second init.
        if (!guard || **guard) return std::unexpected(std::string("analytics already initialized"));
        **guard = std::move(state);
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// True for a poisoned lock as well, in line with init, which refuses in that case too.
bool AnalyticsClient::initialized() {
    auto guard = state_.lock_unless_poisoned();
    return !guard || (**guard).has_value();
}

// ---- Events

void AnalyticsClient::track(std::string_view name, ordered_json properties) {
    if (!in_vocabulary(name)) return;
    with_state([&](ClientState& state) {
        // Events without consent are dropped, not kept for later. The first-open name is refused
        // because init alone creates that event.
        if (name != kEventFirstOpen && state.consent)
            push_event(state, name, std::move(properties));
    });
    schedule_flush();
}

// The first acceptance time wins: a later call, with or without a time, leaves it unchanged. The
// current time stands in when none is given.
void AnalyticsClient::enable_post_consent(std::optional<std::string> accepted_at) {
    with_state([&](ClientState& state) {
        state.consent = true;
        if (!state.accepted_at)
            state.accepted_at = accepted_at ? std::move(*accepted_at) : now_text();
    });
}

void AnalyticsClient::on_eula_accepted() {
    // Consent has to come first, since track would drop the acceptance event without it. The
    // launch event is then queued behind it.
    enable_post_consent();
    ordered_json properties = ordered_json::object();
    properties["agreement_id"] = kAgreementId;
    track(kEventEulaAccepted, std::move(properties));
    session_launch_if_needed();
}

void AnalyticsClient::session_launch_if_needed() {
    with_state([&](ClientState& state) {
        if (!state.consent || state.launch_sent) return;
        // Set when the event is queued, not when it is delivered; a failed batch returns to the
        // queue, so one launch event per client is enough.
        state.launch_sent = true;
        ordered_json properties = ordered_json::object();
        properties["cold_start"] = true;
        push_event(state, kEventLaunch, std::move(properties));
    });
    schedule_flush();
}

// ---- Focus time

void AnalyticsClient::set_app_active(bool active) {
    with_state([&](ClientState& state) {
        const auto now = services_.monotonic_clock->now();
        if (state.consent) {
            // Only a real change counts. A repeated "active" keeps the old start, so the stretch
            // already running is not lost.
            if (active && !state.app_active) {
                state.focus_start = now;
            } else if (!active && state.app_active) {
                add_running_interval(state);
                state.focus_start.reset();
            }
            state.app_active = active;
            focus_time_event(state);
        } else {
            // Measured before consent too, so the first flush after it reports this time.
            state.app_active = active;
            // Going inactive before consent discards the stretch. Active at 0 s, consent at 50 s
            // and a flush at 60 s report 60 seconds; an inactive call at 40 s would leave nothing
            // to report.
            state.focus_start = active ? std::optional(now) : std::nullopt;
        }
    });
    schedule_flush();
}

// Moves the running stretch into the total and restarts it, so full hours are reported while the
// application simply stays active.
void AnalyticsClient::focus_tick() {
    with_state([&](ClientState& state) {
        if (!state.consent || !state.app_active) return;
        add_running_interval(state);
        state.focus_start = services_.monotonic_clock->now();
        focus_time_event(state);
    });
    schedule_flush();
}

// Adds whole seconds only: 59.9 s count as 59. It leaves focus_start alone, so the caller must
// restart or clear it afterwards, or the same time would be counted twice.
void AnalyticsClient::add_running_interval(ClientState& state) {
    if (!state.focus_start) return;
    const auto elapsed = services_.monotonic_clock->now() - *state.focus_start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (seconds > 0) state.focused_seconds += static_cast<std::uint64_t>(seconds);
}

void AnalyticsClient::focus_time_event(ClientState& state) {
    // One event for each full hour: 7500 seconds give two events of 3600 and leave 300 for later.
    while (state.focused_seconds >= kHour) {
        ++state.interval_index;
        push_event(state, kEventFocusTime, focus_properties(kHour, state.interval_index));
        state.focused_seconds -= kHour;
    }
}

// Reports whatever has gathered as a single event, even less or more than an hour, with its real
// length as the period. A stretch still running restarts from now, so the next flush counts only
// new time.
void AnalyticsClient::flush_pending_focus() {
    with_state([&](ClientState& state) {
        if (!state.consent) return;
        add_running_interval(state);
        state.focus_start =
            state.app_active ? std::optional(services_.monotonic_clock->now()) : std::nullopt;
        if (state.focused_seconds == 0) return;
        ++state.interval_index;
        push_event(state, kEventFocusTime,
                   focus_properties(state.focused_seconds, state.interval_index));
        state.focused_seconds = 0;
    });
}

// ---- Sending

void AnalyticsClient::schedule_flush() {
    // While a flush is armed, further events simply wait for it instead of arming their own.
    if (flush_scheduled_.exchange(true)) return;
    const std::uint64_t armed_at = ++schedule_counter_;
    services_.executor->run_after(kFlushDelay, [this, armed_at] { debounced_flush(armed_at); });
}

void AnalyticsClient::debounced_flush(std::uint64_t armed_at) {
    // Read before the flag is cleared: from then on another thread can arm a flush and raise the
    // counter, and this one would wrongly take itself for cancelled.
    const std::uint64_t counter = schedule_counter_.load();
    flush_scheduled_.store(false);
    // A changed counter means shutdown has flushed in the meantime.
    if (counter == armed_at) flush(SendBound::Regular);
}

void AnalyticsClient::flush_sync() {
    flush(SendBound::Regular);
}

void AnalyticsClient::shutdown() {
    // Cancels the armed flush: if it was armed at 5, it now finds 6 and sends nothing. Clearing
    // the flag lets later events arm a new one.
    ++schedule_counter_;
    flush_scheduled_.store(false);
    flush(SendBound::Short);
}

void AnalyticsClient::flush(SendBound bound) {
    flush_pending_focus();
    with_state([&](ClientState& state) {
        if (state.events.empty()) return;
        std::optional<ConsentRecord> consent;
        if (state.consent)
            consent =
                ConsentRecord{std::string(kAgreementId), state.accepted_at.value_or(now_text())};
        // The events move into the batch and, on failure, back again. No event can be queued in
        // between because the lock is held, so the restored queue loses nothing and keeps its
        // order; it goes out with the next flush.
        BatchRecord batch = build_batch(state, std::move(state.events), std::move(consent));
        state.events.clear();
        // The lock stays held across the request; a failed batch becomes the queue again.
        if (!state.sink->send_batch(batch, bound)) state.events = std::move(batch.events);
    });
}

// ---- Records

void AnalyticsClient::push_event(ClientState& state, std::string_view name,
                                 ordered_json properties) {
    // Id and time are fixed here, so an event sent again keeps both, while each batch gets its own
    // sent_at.
    state.events.push_back(EventRecord{
        .event_id = services_.new_uuid(),
        .event = std::string(name),
        .client_time = now_text(),
        .properties = std::move(properties),
    });
}

BatchRecord AnalyticsClient::build_batch(const ClientState& state, std::vector<EventRecord> events,
                                         std::optional<ConsentRecord> consent) {
    BatchRecord batch;
    batch.sent_at = now_text();
    batch.device_id = state.device_id;
    batch.install_id = state.install_id;
    batch.session_id = state.session_id;
    batch.context.app = app_record();
    batch.context.os = os_record(services_.os_version);
    // Locale and consent are set together, so a batch without consent, such as the first-open one,
    // carries neither. Locales other than Ru are sent as "en".
    if (consent) {
        batch.context.locale = services_.locale() == i18n::Locale::Ru ? "ru" : "en";
        batch.context.consent = std::move(consent);
    }
    batch.events = std::move(events);
    return batch;
}

std::string AnalyticsClient::now_text() {
    return format_rfc3339(services_.wall_clock->now());
}

// Zero also before init and after the lock was poisoned. The call waits while a batch is being
// sent.
std::size_t AnalyticsClient::queued_events() {
    std::size_t count = 0;
    with_state([&](ClientState& state) { count = state.events.size(); });
    return count;
}

// ---- The process-wide client

namespace client {

AnalyticsClient& instance() {
    // Never destroyed: the delayed flush may still run while the process exits.
    static AnalyticsClient* const client = new AnalyticsClient();
    return *client;
}

// If the first init fails there is no state, so the calls below queue nothing and need no check of
// their own.
std::expected<void, std::string> init() {
    return instance().init(AnalyticsSetup::built_in());
}

void track(std::string_view name, nlohmann::ordered_json properties) {
    instance().track(name, std::move(properties));
}

void enable_post_consent(std::optional<std::string> accepted_at) {
    instance().enable_post_consent(std::move(accepted_at));
}

void on_eula_accepted() {
    instance().on_eula_accepted();
}

void session_launch_if_needed() {
    instance().session_launch_if_needed();
}

void set_app_active(bool active) {
    instance().set_app_active(active);
}

void focus_tick() {
    instance().focus_tick();
}

void flush_sync() {
    instance().flush_sync();
}

void shutdown() {
    instance().shutdown();
}

}  // namespace client

}  // namespace orvane::backend
