// The key layer on a widget tree shaped like the main window, driven by QTest key events on
// the offscreen platform.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/ui/key_event.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/qt_timer_source.hpp"

namespace {

using namespace orvane;
using ui::ActionId;
using ui::ActionResult;

// A focusable widget that records the key events it receives as keystroke texts.
class KeyRecorder : public QWidget {
  public:
    // Strong focus lets the widget take the keyboard by Tab or click, so a Tab that slipped past
    // the key layer could move the focus.
    explicit KeyRecorder(const char* id, QWidget* parent) : QWidget(parent) {
        setObjectName(id);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(40, 20);
    }
    std::vector<std::string> keys;

  protected:
    // Does not call the base class, so the event stays accepted and goes no further up the
    // parents. A press that gives no keystroke, such as Shift alone, is not recorded.
    void keyPressEvent(QKeyEvent* event) override {
        if (auto keystroke = ui::keystroke_from_event(*event))
            keys.push_back(keystroke->to_string());
    }
};

// Builds the tree orvane-root > panel-0 > file-list-0 > inline-edit, with terminal-grid beside the
// panel and connect-dialog as a separate window, then gives the parts their key contexts. A test
// registers listeners with listen, moves the keyboard with focus, sends keys and compares take_log
// with the actions it expects, in order. Keys that no binding used show up in the recorders' own
// lists.
class KeysWidgets : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::make_unique<QWidget>();
        root_->setObjectName("orvane-root");
        auto* column = new QVBoxLayout(root_.get());
        panel_ = new QWidget(root_.get());
        panel_->setObjectName("panel-0");
        auto* panel_layout = new QVBoxLayout(panel_);
        list_ = new KeyRecorder("file-list-0", panel_);
        auto* list_layout = new QVBoxLayout(list_);
        // Gets no context of its own, so a key typed here is looked up through the file list
        // around it.
        edit_ = new QLineEdit(list_);
        edit_->setObjectName("inline-edit");
        list_layout->addWidget(edit_);
        panel_layout->addWidget(list_);
        grid_ = new KeyRecorder("terminal-grid", root_.get());
        column->addWidget(panel_);
        column->addWidget(grid_);

        // Child of the root for ownership, yet a window of its own. Its own Orvane context gives
        // it the general bindings without the root's listeners.
        dialog_ = new QDialog(root_.get());
        dialog_->setObjectName("connect-dialog");
        field_ = new KeyRecorder("connect-field", dialog_);
        (new QVBoxLayout(dialog_))->addWidget(field_);

        keys_ = std::make_unique<ui::KeySystem>();
        keys_->set_key_context(root_.get(), "Orvane");
        keys_->set_key_context(panel_, "Panel");
        keys_->set_key_context(list_, "FileList");
        keys_->set_key_context(grid_, "Terminal");
        // Makes the terminal keep Ctrl with a plain letter for itself, ahead of bindings in outer
        // contexts.
        keys_->set_key_claims(grid_, ui::kClaimCtrlLetters);
        keys_->set_key_context(dialog_, "Orvane");

        // Start-up order: the default table, the terminal's own keys, then the key map.
        keys_->bind_keys(app::keys::default_ui_key_bindings());
        // Bound in the inner Terminal context, so that Tab in the terminal does not reach the
        // outer Tab binding, which switches panels.
        keys_->bind_keys(std::vector<ui::KeyBinding>{
            {*ui::Keystroke::parse("tab"), ActionId::InsertTab, "Terminal"},
            {*ui::Keystroke::parse("shift-tab"), ActionId::InsertBacktab, "Terminal"}});
        // An empty key map leaves the defaults as they are; installed_ is kept so that a test can
        // install another one later.
        app::keys::install_keymap(keys_->bindings(), installed_, core::KeymapFile{});

