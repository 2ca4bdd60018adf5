#pragma once

// The background work that feeds the two panels: listing loads, the stat pass of a loaded
// listing, the metadata of rows asked for one by one, directory-size scans, entry
// decorations, container opens, and the UI facets' chrome, actions and dialog events. The
// application state hands the work out; the jobs run it off the UI thread and bring every
// outcome back, stamped with the listing generation (or the rows' ticket, or the chrome's
// key) it was started for, to the host's handlers (the root view's), which apply it to the
// state and drop it when stale.
//
// A generation is loaded at most once (the side's load marker), a load or container open
// that runs longer than 100 ms turns the marker slow once (the panel then shows its
// progress strip), a new stat pass of a panel cancels the previous one, and each side
// measures one directory size at a time. Two panels that show one read share its stat pass.
//
// Threads: every operation here runs on the UI thread; the work runs on the executor's
// pool, stat passes on "listing-stat" threads of their own. Work records own copies of what
// they need; the UI thread and a job share only cancel flags and the open session's cell.

#include <QObject>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/services.hpp"
#include "orvane/app/view_state.hpp"
#include "orvane/core/app/app_state.hpp"

namespace orvane::app::panel {

// The receiver of the jobs' outcomes: the root view, or a stand-in in tests. Its life is
// the jobs' weak handle: an outcome that arrives after it is gone is dropped.
class ListingHost : public QObject {
  public:
    using QObject::QObject;

    // The state the work comes from; null when there is none (nothing starts).
    virtual core::app::AppState* state() = 0;
    virtual SideMarkers& markers(bool side) = 0;

    virtual void on_listing_loaded(bool side, std::uint64_t generation,
                                   core::panel::listing_load::ListingOutcome outcome) = 0;
    // 100 ms after a load or container open of the generation started.
    virtual void on_listing_slow(bool side, std::uint64_t generation) = 0;
    virtual void on_entry_decorations(bool side,
                                      core::ui_plugins::EntryDecorationOutcome outcome) = 0;
    virtual void on_listing_stat_done(bool side, std::uint64_t generation,
                                      core::panel::listing_stat::ListingStatOutcome outcome) = 0;
    virtual void on_dir_size_done(bool side, std::uint64_t generation, std::string_view name,
                                  std::expected<std::uint64_t, std::string> outcome) = 0;
    // What a job found for rows asked for metadata; by default applied to the state.
    virtual void on_row_meta_done(bool side, core::panel::listing_stat::RowMetaOutcome outcome) {
        if (core::app::AppState* s = state()) s->apply_row_meta_outcome(side, std::move(outcome));
    }
    virtual void on_container_open_progress(bool side, std::uint64_t generation, float progress,
                                            std::optional<std::string> label) = 0;
    virtual void on_container_opened(bool side, std::uint64_t generation,
                                     std::expected<core::panel::MountRef, std::string> result) = 0;
    virtual bool container_open_is_current(bool side, std::uint64_t generation) const = 0;
    // The answers of the UI facets; by default applied to the state.
    virtual void on_panel_chrome(bool side, core::ui_plugins::PanelChromeOutcome outcome) {
        if (core::app::AppState* s = state()) s->apply_panel_chrome(side, std::move(outcome));
    }
    virtual void on_plugin_answer(core::ui_plugins::PluginCallOutcome outcome) {
        if (core::app::AppState* s = state()) s->apply_plugin_answer(std::move(outcome));
    }
};

class ListingJobRunner {
  public:
    static constexpr ui::Duration kSlowAfter = std::chrono::milliseconds(100);
    // The pause after a poll of a container open that brought nothing new.
    static constexpr ui::Duration kPollPause = std::chrono::milliseconds(15);

    // The first load of each side asks `first_loads` on the job's thread before it reads
    // (start-up hands a read begun before the window); its answer, when it has one, is
    // the load's outcome.
    explicit ListingJobRunner(std::shared_ptr<JobExecutor> executor,
                              core::panel::ListingSource first_loads = {});

    // Container opens, stat passes, directory sizes, rows' metadata, then listing loads,
    // side 0 then 1, then the UI facets' calls.
    void spawn_listing_work(ListingHost& host);
    // The decorations of the side's listing while its generation is still `generation`.
    void spawn_entry_decorations(ListingHost& host, bool side, std::uint64_t generation);
    // The pending stat pass of each side, each on a thread of its own, or one for both.
    void spawn_listing_stat(ListingHost& host);
    // The next queued directory size of each side whose scan is not running.
    void spawn_dir_size_scans(ListingHost& host);
    // The rows of each side waiting for metadata, while no such job of the side runs.
    void spawn_row_meta(ListingHost& host);
    // The chrome of each side that is stale (one ask out per side), and the plug-in calls
    // waiting (one out per plug-in). Not held: the first chrome comes as soon as it can.
    void spawn_ui_plugin_calls(ListingHost& host);

    // While held, stat passes and decorations wait: the panels keep their stat sources and
    // the last generation asked for per side is noted. The release starts them.
    void hold();
    void release(ListingHost& host);
    bool held() const { return held_; }

  private:
    // One pass for both sides when they show the same read; the right side's outcome is
    // a copy of the left's, or a pass of its own when the left's was cancelled.
    void run_shared_stat(ListingHost& host);
    void watch_slow_listing(ListingHost& host, bool side, std::uint64_t generation);
    void run_listing_load(ListingHost& host, core::panel::listing_load::ListingLoadContext context,
                          bool side, std::uint64_t generation);
    void run_container_open(ListingHost& host, core::panel::ContainerOpenWork work,
                            core::app::RegistryHandle registry, bool side,
                            std::uint64_t generation);

    std::shared_ptr<JobExecutor> executor_;
    // Per side, until its first load has run.
    std::array<core::panel::ListingSource, 2> first_loads_;
    bool held_ = false;
    std::array<std::optional<std::uint64_t>, 2> held_decorations_;
};

// The listing jobs of the root view (its seam for them), over a runner; the root's
// handlers receive the outcomes. With wait_for_first_paint (start-up), the stat passes and
// decorations asked for before the root's first paint start once that frame is done (at
// the latest a second after the root asked first), so that the first frame does not share
// the machine with them.
// `first_loads` as ListingJobRunner takes it.
std::shared_ptr<ListingJobs> make_listing_jobs(std::shared_ptr<JobExecutor> executor,
                                               bool wait_for_first_paint = false,
                                               core::panel::ListingSource first_loads = {});

}  // namespace orvane::app::panel
