#pragma once

// A real root view over a real application state whose left panel shows a temporary
// folder on the local disk, with the navigation attached over fakes: a recording terminal
// and opener, a scripted focus and a manual clock. Listings are read at once, so a
// navigation is done when its operation returns. A zip plug-in claims "*.zip" files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <memory>

#include "nav_fakes.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace orvane::app::navigation::testing {

namespace fs = std::filesystem;

// sub/inner.txt, alpha.txt, beta.txt, notes.txt, émile.txt, run.sh (0755), Tool.APP/,
// .app/ and pack.zip.
inline void fill_folder(const fs::path& dir) {
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "inner.txt") << "i";
    for (const char* name : {"alpha.txt", "beta.txt", "notes.txt", "\xc3\xa9mile.txt", "pack.zip"})
        std::ofstream(dir / name) << name;
    std::ofstream(dir / "run.sh") << "#!/bin/sh\necho hi\n";
    ::chmod((dir / "run.sh").c_str(), 0755);
    fs::create_directories(dir / "Tool.APP");
    fs::create_directories(dir / ".app");
}

class StateFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvane-nav-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        fs::remove_all(dir_);
        fill_folder(dir_);
        dir_ = fs::canonical(dir_);

        auto registry = vfs::MountRegistry::make();
        ASSERT_TRUE(registry);
        auto archives = vfs::testing::FakeFactory::with_protocols(
            "archives", {{"zip", {"zip"}, {"zip"}, false}});
        ASSERT_TRUE(registry->register_factory(archives));
        const core::panel::MountRef local = registry->local_mount();
        auto state = core::app::AppState::with_registries(std::move(*registry), {}, {});
        state->left = panel_at(local, dir_);
        state->right = panel_at(local, dir_ / "sub");
        state->active_side = false;

        OrvaneInit init;
        init.state = std::make_unique<AppStatePort>(std::move(state));
        init.clock = time_;
        init.timers = time_;
        root_ = std::make_unique<Orvane>(std::move(init));
        // Listings are read on this thread, so that each step is done when it returns.
        app_state().left.background_listing = false;
        app_state().right.background_listing = false;
        QCoreApplication::processEvents();

        navigation_ = attach_navigation(*root_, NavigationParts{
                                                    .terminal = terminal_,
                                                    .opener = opener_,
                                                    .focus = focus_,
                                                    .clock = time_,
                                                });
        host_ = root_nav_host(*root_);
    }

    void TearDown() override {
        navigation_.reset();
        root_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static core::panel::PanelState panel_at(const core::panel::MountRef& mount,
                                            const fs::path& dir) {
        std::vector<core::panel::TabSession> tabs;
        tabs.push_back(core::panel::TabSession::for_mount_with_history(
            mount, *vfs::VPath::from_host_path(dir), 0, 30));
        return core::panel::PanelState::from_tabs(std::move(tabs), 0, {}, true);
    }

    static int& counter() {
        static int n = 0;
        return n;
    }

    core::app::AppState& app_state() { return *root_->state().state(); }
    core::panel::PanelState& panel(bool side) { return app_state().panel(side); }
    core::app::PanelSnapshot snapshot(bool side) {
        const auto s = root_->state().snapshot_cached();
        return side ? s.right : s.left;
    }
    Navigation& nav() { return *navigation_; }
    // Lets the window's jobs hand back: the pool's first, then the calls they queued.
    static void settle() {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The row of the entry with this name on the side; fails the test when there is none.
    std::size_t row_of(bool side, std::string_view name) {
        for (std::size_t i = 0;; ++i) {
            const auto info = app_state().entry_info(side, i);
            if (!info) break;
            if (info->name == name) return i;
        }
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    std::string cursor_name(bool side) {
        const auto info = app_state().entry_info(side, panel(side).cursor);
        return info ? info->name : "";
    }
    void put_cursor_on(bool side, std::string_view name) {
        root_->apply_command(cmd::SelectEntry{row_of(side, name), 0, side});
    }

    fs::path dir_;
    std::shared_ptr<ui::ManualTime> time_ = std::make_shared<ui::ManualTime>();
    std::shared_ptr<RecordingTerminal> terminal_ = std::make_shared<RecordingTerminal>();
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<FakeFocus> focus_ = std::make_shared<FakeFocus>();
    std::unique_ptr<Orvane> root_;
    std::shared_ptr<Navigation> navigation_;
    RootNavHost* host_ = nullptr;
};

}  // namespace orvane::app::navigation::testing
