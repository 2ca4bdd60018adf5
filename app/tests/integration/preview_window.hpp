#pragma once

// The fixture of the preview window tests: the real main window over a real application
// state on a temporary home folder, with the default key bindings, the navigation and the
// previewers each test names (ahead of the system preview). F3 on a row of the left panel
// shows its preview in the right one.

#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/preview/previews.hpp"
#include "preview_test_support.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::previews::testing {

class PreviewWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::filesystem::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        std::filesystem::create_directories(home_);
    }
    void TearDown() override {
        plugin_.gate->open();
        win_.close();
    }

    // The test's previewers, asked for once the root view exists.
    virtual PreviewParts preview_parts() = 0;

    // The window; `left` puts the left panel elsewhere than the home folder first.
    void open_window(std::optional<core::panel::PanelState> left = std::nullopt) {
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        if (left) state->left = std::move(*left);
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options_);
        navigation::install_navigation(*win_.root);
        host_ = &install_previews(*win_.root, preview_parts());
        ASSERT_TRUE(win_.show(1200, 760));
        find("list-0")->setFocus(Qt::OtherFocusReason);
        win_.root->flush_sync();
    }

    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.find<W>(name);
    }
    template <class W = QWidget>
    W* in_pane(const QString& name, bool side = true) {
        return find(QStringLiteral("preview-pane-%1").arg(int(side)))->findChild<W*>(name);
    }
    core::app::PanelSnapshot right() { return win_.root->state().snapshot_cached().right; }
    core::app::PanelSnapshot left() { return win_.root->state().snapshot_cached().left; }
    void settle() { win_.settle(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { win_.press(k, mods); }
    void put_cursor_on(std::string_view name) { win_.put_cursor_on(name); }
    void screenshot(const char* name) { win_.screenshot(QString::fromLatin1(name)); }

    // F3 on the left panel's entry, once the home folder is listed: the right panel shows
    // its preview.
    void preview(std::string_view name) {
        ASSERT_TRUE(test_support::eventually(
            [&] { return win_.state().entry_info(false, 1).has_value(); }));
        put_cursor_on(name);
        key(Qt::Key_F3);
        ASSERT_TRUE(right().is_preview);
    }

    std::filesystem::path home_;
    test_support::TestWindow::Options options_;
    core::preview::testing::PluginFs plugin_;
    test_support::TestWindow win_;
    PreviewHost* host_ = nullptr;
};

}  // namespace orvane::app::previews::testing
