/*
 * Moves the panels' slow work off the UI thread and brings each result back to a host object. The
 * runner takes pending work out of the application state, runs it on the executor, and posts the
 * outcome to the host, mostly with the side and the generation it was started for. Container opens
 * are a chain of such jobs, held together by a task object that polls a session until it ends. The
 * last part ties this to the root view: a child object forwards the results to it and can hold
 * stat passes and decorations back until the first paint.
 */
#include "orvane/app/panel/listing_jobs.hpp"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#if defined(__GLIBC__)
#include <dlfcn.h>
#include <malloc.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "orvane/app/root_view.hpp"
#include "orvane/core/panel/dir_size.hpp"
#include "orvane/vfs/container.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::app::panel {

namespace {

// A listing's passes free blocks of a few MiB each (a decoration pass's names, a stat
// pass's buffers); once malloc has seen one freed, blocks of that size come from its arenas
// and stay with the process. Called on the job's own thread, after the job let go of them.
void give_back_free_heap() {
#if defined(__GLIBC__)
    // Only where the C library's allocator serves the process: under another (a sanitizer's,
    // one preloaded) it was never set up, and a trim from a thread other than the first
    // would set it up with that thread counted wrongly, failing an assertion at its exit.
    static const bool libc_heap = [] {
        // RTLD_NOLOAD yields a handle only when the library is already loaded, so the check pulls
        // nothing in. The two malloc addresses differ when another allocator comes first in the
        // lookup order. As a static initializer this runs once, even with several jobs arriving
        // together.
        void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        const bool same = libc && ::dlsym(libc, "malloc") == ::dlsym(RTLD_DEFAULT, "malloc");
        if (libc) ::dlclose(libc);
        return same;
    }();
    if (libc_heap) ::malloc_trim(0);
#endif
}

}  // namespace

using core::panel::MountRef;
using core::panel::listing_load::ListingLoadContext;
using core::panel::listing_load::ListingOutcome;
using core::panel::listing_stat::ListingStatContext;
using core::panel::listing_stat::ListingStatOutcome;
using vfs_types::OpenStatus;

// Each side gets its own copy of the source, since each uses it up separately on its first load.
ListingJobRunner::ListingJobRunner(std::shared_ptr<JobExecutor> executor,
                                   core::panel::ListingSource first_loads)
    : executor_(std::move(executor)), first_loads_{first_loads, first_loads} {}

// ---- The pass over both sides

void ListingJobRunner::spawn_listing_work(ListingHost& host) {
    // Container opens come first: their marker makes the load loop further down skip that side, so
    // one side does not start an open and an ordinary load in the same pass.
    core::app::AppState* state = host.state();
    if (!state) return;

    for (bool side : {false, true}) {
        SideMarkers& m = host.markers(side);
        // While an open is pending, a newer request stays in the state and is picked up by a pass
        // after the marker has been cleared.
        if (!state->panel(side).container_open_request || m.container_open_pending) continue;
        std::optional<core::panel::ContainerOpenWork> work = state->take_container_open_work(side);
        if (!work) continue;
        // Read after the work was taken, so a change that the take makes to the generation is
        // included in the marker and in the callbacks.
        const std::uint64_t g = state->panel(side).listing_generation;
        m.container_open_pending = g;
        m.loading_indicator = {g, IndicatorState::Armed};
        watch_slow_listing(host, side, g);
        run_container_open(host, std::move(*work), state->mount_registry, side, g);
    }

    spawn_listing_stat(host);
    spawn_dir_size_scans(host);
    spawn_row_meta(host);

    for (bool side : {false, true}) {
        SideMarkers& m = host.markers(side);
        // A pending open uses this indicator too; going on would reset it or start a load beside
        // the open.
        if (m.container_open_pending) continue;
        const core::panel::PanelState& panel = state->panel(side);
        if (!panel.listing_loading) {
            m.loading_indicator = {};
            continue;
        }
        const std::uint64_t g = panel.listing_generation;
        // An indicator already set for this generation means its load was started by an earlier
        // pass. With generation 7 marked, further passes do nothing; once the panel is loading
        // generation 8 the comparison fails and a new load starts.
        if (m.loading_indicator.state != IndicatorState::None &&
            m.loading_indicator.generation == g)
            continue;
        m.loading_indicator = {g, IndicatorState::Armed};
        watch_slow_listing(host, side, g);
        run_listing_load(host, state->listing_load_context(side), side, g);
    }

    spawn_ui_plugin_calls(host);
}

