// The settings window on the real main window: opening and raising it, its five pages and
// the search, the language switch, the switches and comboboxes of the main window, the
// fast search, the terminal flags, the plug-in cards over a fake runtime, the plug-in
// locations with a scripted chooser, the key-map window stand-in and the update check.
// Screenshots of each page go to screenshots/ in the build folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "orvane/app/chrome/action_bar.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/kit/select_combo.hpp"
#include "orvane/app/kit/settings_element.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/registry.hpp"
#include "support/eventually.hpp"
#include "support/pixels.hpp"
#include "support/test_window.hpp"

namespace {

using namespace orvane;
using app::test_support::eventually;
namespace fs = std::filesystem;
using vfs::GrantDeclaration;

// Records every call; enabling is refused for the ids in `refuse`, and otherwise the
// catalog's flag follows, as the runtime would set it.
class FakeRuntime final : public app::PluginRuntimeControl {
  public:
    // One entry per call in the order made, such as "enable git", "disable wild" or "approve
    // needs"; rescans are only counted.
    std::vector<std::string> calls;
    std::set<std::string> refuse;
    int rescans = 0;
    std::optional<std::string> set_plugin_enabled(app::Orvane& root, std::string_view id,
                                                  bool enabled) override {
        calls.push_back(std::string(enabled ? "enable " : "disable ") + std::string(id));
        // A refusal is recorded in calls too, but returns before the catalog is touched, so the
        // plug-in keeps the flag it had. The returned text is the error, and nullopt means
        // success.
        if (refuse.contains(std::string(id)))
            return "plugin " + std::string(id) + " requires grant approval";
        root.state().state()->plugin_catalog.set_enabled(id, enabled);
        return std::nullopt;
    }
    std::optional<std::string> approve_plugin_grants(app::Orvane&, std::string_view id) override {
        calls.push_back("approve " + std::string(id));
        return std::nullopt;
    }
    void rescan_user_plugins(app::Orvane&) override { ++rescans; }
};

// Keeps each browse open until the test answers it.
class HeldChooser final : public app::settings::SourceChooser {
  public:
    // One start folder per browse, nullopt where none was given. There is room for one open browse
    // only: a second one before the answer would replace the first callback.
    std::vector<std::optional<fs::path>> starts;
    std::function<void(std::optional<fs::path>)> pending;
    void choose_plugin_source(QWidget*, std::optional<fs::path> start,
                              std::function<void(std::optional<fs::path>)> done) override {
        starts.push_back(std::move(start));
        pending = std::move(done);
    }
    void answer(std::optional<fs::path> path) {
        // The callback is taken out and the slot emptied before the call, so a browse opened from
        // inside it is kept. Answering with no browse open would call an empty function, which
        // throws.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(path));
    }
};

// Counts the update requests and holds each until released.
class HeldTransport final : public backend::HttpTransport {
  public:
    // Atomic because the test reads the count while a post may be waiting on another thread.
    std::atomic<int> posts{0};
    std::expected<backend::HttpResponse, std::string> post(const backend::HttpRequest&) override {
        // Counted before the wait, so the test can see a request that is still held.
        ++posts;
        std::unique_lock lock(mutex_);
        // The flag is never set back, so a post that comes after the release goes straight
        // through, and a spurious wake-up goes back to waiting.
        released_cv_.wait(lock, [&] { return released_; });
        return backend::HttpResponse{200, {}, R"({"update": "none"})"};
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

vfs::PluginManifest manifest(std::string id, std::string name) {
    vfs::PluginManifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = "0.3.1";
    return m;
}

// Four plug-ins, each for a different state of a card. Of the flags passed on registration, the
// second is whether the plug-in is on, so sparse starts off and wild starts on; the third is set
// for needs alone, whose card offers the approve button.
core::plugin_catalog::PluginCatalog test_catalog() {
    core::plugin_catalog::PluginCatalog catalog;
    vfs::PluginManifest builtin = manifest("git", "Git");
    builtin.description = "Branches as folders";
    builtin.vfs = vfs::VfsManifest{};
    builtin.vfs->protocols.resize(1);
    builtin.vfs->protocols[0].uri_schemes = {"git"};
    builtin.vfs->default_hints = {vfs::FsHint::ReadOnlyMount};
    catalog.register_plugin(builtin, false, true, false);

    vfs::PluginManifest needs = manifest("needs", "Needs approval");
    needs.required_grants = {{GrantDeclaration::Network{{"sync.example"}, "to sync notes"}}};
    catalog.register_plugin(needs, true, false, true);

    vfs::PluginManifest wild = manifest("wild", "Wild");
    // The three grants cover a wildcard host, a list of two hosts and a pair of folders. The
    // search test looks for cdn.example, the second host of the second grant.
    wild.required_grants = {{GrantDeclaration::Network{{"*"}, {}}},
                            {GrantDeclaration::Network{{"api.example", "cdn.example"}, {}}},
                            {GrantDeclaration::Preopen{{"/data", "/logs"}, true, false, {}}}};
    catalog.register_plugin(wild, true, true, false);

    vfs::PluginManifest sparse = manifest("sparse", "Sparse");
    sparse.vfs = vfs::VfsManifest{};
    sparse.vfs->protocols.resize(1);
    // The scheme differs from the id and the name, so a search for it can match only through the
    // manifest's schemes.
    sparse.vfs->protocols[0].uri_schemes = {"sparsefs"};
    sparse.ui = vfs::UiManifest{};
    catalog.register_plugin(sparse, true, false, false);
    return catalog;
}

class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("ORVANE_LOCALE");
        // The locale belongs to the whole process, so it is set here and put back in TearDown;
        // otherwise a test that chose Russian would change the texts the next one expects.
        i18n::set_locale(i18n::Locale::En);
        app::test_support::empty_profile();
        home_ = qEnvironmentVariable("HOME").toStdString();
        fs::create_directories(home_);
        // The two names tell the search modes apart for the query "bt": ab.txt has a b and later a
        // t, while only zbt.txt has them side by side.
        for (const char* name : {"ab.txt", "zbt.txt"})
            std::ofstream(fs::path(home_) / name) << "x";
    }
    void TearDown() override {
        // Only the update test sets a transport. A post it still holds is let go before the window
        // closes, so that no thread stays blocked in it.
        if (transport_) transport_->release();
        window_.close();
        ::unsetenv("ORVANE_LOCALE");
        i18n::set_locale(i18n::Locale::En);
        app::test_support::empty_profile();
    }

