#pragma once

// A real root view over a real application state whose panels show in-memory file
// systems, with the listing jobs on a hand-driven executor and a manual clock.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "orvane/app/panel/listing_jobs.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "panel_fake_executor.hpp"

namespace orvane::app::panel::testing {

inline vfs::VPath vp(std::string_view text) {
    return *vfs::VPath::make(text);
}

// A panel with one listing tab at the directory, read at once.
inline core::panel::PanelState panel_at(core::panel::MountRef mount, std::string_view dir) {
    std::vector<core::panel::TabSession> tabs;
    tabs.push_back(
        core::panel::TabSession::for_mount_with_history(std::move(mount), vp(dir), 0, 30));
    return core::panel::PanelState::from_tabs(std::move(tabs), 0, {}, true);
}

struct RootFixture {
    std::shared_ptr<ui::ManualTime> time = std::make_shared<ui::ManualTime>();
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>(*time);
    std::unique_ptr<Orvane> root;
    // The start-up's jobs: stat passes and decorations wait for the root's first paint.
    bool wait_for_first_paint = false;

    ~RootFixture() {
        root.reset();
        executor->drop_waiting();
    }

    // Both panels at "/" of their file system; the state is built by `with_registries`
    // first, so the registries may hold factories and facets.
    void build(std::shared_ptr<const vfs::Mount> left, std::shared_ptr<const vfs::Mount> right,
               vfs::MountRegistry registry = *vfs::MountRegistry::make(),
               core::ui_plugins::UiRegistry ui = {}) {
        auto state = core::app::AppState::with_registries(std::move(registry), std::move(ui), {});
        state->left = panel_at(std::move(left), "/");
        state->right = panel_at(std::move(right), "/");
        OrvaneInit init;
        init.state = std::make_unique<AppStatePort>(std::move(state));
        init.clock = time;
        init.timers = time;
        init.services.listing_jobs = make_listing_jobs(executor, wait_for_first_paint);
        root = std::make_unique<Orvane>(std::move(init));
        QCoreApplication::processEvents();
    }

    core::app::AppState& state() { return *root->state().state(); }
    core::panel::PanelState& panel(bool side) { return state().panel(side); }
    void flush() { QCoreApplication::processEvents(); }
};

}  // namespace orvane::app::panel::testing