void ListingJobRunner::watch_slow_listing(ListingHost& host, bool side, std::uint64_t g) {
    QPointer<QObject> weak(&host);
    ListingHost* target = &host;
    // The timer is not stopped when the listing lands. It passes on its side and generation, from
    // which the host can tell a late call.
    executor_->start_timer(kSlowAfter, weak, [weak, target, side, g] {
        if (weak) target->on_listing_slow(side, g);
    });
}

// ---- Loads

void ListingJobRunner::run_listing_load(ListingHost& host, ListingLoadContext context, bool side,
                                        std::uint64_t g) {
    // The job captures the executor and the host pointer by value and never the runner. The host
    // pointer is used only inside the posted callback, not on the worker thread.
    auto executor = executor_;
    QPointer<QObject> weak(&host);
    ListingHost* target = &host;
    // The job's lambda is not mutable, so it could not move out of a captured value; through the
    // shared pointer it can, and run consumes the context without a copy.
    auto shared = std::make_shared<ListingLoadContext>(std::move(context));
    executor->run_blocking([executor, weak, target, shared, side, g,
                            ahead = std::exchange(first_loads_[side], nullptr)] {
        // The source was taken out of first_loads_ by the exchange above, so only a side's first
        // load asks it. When it returns nothing, the ordinary load runs with the same context.
        std::optional<ListingOutcome> given = ahead ? ahead(*shared) : std::nullopt;
        auto outcome = std::make_shared<ListingOutcome>(
            given ? std::move(*given) : ListingLoadContext::run(std::move(*shared)));
        executor->post(weak, [target, outcome, side, g] {
            target->on_listing_loaded(side, g, std::move(*outcome));
        });
    });
}

// ---- Decorations

void ListingJobRunner::hold() {
    // Holds back stat passes and entry decorations only; listing loads, container opens, size
    // scans, row metadata and plugin calls still start.
    held_ = true;
}

void ListingJobRunner::release(ListingHost& host) {
    if (!held_) return;
    // Must be cleared before the calls below, because both spawn functions test it and would put
    // the work off again. A second release returns early.
    held_ = false;
    spawn_listing_stat(host);
    for (bool side : {false, true})
        if (auto g = std::exchange(held_decorations_[side], std::nullopt))
            spawn_entry_decorations(host, side, *g);
}

void ListingJobRunner::spawn_entry_decorations(ListingHost& host, bool side, std::uint64_t g) {
    if (held_) {
        // One slot per side: a newer request replaces the older one, whose listing is out of date
        // by then.
        held_decorations_[side] = g;
        return;
    }
    core::app::AppState* state = host.state();
    // Drops a request that has become stale, for instance one held at generation 3 when the panel
    // has reached 4 by the release.
    if (!state || state->panel(side).listing_generation != g) return;
    auto work = state->entry_decoration_work(side);
    if (!work) return;
    auto executor = executor_;
    QPointer<QObject> weak(&host);
    ListingHost* target = &host;
    auto shared = std::make_shared<core::ui_plugins::EntryDecorationWork>(std::move(*work));
    executor->run_blocking([executor, weak, target, shared, side] {
        auto outcome = std::make_shared<core::ui_plugins::EntryDecorationOutcome>(
            core::ui_plugins::EntryDecorationWork::run(std::move(*shared)));
        executor->post(weak, [target, outcome, side] {
            target->on_entry_decorations(side, std::move(*outcome));
        });
        // Comes after the post, so the result does not wait for the trim.
        give_back_free_heap();
    });
}

// ---- The UI facets' calls