    // Called by each test and not by SetUp, so that a test can first set the environment or
    // prepare its own services. The catalog is made anew each time, so changes to its flags do not
    // pass from test to test.
    void start(std::function<void(app::OrvaneInit&)> more = {}) {
        auto registry = vfs::MountRegistry::make();
        ASSERT_TRUE(registry);
        auto state = core::app::AppState::with_registries(std::move(*registry), {}, test_catalog());
        state->left.background_listing = false;
        state->right.background_listing = false;
        app::test_support::TestWindow::Options options;
        options.more_init = [this, more](app::OrvaneInit& init) {
            init.services.plugin_runtime = runtime_;
            init.services.plugin_source_chooser = chooser_;
            // Runs last, so a test can add services or replace the two fakes set above.
            if (more) more(init);
        };
        window_.build(std::make_unique<app::AppStatePort>(std::move(state)), options);
        // Navigation is installed on the built root view and before the window shows, so keys
        // typed by a test find it in place.
        app::navigation::install_navigation(*window_.root);
        ASSERT_TRUE(window_.show());
    }

    app::Orvane& root() { return *window_.root; }

    // Ctrl+, in the main window, as the user presses it there.
    void press_open_settings() {
        // The key goes to the widget with the focus, which QApplication knows only for an active
        // window; the window itself takes it when nothing has the focus.
        window_.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.window.get()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_.window.get(),
                        Qt::Key_Comma, Qt::ControlModifier);
    }
    // Returns null when no window opened, which the callers check. The checks in here are EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    app::settings::SettingsHost* open_settings() {
        press_open_settings();
        EXPECT_TRUE(eventually([&] { return root().settings_window() != nullptr; }));
        if (!root().settings_window()) return nullptr;
        auto* host = root().settings_window()->findChild<app::settings::SettingsHost*>();
        EXPECT_TRUE(host);
        if (host) {
            // The host is handed out only after its plug-in locations are synced, so a test that
            // edits the rows does not start on a list still to be filled.
            EXPECT_TRUE(eventually([&] { return host->plugin_paths_synced(); }));
        }
        return host;
    }

    // Null when the settings window is closed, when no widget has the id, or when the widget is of
    // another class than W. A null result thus means the widget does not exist, while shown() is
    // also false for one that is merely hidden.
    template <class W = QWidget>
    W* find(const QString& id) const {
        if (!window_.root || !window_.root->settings_window()) return nullptr;
        return window_.root->settings_window()->findChild<W*>(id);
    }
    template <class W = QWidget>
    W* find_in_main(const QString& id) const {
        return window_.window->findChild<W*>(id);
    }

    void click(const QString& id) {
        QWidget* w = find(id);
        ASSERT_TRUE(w) << id.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        // Runs what the click queued, so the caller can check its effects straight away.
        QCoreApplication::processEvents();
    }
    // A press on the header of a card or section, away from its switch.
    void press_header(const QString& id) {
        QWidget* header = find(id + QStringLiteral("-header"));
        ASSERT_TRUE(header) << id.toStdString();
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, 4));
        QCoreApplication::processEvents();
    }
    // Clicks the options by their ids, such as dock-mode-select-option-never. In a list of several
    // choices a click toggles its option and the list stays open, so the caller says whether to
    // close it. A list of one choice closes at the first pick, so pass it a single value.
    void choose(const QString& combo_id, std::initializer_list<const char*> values, bool close) {
        auto* combo = find<app::kit::SelectCombo>(combo_id);
        ASSERT_TRUE(combo) << combo_id.toStdString();
        QTest::mouseClick(combo, Qt::LeftButton);
        ASSERT_TRUE(combo->list_open());
        for (const char* value : values) {
            QWidget* option = combo->list()->findChild<QWidget*>(combo_id + "-option-" + value);
            ASSERT_TRUE(option) << value;
            QTest::mouseClick(option, Qt::LeftButton);
        }
        if (close) combo->close_list();
        QCoreApplication::processEvents();
    }
    // Types into a location row as the user does: focused, its text replaced.
    void type_into(int row, const char* text) {
        auto* input = find<QLineEdit>(QStringLiteral("plugin-source-input-%1").arg(row));
        ASSERT_TRUE(input) << row;
        // The focus is moved first, which makes the row left behind commit its text; with
        // everything selected, the first key replaces the old text.
        input->setFocus();
        input->selectAll();
        QTest::keyClicks(input, text);
    }
    bool shown(const QString& id) const {
        QWidget* w = find(id);
        // Asks about the widget's place within its window, so a hidden page or card above it
        // counts, but whether the window itself is on screen does not.
        return w && w->isVisibleTo(w->window());
    }
    void screenshot(const char* name) {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/settings-%1.png").arg(name);
        // The window is rendered by grab and not copied from the screen, so another window lying
        // over it does not spoil the picture.
        EXPECT_TRUE(root().settings_window()->grab().save(path)) << path.toStdString();
    }

    std::string home_;
    // Shared with the application's services, so the test can read what was recorded while the
    // window uses the same object.
    std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>();
    std::shared_ptr<HeldChooser> chooser_ = std::make_shared<HeldChooser>();
    std::shared_ptr<HeldTransport> transport_;
    // Declared last and so destroyed first, while the runtime, the chooser and the transport above
    // are still there.
    app::test_support::TestWindow window_;
};

