// The transfer dialog and the task popover on the real window, over a real state and task
// manager, in a temporary home whose data folder holds the Trash. The poll loop runs on
// manual time, so a tick (and with it the collection of finished tasks) comes only when the
// test advances it; the workers are real threads.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orvane/app/dialogs/tasks_popover.hpp"
#include "orvane/app/dialogs/transfer_dialog.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/ui/key_system.hpp"
#include "support/test_window.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
using core::transfer::TaskStatus;
using core::transfer::TransferPhase;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TransferWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.valid());
        ::unsetenv("ORVANE_LOCALE");
        src_ = home_.path() / "src";
        dst_ = home_.path() / "dst";
        fs::create_directories(src_);
        fs::create_directories(dst_);
    }

    void TearDown() override { win_.close(); }

    // Each tick is at least one poll tick (the loop waits 250 ms while idle), after a short
    // real wait for the workers and the listing jobs.
    void start(std::chrono::milliseconds step = 250ms) {
        app::test_support::TestWindow::Options options;
        options.pause = 2ms;
        options.step = step;
        options.ticks = 1500;
        options.settle_after_keys = true;
        ASSERT_TRUE(win_.start(options));
        win_.navigate(src_, false);
        win_.navigate(dst_, true);
        root()->dispatch(cmd::ActivatePanel{false});
        focus_list(false);
    }

    app::Orvane* root() const { return win_.root; }
    core::app::AppState& state() const { return win_.state(); }
    core::panel::PanelState& panel(bool side) const { return side ? state().right : state().left; }

    template <class T = QWidget>
    T* find(const char* id) const {
        return win_.find<T>(QString::fromLatin1(id));
    }
    app::dialogs::transfer::TransferDialogHost* dialog() const {
        return root()->transfer_views().dialog_host();
    }
    bool dialog_shown() const { return win_.window->dialogs().has_dialog() && dialog(); }
    std::optional<core::transfer::TransferSnapshot> modal() const {
        return state().snapshot_cached().transfer;
    }

    std::vector<std::string> listed(bool side) const {
        std::vector<std::string> names;
        for (const auto& e : panel(side).entries)
            if (!e.is_parent) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // A plain click on the parent row clears the selection; Ctrl-clicks add the names.
    void select(const std::vector<std::string>& names) {
        const auto& entries = panel(false).entries;
        ASSERT_FALSE(entries.empty());
        ASSERT_TRUE(entries.front().is_parent);
        root()->dispatch(cmd::SelectEntry{0, 0, false});
        for (const std::string& name : names) {
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [&](const auto& e) { return e.name == name; });
            ASSERT_NE(it, entries.end()) << name;
            root()->dispatch(
                cmd::SelectEntry{static_cast<std::uint64_t>(it - entries.begin()), 1, false});
        }
        win_.settle();
    }

    void focus_list(bool side) {
        if (QWidget* list = find(side ? "list-1" : "list-0")) list->setFocus(Qt::OtherFocusReason);
        win_.settle();
    }

    // F5, F6 or F8 in "list-0"; the dialog comes up at the next pass.
    void function_key(Qt::Key key) {
        focus_list(false);
        ASSERT_EQ(QApplication::focusWidget(), find("list-0"));
        win_.press(key);
        ASSERT_TRUE(win_.wait_until([&] { return dialog_shown(); })) << "no transfer dialog";
    }

    void wait_for_phase(TransferPhase phase) {
        ASSERT_TRUE(win_.wait_until([&] { return modal() && modal()->phase == phase; }))
            << "phase " << (modal() ? to_string(modal()->phase) : "none") << ", waiting for "
            << phase;
        win_.tick();  // the tick that shows it
    }

    void wait_until_closed() {
        ASSERT_TRUE(win_.wait_until([&] { return !modal() && !dialog_shown(); })) << "dialog stays";
        EXPECT_FALSE(root()->overlay().has_value());
    }

    std::string context() const { return win_.keys->key_context(dialog()); }

    void screenshot(const char* name) {
        win_.settle();
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/transfer-%1.png").arg(name);
        QImage image = win_.window->grab().toImage();
        // A popover is a window of its own: drawn over the main window where it sits.
        if (QWidget* popover = find("tasks-popover"); popover && popover->isVisible()) {
            QPainter painter(&image);
            painter.drawPixmap(win_.window->mapFromGlobal(popover->pos()), popover->grab());
        }
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }

    app::test_support::PrivateHome home_;
    fs::path src_, dst_;
    app::test_support::TestWindow win_;
};