void ListingJobRunner::spawn_ui_plugin_calls(ListingHost& host) {
    core::app::AppState* state = host.state();
    if (!state) return;
    auto executor = executor_;
    QPointer<QObject> weak(&host);
    ListingHost* target = &host;
    // Chrome work is at most one job per side and pass, while plugin calls get a job each. They
    // may therefore finish in any order, and a slow plugin does not delay another's answer unless
    // the executor itself runs out of threads.
    for (bool side : {false, true}) {
        auto work = state->take_panel_chrome_work(side);
        if (!work) continue;
        auto shared = std::make_shared<core::ui_plugins::PanelChromeWork>(std::move(*work));
        executor->run_blocking([executor, weak, target, shared, side] {
            auto outcome = std::make_shared<core::ui_plugins::PanelChromeOutcome>(
                core::ui_plugins::PanelChromeWork::run(std::move(*shared)));
            executor->post(weak, [target, outcome, side] {
                target->on_panel_chrome(side, std::move(*outcome));
            });
        });
    }
    for (core::ui_plugins::PluginCallWork& work : state->take_plugin_calls()) {
        auto shared = std::make_shared<core::ui_plugins::PluginCallWork>(std::move(work));
        executor->run_blocking([executor, weak, target, shared] {
            auto outcome = std::make_shared<core::ui_plugins::PluginCallOutcome>(
                core::ui_plugins::PluginCallWork::run(std::move(*shared)));
            executor->post(weak,
                           [target, outcome] { target->on_plugin_answer(std::move(*outcome)); });
        });
    }
}

// ---- Stat passes

void ListingJobRunner::spawn_listing_stat(ListingHost& host) {
    core::app::AppState* state = host.state();
    // Held: the panels keep their stat sources until the release.
    if (!state || held_) return;
    core::panel::PanelState& left = state->panel(false);
    core::panel::PanelState& right = state->panel(true);
    // Both panels on one read (the second opened beside the first): one pass serves both.
    if (left.stat_source && left.stat_source == right.stat_source) {
        run_shared_stat(host);
        return;
    }
    for (bool side : {false, true}) {
        core::panel::PanelState& panel = state->panel(side);
        if (!panel.stat_source) continue;
        // Emptying the panel's source marks the pass as started; the next call finds null and does
        // not run it twice.
        auto source = std::exchange(panel.stat_source, nullptr);
        // The stat generation is a counter of its own, separate from listing_generation, and comes
        // back with the outcome.
        const std::uint64_t g = panel.stat_generation;
        // Each pass gets a new flag. Reusing the old one would either leave the previous pass
        // running or cancel this one along with it.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // Stops the side's previous pass before the new thread exists.
        state->arm_listing_stat_cancel(side, flag);

        auto executor = executor_;
        QPointer<QObject> weak(&host);
        ListingHost* target = &host;
        const bool started = executor->spawn_thread(
            "listing-stat",
            [executor, weak, target, source = std::move(source), flag, side, g]() mutable {
                auto outcome = std::make_shared<ListingStatOutcome>(
                    ListingStatContext::run(ListingStatContext(std::move(source), flag)));
                executor->post(weak, [target, outcome, side, g] {
                    target->on_listing_stat_done(side, g, std::move(*outcome));
                });
                give_back_free_heap();
            });
        // The entries keep their loading marks; the next listing starts a new pass.
        if (!started) std::fprintf(stderr, "spawn listing-stat\n");
    }
}

void ListingJobRunner::run_shared_stat(ListingHost& host) {
    core::app::AppState* state = host.state();
    auto source = std::exchange(state->panel(false).stat_source, nullptr);
    // Both sources are cleared, or the next call would see the right panel's as a pass of its own
    // still to be started.
    state->panel(true).stat_source = nullptr;
    const std::uint64_t g0 = state->panel(false).stat_generation;
    const std::uint64_t g1 = state->panel(true).stat_generation;
    // One flag and one generation per side, although the read is shared: either panel can leave
    // the folder without cancelling the other, and each gets its result under its own number.
    auto flag0 = std::make_shared<std::atomic<bool>>(false);
    auto flag1 = std::make_shared<std::atomic<bool>>(false);
    state->arm_listing_stat_cancel(false, flag0);
    state->arm_listing_stat_cancel(true, flag1);

    auto executor = executor_;
    QPointer<QObject> weak(&host);
    ListingHost* target = &host;
    const bool started = executor->spawn_thread(
        "listing-stat", [executor, weak, target, source, flag0, flag1, g0, g1] {
            // Captures by reference, which holds because it is called only within this thread
            // function. The posted lambda inside takes copies, since it runs after the function
            // may have returned.
            const auto hand_back = [&](bool side, std::uint64_t g, ListingStatOutcome outcome) {
                auto shared = std::make_shared<ListingStatOutcome>(std::move(outcome));
                executor->post(weak, [target, shared, side, g] {
                    target->on_listing_stat_done(side, g, std::move(*shared));
                });
            };
            // The pass runs for the left panel; the right takes a copy, made here, or a
            // pass of its own once the left has left the folder.
            ListingStatOutcome left = ListingStatContext::run(ListingStatContext(source, flag0));
            if (!left.cancelled) {
                // The copy for the right has to be made before left is moved from on the next
                // line. If the right panel has cancelled meanwhile, it gets no outcome at all.
                if (!flag1->load()) hand_back(true, g1, ListingStatOutcome(left));
                hand_back(false, g0, std::move(left));
            } else {
                // The left still gets its cancelled outcome, and first, so it does not wait for
                // the second pass. That pass starts over from the same source under the right
                // panel's flag.
                hand_back(false, g0, std::move(left));
                hand_back(true, g1, ListingStatContext::run(ListingStatContext(source, flag1)));
            }
            give_back_free_heap();
        });
    if (!started) std::fprintf(stderr, "spawn listing-stat\n");
}