TEST_F(SettingsWindow, CtrlCommaOpensItOnceRaisesItAndAReopenedOneSeedsFromTheRootView) {
    start();
    ASSERT_TRUE(open_settings());
    app::MainWindow* first = root().settings_window();
    EXPECT_EQ(first->size(), QSize(800, 600));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(find<app::kit::SettingsElement>("orvane-settings")->current_page(), 0u);

    press_open_settings();
    // Nothing is expected to happen, so there is no event to wait for; the pause gives a wrongly
    // opened second window time to appear.
    QTest::qWait(50);
    EXPECT_EQ(root().settings_window(), first);
    EXPECT_TRUE(eventually([&] { return first->isActiveWindow(); }));
    QTest::mouseClick(find_in_main("settings-button"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(root().settings_window(), first);

    EXPECT_EQ(find<app::kit::SelectCombo>("fast-search-select")->selected(), QStringList{"fuzzy"});
    first->close();
    // The root view forgets the window some time after close() returns. Opening it again before
    // that would only raise the old one.
    ASSERT_TRUE(eventually([&] { return root().settings_window() == nullptr; }));

    // Changed from the main window's side while no settings window is open.
    root().apply_fast_search_mode(core::FastSearchMode::Contains);
    // Starts from the current settings and changes two fields, so scan, move and delete stay on.
    // These are the three kinds the reopened window must show as selected.
    core::DockProgressSettings dock = root().dock_progress();
    dock.mode = core::DockProgressMode::QueuedOnly;
    dock.copy = false;
    root().set_dock_progress_settings(dock);
    ASSERT_TRUE(open_settings());
    EXPECT_NE(root().settings_window(), first);
    EXPECT_EQ(find<app::kit::SelectCombo>("fast-search-select")->selected(), QStringList{"contains"});
    EXPECT_EQ(find<app::kit::SelectCombo>("dock-mode-select")->selected(),
              QStringList{"queued_only"});
    EXPECT_EQ(find<app::kit::SelectCombo>("dock-kinds-select")->selected(),
              (QStringList{"scan", "move", "delete"}));
}

TEST_F(SettingsWindow, FivePagesInOrderAndTheSearchFindsCardsByTheirKeywords) {
    start();
    app::settings::SettingsHost* host = open_settings();
    ASSERT_TRUE(host);
    app::kit::SettingsElement& element = host->element();
    ASSERT_EQ(element.page_count(), 5u);
    const QStringList titles = {"General", "Appearance", "Panel", "Terminal", "Plugins"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(find<QPushButton>(QStringLiteral("settings-page-%1").arg(i))->text(), titles[i]);
    const char* pages[] = {"general", "appearance", "panel", "terminal", "plugins"};
    // A press toggles, so these two open the section and the card for the screenshots.
    press_header("plugin-sources");
    press_header("plugin-wild");
    for (std::size_t i = 0; i < 5; ++i) {
        element.show_page(i);
        screenshot(pages[i]);
    }
    // Closes the card again, so the searches below must find its contents without its body being
    // open.
    press_header("plugin-wild");

    // One flag per page in page order; false means that the search has taken the page off the
    // list.
    const auto listed = [&] {
        std::vector<bool> out;
        for (std::size_t i = 0; i < element.page_count(); ++i)
            out.push_back(element.page_listed(i));
        return out;
    };
    QLineEdit* search = element.search();
    // A URI scheme, written nowhere on the closed card.
    search->setText(QStringLiteral("  SPARSEFS "));
    // The text was typed in capitals with spaces around it, so a match shows that the search trims
    // its text and ignores case.
    EXPECT_EQ(listed(), (std::vector<bool>{false, false, false, false, true}));
    // The screenshot loop ended on page 4, so here the search has to leave the page as it is.
    EXPECT_EQ(element.current_page(), 4u);
    EXPECT_TRUE(shown("plugin-sparse"));
    EXPECT_FALSE(shown("plugin-wild"));
    EXPECT_FALSE(shown("plugin-sources"));
    // A host of a listed grant.
    search->setText(QStringLiteral("cdn.example"));
    EXPECT_TRUE(shown("plugin-wild"));
    EXPECT_FALSE(shown("plugin-sparse"));
    // A terminal item by its label, never by its id.
    search->setText(QStringLiteral("focus terminal"));
    EXPECT_EQ(listed(), (std::vector<bool>{false, false, false, true, false}));
    // A listed page still hides the items that do not match, so the page and its items are checked
    // apart.
    EXPECT_TRUE(shown("focus-on-run"));
    EXPECT_FALSE(shown("terminal-follows-panel"));
    search->setText(QStringLiteral("focus-on-run"));
    // With no match all five pages leave the list; clearing the text must bring each of them back.
    EXPECT_EQ(listed(), (std::vector<bool>{false, false, false, false, false}));
    search->clear();
    EXPECT_EQ(listed(), (std::vector<bool>{true, true, true, true, true}));
}

TEST_F(SettingsWindow, ChoosingRussianStoresItAndTurnsThePanelsHeaderRussian) {
    start();
    ASSERT_TRUE(open_settings());
    auto* header = find_in_main<QWidget>("col-l-name");
    ASSERT_TRUE(header);
    // This label is kept through the whole test, so the header must change its text in place,
    // unlike the action bar.
    auto* title = header->findChild<QLabel*>();
    const QString english = title->text();
    // The bar makes its cells again when their labels change.
    const auto f5_text = [&] {
        // Looked up afresh at each call, because a kept pointer would dangle once the bar makes
        // its cells again. The empty text stands for a moment with no such cell.
        auto* f5 = find_in_main<app::chrome::ActionBarCell>("f5");
        return f5 ? f5->label()->full_text() : QString();
    };
    const QString copy = f5_text();
    ASSERT_FALSE(copy.isEmpty());
    auto* language = find<QComboBox>("settings-language");
    EXPECT_EQ(language->currentData().toString(), "auto");
    // Index 0 is auto and index 2 is Russian. Emitting the signal does not move the combobox's own
    // index, so the check further down that it shows "ru" proves that the window set it from the
    // choice.
    emit language->activated(2);
    EXPECT_EQ(core::load_locale_override(), "ru");
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::Ru);
    EXPECT_NE(title->text(), english);
    // The header has changed by the time the signal returns, but the bar may rebuild later, so its
    // text is waited for.
    EXPECT_TRUE(eventually([&] {
        return f5_text() == QString::fromStdString(i18n::messages::action_file_list_copy());
    }));
    // Without this the comparison above would also hold if the Russian text were the same as the
    // English one.
    EXPECT_NE(f5_text(), copy);
    EXPECT_EQ(find<QPushButton>("settings-page-0")->text(), QString::fromStdString(
        i18n::messages::settings_general()));
    EXPECT_EQ(root().settings_window()->windowTitle(),
              QString::fromStdString(i18n::messages::settings_window_title()));
    EXPECT_EQ(language->currentData().toString(), "ru");
    screenshot("general-russian");

    // Auto again: no stored choice, the system's language (English here).
    emit language->activated(0);
    EXPECT_EQ(core::load_locale_override(), std::nullopt);
    EXPECT_EQ(title->text(), english);
}

// The language list is drawn in the theme's colours, closed and open, not in the
// platform's light grey.
TEST_F(SettingsWindow, TheLanguageListTakesTheThemesColours) {
    start();
    ASSERT_TRUE(open_settings());
    auto* language = find<QComboBox>("settings-language");
    ASSERT_TRUE(language);
    const app::theme::Theme& t = app::theme::current_theme();
    // The colour covering the most pixels is the background, so the text and the arrow do not
    // disturb the comparison.
    const QColor box = app::test_support::dominant_colour(language);
    EXPECT_TRUE(app::test_support::near_colour(box, t.qcolor("secondary.background")))
        << app::test_support::hex(box);
    language->showPopup();
    ASSERT_TRUE(eventually([&] { return language->view()->isVisible(); }));
    // Qt shows the list in a window of its own, so that window is measured and not the combobox.
    const QColor list = app::test_support::dominant_colour(language->view()->window());
    EXPECT_TRUE(app::test_support::near_colour(list, t.qcolor("popover.background")))
        << app::test_support::hex(list);
    language->hidePopup();
}

TEST_F(SettingsWindow, TheEnvironmentsLanguageWinsOverTheStoredChoice) {
    ::setenv("ORVANE_LOCALE", "en", 1);
    // The variable must be set before this call, so that the start-up already sees it; SetUp had
    // removed it.
    start();
    ASSERT_TRUE(open_settings());
    auto* language = find<QComboBox>("settings-language");
    emit language->activated(2);
    // The choice is stored and shown in the combobox, yet the texts stay English for as long as
    // the variable is set.
    EXPECT_EQ(core::load_locale_override(), "ru");
    EXPECT_EQ(language->currentData().toString(), "ru");
    EXPECT_EQ(i18n::current_locale(), i18n::Locale::En);
    EXPECT_EQ(find<QPushButton>("settings-page-0")->text(), QStringLiteral("General"));
}

TEST_F(SettingsWindow, TheMainWindowsSwitchesWriteTheirFieldsAndARepeatSavesNothing) {
    start();
    ASSERT_TRUE(open_settings());
    find<app::kit::SettingsElement>("orvane-settings")->show_page(1);
    auto* hide = find<app::kit::Switch>("hide-action-bar");
    auto* hints = find<app::kit::Switch>("show-hotkey-hints");
    // This switch is the inverse of show_action_bar: the bar is visible at first, so the switch is
    // off, and turning it on hides the bar.
    EXPECT_FALSE(hide->is_on());
    EXPECT_TRUE(hints->is_on());
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_FALSE(root().show_action_bar());
    EXPECT_TRUE(core::load_hide_action_bar());
    EXPECT_TRUE(hide->is_on());
    QTest::mouseClick(hints, Qt::LeftButton);
    EXPECT_FALSE(root().show_hotkey_hints());
    EXPECT_TRUE(core::load_hide_hotkey_hints());

    // With the file gone, a save of any kind would bring it back. Both calls repeat the values the
    // clicks have just set, so the file must stay away.
    fs::remove(*core::settings_path());
    root().set_hide_action_bar(true);
    root().set_show_hotkey_hints(false);
    EXPECT_FALSE(fs::exists(*core::settings_path()));

    // A change made in the main window shows at the next pass.
    root().set_hide_action_bar(false);
    // The switch is not told of the change directly but reads the value again later, hence the
    // wait.
    EXPECT_TRUE(eventually([&] { return !hide->is_on(); }));
}

TEST_F(SettingsWindow, TheDockComboboxesActOnlyWhenTheirListsClose) {
    start();
    ASSERT_TRUE(open_settings());
    find<app::kit::SettingsElement>("orvane-settings")->show_page(1);
    EXPECT_TRUE(shown("dock-kinds-box"));

    // Single mode: picking closes the list.
    choose("dock-mode-select", {"never"}, false);
    EXPECT_EQ(root().dock_progress().mode, core::DockProgressMode::Never);
    EXPECT_EQ(core::load_dock_progress_settings().mode, core::DockProgressMode::Never);
    // With the mode at never there are no kinds to choose from, so their box is hidden until
    // another mode is picked.
    EXPECT_FALSE(shown("dock-kinds-box"));

    choose("dock-mode-select", {"always"}, false);
    EXPECT_TRUE(shown("dock-kinds-box"));
    // Every kind deselected while the list is open: nothing yet.
    choose("dock-kinds-select", {"scan", "copy", "move", "delete"}, false);
    // All four kinds were on, so one click on each has turned them all off in the list. The root
    // view and the stored settings are both checked to be still untouched.
    auto* kinds = find<app::kit::SelectCombo>("dock-kinds-select");
    EXPECT_TRUE(kinds->list_open());
    EXPECT_TRUE(root().dock_progress().scan);
    EXPECT_TRUE(core::load_dock_progress_settings().delete_);
    // Closing the list is what commits: all four kinds change in one save, which must keep the
    // mode chosen before.
    kinds->close_list();
    const core::DockProgressSettings saved = core::load_dock_progress_settings();
    EXPECT_FALSE(saved.scan || saved.copy || saved.move || saved.delete_);
    EXPECT_EQ(saved.mode, core::DockProgressMode::Always);
    EXPECT_FALSE(root().dock_progress().copy);

    choose("glyph-icon-select", {"overlay"}, false);
    EXPECT_EQ(root().glyph_icon_display(), core::GlyphIconDisplay::Overlay);
    EXPECT_EQ(core::load_glyph_icon_display(), core::GlyphIconDisplay::Overlay);
}

TEST_F(SettingsWindow, ContainsSearchesAgainInAnOpenQuickSearch) {
    start();
    ASSERT_TRUE(open_settings());
    find<app::kit::SettingsElement>("orvane-settings")->show_page(2);
    // The search is typed in the main window; it ends 1.5 s after the last key.
    window_.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.window.get()));
    auto* list = find_in_main<QWidget>("list-0");
    ASSERT_TRUE(list);
    list->setFocus();
    QTest::keyClicks(list, "bt");
    core::app::AppState& state = *root().state().state();
    ASSERT_TRUE(root().quick_search().active);
    ASSERT_EQ(root().quick_search().query, "bt");
    const auto cursor_name = [&] {
        // No entry under the cursor gives an empty name, which fails the comparison instead of
        // reading a missing value.
        const auto info = state.entry_info(false, state.left.cursor);
        return info ? info->name : std::string();
    };
    // The fuzzy search takes ab.txt, the first name with a b and a later t.
    EXPECT_EQ(cursor_name(), "ab.txt");  // fuzzy
    choose("fast-search-select", {"contains"}, false);
    EXPECT_EQ(root().quick_search().mode, 2);
    EXPECT_EQ(core::load_fast_search(), core::FastSearchMode::Contains);
    // The query was not typed again: the change of mode alone searched once more for "bt", which
    // ab.txt does not contain in one piece, so the cursor moved on.
    EXPECT_EQ(cursor_name(), "zbt.txt");
}