TEST_F(TransferWindow, F5ShowsTheDialogAndEnterCopiesIntoTheOtherPanel) {
    write(src_ / "a.txt", "alpha");
    write(src_ / "b.txt", std::string(3062, 'b'));  // 3072 bytes in all
    write(src_ / "sub/c.txt", "gamma");
    start();
    select({"a.txt", "b.txt", "sub"});

    function_key(Qt::Key_F5);
    EXPECT_EQ(dialog()->width(), app::dialogs::transfer::TransferDialogHost::kContentWidth);
    wait_for_phase(TransferPhase::Ready);
    EXPECT_EQ(context(), "TransferStart");
    EXPECT_EQ(find<QLabel>("transfer-title")->text().toStdString(), "Copying to " + dst_.string());
    EXPECT_EQ(find<QLabel>("transfer-status")->text(), QStringLiteral("3 files, 3.0 KB"));
    EXPECT_TRUE(find<QPushButton>("proceed")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("cancel")->isVisible());
    EXPECT_TRUE(find("background-action")->isVisible());
    EXPECT_TRUE(find<QCheckBox>("transfer-preserve-attributes")->isVisible());
    EXPECT_FALSE(find("delete-permanent")->isVisible());
    screenshot("options");

    win_.press(Qt::Key_Return);
    wait_until_closed();
    EXPECT_EQ(dir_names(dst_), (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
    // "list-1" paints the right panel's reloaded listing.
    ASSERT_TRUE(find("list-1"));
    ASSERT_TRUE(win_.wait_until([&] { return listed(true).size() == 3; }));
    EXPECT_EQ(listed(true), (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
}

TEST_F(TransferWindow, WhileItRunsTheDialogShowsTheBarTheMetricsAndAbort) {
    for (int i = 0; i < 3000; ++i)
        write(src_ / "many" / ("f" + std::to_string(i)), "x");
    start();
    select({"many"});
    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_Return);
    // Thousands of files keep it running for a while; the check is skipped if it was quicker.
    wait_for_phase(TransferPhase::Running);
    if (modal() && modal()->phase == TransferPhase::Running) {
        EXPECT_TRUE(find("transfer-metrics")->isVisible());
        EXPECT_TRUE(find("abort")->isVisible());
        EXPECT_FALSE(find("cancel")->isVisible());
        EXPECT_FALSE(find("transfer-preserve-attributes")->isVisible());
        EXPECT_EQ(find<QLabel>("transfer-metric-1-2")->text(), QStringLiteral("3000"));
        screenshot("running");
    }
    wait_until_closed();
    EXPECT_EQ(dir_names(dst_ / "many").size(), 3000u);
}

TEST_F(TransferWindow, ConflictsSwitchToTheResolveKeysAndApplyToAllIsOffAtTheNextOpening) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        write(src_ / name, std::string("new ") + name);
        write(dst_ / name, std::string("old ") + name);
    }
    start();
    select({"a.txt", "b.txt", "c.txt"});

    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_Return);
    wait_for_phase(TransferPhase::AwaitingDecision);
    win_.settle();
    EXPECT_EQ(context(), "TransferResolve");
    EXPECT_TRUE(find<QLabel>("transfer-status")->text().startsWith("File already exists: "));
    for (const char* id : {"skip", "replace", "rename"})
        EXPECT_TRUE(find(id)->isVisible()) << id;
    EXPECT_FALSE(find("cancel")->isVisible());
    EXPECT_FALSE(find("abort")->isVisible());
    EXPECT_TRUE(find("transfer-apply-to-all")->isVisible());
    screenshot("conflict");

    // r renames the first one; then a and Space skip every remaining conflict unasked.
    win_.press(Qt::Key_R);
    ASSERT_TRUE(win_.wait_until([&] {
        return dir_names(dst_).size() == 4 && modal() &&
               modal()->phase == TransferPhase::AwaitingDecision;
    }));
    win_.tick();
    win_.press(Qt::Key_A);
    EXPECT_TRUE(dialog()->apply_to_all());
    EXPECT_TRUE(find<QCheckBox>("transfer-apply-to-all")->isChecked());
    win_.press(Qt::Key_Space);
    wait_until_closed();
    EXPECT_EQ(dir_names(dst_).size(), 4u) << "one renamed copy, the rest skipped";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::ifstream in(dst_ / name);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, std::string("old ") + name);
    }

    // The next copy starts with apply-to-all off: Space skips only the one conflict.
    focus_list(false);
    select({"a.txt", "b.txt", "c.txt"});
    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_Return);
    wait_for_phase(TransferPhase::AwaitingDecision);
    EXPECT_FALSE(dialog()->apply_to_all());
    EXPECT_FALSE(find<QCheckBox>("transfer-apply-to-all")->isChecked());
    const std::string first = modal()->pending_conflict->destination;
    win_.press(Qt::Key_Space);
    ASSERT_TRUE(win_.wait_until([&] {
        return modal() && modal()->phase == TransferPhase::AwaitingDecision &&
               modal()->pending_conflict && modal()->pending_conflict->destination != first;
    })) << "the second conflict is asked again";
    win_.tick();

    // Escape cancels and removes the dialog at once, without a tick.
    win_.press(Qt::Key_Escape);
    EXPECT_FALSE(modal());
    EXPECT_FALSE(win_.window->dialogs().has_dialog());
    EXPECT_FALSE(root()->overlay().has_value());
}