// ---- Directory sizes

void ListingJobRunner::spawn_dir_size_scans(ListingHost& host) {
    core::app::AppState* state = host.state();
    if (!state) return;
    for (bool side : {false, true}) {
        auto job = state->take_pending_dir_size(side);
        if (!job) continue;
        auto executor = executor_;
        QPointer<QObject> weak(&host);
        ListingHost* target = &host;
        // Shared with the callback as well as the scan: the callback reads the generation and the
        // name from it, and the name must stay alive while the host uses it.
        auto shared = std::make_shared<core::panel::dir_size::DirSizeJob>(std::move(*job));
        executor->run_blocking([executor, weak, target, shared, side] {
            auto result = std::make_shared<std::expected<std::uint64_t, std::string>>(
                core::panel::dir_size::scan_directory_bytes(*shared->mount, shared->path,
                                                            *shared->cancel));
            executor->post(weak, [target, shared, result, side] {
                target->on_dir_size_done(side, shared->generation, shared->name,
                                         std::move(*result));
            });
        });
    }
}

// ---- Rows' metadata

void ListingJobRunner::spawn_row_meta(ListingHost& host) {
    // No generation is captured here, unlike for loads; the host gets only the side and what the
    // outcome itself carries.
    core::app::AppState* state = host.state();
    if (!state) return;
    for (bool side : {false, true}) {
        auto work = state->take_row_meta_work(side);
        if (!work) continue;
        auto executor = executor_;
        QPointer<QObject> weak(&host);
        ListingHost* target = &host;
        auto shared = std::make_shared<core::panel::listing_stat::RowMetaWork>(std::move(*work));
        executor->run_blocking([executor, weak, target, shared, side] {
            auto outcome = std::make_shared<core::panel::listing_stat::RowMetaOutcome>(
                core::panel::listing_stat::RowMetaWork::run(std::move(*shared)));
            executor->post(weak, [target, outcome, side] {
                target->on_row_meta_done(side, std::move(*outcome));
            });
        });
    }
}

// ---- Container opens

namespace {

// One container open, from the open job to the hand-back. The session lives in its cell,
// locked by the poll, finish and discard jobs; the task awaits each job before the next,
// so no two touch it at once.
struct ContainerOpenTask : std::enable_shared_from_this<ContainerOpenTask> {
    std::shared_ptr<JobExecutor> executor;
    QPointer<ListingHost> host;
    // The same object as host, held by its base type, which is what the executor takes as the
    // receiver of posts and timers.
    QPointer<QObject> receiver;
    core::app::RegistryHandle registry;
    core::panel::ContainerOpenWork work;
    bool side = false;
    std::uint64_t generation = 0;

    std::mutex cell_mutex;
    // Empty until open has begun a session, and empty again once it was finished or discarded.
    std::optional<vfs::ContainerOpenSession> cell;

    ContainerOpenTask(std::shared_ptr<JobExecutor> e, QPointer<ListingHost> h,
                      core::app::RegistryHandle r, core::panel::ContainerOpenWork w, bool s,
                      std::uint64_t g)
        : executor(std::move(e)),
          host(h),
          receiver(h.data()),
          registry(std::move(r)),
          work(std::move(w)),
          side(s),
          generation(g) {}