TEST_F(SettingsWindow, ATerminalSwitchSavesAllFourFlags) {
    start();
    ASSERT_TRUE(open_settings());
    find<app::kit::SettingsElement>("orvane-settings")->show_page(3);
    click("pass-hotkeys-to-terminal");
    click("focus-on-run");
    // The second click must save the flag set by the first as well, and the two flags not touched
    // must stay false.
    const core::IntegratedTerminalSettings saved = core::load_integrated_terminal_settings();
    EXPECT_FALSE(saved.terminal_follows_panel);
    EXPECT_FALSE(saved.panel_follows_terminal);
    EXPECT_TRUE(saved.pass_hotkeys_to_terminal);
    EXPECT_TRUE(saved.focus_on_run);
    EXPECT_EQ(root().terminal_settings(), saved);
}

TEST_F(SettingsWindow, CardsOpenByTheirHeaderAndTheirSwitchesReachTheRuntimeOnly) {
    start();
    app::settings::SettingsHost* host = open_settings();
    ASSERT_TRUE(host);
    host->element().show_page(4);
    // Sorted by name: the section first, then Git, Needs approval, Sparse, Wild.
    EXPECT_TRUE(shown("plugin-git"));

    press_header("plugin-wild");
    EXPECT_TRUE(host->expanded_sections().contains("wild"));
    EXPECT_TRUE(shown("plugin-wild-body"));
    // The button must not exist at all, which is more than being hidden.
    EXPECT_FALSE(find("approve-wild"));  // approved already

    click("plugin-enabled-wild");
    // Comparing the whole list shows that the click made one call and that opening the card made
    // none.
    EXPECT_EQ(runtime_->calls, std::vector<std::string>{"disable wild"});
    EXPECT_TRUE(host->expanded_sections().contains("wild"));  // the card stayed open
    EXPECT_FALSE(find<app::kit::Switch>("plugin-enabled-wild")->is_on());

    auto* needs = find<app::kit::Switch>("plugin-enabled-needs");
    // A plug-in waiting for approval cannot be switched on, so the only way forward is the button
    // inside its card.
    EXPECT_FALSE(needs->isEnabled());
    EXPECT_FALSE(find("approve-needs"));  // the card is closed
    press_header("plugin-needs");
    ASSERT_TRUE(shown("approve-needs"));
    click("approve-needs");
    EXPECT_EQ(runtime_->calls.back(), "approve needs");

    // A refusal: its line, and the switch shows the catalog's flag again.
    runtime_->refuse.insert("sparse");
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one click, so the exact comparison below also fails
    // on any further line.
    click("plugin-enabled-sparse");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "plugin enable failed: plugin sparse requires grant approval\n");
    // The fake left the catalog alone, so a switch that stayed on would show a state the plug-in
    // does not have.
    EXPECT_FALSE(find<app::kit::Switch>("plugin-enabled-sparse")->is_on());
    // The switch sits on the header, and a click on it must not open the card as well.
    EXPECT_FALSE(host->expanded_sections().contains("sparse"));
}

