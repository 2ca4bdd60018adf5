#pragma once

// When update checks run and how one check travels from its start to the update dialog.
// Checks start once the user agreement is accepted, then every three hours, and whenever
// the user asks for one. A check makes up to six attempts with growing pauses, each
// logged to standard error, and hands its result to the root view's UpdateCheckState. A
// build without a backend makes no attempt and logs nothing: its checks fail at once.
//
// The check is a small state machine on the UI thread: every exchange, with any wait its
// reply asks for, runs on the job executor's pool and comes back through a hand-back; the
// pauses and the periodic wait are timers of the root view's timer source. The guard is
// released on every path that took it, the root view being gone included.
//
// UI thread only, except the jobs it starts.

#include <QPointer>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/backend/config.hpp"
#include "orvane/backend/ids.hpp"
#include "orvane/backend/update/client.hpp"
#include "orvane/backend/update/types.hpp"
#include "orvane/backend/version_store.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::app {
class Orvane;
namespace panel {
class JobExecutor;
}
}  // namespace orvane::app

namespace orvane::app::update_gate {

inline constexpr int kAttempts = 6;
// The pause after failed attempts 1 to 5.
inline constexpr std::chrono::seconds kPauses[kAttempts - 1] = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
    std::chrono::seconds(60), std::chrono::seconds(300)};
inline constexpr std::chrono::seconds kPeriodicInterval{10'800};

struct UpdateCheckState {
    backend::update::SharedCheckUpdate guard;
    bool checking = false;
    bool failed = false;
    bool show_dialog = false;
    bool manual = false;
    bool timer_started = false;
    // The reply of the last successful check; a failed check keeps it.
    std::optional<backend::update::CheckUpdateResponse> last_reply;
};

// What a check needs of the world; each member has its working default (default_environment).
struct Environment {
    backend::Backend backend;
    std::shared_ptr<panel::JobExecutor> executor;
    // Runs on the pool.
    std::function<std::expected<std::string, std::string>()> device_id;
    // The Retry-After wait, on the pool thread that made the exchange.
    backend::update::Sleeper retry_sleep;
    backend::DataDir data_dir;
    // One line, without its line feed; standard error by default.
    std::function<void(std::string_view)> log;
};

// The built-in backend, the Qt job executor, the machine's device id, the application
// data directory and standard error.
std::shared_ptr<Environment> default_environment();

// The update dialog as the checks see it; the dialog itself lives elsewhere.
class UpdateDialogs {
  public:
    virtual ~UpdateDialogs() = default;
    // Makes the update dialog the open overlay, or refreshes it when it already is.
    virtual void update_dialog_host(Orvane& root) = 0;
    // Refreshes the open dialog's views from the root view's update check state.
    virtual void refresh(Orvane& root) = 0;
};

class UpdateGate {
  public:
    UpdateGate(Orvane& root, std::shared_ptr<Environment> environment,
               std::shared_ptr<ui::TimerSource> timers);
    ~UpdateGate();
    UpdateGate(const UpdateGate&) = delete;
    UpdateGate& operator=(const UpdateGate&) = delete;

    UpdateCheckState& state() { return state_; }
    const UpdateCheckState& state() const { return state_; }

    // The periodic timer once per root view, then an automatic check.
    void start_update_checks();
    // Starts a check unless one is in flight; a manual request always leaves the dialog
    // asked for, so a running check's result opens it.
    void start_update_check(bool manual);

  private:
    struct Task;
    void attempt(std::shared_ptr<Task> task);
    void attempt_done(std::shared_ptr<Task> task,
                      std::expected<backend::update::CheckUpdateResponse, std::string> result,
                      std::optional<backend::VersionFile> versions);
    void complete(std::shared_ptr<Task> task,
                  std::expected<backend::update::CheckUpdateResponse, std::string> result,
                  std::optional<backend::VersionFile> versions);

    Orvane& root_;
    std::shared_ptr<Environment> env_;
    std::shared_ptr<ui::TimerSource> timers_;
    UpdateCheckState state_;
    ui::TimerId periodic_ = 0;
    ui::TimerId pause_ = 0;
};

}  // namespace orvane::app::update_gate