    // The caller holds cell_mutex. An empty cell here means the order of the jobs was broken, so
    // the process stops instead of polling nothing.
    vfs::ContainerOpenSession& session() {
        if (!cell) {
            std::fprintf(stderr, "container open session\n");
            std::abort();
        }
        return *cell;
    }

    // Blocking: the live mount, else a started session, else the failure's text.
    void open() {
        // The closures own the task: each job and each posted callback carries this pointer on to
        // the next, and the task is destroyed when the last one is gone.
        auto self = shared_from_this();
        executor->run_blocking([self] {
            MountRef cached;
            std::optional<std::string> failure;
            {
                // One lock spans the lookup and the start, so no other open can commit the same
                // container in between. The cell's mutex is taken inside the registry's, never the
                // other way round.
                core::app::RegistryGuard guard = core::app::lock_registry(*self->registry);
                cached = guard->cached_container_mount(*self->work.mount, self->work.container_path,
                                                       self->work.proto);
                if (!cached) {
                    auto started = guard->begin_container_open(
                        *self->work.mount, self->work.container_path, self->work.proto);
                    if (started) {
                        std::lock_guard lock(self->cell_mutex);
                        self->cell.emplace(std::move(*started));
                    } else {
                        failure = started.error().to_string();
                    }
                }
            }
            self->executor->post(self->receiver, [self, cached, failure] {
                // A container that is already mounted ends the task at once, without any session
                // or polling.
                if (cached) return self->end(cached);
                if (failure) return self->end(std::unexpected(*failure));
                self->check();
            });
        });
    }

    // UI thread: go on polling while the side still shows this generation.
    void check() {
        auto self = shared_from_this();
        if (!host || !host->container_open_is_current(side, generation)) {
            // The session is destroyed on a worker, not on the UI thread, and only then does the
            // open end as cancelled. No poll is running at this point, because check is called
            // only after the previous job has reported back.
            executor->run_blocking([self] {
                {
                    std::lock_guard lock(self->cell_mutex);
                    self->cell.reset();
                }
                self->executor->post(self->receiver, [self] {
                    self->end(std::unexpected(std::string("cancelled")));
                });
            });
            return;
        }
        executor->run_blocking([self] {
            std::optional<OpenStatus> status;
            {
                std::lock_guard lock(self->cell_mutex);
                status = self->session().poll();
            }
            auto shared = std::make_shared<std::optional<OpenStatus>>(std::move(status));
            self->executor->post(self->receiver,
                                 [self, shared] { self->polled(std::move(*shared)); });
        });
    }

    // Handles one poll result on the UI thread. No status and progress both lead back to check,
    // which looks again whether the side still wants this open; failed and cancelled end the task,
    // and ready goes on to finish.
    void polled(std::optional<OpenStatus> status) {
        auto self = shared_from_this();
        if (!status) {
            // Nothing new: wait a little instead of spinning a pool thread and the UI.
            executor->start_timer(ListingJobRunner::kPollPause, receiver,
                                  [self] { self->check(); });
            return;
        }
        if (auto* p = std::get_if<OpenStatus::InProgress>(&status->value)) {
            host->on_container_open_progress(side, generation, p->progress, p->text_status);
            // Polls again without the pause, since the session has just shown that it is moving.
            return check();
        }
        if (auto* f = std::get_if<OpenStatus::Failed>(&status->value))
            return end(std::unexpected(f->code.to_string()));
        if (std::holds_alternative<OpenStatus::Cancelled>(status->value))
            return end(std::unexpected(std::string("cancelled")));
        // Only Ready is left at this point, so the get cannot throw; a new kind of status needs
        // its branch above this line.
        auto ready = std::make_shared<OpenStatus::Ready>(
            std::move(std::get<OpenStatus::Ready>(status->value)));
        executor->run_blocking([self, ready] {
            std::optional<vfs::ContainerOpenSession> session;
            {
                std::lock_guard lock(self->cell_mutex);
                // Called only for its check that a session is there; the result is not used.
                self->session();
                // The session leaves the cell under the lock, and finish runs after the lock is
                // released.
                session = std::exchange(self->cell, std::nullopt);
            }
            // Read before finish, which is called on an rvalue and uses the session up.
            const std::string uri = session->container_uri();
            auto mount = std::move(*session).finish(std::move(*ready));
            // A default-made expected would hold a null mount as a success, so it starts as an
            // error. Both branches below replace it.
            std::expected<MountRef, std::string> outcome = std::unexpected(std::string());
            if (!mount) {
                outcome = std::unexpected(mount.error().to_string());
            } else {
                auto shared = std::make_shared<const vfs::Mount>(std::move(*mount));
                {
                    // The registry is locked for the commit alone, so a slow finish does not keep
                    // others out of it. The mount is entered there before the host hears of it.
                    core::app::RegistryGuard guard = core::app::lock_registry(*self->registry);
                    guard->commit_container_mount(uri, shared);
                }
                outcome = MountRef(shared);
            }
            auto result =
                std::make_shared<std::expected<MountRef, std::string>>(std::move(outcome));
            self->executor->post(self->receiver, [self, result] { self->end(std::move(*result)); });
        });
    }

