// The real start-up and main window on the offscreen platform, in a temporary home: the
// window's size from layout.json, the panel splitter under the pointer, the root view's key
// actions, toasts and the frame-rate overlay, found by their objectNames.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/app/startup.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/core/settings/layout_store.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "support/agreement.hpp"
#include "support/eventually.hpp"

namespace {

using namespace orvane;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShellWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        const std::string home = home_.path().toStdString();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::unsetenv("ORVANE_LOCALE");
        profile_ = std::filesystem::path(home) / "data/Orvane/profiles/default";
    }

    void TearDown() override { shell_.reset(); }

    void start() {
        start_with(app::startup::StartOptions{});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window.get()));
        settle();
    }

    // The start-up as the program's entry runs it: the first folder read before the
    // application's start-up, the panels loading it in the background.
    void start_early() {
        app::startup::StartOptions options;
        options.early = app::startup::begin_early_start();
        start_with(std::move(options));
    }

    void start_with(app::startup::StartOptions options) {
        // The agreement gate is another test's subject; no update check reaches a server.
        ASSERT_TRUE(app::test_support::accept_agreement());
        options.services.update_checks = app::test_support::quiet_update_checks();
        shell_ = app::startup::start_app(*qApp, std::move(options));
    }

    // The names of the side's rows, once it has loaded (none while it still loads).
    std::vector<std::string> loaded_names(bool side) {
        std::vector<std::string> names;
        const bool loaded = QTest::qWaitFor(
            [&] {
                settle();
                return !state().panel(side).listing_loading;
            },
            30000);
        if (!loaded) return names;
        for (const auto& entry : state().panel(side).entries)
            names.push_back(std::string(entry.name.view()));
        return names;
    }

    void write_layout(const std::string& text) {
        std::filesystem::create_directories(profile_);
        std::ofstream(profile_ / "layout.json") << text;
    }

    void settle() {
        QCoreApplication::processEvents();
        root()->flush_sync();
    }

    app::Orvane* root() const { return shell_->root; }
    template <class T = QWidget>
    T* find(const char* id) const {
        T* widget = shell_->window->findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    core::app::AppState& state() const { return *root()->state().state(); }

    // Sends the key to the focused widget, as a keyboard would.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    QTemporaryDir home_;
    std::filesystem::path profile_;
    std::unique_ptr<app::startup::Shell> shell_;
};

TEST_F(ShellWindow, WithoutALayoutFileTheWindowOpensAtTheDefaultSize) {
    start();
    EXPECT_EQ(shell_->window->size(), QSize(1100, 700));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((shell_->window->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_FLOAT_EQ(root()->panel_splitter(), 0.5f);
    EXPECT_FLOAT_EQ(root()->terminal_height(), 220);
    EXPECT_EQ(root()->objectName(), "orvane-root");
    EXPECT_EQ(shell_->keys->key_context(root()), "Orvane");
    // Both panel slots, split by the splitter, each about half of the row.
    QWidget* left = find("panel-slot-0");
    QWidget* right = find("panel-slot-1");
    QWidget* splitter = find("panel-splitter");
    ASSERT_TRUE(left && right && splitter);
    EXPECT_EQ(splitter->width(), 5);
    EXPECT_LT(left->geometry().right(), splitter->geometry().left());
    EXPECT_LT(splitter->geometry().right(), right->geometry().left());
    EXPECT_NEAR(left->width(), right->width(), 2);
    // The theme is dark.
    EXPECT_LT(root()->palette().color(QPalette::Window).lightness(), 60);
}

TEST_F(ShellWindow, ReadEarlyBothPanelsShowTheHomeFolder) {
    const std::filesystem::path home = home_.path().toStdString();
    std::filesystem::create_directories(home / "beta");
    std::ofstream(home / "alpha.txt") << "a";
    start_early();
    ASSERT_TRUE(shell_);
    // Whether the read was over before the state was built or not, both panels get it.
    const std::vector<std::string> left = loaded_names(false);
    const std::vector<std::string> right = loaded_names(true);
    EXPECT_NE(std::find(left.begin(), left.end(), "alpha.txt"), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), "beta"), left.end());
    EXPECT_EQ(right, left);
}

// A read over before the window is shown is in the window's first frame: the panels hold
// its rows before any event is handled, rather than loading them in the background.
TEST_F(ShellWindow, ReadEarlyAndOverBeforeTheShowTheFirstFrameHasTheRows) {
    const std::filesystem::path home = home_.path().toStdString();
    std::filesystem::create_directories(home / "beta");
    std::ofstream(home / "alpha.txt") << "a";
    app::startup::StartOptions options;
    options.early = app::startup::begin_early_start();
    app::startup::wait_for_early_read(*options.early);
    start_with(std::move(options));
    ASSERT_TRUE(shell_);
    for (const bool side : {false, true}) {
        const core::panel::PanelState& panel = state().panel(side);
        EXPECT_FALSE(panel.listing_loading) << side;
        std::vector<std::string> names;
        for (const auto& entry : panel.entries)
            names.push_back(std::string(entry.name.view()));
        EXPECT_NE(std::find(names.begin(), names.end(), "alpha.txt"), names.end()) << side;
        EXPECT_NE(std::find(names.begin(), names.end(), "beta"), names.end()) << side;
    }
}