TEST_F(TransferWindow, F6MovesAndF8DeletesIntoTheTrashOrPermanentlyAfterP) {
    write(src_ / "moved.txt", "m");
    write(src_ / "trashed.txt", "t");
    write(src_ / "gone.txt", "g");
    start();

    select({"moved.txt"});
    function_key(Qt::Key_F6);
    wait_for_phase(TransferPhase::Ready);
    EXPECT_EQ(find<QPushButton>("proceed")->text(), QStringLiteral("Move"));
    win_.press(Qt::Key_Return);
    wait_until_closed();
    EXPECT_TRUE(fs::exists(dst_ / "moved.txt"));
    EXPECT_FALSE(fs::exists(src_ / "moved.txt"));
    ASSERT_TRUE(win_.wait_until([&] { return listed(false).size() == 2; }));

    select({"trashed.txt"});
    function_key(Qt::Key_F8);
    wait_for_phase(TransferPhase::Ready);
    EXPECT_EQ(find<QLabel>("transfer-title")->text(), QStringLiteral("Delete \"trashed.txt\"?"));
    EXPECT_TRUE(find("delete-permanent")->isVisible());
    EXPECT_FALSE(find<QCheckBox>("delete-permanent")->isChecked());
    win_.press(Qt::Key_Return);
    wait_until_closed();
    EXPECT_FALSE(fs::exists(src_ / "trashed.txt"));
    EXPECT_EQ(dir_names(home_.path() / "data/Trash/files"),
              (std::vector<std::string>{"trashed.txt"}));
    ASSERT_TRUE(win_.wait_until([&] { return listed(false).size() == 1; }));

    select({"gone.txt"});
    function_key(Qt::Key_F8);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_P);
    EXPECT_TRUE(modal()->delete_permanent);
    EXPECT_TRUE(find<QCheckBox>("delete-permanent")->isChecked());
    win_.press(Qt::Key_Return);
    wait_until_closed();
    EXPECT_FALSE(fs::exists(src_ / "gone.txt"));
    EXPECT_EQ(dir_names(home_.path() / "data/Trash/files"),
              (std::vector<std::string>{"trashed.txt"}));
}