    void end(std::expected<MountRef, std::string> outcome) {
        // The one way results leave the task: a mount, a failure's text or "cancelled", with the
        // generation the open was started for. Nothing is reported once the host is gone.
        if (host) host->on_container_opened(side, generation, std::move(outcome));
    }
};

}  // namespace

void ListingJobRunner::run_container_open(ListingHost& host, core::panel::ContainerOpenWork work,
                                          core::app::RegistryHandle registry, bool side,
                                          std::uint64_t g) {
    // The local pointer is dropped on return; from then on the job queued by open keeps the task
    // alive.
    auto task = std::make_shared<ContainerOpenTask>(executor_, QPointer<ListingHost>(&host),
                                                    std::move(registry), std::move(work), side, g);
    task->open();
}

// ---- The root view's seam

namespace {

// The root view as the jobs' host: a child of the root, so that it goes with it.
class RootListingHost final : public ListingHost {
  public:
    explicit RootListingHost(Orvane& root) : ListingHost(&root), root_(root) {
        setObjectName(QStringLiteral("listing-jobs-host"));
    }

    core::app::AppState* state() override { return root_.state().state(); }
    // The markers live in the root view; neither the runner nor this host has a copy that could
    // fall out of step.
    SideMarkers& markers(bool side) override { return root_.markers(side); }
    void on_listing_loaded(bool side, std::uint64_t g, ListingOutcome outcome) override {
        root_.on_listing_loaded(side, g, std::move(outcome));
    }
    void on_listing_slow(bool side, std::uint64_t g) override {
        root_.on_listing_redraw_step(side, g);
    }
    void on_entry_decorations(bool side,
                              core::ui_plugins::EntryDecorationOutcome outcome) override {
        root_.on_entry_decorations(side, std::move(outcome));
    }
    void on_listing_stat_done(bool side, std::uint64_t g, ListingStatOutcome outcome) override {
        root_.on_listing_stat_done(side, g, std::move(outcome));
    }
    void on_dir_size_done(bool side, std::uint64_t g, std::string_view name,
                          std::expected<std::uint64_t, std::string> outcome) override {
        root_.on_dir_size_done(side, g, name, std::move(outcome));
    }
    void on_row_meta_done(bool side, core::panel::listing_stat::RowMetaOutcome outcome) override {
        root_.on_row_meta_done(side, std::move(outcome));
    }
    void on_container_open_progress(bool side, std::uint64_t g, float progress,
                                    std::optional<std::string> label) override {
        root_.on_container_open_progress(side, g, progress, std::move(label));
    }
    void on_container_opened(bool side, std::uint64_t g,
                             std::expected<MountRef, std::string> result) override {
        root_.on_container_opened(side, g, std::move(result));
    }
    bool container_open_is_current(bool side, std::uint64_t g) const override {
        return root_.container_open_is_current(side, g);
    }
    void on_panel_chrome(bool side, core::ui_plugins::PanelChromeOutcome outcome) override {
        root_.on_panel_chrome(side, std::move(outcome));
    }
    void on_plugin_answer(core::ui_plugins::PluginCallOutcome outcome) override {
        root_.on_plugin_answer(std::move(outcome));
    }

