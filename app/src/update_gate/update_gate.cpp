/*
 * Runs the update checks: one at a time, started by the user, by the periodic timer or by the
 * start of the checks. A check takes the guard in the shared state, resolves the device id on the
 * executor's pool, then makes attempts there, with a pause after each failure until the attempts
 * run out. Each pool job posts its result back towards the root view, and the gate's state is
 * changed in those posted steps, not on the pool. One Task is passed along the whole chain and
 * carries the guard, the request and the attempt count.
 */
#include "orvane/app/update_gate/update_gate.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <fmt/format.h>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/backend/sink.hpp"
#include "orvane/backend/update/policy.hpp"
#include "orvane/backend/version_store.hpp"
#include "orvane/core/settings/app_data.hpp"

namespace orvane::app::update_gate {

namespace update = backend::update;

namespace {

using FetchResult = std::expected<update::CheckUpdateResponse, std::string>;

// A string_view need not end in a null character, so the length is passed as the precision.
void log_to_stderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

// One exchange; whatever it throws counts as a failed attempt with its text.
FetchResult guarded_fetch(const Environment& env, const update::CheckUpdateRequest& request) {
    try {
        return update::fetch_once(env.backend, request, env.retry_sleep);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown error"));
    }
}

// A missing id and a thrown exception both come back as nullopt, so nothing escapes into the pool
// job.
std::optional<std::string> guarded_device_id(const Environment& env) {
    try {
        if (auto id = env.device_id()) return std::move(*id);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Environment> default_environment() {
    auto env = std::make_shared<Environment>();
    env->backend = backend::Backend::built_in();
    env->executor = panel::qt_job_executor();
    env->device_id = [] { return backend::resolve_device_id(); };
    env->retry_sleep = update::sleep_on_thread;
    env->data_dir = core::data_dir();
    env->log = log_to_stderr;
    return env;
}

// One check in flight. The guard is released once: at completion, or when the last job,
// hand-back or timer holding the task lets it go (a root view gone meanwhile).
struct UpdateGate::Task {
    update::SharedCheckUpdate guard;
    QPointer<Orvane> root;
    update::CheckUpdateRequest request;
    std::string url;
    int attempt = 0;
    std::atomic<bool> released = false;

    void release() {
        // The exchange lets only the first call through. Without it the destructor of a completed
        // task would finish the guard again, when a newer check may already hold it. The flag is
        // atomic because the last reference may be dropped on a pool thread.
        if (!released.exchange(true)) guard.finish();
    }
    ~Task() { release(); }
};

UpdateGate::UpdateGate(Orvane& root, std::shared_ptr<Environment> environment,
                       std::shared_ptr<ui::TimerSource> timers)
    : root_(root), env_(std::move(environment)), timers_(std::move(timers)) {
    if (!env_) env_ = default_environment();
    if (!env_->log) env_->log = log_to_stderr;
    if (!env_->retry_sleep) env_->retry_sleep = update::sleep_on_thread;
}

UpdateGate::~UpdateGate() {
    // The timers' closures hold this gate; a pause's also holds the task and its guard.
    if (timers_) {
        if (periodic_) timers_->cancel_timer(periodic_);
        if (pause_) timers_->cancel_timer(pause_);
    }
}

void UpdateGate::start_update_checks() {
    // Calling this again does not start a second periodic timer, but it still asks for a check at
    // once.
    if (!state_.timer_started) {
        state_.timer_started = true;
        if (timers_)
            periodic_ = timers_->start_timer(
                kPeriodicInterval, [this] { root_.start_update_check_from_timer(); }, true);
    }
    start_update_check(false);
}

void UpdateGate::start_update_check(bool manual) {
    // Set before the guard is tried, so a manual request made during an automatic check turns that
    // check into a manual one: complete() reads these flags when the reply arrives.
    if (manual) {
        state_.show_dialog = true;
        state_.manual = true;
    }
    if (!state_.guard.try_start()) {
        // The running check will serve this request too. Only a manual request has changed the
        // state here, so only that one needs a sync.
        if (manual) root_.request_sync();
        return;
    }
    state_.checking = true;
    state_.failed = false;

    auto task = std::make_shared<Task>();
    task->guard = state_.guard;
    task->root = &root_;
    // A build without a backend has nowhere to ask: no attempt, no retry and no log line,
    // since nothing went wrong; a manual check still shows the dialog's failure.
    if (!env_->backend.configured()) {
        complete(task, std::unexpected(std::string(backend::kNotConfigured)), std::nullopt);
        return;
    }
    root_.request_sync();
    // The machine's id is a file read: it is resolved on the pool too.
    QPointer<QObject> receiver(&root_);
    std::shared_ptr<Environment> env = env_;
    // The pool job works on its own shared references to the environment and the task. It only
    // passes `this` on, to be used in the closure posted to the receiver.
    env->executor->run_blocking([this, env, task, receiver] {
        std::optional<std::string> device_id = guarded_device_id(*env);
        env->executor->post(receiver, [this, task, device_id = std::move(device_id)] {
            // Without an id there is no request to send, so the check fails at once, with no
            // attempt and no retry. The dialog flag stays as start_update_check left it, which is
            // already true for a manual check.
            if (!device_id) {
                task->release();
                state_.checking = false;
                state_.failed = true;
                root_.request_sync();
                return;
            }
            task->request = update::CheckUpdateRequest::for_device(*device_id);
            task->url = backend::check_update_endpoint(env_->backend);
            attempt(task);
        });
    });
}

void UpdateGate::attempt(std::shared_ptr<Task> task) {
    const int n = ++task->attempt;
    env_->log(fmt::format("[check-update] attempt {}/{} POST {}", n, kAttempts, task->url));
    QPointer<QObject> receiver(&root_);
    std::shared_ptr<Environment> env = env_;
    env->executor->run_blocking([this, env, task, receiver] {
        FetchResult result = guarded_fetch(*env, task->request);
        // The version file decides an automatic reply; read here, off the UI thread.
        std::optional<backend::VersionFile> versions;
        // A version file that cannot be loaded counts as a default one, so it does not turn a good
        // reply into a failure. After a failed fetch the file is not read at all.
        if (result) versions = backend::load_version_file(env->data_dir).value_or(backend::VersionFile{});
        env->executor->post(receiver, [this, task, result = std::move(result),
                                       versions = std::move(versions)]() mutable {
            attempt_done(task, std::move(result), std::move(versions));
        });
    });
}

void UpdateGate::attempt_done(std::shared_ptr<Task> task, FetchResult result,
                              std::optional<backend::VersionFile> versions) {
    const int n = task->attempt;
    if (result) {
        env_->log(update::check_update_success_line(*result));
        complete(task, std::move(result), std::move(versions));
        return;
    }
    env_->log(fmt::format("[check-update] attempt {} failed: {}", n, result.error()));
    // Attempt 1 is followed by kPauses[0], attempt 2 by kPauses[1], and the last attempt by none,
    // so kPauses needs at least kAttempts - 1 entries. The task keeps the guard during the pause,
    // so a check asked for meanwhile joins this one.
    if (n < kAttempts) {
        pause_ = timers_->start_timer(kPauses[n - 1], [this, task] {
            // The timer has fired, so its id is forgotten before the next attempt and the
            // destructor does not cancel a spent one.
            pause_ = 0;
            attempt(task);
        });
        return;
    }
    env_->log(fmt::format("[check-update] gave up after {} attempts: {}", kAttempts, result.error()));
    complete(task, std::move(result), std::nullopt);
}

void UpdateGate::complete(std::shared_ptr<Task> task, FetchResult result,
                          std::optional<backend::VersionFile> versions) {
    // Released explicitly because the caller still holds the task, so its destructor has not run
    // yet.
    task->release();
    state_.checking = false;
    if (!result) {
        state_.failed = true;
        // A failed automatic check leaves the dialog flag alone.
        if (state_.manual) state_.show_dialog = true;
        root_.request_sync();
        return;
    }
    state_.last_reply = std::move(*result);
    state_.failed = false;
    // An automatic reply assigns the policy's answer either way, so it can also turn the flag off.
    if (state_.manual)
        state_.show_dialog = true;
    else
        state_.show_dialog = update::should_auto_show_dialog(
            *state_.last_reply, versions.value_or(backend::VersionFile{}));

    const std::optional<Overlay>& overlay = root_.overlay();
    // With the update dialog already open, the reply's message counts as shown, so its id is
    // saved. The write runs on the pool with its own copy of the id, since a later reply may
    // replace last_reply.
    if (overlay && std::holds_alternative<UpdateDialog>(*overlay)) {
        if (const auto& motd = state_.last_reply->motd) {
            std::shared_ptr<Environment> env = env_;
            env->executor->run_blocking(
                [env, id = motd->id] { (void)backend::save_last_motd_id(env->data_dir, id); });
        }
        root_.services().update_dialogs->refresh(root_);
    }
    root_.request_sync();
}

}  // namespace orvane::app::update_gate