        root_->resize(320, 200);
        root_->show();
        // Without an active window the focus calls in the tests would not take effect.
        ASSERT_TRUE(QTest::qWaitForWindowActive(root_.get()));
    }

    void TearDown() override {
        // The key system goes first, while the widgets registered with it still exist. Deleting
        // the root then deletes its children, the dialog included.
        keys_.reset();
        root_.reset();
    }

    // Brings the widget's window to the front if needed, then sets the focus and checks that it
    // arrived. Every test calls this before sending keys, because the focused widget decides which
    // contexts and listeners are on the path.
    void focus(QWidget* widget) {
        QWidget* window = widget->window();
        if (window != QApplication::activeWindow()) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            window->activateWindow();
            // Activation is asynchronous, so this polls for up to 500 x 10 ms, about 5 seconds.
            // Running out of time is not reported here but by the focus check below, which names
            // the active window.
            for (int i = 0; i < 500 && QApplication::activeWindow() != window; ++i)
                QTest::qWait(10);
        }
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget)
            << widget->objectName().toStdString() << " wanted, focus on "
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "none")
            << ", active window "
            << (QApplication::activeWindow()
                    ? QApplication::activeWindow()->objectName().toStdString()
                    : "none");
    }

    // Logs the widget and action each time the listener runs, then gives the chosen answer. A
    // listener that answers Propagate therefore still leaves an entry, which is how the tests see
    // the order in which candidates were tried.
    void listen(QWidget* widget, ActionId action, ActionResult result = ActionResult::Handled) {
        keys_->on_action(widget, action, [this, widget, action, result] {
            log_.push_back(widget->objectName().toStdString() + " " +
                           std::string(ui::action_name(action)));
            return result;
        });
    }

    // Empties the log as it returns it, so the next comparison covers only the keys sent in
    // between.
    std::vector<std::string> take_log() { return std::exchange(log_, {}); }

    std::unique_ptr<QWidget> root_;
    QWidget* panel_ = nullptr;
    KeyRecorder* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    KeyRecorder* grid_ = nullptr;
    QDialog* dialog_ = nullptr;
    KeyRecorder* field_ = nullptr;
    std::unique_ptr<ui::KeySystem> keys_;
    app::keymap::InstalledPairs installed_;
    std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

TEST_F(KeysWidgets, TheInnermostContextWins) {
    listen(list_, ActionId::OpenSelected);
    listen(root_.get(), ActionId::Confirm);
    listen(root_.get(), ActionId::SwitchPanel);
    listen(grid_, ActionId::InsertTab);
    listen(dialog_, ActionId::Confirm);

    // Return is bound in both FileList and Orvane, and the inner one runs. Tab has no FileList
    // binding that acts, so the root's runs.
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Return);
    QTest::keyClick(list_, Qt::Key_Tab);
    EXPECT_EQ(take_log(),
              (Log{"file-list-0 orvane::OpenSelected", "orvane-root orvane::SwitchPanel"}));
    EXPECT_EQ(QApplication::focusWidget(), list_);  // Tab did not move the focus

    // The same two keys give the opposite picture: Tab now has an inner binding, and Return falls
    // out to the root.
    focus(grid_);
    QTest::keyClick(grid_, Qt::Key_Tab);
    QTest::keyClick(grid_, Qt::Key_Return);
    EXPECT_EQ(take_log(),
              (Log{"terminal-grid terminal::InsertTab", "orvane-root orvane::Confirm"}));

    // The path ends at the dialog's window. The root also listens for Confirm and is the dialog's
    // parent, but must not run.
    focus(field_);
    QTest::keyClick(field_, Qt::Key_Return);
    EXPECT_EQ(take_log(), Log{"connect-dialog orvane::Confirm"});
}

TEST_F(KeysWidgets, WithinAContextTheLastRegistrationWins) {
    listen(list_, ActionId::ActionF5);
    listen(list_, ActionId::ActionF6);
    focus(list_);
    QTest::keyClick(list_, Qt::Key_F5);
    // Same key and same context as the default f5, so only the later registration can decide. It
    // takes effect at once, without another install.
    keys_->bind_keys(
        std::vector<ui::KeyBinding>{{*ui::Keystroke::parse("f5"), ActionId::ActionF6, "FileList"}});
    QTest::keyClick(list_, Qt::Key_F5);
    EXPECT_EQ(take_log(), (Log{"file-list-0 orvane::ActionF5", "file-list-0 orvane::ActionF6"}));
}

// Two ways of moving on are covered. For Return, OpenSelected passes and the outer binding's
// Confirm runs; for Escape, the same Cancel action passes from the list's listener to the panel's.
TEST_F(KeysWidgets, APropagateAnswerLetsTheNextCandidateRun) {
    listen(list_, ActionId::OpenSelected, ActionResult::Propagate);
    listen(root_.get(), ActionId::Confirm);
    listen(list_, ActionId::Cancel, ActionResult::Propagate);
    listen(panel_, ActionId::Cancel);
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Return);
    QTest::keyClick(list_, Qt::Key_Escape);
    EXPECT_EQ(take_log(), (Log{"file-list-0 orvane::OpenSelected", "orvane-root orvane::Confirm",
                               "file-list-0 orvane::Cancel", "panel-0 orvane::Cancel"}));
    // A later candidate handled each key, so the widget itself must not see it as well.
    EXPECT_TRUE(list_->keys.empty());
}