    // Calls `then` once: after the first paint within the root while neither panel is
    // loading (panels that load in the background get there after the root's own first
    // paint), when that frame and what it queued are done, or after `limit` when there is
    // no such paint by then.
    void after_first_paint(JobExecutor& executor, ui::Duration limit, std::function<void()> then) {
        // Set before the filter goes in, because eventFilter takes an empty then_ as nothing to
        // wait for.
        then_ = std::move(then);
        qApp->installEventFilter(this);
        executor.start_timer(limit, QPointer<QObject>(this), [this] { fire(); });
    }

  protected:
    // Sees the events of the whole application, so the cheap test of the event type comes first.
    // It returns false on each path, which lets the paint go ahead as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !then_ || !watched->isWidgetType()) return false;
        const auto* widget = static_cast<const QWidget*>(watched);
        if (widget != &root_ && !root_.isAncestorOf(widget)) return false;
        const core::app::AppState* s = root_.state().state();
        // A paint during a load is passed over and the filter stays in place for the next one. A
        // root without a state counts as not loading.
        if (s && (s->panel(false).listing_loading || s->panel(true).listing_loading)) return false;
        // Removed right away so that further paints of the same frame do not queue the call again.
        qApp->removeEventFilter(this);
        // Two turns: the frame's own queued work (a test's look at it) goes first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { fire(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return false;
    }

  private:
    void fire() {
        qApp->removeEventFilter(this);
        // The timer and the queued call both end up here. Taking then_ out first means that
        // whichever comes second finds it empty and does nothing. The filter is removed above for
        // the case where the time ran out without a suitable paint.
        if (auto then = std::exchange(then_, nullptr)) then();
    }

    Orvane& root_;
    std::function<void()> then_;
};

class PanelListingJobs final : public ListingJobs {
  public:
    // executor_ is declared before runner_ and so is initialized first: it copies the pointer
    // before the runner moves it away. Swapping the two members would leave executor_ null.
    PanelListingJobs(std::shared_ptr<JobExecutor> executor, bool wait_for_first_paint,
                     core::panel::ListingSource first_loads)
        : executor_(executor), runner_(std::move(executor), std::move(first_loads)) {
        if (wait_for_first_paint) runner_.hold();
    }

    void spawn_listing_work(Orvane& root) override { runner_.spawn_listing_work(host(root)); }
    void spawn_entry_decorations(Orvane& root, bool side, std::uint64_t g) override {
        runner_.spawn_entry_decorations(host(root), side, g);
    }
    // Side and generation are not needed: the runner looks at both panels and reads the
    // generations from them, as one pass may serve both.
    void spawn_listing_stat(Orvane& root, bool, std::uint64_t) override {
        runner_.spawn_listing_stat(host(root));
    }
    void spawn_dir_size_scans(Orvane& root, bool) override {
        runner_.spawn_dir_size_scans(host(root));
    }
    void spawn_ui_plugin_calls(Orvane& root) override { runner_.spawn_ui_plugin_calls(host(root)); }

  private:
    // Finds the root's host among its direct children, or makes it on the first request of any
    // kind. The host is therefore tied to the root's lifetime, and no pointer to it has to be kept
    // here.
    ListingHost& host(Orvane& root) {
        for (QObject* child : root.children())
            if (auto* found = dynamic_cast<RootListingHost*>(child)) return *found;
        auto* made = new RootListingHost(root);
        // Tested only when a host is made, so the wait for the first paint begins with the first
        // work asked for and is set up once per host.
        if (runner_.held())
            made->after_first_paint(*executor_, kFirstPaintLimit,
                                    [this, made] { runner_.release(*made); });
        return *made;
    }

    // The longest that stat passes and decorations are held when no suitable paint comes, as with
    // a window that is never shown.
    static constexpr ui::Duration kFirstPaintLimit = std::chrono::seconds(1);

    std::shared_ptr<JobExecutor> executor_;
    ListingJobRunner runner_;
};

}  // namespace

std::shared_ptr<ListingJobs> make_listing_jobs(std::shared_ptr<JobExecutor> executor,
                                               bool wait_for_first_paint,
                                               core::panel::ListingSource first_loads) {
    return std::make_shared<PanelListingJobs>(std::move(executor), wait_for_first_paint,
                                              std::move(first_loads));
}

}  // namespace orvane::app::panel