TEST_F(SettingsWindow, PluginLocationsAddCommitDeleteAndBrowse) {
    start();
    app::settings::SettingsHost* host = open_settings();
    ASSERT_TRUE(host);
    host->element().show_page(4);
    press_header("plugin-sources");
    ASSERT_TRUE(shown("plugin-source-add"));
    EXPECT_EQ(find<QLineEdit>("plugin-user-dir")->text().toStdString(),
              core::user_plugins_dir()->string());

    click("plugin-source-add");
    click("plugin-source-add");
    EXPECT_TRUE(shown("plugin-source-1"));
    // New rows are empty and name no folder, so adding them neither saves nor scans again.
    EXPECT_EQ(runtime_->rescans, 0);
    EXPECT_TRUE(core::load_plugins_settings().paths.empty());

    // Typed into the second row; leaving it commits the normalised list.
    auto* second = find<QLineEdit>("plugin-source-input-1");
    second->setFocus();
    QTest::keyClicks(second, "~/extra");
    // The focus leaves the second row here, and that is what commits it, with no button pressed.
    find<QLineEdit>("plugin-source-input-0")->setFocus();
    QCoreApplication::processEvents();
    // The stored list drops the empty first row and writes ~ as the home folder, while the rows on
    // screen keep what was typed, as the check of the host's list shows.
    EXPECT_EQ(core::load_plugins_settings().paths, std::vector<std::string>{home_ + "/extra"});
    EXPECT_EQ(runtime_->rescans, 1);
    EXPECT_EQ(host->plugin_paths(), (std::vector<std::string>{"", "~/extra"}));

    // Three rows; deleting the first moves the others up. Each click takes the focus, so
    // the row being typed into commits first.
    type_into(0, "/opt/a");
    click("plugin-source-add");
    type_into(2, "/opt/c");
    // The rows are /opt/a, ~/extra and /opt/c at this point, so the last two move up and their
    // inputs take the lower numbers.
    click("plugin-source-delete-0");
    EXPECT_EQ(host->plugin_paths(), (std::vector<std::string>{"~/extra", "/opt/c"}));
    EXPECT_EQ(find<QLineEdit>("plugin-source-input-0")->text(), "~/extra");
    EXPECT_EQ(find<QLineEdit>("plugin-source-input-1")->text(), "/opt/c");
    EXPECT_FALSE(find("plugin-source-2"));
    EXPECT_EQ(core::load_plugins_settings().paths,
              (std::vector<std::string>{home_ + "/extra", "/opt/c"}));

    // Browse from a row naming a .wasm file starts in its folder.
    type_into(1, "/opt/c/p.wasm");
    click("plugin-source-browse-1");
    ASSERT_EQ(chooser_->starts.size(), 1u);
    // The row names a file, and a chooser needs a folder to open in, so /opt/c/p.wasm gives
    // /opt/c.
    EXPECT_EQ(chooser_->starts[0], fs::path("/opt/c"));
    chooser_->answer(fs::path("/opt/chosen"));
    // The answer replaces the row's whole text, file name included, and is saved without the row
    // having to lose the focus.
    EXPECT_EQ(find<QLineEdit>("plugin-source-input-1")->text(), "/opt/chosen");
    EXPECT_EQ(core::load_plugins_settings().paths,
              (std::vector<std::string>{home_ + "/extra", "/opt/chosen"}));

    // Browse from the second row, then delete the first while the chooser is open: the
    // result still goes to the row that was browsed from, now the first.
    click("plugin-source-browse-1");
    // Row 0 was ~/extra, so /opt/chosen moves from row 1 to row 0 while its browse is open. An
    // answer tied to the number 1 would find no row.
    click("plugin-source-delete-0");
    chooser_->answer(fs::path("/opt/moved"));
    EXPECT_EQ(host->plugin_paths(), std::vector<std::string>{"/opt/moved"});
    EXPECT_EQ(find<QLineEdit>("plugin-source-input-0")->text(), "/opt/moved");

    // The browsed row itself deleted: nothing changes, and the list is saved as it is.
    click("plugin-source-add");
    type_into(1, "/opt/keep");
    click("plugin-source-browse-0");
    // Read after the browse click, which took the focus from the row being typed into and so
    // committed /opt/keep. That scan is not part of the count below.
    const int rescans = runtime_->rescans;
    click("plugin-source-delete-0");
    chooser_->answer(fs::path("/opt/lost"));
    EXPECT_EQ(host->plugin_paths(), std::vector<std::string>{"/opt/keep"});
    EXPECT_EQ(find<QLineEdit>("plugin-source-input-0")->text(), "/opt/keep");
    EXPECT_EQ(core::load_plugins_settings().paths, std::vector<std::string>{"/opt/keep"});
    // One scan for the deletion and one for the answer, which saves and scans even though its row
    // is gone.
    EXPECT_EQ(runtime_->rescans, rescans + 2);

    // From an empty row the chooser opens without a start folder; a cancel changes nothing.
    click("plugin-source-add");
    click("plugin-source-browse-1");
    // An empty row gives nullopt and not an empty path, so the chooser picks its own place to
    // open.
    EXPECT_EQ(chooser_->starts.back(), std::nullopt);
    chooser_->answer(std::nullopt);
    EXPECT_EQ(host->plugin_paths(), (std::vector<std::string>{"/opt/keep", ""}));
}