TEST_F(TransferWindow, SpaceQueuesATaskThatThePopoverControlsWhileTheRingsFollow) {
    // A runs in the background until its conflict on b.txt, half of its bytes copied; B, a
    // folder of many small files, waits in the queue behind it.
    write(src_ / "a.txt", std::string(4096, 'a'));
    write(src_ / "b.txt", std::string(4096, 'b'));
    write(dst_ / "b.txt", "old");
    for (int i = 0; i < 3000; ++i)
        write(src_ / "many" / ("f" + std::to_string(i)), "x");
    start();
    auto* rings = root()->transfer_views().tasks_widget();
    ASSERT_TRUE(find("tasks-widget"));
    EXPECT_EQ(find("top-row")->height(), 40);
    EXPECT_FALSE(rings->aggregate_ring()->isVisible());
    EXPECT_FALSE(rings->current_ring()->isVisible());
    const auto rows = [&] { return state().snapshot_cached().background_tasks; };

    select({"a.txt", "b.txt"});
    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    EXPECT_TRUE(rings->current_ring()->isVisible()) << "a modal transfer before its run spins";
    EXPECT_TRUE(rings->current_ring()->animated());
    win_.press(Qt::Key_Return, Qt::ShiftModifier);  // immediately, in the background
    wait_until_closed();
    ASSERT_TRUE(win_.wait_until(
        [&] { return rows().size() == 1 && rows()[0].status == TaskStatus::AwaitingDecision; }));
    const std::uint64_t a = rows()[0].id;

    select({"many"});
    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_Space);
    wait_until_closed();
    for (int i = 0; i < 3; ++i)
        win_.tick();
    ASSERT_EQ(rows().size(), 2u);
    const std::uint64_t b = rows()[1].id;
    EXPECT_EQ(rows()[1].status, TaskStatus::Queued) << "A still holds the run";

    win_.press(Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(root()->tasks_popover_open());
    auto* popover = find("tasks-popover");
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    QWidget* card_a = popover->findChild<QWidget*>(QStringLiteral("task-card-%1").arg(a));
    QWidget* card_b = popover->findChild<QWidget*>(QStringLiteral("task-card-%1").arg(b));
    ASSERT_TRUE(card_a && card_b);
    auto in = [](QWidget* card, const char* id) {
        return card->findChild<QPushButton*>(QString::fromLatin1(id));
    };
    EXPECT_TRUE(in(card_b, "start")->isVisible());
    EXPECT_FALSE(in(card_b, "pause")->isVisible());
    EXPECT_TRUE(in(card_a, "tsk-ren-all")->isVisible());
    EXPECT_FALSE(in(card_a, "pause")->isVisible());
    auto* bar_a = card_a->findChild<QProgressBar*>(QStringLiteral("task-%1").arg(a));
    ASSERT_TRUE(bar_a);
    EXPECT_EQ(bar_a->value(), 500);
    // The aggregate of 0.5 and 0 is a quarter; the conflicted task is the current one.
    EXPECT_TRUE(rings->aggregate_ring()->isVisible());
    EXPECT_FLOAT_EQ(rings->aggregate_ring()->value(), 25);
    EXPECT_TRUE(rings->current_ring()->isVisible());
    EXPECT_FLOAT_EQ(rings->current_ring()->value(), 50);
    screenshot("popover");

    // Start B, pause it on its way, and run it on.
    QTest::mouseClick(in(card_b, "start"), Qt::LeftButton);
    win_.settle();
    ASSERT_TRUE(in(card_b, "pause")->isVisible());
    EXPECT_FALSE(in(card_b, "start")->isVisible());
    QTest::mouseClick(in(card_b, "pause"), Qt::LeftButton);
    win_.settle();
    ASSERT_EQ(rows().size(), 2u);
    ASSERT_EQ(rows()[1].status, TaskStatus::Paused) << "B ended before the pause";
    EXPECT_TRUE(in(card_b, "start")->isVisible());
    EXPECT_TRUE(in(card_b, "queue")->isVisible());
    EXPECT_FALSE(in(card_b, "pause")->isVisible());
    // Paused, B gives the current ring back to the conflicted A.
    EXPECT_FLOAT_EQ(rings->current_ring()->value(), 50);
    QTest::mouseClick(in(card_b, "start"), Qt::LeftButton);
    win_.settle();
    EXPECT_FALSE(in(card_b, "queue")->isVisible());

    // Rename all for A: both end, and the list empties once nothing is pending.
    QTest::mouseClick(in(card_a, "tsk-ren-all"), Qt::LeftButton);
    ASSERT_TRUE(win_.wait_until([&] { return rows().empty(); }));
    EXPECT_EQ(dir_names(dst_ / "many").size(), 3000u);
    EXPECT_EQ(dir_names(dst_).size(), 4u) << "a, b, the renamed b and many";
    EXPECT_TRUE(find<QLabel>("tasks-none")->isVisible());
    EXPECT_FALSE(rings->aggregate_ring()->isVisible());
    EXPECT_FALSE(rings->current_ring()->isVisible());

    win_.press(Qt::Key_J, Qt::ControlModifier);
    EXPECT_FALSE(root()->tasks_popover_open());
    EXPECT_FALSE(popover->isVisible());
}