TEST_F(ShellWindow, ReadEarlyALaterReloadOfTheHomeFolderReadsItAgain) {
    const std::filesystem::path home = home_.path().toStdString();
    std::ofstream(home / "first.txt") << "1";
    start_early();
    ASSERT_TRUE(shell_);
    for (const bool side : {false, true}) {
        const auto names = loaded_names(side);
        EXPECT_NE(std::find(names.begin(), names.end(), "first.txt"), names.end());
    }
    std::ofstream(home / "second.txt") << "2";
    for (const bool side : {false, true}) {
        root()->dispatch(core::app::cmd::ReloadPanel{side});
        const auto names = loaded_names(side);
        EXPECT_NE(std::find(names.begin(), names.end(), "second.txt"), names.end()) << side;
    }
}

TEST_F(ShellWindow, TheActivePanelsListHoldsTheKeyboardFromTheStart) {
    start();
    shell_->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell_->window.get()));
    settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "list-0");
}

// The plug-in engine, the EXR decoder, the HTTP transport and GIO are opened when first
// needed, never by the start: each module costs MiBs of resident pages, or milliseconds,
// before the first paint.
TEST_F(ShellWindow, TheOpenWindowHasOpenedNoEngineOrDecoderModule) {
    start();
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    for (const char* module :
         {"orvane_wasm_v8", "orvane_exr_read", "orvane_http_curl", "orvane_desktop_gio"})
        EXPECT_EQ(text.find(module), std::string::npos) << module << " is mapped";
}

// The case-mapping module is small and any name that is not ASCII needs it: the start opens
// it on the job pool, so the UI thread's first such name does not wait for the disk.
TEST_F(ShellWindow, TheStartOpensTheCaseMappingModuleOffTheWindowsThread) {
    start();
    const auto mapped = [] {
        std::ifstream maps("/proc/self/maps");
        const std::string text{std::istreambuf_iterator<char>(maps),
                               std::istreambuf_iterator<char>()};
        return text.find("orvane_unicode_icu") != std::string::npos;
    };
    EXPECT_TRUE(QTest::qWaitFor(mapped, 30000));
}

TEST_F(ShellWindow, ASavedLayoutIsUsedAndACorruptOneGivesTheDefaults) {
    write_layout(R"({"size": [900, 600], "panel_splitter": 0.3, "terminal_height": 500})");
    start();
    EXPECT_EQ(shell_->window->size(), QSize(900, 600));
    EXPECT_FLOAT_EQ(root()->panel_splitter(), 0.3f);
    EXPECT_FLOAT_EQ(root()->terminal_height(), 312);  // 600 - 288
    shell_.reset();

    write_layout("{\"size\": [900, 600], \"panel_splitter\": ");
    start();
    EXPECT_EQ(shell_->window->size(), QSize(1100, 700));
    EXPECT_FLOAT_EQ(root()->panel_splitter(), 0.5f);
    EXPECT_FLOAT_EQ(root()->terminal_height(), 220);
}

TEST_F(ShellWindow, DraggingThePanelSplitterMovesTheSplitAndTheReleaseSavesIt) {
    start();
    auto* splitter = find("panel-splitter");
    ASSERT_TRUE(splitter);
    const QPoint grip(2, splitter->height() / 2);
    QTest::mousePress(splitter, Qt::LeftButton, {}, grip);
    QTest::mouseMove(splitter, grip + QPoint(107, 0));
    settle();
    EXPECT_NEAR(root()->panel_splitter(), 0.5 + 107.0 / (1100 - 24), 1e-4);
    QWidget* left = find("panel-slot-0");
    EXPECT_GT(left->width(), find("panel-slot-1")->width());
    EXPECT_FALSE(std::filesystem::exists(profile_ / "layout.json"));  // only at the release

    QTest::mouseMove(splitter, grip + QPoint(5000, 0));  // far outside the window
    settle();
    EXPECT_FLOAT_EQ(root()->panel_splitter(), 0.8f);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, grip + QPoint(5000, 0));
    settle();
    const core::Layout saved = core::load_layout();
    EXPECT_FLOAT_EQ(saved.panel_splitter, 0.8f);
    EXPECT_EQ(saved.size, (core::LayoutSize{1100, 700}));

    // Moves after the release drag nothing.
    QTest::mouseMove(splitter, grip - QPoint(300, 0));
    settle();
    EXPECT_FLOAT_EQ(root()->panel_splitter(), 0.8f);
}