TEST_F(SettingsWindow, HotkeysOpensTheKeymapWindowOnceAndCheckForUpdatesStartsOneCheck) {
    transport_ = std::make_shared<HeldTransport>();
    // A copy of the default environment, so the changes below stay within this test.
    auto env = std::make_shared<app::update_gate::Environment>(*app::update_gate::default_environment());
    env->backend.base_url = "http://backend.test";
    env->backend.transport = transport_;
    env->device_id = []() -> std::expected<std::string, std::string> { return std::string(64, 'a'); };
    // A retry goes on at once, so no waiting time can slow the test down.
    env->retry_sleep = [](std::chrono::seconds) {};
    env->data_dir = fs::path(home_) / "data";
    env->log = [](std::string_view) {};
    start([env](app::OrvaneInit& init) { init.services.update_checks = env; });
    // Counts how often the content is made: a second press must raise the existing window without
    // building its page again.
    int built = 0;
    root().set_keymap_window_content([&](app::Orvane&, app::MainWindow&) {
        ++built;
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("keymap-stand-in"));
        return page;
    });
    ASSERT_TRUE(open_settings());
    click("settings-hotkeys");
    ASSERT_TRUE(eventually([&] { return root().keymap_window() != nullptr; }));
    app::MainWindow* keymap = root().keymap_window();
    EXPECT_EQ(keymap->windowTitle(), QStringLiteral("Keymap"));
    EXPECT_EQ(keymap->size(), QSize(800, 600));
    EXPECT_TRUE(keymap->findChild<QWidget*>("keymap-stand-in"));
    // The key-map window came up over this one, so the settings window is made active again before
    // its button is pressed.
    root().settings_window()->activateWindow();
    click("settings-hotkeys");
    QTest::qWait(50);
    EXPECT_EQ(root().keymap_window(), keymap);
    EXPECT_EQ(built, 1);

    click("settings-check-updates");
    // The request is now inside the transport and stays there until TearDown, so the check counts
    // as running for the rest of the test.
    ASSERT_TRUE(eventually([&] { return transport_->posts == 1; }));
    EXPECT_TRUE(root().update_check().manual);
    EXPECT_TRUE(root().update_check().show_dialog);
    // Pressed while the first request is still held. A second check would raise the count within
    // the pause.
    click("settings-check-updates");
    QTest::qWait(100);
    EXPECT_EQ(transport_->posts, 1);
}

}  // namespace