// Space runs a listener that passes it on and finds no other taker; q finds no listener at all.
// Both must then arrive as ordinary key presses, so a listener that ran does not by itself use up
// the key.
TEST_F(KeysWidgets, AnUnhandledKeyReachesTheWidget) {
    listen(list_, ActionId::ScanDirectorySize, ActionResult::Propagate);
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Space);
    QTest::keyClick(list_, Qt::Key_Q);
    EXPECT_EQ(take_log(), Log{"file-list-0 orvane::ScanDirectorySize"});
    EXPECT_EQ(list_->keys, (std::vector<std::string>{"space", "q"}));
}

// The list's own OpenSelected is off, and the root's Confirm must not step in for it. The mask
// ends the search for an action, not the delivery of the key, so the widget still records enter.
TEST_F(KeysWidgets, AMaskedKeyDoesNothingAndDoesNotFallThrough) {
    listen(list_, ActionId::OpenSelected);
    listen(root_.get(), ActionId::Confirm);
    const core::KeymapFile unbind_enter{1, {{"FileList", {{"enter", std::nullopt}}}}};
    app::keys::install_keymap(keys_->bindings(), installed_, unbind_enter);
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_EQ(take_log(), Log{});
    EXPECT_EQ(list_->keys, std::vector<std::string>{"enter"});

    // Elsewhere the outer binding still acts.
    focus(grid_);
    QTest::keyClick(grid_, Qt::Key_Return);
    EXPECT_EQ(take_log(), Log{"orvane-root orvane::Confirm"});
}

// An action is available when a listener for it sits on the path from the focused widget up to its
// window; no key press is involved. dispatch_action follows the same path and returns false when
// it finds no one.
TEST_F(KeysWidgets, AvailabilityFollowsTheFocus) {
    listen(list_, ActionId::ActionF5);
    listen(root_.get(), ActionId::ActionF1);
    focus(list_);
    EXPECT_TRUE(keys_->is_action_available(ActionId::ActionF5));
    EXPECT_TRUE(keys_->is_action_available(ActionId::ActionF1));
    EXPECT_TRUE(keys_->dispatch_action(ActionId::ActionF5));
    EXPECT_EQ(take_log(), Log{"file-list-0 orvane::ActionF5"});

    // The list is a side branch now, so its F5 is out of reach, while the root's F1 still lies on
    // the path.
    focus(grid_);
    EXPECT_FALSE(keys_->is_action_available(ActionId::ActionF5));
    EXPECT_TRUE(keys_->is_action_available(ActionId::ActionF1));
    EXPECT_FALSE(keys_->dispatch_action(ActionId::ActionF5));

    // In the dialog even the root's listener is out of reach, because the path does not cross into
    // the parent window.
    focus(field_);
    EXPECT_FALSE(keys_->is_action_available(ActionId::ActionF1));
    EXPECT_TRUE(take_log().empty());
}