TEST_F(ShellWindow, ClosingTheMainWindowWritesTheLayout) {
    start();
    shell_->window->resize(1000, 640);
    settle();
    EXPECT_FALSE(std::filesystem::exists(profile_ / "layout.json"));
    shell_->window->close();
    const std::string text = read_file(profile_ / "layout.json");
    EXPECT_NE(text.find("1000"), std::string::npos) << text;
    const core::Layout saved = core::load_layout();
    EXPECT_EQ(saved.size, (core::LayoutSize{1000, 640}));
    EXPECT_FLOAT_EQ(saved.panel_splitter, 0.5f);
    EXPECT_FLOAT_EQ(saved.terminal_height, 220);
}

// Ctrl+Q ends the program as closing the main window does: the settings window closes
// first, then the main window, which writes the layout and the tabs exactly as its close.
TEST_F(ShellWindow, CtrlQClosesEveryWindowAndSavesTheLayoutAndTabsAsTheCloseDoes) {
    start();
    shell_->window->resize(1000, 640);
    press(Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(state().panel(false).tabs.size(), 2u) << "Ctrl+T opened a second tab";
    press(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(app::test_support::eventually([&] {
        settle();
        return root()->settings_window() && root()->settings_window()->isVisible();
    }));
    QPointer<QWidget> settings = root()->settings_window();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings.data()));
    const core::Layout layout = root()->layout();
    EXPECT_FALSE(std::filesystem::exists(profile_ / "layout.json"));

    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(shell_->window->isVisible());
    EXPECT_TRUE(!settings || !settings->isVisible()) << "the settings window stays open";
    EXPECT_EQ(read_file(profile_ / "layout.json"), core::layout_text(layout));
    EXPECT_EQ(layout.size, (core::LayoutSize{1000, 640}));
    const auto tabs = core::read_tabs_file();
    ASSERT_TRUE(tabs) << "no history.json";
    EXPECT_EQ(tabs->left.tabs.size(), 2u);
}

TEST_F(ShellWindow, ToggleHiddenFilesByItsKeyReachesTheState) {
    start();
    ASSERT_TRUE(QApplication::focusWidget());
    const bool before = state().show_hidden_files;
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(state().show_hidden_files, !before);
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(state().show_hidden_files, before);
}

TEST_F(ShellWindow, TheUsersKeymapOverridesTheDefaults) {
    // Ctrl+H moved from the hidden files to the tasks popover, registered after the defaults.
    core::KeymapFile keymap;
    keymap.keymap.push_back({"Orvane", {{"cmd-h", "orvane::OpenTasks"}}});
    ASSERT_TRUE(core::save_keymap(keymap));
    start();
    const bool before = state().show_hidden_files;
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(state().show_hidden_files, before);
    EXPECT_TRUE(root()->tasks_popover_open());
}

TEST_F(ShellWindow, ToggleFpsMonitorShowsTheCornerOverlayAndSavesTheSwitch) {
    start();
    auto* overlay = find<QLabel>("fps-monitor");
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->isVisible());
    press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_TRUE(root()->show_fps());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(core::load_show_fps());
    // In the bottom-right corner.
    const QRect r = overlay->geometry();
    EXPECT_GT(r.center().x(), root()->width() / 2);
    EXPECT_GT(r.center().y(), root()->height() / 2);
    EXPECT_LE(r.right(), root()->width());
    EXPECT_LE(r.bottom(), root()->height());

    press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(core::load_show_fps());
}

TEST_F(ShellWindow, APendingNoticeOfTheStateAppearsAsAToast) {
    start();
    state().queue_toast("Bookmark slot 3 is empty");
    root()->request_sync();
    settle();
    EXPECT_EQ(shell_->window->notifications().messages(),
              QStringList{QStringLiteral("Bookmark slot 3 is empty")});
    // Taken: the next pass shows it no more.
    root()->request_sync();
    settle();
    EXPECT_EQ(shell_->window->notifications().messages().size(), 1);
}

TEST_F(ShellWindow, ARussianInterfaceGetsQtsOwnTextsInRussian) {
    ::setenv("ORVANE_LOCALE", "ru", 1);
    start();
    ::unsetenv("ORVANE_LOCALE");
    ASSERT_TRUE(shell_->translator);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

TEST_F(ShellWindow, Screenshot) {
    start();
    state().queue_toast("Bookmark slot 3 is empty");
    root()->request_sync();
    settle();
    const QString dir = QStringLiteral(ORVANE_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/shell-main-window.png");
    ASSERT_TRUE(shell_->window->grab().save(path));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(root()->grab().save(dir + QStringLiteral("/shell-orvane-root.png")));
}

}  // namespace