// A task paused on its way keeps its bytes and says it is paused, without the rate and the
// time left it measured while it ran; run again, it measures them afresh.
TEST_F(TransferWindow, APausedTaskSaysSoAndShowsNoRateOrTimeLeft) {
    for (int i = 0; i < 12000; ++i)
        write(src_ / "many" / ("f" + std::to_string(i)), "x");
    // Ticks of a second: the rate, measured over whole seconds, is known at the second tick
    // of the run, about a fifth into the copy.
    start(1s);
    const auto rows = [&] { return state().snapshot_cached().background_tasks; };
    select({"many"});
    function_key(Qt::Key_F5);
    wait_for_phase(TransferPhase::Ready);
    win_.press(Qt::Key_Return, Qt::ShiftModifier);  // in the background
    wait_until_closed();
    ASSERT_EQ(rows().size(), 1u);
    const std::uint64_t id = rows()[0].id;
    win_.press(Qt::Key_J, Qt::ControlModifier);
    auto* popover = find("tasks-popover");
    ASSERT_TRUE(popover && popover->isVisible());
    QWidget* card = popover->findChild<QWidget*>(QStringLiteral("task-card-%1").arg(id));
    ASSERT_TRUE(card);
    auto label = [&](const char* name) {
        return card->findChild<QLabel*>(QString::fromLatin1(name));
    };
    auto shown = [&](const char* name) { return label(name) && label(name)->isVisible(); };
    auto text = [&](const char* name) { return label(name)->text().toStdString(); };

    // Running, the row measures a rate and the time left.
    ASSERT_TRUE(win_.wait_until([&] {
        return rows().empty() || (rows()[0].status == TaskStatus::Running && shown("task-rate") &&
                                  text("task-rate") != "—" && text("task-remaining") != "ETA —");
    }));
    ASSERT_FALSE(rows().empty()) << "the copy ended before its rate was known";
    EXPECT_FALSE(shown("task-paused"));

    QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("pause")), Qt::LeftButton);
    win_.settle();
    ASSERT_EQ(rows().size(), 1u) << "the copy ended before the pause";
    ASSERT_EQ(rows()[0].status, TaskStatus::Paused);
    // A tick later, within the three seconds the rate is measured over.
    win_.tick();
    EXPECT_TRUE(shown("task-paused"));
    EXPECT_EQ(text("task-paused"), "Paused");
    EXPECT_FALSE(shown("task-rate")) << text("task-rate");
    EXPECT_FALSE(shown("task-remaining")) << text("task-remaining");
    EXPECT_TRUE(shown("task-bytes"));
    EXPECT_TRUE(text("task-bytes").ends_with(" / 11.7 KB")) << text("task-bytes");
    screenshot("paused");

    QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("start")), Qt::LeftButton);
    win_.settle();
    if (!rows().empty() && rows()[0].status == TaskStatus::Running) {
        EXPECT_FALSE(shown("task-paused"));
        EXPECT_TRUE(shown("task-rate"));
        EXPECT_EQ(text("task-rate"), "—") << "a rate measured over the pause";
        EXPECT_TRUE(shown("task-remaining"));
    }
    ASSERT_TRUE(win_.wait_until([&] { return rows().empty(); }));
    EXPECT_EQ(dir_names(dst_ / "many").size(), 12000u);
}

}  // namespace