// With Shift held, the 1 key arrives as an exclamation mark, yet the binding is written with the
// digit. Both forms of the event have to lead back to it.
TEST_F(KeysWidgets, CtrlShiftDigitFiresItsUnshiftedBinding) {
    listen(list_, ActionId::AssignBookmarkSlot1);
    listen(list_, ActionId::JumpBookmarkSlot1);
    focus(list_);
    // As X11 reports it: the shifted character with the key code of the "1" key.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, 10,
                    0x21, 0, QStringLiteral("!"));
    QApplication::sendEvent(list_, &press);
    // Without a key code, as the offscreen platform reports it.
    QTest::keyClick(list_, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
    // Without Shift the same digit belongs to another action, so Shift must survive the
    // translation above.
    QTest::keyClick(list_, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(take_log(), (Log{"file-list-0 orvane::AssignBookmarkSlot1",
                               "file-list-0 orvane::AssignBookmarkSlot1",
                               "file-list-0 orvane::JumpBookmarkSlot1"}));
}

// The claim covers letters only. Ctrl+K stays with the terminal although the root listens for its
// action, while Ctrl+Slash still reaches the root.
TEST_F(KeysWidgets, ACtrlLetterClaimKeepsCtrlKButNotCtrlSlash) {
    listen(root_.get(), ActionId::OpenConnect);
    listen(root_.get(), ActionId::ShowTerminal);
    focus(grid_);
    QTest::keyClick(grid_, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(grid_, Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_EQ(take_log(), Log{"orvane-root orvane::ShowTerminal"});
    // Keystroke texts write Ctrl as cmd.
    EXPECT_EQ(grid_->keys, std::vector<std::string>{"cmd-k"});

    // The claim belongs to the terminal alone: from the list, the same Ctrl+K runs the root's
    // action.
    focus(list_);
    QTest::keyClick(list_, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(take_log(), Log{"orvane-root orvane::OpenConnect"});
}

// The list listens for actions whose keys also edit text. While the line edit has the focus, those
// keys must edit and leave the log empty, or Backspace in a name would also go up a directory.
TEST_F(KeysWidgets, EditingKeysEditTheLineEditWhileEscapeReachesCancel) {
    for (ActionId action :
         {ActionId::GoUpDir, ActionId::MoveUp, ActionId::MoveDown, ActionId::ScanDirectorySize,
          ActionId::SelectAll, ActionId::MoveListHome, ActionId::MoveListEndExtend,
          ActionId::CopyFilesToClipboard, ActionId::Cancel, ActionId::OpenSelected})
        listen(list_, action);
    focus(edit_);
    // Backspace leaves "hello worl", Home and Delete make it "ello worl", and Shift+End from the
    // start selects all nine characters.
    QTest::keyClicks(edit_, "hello world");
    QTest::keyClick(edit_, Qt::Key_Backspace);
    QTest::keyClick(edit_, Qt::Key_Home);
    QTest::keyClick(edit_, Qt::Key_Delete);
    QTest::keyClick(edit_, Qt::Key_Up);
    QTest::keyClick(edit_, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit_->text().toStdString(), "ello worl");
    EXPECT_EQ(edit_->selectedText().toStdString(), "ello worl");
    // Left clears the selection first, so the selected text can only come from Ctrl+A. The Q then
    // replaces it all.
    QTest::keyClick(edit_, Qt::Key_Left);
    QTest::keyClick(edit_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit_->selectedText().toStdString(), "ello worl");
    QTest::keyClicks(edit_, "Q");
    EXPECT_EQ(edit_->text().toStdString(), "Q");
    EXPECT_EQ(take_log(), Log{});

    // Escape and Return are left to the bindings even in a text field, so an inline edit can be
    // cancelled or confirmed by the list around it.
    QTest::keyClick(edit_, Qt::Key_Escape);
    QTest::keyClick(edit_, Qt::Key_Return);
    EXPECT_EQ(take_log(), (Log{"file-list-0 orvane::Cancel", "file-list-0 orvane::OpenSelected"}));
}

// Setting a context again replaces the old one, and the next key press already uses it. Return
// thus runs two different actions while the listeners stay as registered.
TEST_F(KeysWidgets, ContextsChangeAtRunTime) {
    listen(list_, ActionId::TransferProceed);
    listen(list_, ActionId::TransferConflictReplace);
    focus(list_);
    keys_->set_key_context(list_, "TransferStart");
    QTest::keyClick(list_, Qt::Key_Return);
    keys_->set_key_context(list_, "TransferResolve");
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_EQ(take_log(), (Log{"file-list-0 orvane::TransferProceed",
                               "file-list-0 orvane::TransferConflictReplace"}));
    EXPECT_EQ(keys_->key_context(list_), "TransferResolve");
}

// The listener deletes the focused widget and then answers Propagate, so the search must carry on
// to the panel without touching the deleted widget.
TEST_F(KeysWidgets, AListenerMayDestroyItsWidget) {
    auto* doomed = new KeyRecorder("doomed", panel_);
    // A child added to a visible parent stays hidden until shown, and a hidden widget cannot hold
    // the focus.
    doomed->show();
    keys_->set_key_context(doomed, "FileList");
    QPointer<QWidget> watch(doomed);
    keys_->on_action(doomed, ActionId::Cancel, [doomed] {
        delete doomed;
        return ActionResult::Propagate;
    });
    listen(panel_, ActionId::Cancel);
    focus(doomed);
    // A press alone: the release of a key click would go to the deleted widget.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(doomed, &press);
    // The QPointer clears itself when its widget is destroyed, which shows that the listener
    // really ran.
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(take_log(), Log{"panel-0 orvane::Cancel"});
}

// Ctrl+K has both a binding and a Qt shortcut, Ctrl+E only a shortcut. The binding must win
// without the action firing too, and the unbound key must still reach its action.
TEST_F(KeysWidgets, BoundKeysAreNotTakenByShortcuts) {
    listen(root_.get(), ActionId::OpenConnect);
    int bound_fired = 0, free_fired = 0;
    auto* bound = new QAction(root_.get());
    bound->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    // A shortcut works only once its action is added to a widget of the window.
    root_->addAction(bound);
    QObject::connect(bound, &QAction::triggered, [&] { ++bound_fired; });
    auto* free = new QAction(root_.get());
    free->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    root_->addAction(free);
    QObject::connect(free, &QAction::triggered, [&] { ++free_fired; });
    focus(list_);
    QTest::keyClick(list_, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(list_, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(take_log(), Log{"orvane-root orvane::OpenConnect"});
    EXPECT_EQ(bound_fired, 0);
    EXPECT_EQ(free_fired, 1);  // a key nothing binds is left to the rest of Qt
}

// Ctrl+Q's Quit is such a key: it runs in every window, unless the focused element keeps it
// (the terminal's shell gets plain Ctrl-letters) or a binding of the path takes or masks it.
TEST_F(KeysWidgets, AnApplicationKeyRunsWhereNothingOnThePathTakesIt) {
    int quits = 0;
    keys_->on_application_key(*ui::Keystroke::parse("cmd-q"), [&] { ++quits; });
    focus(grid_);
    QTest::keyClick(grid_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 0) << "the terminal keeps plain Ctrl-letters for its shell";
    EXPECT_EQ(grid_->keys, std::vector<std::string>{"cmd-q"});

    // Competes for the same key, to show that the application key comes ahead of Qt's shortcuts.
    int shortcut_fired = 0;
    auto* shortcut = new QAction(root_.get());
    shortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    root_->addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, [&] { ++shortcut_fired; });
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1) << "the file list binds nothing to it";
    EXPECT_EQ(list_->keys, std::vector<std::string>{}) << "taken, not left to the widget";
    EXPECT_EQ(shortcut_fired, 0) << "taken before Qt's shortcuts";
    focus(edit_);
    QTest::keyClick(edit_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2) << "a text field does not claim it";
    focus(field_);
    QTest::keyClick(field_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 3) << "another window of the program";

    // A key map that binds it in an inner context, or masks it, has it there.
    keys_->bind_keys(std::vector<ui::KeyBinding>{
        {*ui::Keystroke::parse("cmd-q"), ActionId::OpenTasks, "FileList"},
        {*ui::Keystroke::parse("cmd-q"), ActionId::NoAction, "Panel"}});
    listen(list_, ActionId::OpenTasks);
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(take_log(), Log{"file-list-0 orvane::OpenTasks"});
    // Sits in the panel but outside the list, so it meets the Panel mask and not the FileList
    // binding.
    auto* in_panel = new KeyRecorder("panel-button", panel_);
    in_panel->show();
    focus(in_panel);
    QTest::keyClick(in_panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 3) << "masked in the panel";

    // An empty handler removes the application key. The new widget lies outside the panel, so
    // neither of the two bindings added above is on its path.
    keys_->on_application_key(*ui::Keystroke::parse("cmd-q"), {});
    auto* outside = new KeyRecorder("title-bar", root_.get());
    outside->show();
    focus(outside);
    // Taken just before the key, so that only this press is measured.
    const int fired = shortcut_fired;
    QTest::keyClick(outside, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 3) << "removed";
    EXPECT_EQ(shortcut_fired, fired + 1) << "then left to the rest of Qt";
}

TEST(KeysQtTimers, OneShotRepeatingAndCancelled) {
    using namespace std::chrono_literals;
    ui::QtTimerSource timers;
    int once = 0, repeated = 0, cancelled = 0;
    timers.start_timer(5ms, [&] { ++once; });
    // Declared before the call because the callback cancels the timer by this id. The callback
    // runs from the event loop, by which time the id has been assigned.
    ui::TimerId repeating = 0;
    repeating = timers.start_timer(
        5ms,
        [&] {
            if (++repeated == 3) timers.cancel_timer(repeating);
        },
        true);
    // Cancelled before the event loop has run, so it must not fire even once.
    timers.cancel_timer(timers.start_timer(5ms, [&] { ++cancelled; }));
    // Returns as soon as both counts are reached; the 30 seconds are only an upper limit for a
    // slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return once == 1 && repeated == 3; }, 30000));
    // Eight more periods of 5 ms, enough for a timer that was still running to push its count too
    // high.
    QTest::qWait(40);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 3);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(KeysWidgets, KeyCapsRender) {
    QWidget row;
    row.setObjectName("keycap-row");
    auto* layout = new QHBoxLayout(&row);
    std::vector<app::kit::KeyCap*> caps;
    for (const char* text : {"f5", "cmd-shift-1", "shift-enter"}) {
        // The row is the parent and deletes the caps with itself; the vector only points at them.
        caps.push_back(new app::kit::KeyCap(*ui::Keystroke::parse(text), &row));
        layout->addWidget(caps.back());
    }
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(caps[0]->text().toStdString(), "F5");
    EXPECT_EQ(caps[1]->text().toStdString(), "Ctrl+Shift+1");
    EXPECT_EQ(caps[2]->text().toStdString(), "Shift+Enter");
    for (auto* cap : caps)
        EXPECT_GT(cap->width(), 0);

    // mkpath also succeeds when the directory already exists, so repeated runs work.
    ASSERT_TRUE(QDir().mkpath(ORVANE_SCREENSHOT_DIR));
    const QString file = QStringLiteral(ORVANE_SCREENSHOT_DIR "/keycaps.png");
    ASSERT_TRUE(row.grab().save(file));
    EXPECT_GT(QFileInfo(file).size(), 0);
}

}  // namespace

namespace {

TEST_F(KeysWidgets, AWindowsObserverSeesKeysFirstAndMayTakeThem) {
    listen(list_, ActionId::OpenSelected);
    std::vector<std::string> seen;
    // Captured by reference, so the test can switch the observer between taking keys and only
    // watching them.
    bool take = true;
    ui::KeySystem::KeystrokeObserver observer;
    observer.on_key_press = [&](const QKeyEvent& event) {
        if (auto keystroke = ui::keystroke_from_event(event)) seen.push_back(keystroke->to_string());
        // Shift alone is let through even while other keys are taken.
        return take && event.key() != Qt::Key_Shift;
    };
    observer.claims = [&](const QKeyEvent&) { return take; };
    keys_->observe_keystrokes(root_.get(), observer);
    std::vector<ui::Modifiers> held;
    keys_->on_modifiers_changed(root_.get(), [&](const ui::Modifiers& m) { held.push_back(m); });

    focus(list_);
    QTest::keyClick(list_, Qt::Key_Return);
    // QTest sends a Shift press and release around the Q. Shift alone has no keystroke text, so
    // only shift-q is added to the seen keys.
    QTest::keyClick(list_, Qt::Key_Q, Qt::ShiftModifier);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter", "shift-q"}));
    EXPECT_TRUE(take_log().empty());  // taken: no binding ran
    EXPECT_TRUE(list_->keys.empty());
    // The Shift press leaves Shift held, its release nothing.
    ui::Modifiers shift;
    shift.shift = true;
    EXPECT_EQ(held, (std::vector<ui::Modifiers>{shift, ui::Modifiers{}}));

    // The observer is still in place but no longer takes the key, so the binding runs.
    take = false;
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_EQ(take_log(), Log{"file-list-0 orvane::OpenSelected"});
    // Another window's keys are not observed.
    seen.clear();
    focus(field_);
    QTest::keyClick(field_, Qt::Key_A);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(field_->keys, std::vector<std::string>{"a"});

    // An empty observer removes the old one. With take back at true, Return would be swallowed if
    // the old one were still called.
    keys_->observe_keystrokes(root_.get(), {});
    take = true;
    focus(list_);
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_EQ(take_log(), Log{"file-list-0 orvane::OpenSelected"});
}

// Only the list's own loss counts: going from the list to the terminal makes one, going on to the
// dialog adds none.
TEST_F(KeysWidgets, FocusLossAndTheModifierSourceAreReported) {
    int lost = 0;
    keys_->on_focus_lost(list_, [&] { ++lost; });
    focus(list_);
    focus(grid_);
    EXPECT_EQ(lost, 1);
    focus(field_);
    EXPECT_EQ(lost, 1);

    ui::Modifiers held;
    held.cmd = true;
    // Once set, the source answers for the current modifiers, so a test can state them without any
    // key being held.
    keys_->set_modifier_source([&] { return held; });
    EXPECT_EQ(keys_->current_modifiers(), held);
}

}  // namespace
