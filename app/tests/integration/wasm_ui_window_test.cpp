// A WebAssembly UI plug-in in the real window, brought up by the start-up from the install's
// plug-in folder: the ui test guest's chrome shows in the strips of a panel on its URI, its
// buttons reach it, and its settings dialog takes input, ticks, closes and goes when the
// guest traps. Time is the test's own, so the poll tick runs only when the test moves it.
// The window is offscreen; screenshots go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "orvane/app/layers.hpp"
#include "orvane/app/plugin_runtime/plugin_runtime.hpp"
#include "orvane/app/plugin_ui/plugin_dialog.hpp"
#include "orvane/app/poll.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/ui/clock.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
namespace pui = plugin_host::ui;

const fs::path kGuests = fs::path(ORVANE_GUESTS_DIR) / "bin";
constexpr char kPluginId[] = "org.example.ui";

class WasmUiWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::empty_profile();
        install_ = fs::path(qEnvironmentVariable("HOME").toStdString()) / "install";
        fs::create_directories(install_ / "share/orvane/plugins");
        time_ = std::make_shared<ui::ManualTime>(ui::Instant{} + std::chrono::hours(1));
    }
    void TearDown() override {
        shell_.reset();
        core::set_executable_path_query({});
    }

    // The start-up with `guest` as the install's only WebAssembly plug-in.
    void start(const char* guest) {
        fs::copy_file(kGuests / guest, install_ / "share/orvane/plugins" / guest);
        core::set_executable_path_query(
            [exe = install_ / "bin/orvane"] { return std::optional<fs::path>(exe); });
        ASSERT_TRUE(test_support::accept_agreement());
        startup::StartOptions options;
        options.services.update_checks = test_support::quiet_update_checks();
        options.clock = time_;
        options.timers = time_;
        shell_ = startup::start_app(*qApp, std::move(options));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell_->window.get()));
        ASSERT_TRUE(state().ui_registry.is_registered(kPluginId));
    }

    core::app::AppState& state() const { return *shell_->root->state().state(); }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            shell_->root->flush_sync();
        }
    }
    // One busy poll interval: background results are taken in, and a shown dialog's tick
    // comes on every second one.
    void tick() {
        time_->advance(PollLoop::kBusyInterval);
        settle();
    }
    // Waits for a result of background work, moving the poll loop on meanwhile.
    bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 500; ++i) {
            if (condition()) return true;
            tick();
            QTest::qWait(10);
        }
        return condition();
    }
    template <class W = QWidget>
    W* find(const QString& name) const {
        return shell_->window->findChild<W*>(name);
    }
    template <class W = QWidget>
    W* chrome(bool side, const char* id) const {
        return find<W>(QStringLiteral("chrome-%1-%2-%3")
                           .arg(int(side))
                           .arg(QLatin1String(kPluginId), QLatin1String(id)));
    }
    QString status_line() const {
        auto* label = chrome<QLabel>(false, "status");
        return label ? label->text() : QString();
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& row : state().left.visible_rows())
            if (row.name != "..") names.push_back(row.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    void connect(const std::string& uri) {
        shell_->root->dispatch(cmd::ConnectMountUri{uri, "/", false, 0, 0});
        settle();
        ASSERT_TRUE(state().left.mount);
        ASSERT_EQ(state().left.mount->uri(), uri) << state().left.status_message.value_or("");
        ASSERT_TRUE(eventually([&] { return listed() == root_names_; }))
            << testing::PrintToString(listed());
    }
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    DialogLayer& layer() const { return shell_->window->dialogs(); }
    bool dialog_shown() const {
        return layer().has_dialog() &&
               layer().top_id() == QLatin1String(plugin_ui::kPluginDialogId);
    }
    bool dialog_gone() const {
        return !state().plugin_dialog && !layer().has_dialog() && !shell_->root->overlay();
    }
    template <class W = QWidget>
    W* in_dialog(const char* name) const {
        QWidget* content = layer().top_content();
        return content ? content->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    QString echo() const {
        auto* label = in_dialog<QLabel>("echo");
        return label ? label->text() : QStringLiteral("<no echo>");
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        settle();
        shell_->window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    const std::vector<std::string> root_names_{"big.bin", "docs", "empty", "fail-listing",
                                               "fail-read"};
    fs::path install_;
    std::shared_ptr<ui::ManualTime> time_;
    std::unique_ptr<startup::Shell> shell_;
};

TEST_F(WasmUiWindow, ItsChromeShowsOnItsUriAndItsButtonReachesIt) {
    start("ui.wasm");
    connect("uifs://window");
    ASSERT_TRUE(eventually([&] { return chrome(false, "status") != nullptr; }));
    QWidget* top = find("chrome-top-0");
    QWidget* bottom = find("chrome-bottom-0");
    ASSERT_TRUE(top && bottom);
    for (const char* id : {"branch", "refresh", "open", "sort"}) {
        EXPECT_TRUE(chrome(false, id) && top->isAncestorOf(chrome(false, id))) << id;
        EXPECT_TRUE(chrome(false, id) && chrome(false, id)->isVisible()) << id;
    }
    for (const char* id : {"status", "usage", "counts", "entries"})
        EXPECT_TRUE(chrome(false, id) && bottom->isAncestorOf(chrome(false, id))) << id;
    EXPECT_EQ(chrome<QPushButton>(false, "refresh")->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(chrome<QPushButton>(false, "open")->text(), QStringLiteral("Settings"));
    EXPECT_EQ(status_line(), QStringLiteral("cwd /, activations 1, last none"));
    // A chrome asked for while the listing loaded may count fewer rows; the one asked for
    // when the listing came in follows.
    EXPECT_TRUE(eventually([&] {
        auto* entries = chrome<QLabel>(false, "entries");
        return entries && entries->text() == QStringLiteral("entries 5");
    }));
    // The local panel is not on the guest's scheme: no chrome of its own there.
    EXPECT_EQ(chrome(true, "refresh"), nullptr);
    screenshot("wasm-ui-chrome.png");

    // Its refresh reloads the panel; the chrome drawn after it echoes the action.
    click(chrome(false, "refresh"));
    ASSERT_TRUE(eventually([&] {
        return status_line() == QStringLiteral("cwd /, activations 1, last refresh");
    })) << status_line().toStdString();
    // The refresh's reload first, so the navigation does not meet it half-way.
    ASSERT_TRUE(eventually([&] { return !state().left.listing_loading; }));
    // A new folder is a new context for the chrome.
    shell_->root->dispatch(cmd::NavigateTo{"/docs", false});
    ASSERT_TRUE(eventually([&] {
        return status_line() == QStringLiteral("cwd /docs, activations 1, last refresh");
    })) << status_line().toStdString();
}

TEST_F(WasmUiWindow, ItsSettingsDialogTakesInputTicksAndClosesOnItsAnswers) {
    start("ui.wasm");
    connect("uifs://dialog");
    ASSERT_TRUE(eventually([&] { return chrome(false, "open") != nullptr; }));
    click(chrome(false, "open"));
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    ASSERT_TRUE(state().plugin_dialog);
    EXPECT_EQ(state().plugin_dialog->plugin_id, kPluginId);
    EXPECT_EQ(state().plugin_dialog->dialog.id, "settings");
    EXPECT_EQ(in_dialog<QLabel>("plugin-dialog-title")->text(), QStringLiteral("Settings"));

    // A ticked box is a field change, which the guest echoes in a patch.
    auto* agree = in_dialog<QCheckBox>("agree");
    ASSERT_TRUE(agree);
    QTest::mouseClick(agree, Qt::LeftButton, {}, QPoint(6, agree->height() / 2));
    settle();
    EXPECT_EQ(echo(), QStringLiteral("agree=true"));

    // Apply carries the typed values; the guest echoes them and disables the box.
    auto* name = in_dialog<QLineEdit>("name");
    ASSERT_TRUE(name);
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, "bob");
    click(in_dialog("apply"));
    EXPECT_EQ(echo(), QStringLiteral("name=bob,count=3,agree=true,force=true"));
    EXPECT_FALSE(agree->isEnabled());
    EXPECT_TRUE(dialog_shown());

    // The poll tick reaches the guest, which moves its bar.
    ASSERT_TRUE(eventually([&] { return echo() == QStringLiteral("tick 1"); }))
        << echo().toStdString();
    EXPECT_EQ(in_dialog<QProgressBar>("ticks")->value(), 10);
    EXPECT_EQ(name->text(), QStringLiteral("bob"));
    screenshot("wasm-ui-dialog.png");

    // OK is answered with close.
    click(in_dialog("ok"));
    ASSERT_TRUE(eventually([&] { return dialog_gone(); }));

    // Opened again, its Break button traps the guest: the dialog goes all the same.
    click(chrome(false, "open"));
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    click(in_dialog("trap"));
    ASSERT_TRUE(eventually([&] { return dialog_gone(); }));
    EXPECT_EQ(state().left.mount->uri(), "uifs://dialog");
}

// A guest whose every UI method traps: no chrome, and its dialog closes on the first event.
TEST_F(WasmUiWindow, TheDialogOfATrappingGuestCloses) {
    start("ui_traps.wasm");
    // Its chrome is asked for while the listing loads, on the pool: once the chrome call has
    // trapped, the instance takes no call, so the listing may or may not come in first.
    shell_->root->dispatch(cmd::ConnectMountUri{"uifs://traps", "/", false, 0, 0});
    settle();
    ASSERT_TRUE(state().left.mount);
    ASSERT_TRUE(eventually([&] { return !state().left.listing_loading; }));
    settle();
    EXPECT_EQ(chrome(false, "status"), nullptr);
    for (auto* button : shell_->window->findChildren<QPushButton*>())
        EXPECT_FALSE(button->objectName().startsWith(QStringLiteral("chrome-0-")))
            << button->objectName().toStdString();

    pui::Dialog dialog;
    dialog.id = "settings";
    dialog.title = "Settings";
    dialog.child = ui_model::UiNode{ui_model::UiNode::Label{"question", "Sure?"}};
    dialog.footer.push_back(
        ui_model::UiNode{ui_model::UiNode::Button{"ok", "OK", std::nullopt, "ok"}});
    state().plugin_dialog = core::app::PluginDialogState{
        kPluginId, dialog, {}, false, state().ui_registry.registration_of(kPluginId).value()};
    shell_->root->request_sync();
    settle();
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }));
    click(in_dialog("ok"));
    ASSERT_TRUE(eventually([&] { return dialog_gone(); }));
    EXPECT_EQ(state().left.mount->uri(), "uifs://traps");
}

}  // namespace
}  // namespace orvane::app
