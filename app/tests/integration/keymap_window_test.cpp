// The key-map window on the real main window in a fresh profile: opened from the settings
// window, its table and filters, the chord capture with its conflicts, and what confirming
// and resetting store and install, seen from the main window's keys. Screenshots of the
// filtered table and of a capture with a conflict go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/app/keymap/capture.hpp"
#include "orvane/app/keymap/hint.hpp"
#include "orvane/app/keymap/window.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/registry.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace {

using namespace orvane;
using app::keymap::KeymapWindow;
using app::test_support::eventually;
namespace fs = std::filesystem;
using Chords = std::vector<std::string>;

// The tests drive the key-map editor through widget ids and key events, then compare three
// results: the editor's rows, the stored key-map file and the bindings the main window obeys. Ids
// such as keymap-row-7 carry a row's position in the built-in key map, which is looked up here by
// action name; an unknown name gives the number of rows. The usual path is open_editor(),
// open_capture() on a row, keystrokes through press(), then confirm, reset or Escape. Chord text
// writes Ctrl as cmd, so Ctrl+H appears as cmd-h.
std::size_t row_of(std::string_view action) {
    const auto rows = app::keys::builtin_keymap();
    return static_cast<std::size_t>(std::ranges::find(rows, action, &core::KeymapBinding::action) -
                                    rows.begin());
}

// The key caps inside a widget (the kit's widgets have no meta-object of their own).
std::vector<app::kit::KeyCap*> caps_in(QWidget* widget) {
    // The search covers the whole subtree and lists every widget, leaving it to the cast to pick
    // out the caps.
    std::vector<app::kit::KeyCap*> caps;
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (auto* cap = dynamic_cast<app::kit::KeyCap*>(child)) caps.push_back(cap);
    return caps;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// open_editor() has to succeed before find(), click(), visible_rows() or screenshot() is used,
// since they reach through the key-map window without checking that it exists.
class KeymapWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("ORVANE_LOCALE");
        // The tests compare English labels, so the language is fixed before any window is built.
        i18n::set_locale(i18n::Locale::En);
        // The profile is emptied before and after each test, so no stored key map carries over and
        // every test begins with the built-in bindings.
        app::test_support::empty_profile();
        fs::create_directories(qEnvironmentVariable("HOME").toStdString());
        auto registry = vfs::MountRegistry::make();
        ASSERT_TRUE(registry);
        auto state = core::app::AppState::with_registries(std::move(*registry), {}, {});
        state->left.background_listing = false;
        state->right.background_listing = false;
        window_.build(std::make_unique<app::AppStatePort>(std::move(state)));
        // Offscreen, Qt never learns what the test holds; nothing is held between keys.
        window_.keys->set_modifier_source([] { return ui::Modifiers{}; });
        app::navigation::install_navigation(*window_.root);
        ASSERT_TRUE(window_.show());
    }
    void TearDown() override {
        // The window closes before its profile is deleted.
        window_.close();
        app::test_support::empty_profile();
    }

    app::Orvane& root() const { return *window_.root; }

    // "Edit…" in the settings window, reached with Ctrl+, from the main window.
    KeymapWindow* open_editor() {
        // The shortcut goes to the focused widget, or to the main window itself when nothing has
        // the focus.
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : window_.window.get(),
            Qt::Key_Comma, Qt::ControlModifier);
        // ASSERT macros work only in functions returning void. Here each step is an EXPECT
        // followed by a null check, and the caller asserts on the returned pointer.
        EXPECT_TRUE(eventually([&] { return root().settings_window() != nullptr; }));
        if (!root().settings_window()) return nullptr;
        auto* hotkeys = root().settings_window()->findChild<QWidget*>("settings-hotkeys");
        EXPECT_TRUE(hotkeys);
        if (!hotkeys) return nullptr;
        QTest::mouseClick(hotkeys, Qt::LeftButton);
        EXPECT_TRUE(eventually([&] { return root().keymap_window() != nullptr; }));
        if (!root().keymap_window()) return nullptr;
        // Later keystrokes go to the application's focus widget, so the key-map window has to be
        // active before the tests type.
        EXPECT_TRUE(QTest::qWaitForWindowActive(root().keymap_window()));
        // No meta-object of its own: found by its id.
        return dynamic_cast<KeymapWindow*>(
            root().keymap_window()->findChild<QWidget*>("keymap-window-content"));
    }

    template <class W = QWidget>
    W* find(const QString& id) const {
        // Gives null when the key-map window has no such widget; the tests use that to check that
        // something is gone.
        return window_.root->keymap_window()->findChild<W*>(id);
    }
    void click(const QString& id) {
        QWidget* w = find(id);
        ASSERT_TRUE(w) << id.toStdString();
        // The click may close a dialog or rebuild rows, so treat widget pointers fetched earlier
        // with care. Pending events run before returning, so the caller sees the outcome.
        QTest::mouseClick(w, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // A keystroke where the keyboard focus is, as the user types it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, key, modifiers);
        QCoreApplication::processEvents();
    }
    // The capture exists as soon as the click returns, but the focus may reach its field later.
    // Without the wait, the first press() could go to another widget.
    void open_capture(KeymapWindow& editor, std::size_t row) {
        click(QStringLiteral("keymap-row-%1").arg(row));
        ASSERT_TRUE(editor.capture());
        ASSERT_TRUE(eventually([&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->objectName() == "keymap-capture-field";
        }));
    }
    std::vector<std::size_t> visible_rows() const {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < app::keys::builtin_keymap().size(); ++i)
            if (find(QStringLiteral("keymap-row-%1").arg(i))->isVisibleTo(root().keymap_window()))
                rows.push_back(i);
        return rows;
    }
    Chords chords_shown() const {
        Chords chords;
        // The caps are numbered from 0 without gaps, so the first missing id ends the list. A cap
        // without a keystroke is kept as an empty string, which makes it show up in a comparison.
        for (int k = 0;
             auto* cap = find<app::kit::KeyCap>(QStringLiteral("keymap-chord-cap-%1").arg(k)); ++k)
            chords.push_back(cap->keystroke() ? cap->keystroke()->to_string() : "");
        return chords;
    }
    // In the main window, on its focused list.
    void press_in_main(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // The key-map window usually has the focus at this point, so the main window must be
        // activated first or the chord would land in the editor.
        window_.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.window.get()));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window_.window.get(), key, modifiers);
        QCoreApplication::processEvents();
    }
    std::string hint_for(ui::ActionId action) {
        // Looks the action up in the bindings installed in the main window, not in the editor's
        // table, so it shows whether a change has taken effect. An unbound action gives an empty
        // string.
        auto keystroke = app::keymap::kbd_for_action(window_.keys->bindings(), "Orvane", action);
        return keystroke ? keystroke->to_string() : "";
    }
    void screenshot(const char* name) {
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/keymap-%1.png").arg(name);
        // Saving is checked, but a failure does not end the test.
        EXPECT_TRUE(root().keymap_window()->grab().save(path)) << path.toStdString();
    }

    app::test_support::TestWindow window_;
};

// Modifiers are flags, so the order they are written in does not matter; together with D they give
// cmd-shift-alt-d.
const Qt::KeyboardModifiers kCtrlShiftAlt =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;

TEST_F(KeymapWindowTest, ALiveLanguageSwitchRetitlesTheWindow) {
    ASSERT_TRUE(open_editor());
    // The same pointer is used after the switch, which shows that the open window is retitled and
    // not replaced.
    app::MainWindow* keymap = root().keymap_window();
    ASSERT_EQ(keymap->windowTitle(), "Keymap");
    root().set_locale_override(std::string("ru"));
    ASSERT_EQ(i18n::current_locale(), i18n::Locale::Ru);
    EXPECT_EQ(keymap->windowTitle().toStdString(), i18n::messages::keymap_window_title());
    // Guards the comparison above: if the Russian title were missing and fell back to English,
    // both sides there could still agree.
    EXPECT_NE(keymap->windowTitle(), "Keymap");
    EXPECT_EQ(find<QPushButton>("keymap-reset-all")->text().toStdString(),
              i18n::messages::keymap_reset_defaults());
    root().set_locale_override(std::nullopt);
}

TEST_F(KeymapWindowTest, OpensOnceWithTheHeaderAndOneRowPerDefaultRow) {
    KeymapWindow* editor = open_editor();
    ASSERT_TRUE(editor);
    app::MainWindow* keymap = root().keymap_window();
    EXPECT_EQ(keymap->windowTitle(), "Keymap");
    root().settings_window()->activateWindow();
    QTest::mouseClick(root().settings_window()->findChild<QWidget*>("settings-hotkeys"),
                      Qt::LeftButton);
    // Leaves time for a second window to appear, so that the two checks below can catch one.
    QTest::qWait(50);
    EXPECT_EQ(root().keymap_window(), keymap);
    EXPECT_EQ(keymap->findChildren<QWidget*>("keymap-window-content").size(), 1);

    for (const char* id : {"keymap-scroll", "keymap", "keymap-head", "keymap-head-row",
                           "keymap-body", "keymap-reset-all", "keymap-key-filter"})
        EXPECT_TRUE(find(id)) << id;
    EXPECT_EQ(find<QLabel>("keymap-h-action")->text(), "Action");
    EXPECT_EQ(find<QLabel>("keymap-h-keys")->text(), "Keys");
    EXPECT_EQ(find<QLabel>("keymap-h-keys")->width(), 140);
    EXPECT_EQ(find<QLabel>("keymap-h-context")->width(), 140);
    EXPECT_EQ(find<QPushButton>("keymap-reset-all")->text(), "Reset to defaults");

    const auto rows = app::keys::builtin_keymap();
    // The table must have as many rows as the built-in key map and in the same order, because the
    // ids are built from the index.
    ASSERT_EQ(editor->rows().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const char* prefix : {"keymap-row", "keymap-action", "keymap-keys", "keymap-context"})
            EXPECT_TRUE(find(QStringLiteral("%1-%2").arg(prefix).arg(i))) << prefix << "-" << i;
        EXPECT_EQ(find<QLabel>(QStringLiteral("keymap-context-%1").arg(i))->text().toStdString(),
                  rows[i].context);
    }
    const std::size_t feedback = row_of("orvane::OpenFeedback");  // unbound by default
    EXPECT_TRUE(find(QStringLiteral("keymap-keys-none-%1").arg(feedback)));
    EXPECT_EQ(find<QLabel>(QStringLiteral("keymap-keys-none-%1").arg(feedback))->text(), "\u2014");
    const auto* hidden_keys =
        find(QStringLiteral("keymap-keys-%1").arg(row_of("orvane::ToggleHiddenFiles")));
    const auto caps = caps_in(const_cast<QWidget*>(hidden_keys));
    // One chord gives one cap, and the cap holds the whole chord, modifiers included.
    ASSERT_EQ(caps.size(), 1);
    EXPECT_EQ(caps[0]->keystroke()->to_string(), "cmd-h");
    auto* action =
        find(QStringLiteral("keymap-action-%1").arg(row_of("orvane::ToggleHiddenFiles")));
    QStringList texts;
    for (auto* label : action->findChildren<QLabel*>())
        texts << label->text();
    // Comparing the lists also fixes the order: the name first, then its description.
    EXPECT_EQ(texts, (QStringList{"Hidden files", "Show or hide hidden files in listings."}));
}

TEST_F(KeymapWindowTest, TheFiltersHideRowsAndKeepTheirIndices) {
    KeymapWindow* editor = open_editor();
    ASSERT_TRUE(editor);
    auto* filter = find<QLineEdit>("keymap-action-filter");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->placeholderText(), "Action Filter");
    filter->setFocus();
    // Typed in capitals to show that the filter ignores case.
    QTest::keyClicks(filter, "BOOKMARK");
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->key_filter());  // typing there never records a keystroke
    const auto visible = visible_rows();
    ASSERT_GE(visible.size(), 2u);
    EXPECT_TRUE(std::ranges::find(visible, row_of("orvane::OpenBookmarks")) != visible.end());
    EXPECT_TRUE(std::ranges::find(visible, row_of("orvane::AssignBookmarkSlot1")) != visible.end());
    EXPECT_TRUE(std::ranges::find(visible, row_of("orvane::ToggleHiddenFiles")) == visible.end());
    // Consecutive indices would make the span equal the count. Rows 3, 4 and 9, for example, span
    // 9 - 3 + 1 = 7 but number 3, so a difference proves that the rows between are hidden and the
    // rest kept their indices.
    EXPECT_NE(visible.back() - visible.front() + 1, visible.size());  // not renumbered
    screenshot("filtered");

    // The key filter: a keystroke narrows, the same one again clears.
    filter->clear();
    click("keymap-key-filter");
    ASSERT_EQ(QApplication::focusWidget(), find("keymap-key-filter"));
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(editor->key_filter(), std::optional<std::string>("cmd-h"));
    // Exactly one row remains, so the filter matches the full chord and not every chord that
    // contains H.
    EXPECT_EQ(visible_rows(), std::vector<std::size_t>{row_of("orvane::ToggleHiddenFiles")});
    EXPECT_TRUE(find("keymap-key-filter-clear")->isVisibleTo(root().keymap_window()));
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(editor->key_filter());
    // Clearing the key filter brings back every row, as the action filter is empty too.
    EXPECT_EQ(visible_rows().size(), editor->rows().size());
    EXPECT_FALSE(find("keymap-key-filter-clear")->isVisibleTo(root().keymap_window()));
    // Tab and Enter are keystrokes like any other there.
    press(Qt::Key_Tab);
    EXPECT_EQ(editor->key_filter(), std::optional<std::string>("tab"));
    // Tab was recorded and did not move the focus on, as it would in an ordinary field.
    EXPECT_EQ(QApplication::focusWidget(), find("keymap-key-filter"));

    // Shift held alone records nothing and shows a Shift cap.
    QTest::keyPress(find("keymap-key-filter"), Qt::Key_Shift);
    auto* held = find<app::kit::KeyCap>("keymap-key-filter-modifiers");
    EXPECT_TRUE(held->isVisibleTo(root().keymap_window()));
    EXPECT_EQ(held->text(), "Shift");
    // The earlier filter stays in force while a modifier is held on its own.
    EXPECT_EQ(editor->key_filter(), std::optional<std::string>("tab"));
    QTest::keyRelease(find("keymap-key-filter"), Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(held->isVisibleTo(root().keymap_window()));

    // The clear button empties the filter and gives the field the focus.
    filter->setFocus();
    click("keymap-key-filter-clear");
    EXPECT_FALSE(editor->key_filter());
    EXPECT_EQ(QApplication::focusWidget(), find("keymap-key-filter"));
    // The action filter's typing stays there.
    filter->setFocus();
    QTest::keyClicks(filter, "x");
    EXPECT_FALSE(editor->key_filter());
    EXPECT_EQ(filter->text(), "x");
}

TEST_F(KeymapWindowTest, CaptureShowsConflictsAndEscapeKeepsTheRow) {
    KeymapWindow* editor = open_editor();
    ASSERT_TRUE(editor);
    const std::size_t fps = row_of("orvane::ToggleFpsMonitor");
    // The row starts with one chord, its default. The test edits a working copy of that list,
    // which must not reach the row unless it is confirmed.
    open_capture(*editor, fps);
    EXPECT_EQ(root().keymap_window()->dialogs().top_id(), "keymap-capture-dialog");
    EXPECT_EQ(root().keymap_window()->dialogs().top_content()->parentWidget()->width(), 420);
    EXPECT_EQ(chords_shown(), Chords{"cmd-shift-alt-d"});
    EXPECT_EQ(find<QLabel>("keymap-capture-title")->text(), "FPS monitor");
    QWidget* frame = find("keymap-capture-dialog-frame");
    ASSERT_TRUE(frame);
    // The height with a single chord and no conflict line, kept to compare with once the conflict
    // line has come and gone.
    const int one_chord = frame->height();
    auto* pulse = find<QLabel>("keymap-rec-pulse");
    ASSERT_TRUE(pulse);
    EXPECT_TRUE(pulse->graphicsEffect());
    auto* view = dynamic_cast<app::keymap::CaptureView*>(find("keymap-capture"));
    ASSERT_TRUE(view);
    QVariantAnimation* animation = view->pulse();
    EXPECT_EQ(animation->duration(), 1400);
    // A loop count of -1 makes the animation repeat until it is stopped.
    EXPECT_EQ(animation->loopCount(), -1);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);

    // Ctrl+Alt+Shift+D is the row's own chord, whatever order the keys arrive in.
    press(Qt::Key_D, kCtrlShiftAlt);
    EXPECT_EQ(editor->capture()->chords, Chords{});
    EXPECT_TRUE(find("keymap-capture-hint")->isVisibleTo(root().keymap_window()));
    // Ctrl+H belongs to the hidden-files toggle of the same context.
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(editor->capture()->chords, Chords{"cmd-h"});
    auto* line = find<QLabel>("keymap-conflict-text-0");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "already used for Hidden files");
    // A chord that clashes is still recorded, but confirming is blocked until it is removed.
    EXPECT_FALSE(find<QPushButton>("keymap-confirm")->isEnabled());
    EXPECT_TRUE(find("keymap-chord-cap-0")->property("conflicting").toBool());
    // Enter does not confirm while the clash stands, and the main window's Ctrl+H never ran.
    press(Qt::Key_Return);
    EXPECT_TRUE(editor->capture());
    screenshot("capture-conflict");

    press(Qt::Key_F2);
    // The list holds these two chords and nothing else, so the Enter pressed before was not
    // recorded as a chord either.
    EXPECT_EQ(editor->capture()->chords, (Chords{"cmd-h", "f2"}));  // F2 is FileList's
    // Position 0 is cmd-h. Once it is removed f2 moves up to position 0, and the conflict goes
    // away with cmd-h.
    click("keymap-chord-remove-0");
    EXPECT_EQ(editor->capture()->chords, Chords{"f2"});
    EXPECT_FALSE(find("keymap-conflict-text-0"));
    // f2 is bound in another context, so it does not clash with this row and confirming is allowed
    // again.
    EXPECT_TRUE(find<QPushButton>("keymap-confirm")->isEnabled());
    EXPECT_EQ(frame->height(), one_chord);  // the frame follows its lines both ways
    // Up to three; a fourth replaces the third; Tab is recorded too.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    press(Qt::Key_F9);
    press(Qt::Key_F10);
    // The list was f2; shift-tab and f9 fill it up to three, and f10 then takes the place of f9.
    EXPECT_EQ(chords_shown(), (Chords{"f2", "shift-tab", "f10"}));
    click("keymap-reset");
    // Reset puts back the row's default chord in the open dialog, dropping all three recorded
    // ones.
    EXPECT_EQ(editor->capture()->chords, Chords{"cmd-shift-alt-d"});

    press(Qt::Key_Escape);
    EXPECT_FALSE(editor->capture());
    EXPECT_FALSE(root().keymap_window()->dialogs().has_dialog());
    EXPECT_EQ(editor->rows()[fps].chords, Chords{"cmd-shift-alt-d"});
    // Cancelling must leave nothing on disk. The check also passes when there is no key-map path
    // at all.
    EXPECT_FALSE(core::keymap_path() && fs::exists(*core::keymap_path()));
}

TEST_F(KeymapWindowTest, ConfirmSavesAndTheMainWindowObeysAtOnceThenResetAllRestores) {
    KeymapWindow* editor = open_editor();
    ASSERT_TRUE(editor);
    const std::size_t fps = row_of("orvane::ToggleFpsMonitor");
    open_capture(*editor, fps);
    // The first press removes the default chord and the second adds the new one, which leaves
    // cmd-alt-f alone in the list.
    press(Qt::Key_D, kCtrlShiftAlt);
    press(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(editor->capture()->chords, Chords{"cmd-alt-f"});
    click("keymap-confirm");
    EXPECT_FALSE(editor->capture());
    EXPECT_FALSE(root().keymap_window()->dialogs().has_dialog());
    EXPECT_EQ(editor->rows()[fps].chords, Chords{"cmd-alt-f"});
    const auto caps = caps_in(find(QStringLiteral("keymap-keys-%1").arg(fps)));
    ASSERT_EQ(caps.size(), 1);
    EXPECT_EQ(caps[0]->keystroke()->to_string(), "cmd-alt-f");

    core::KeymapFile stored;
    // The file stores differences from the defaults: the new chord with its action, and the
    // dropped default with no action. Without that empty entry the built-in chord would still
    // apply.
    stored.keymap = {
        {"Orvane", {{"cmd-alt-f", "orvane::ToggleFpsMonitor"}, {"cmd-shift-alt-d", std::nullopt}}}};
    EXPECT_EQ(core::load_keymap(), stored);
    EXPECT_EQ(hint_for(ui::ActionId::ToggleFpsMonitor), "cmd-alt-f");

    const bool fps_before = root().show_fps();
    press_in_main(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NE(root().show_fps(), fps_before);
    press_in_main(Qt::Key_D, kCtrlShiftAlt);  // masked now
    // The value still differs from the first one, so the old chord did not toggle the monitor
    // back.
    EXPECT_NE(root().show_fps(), fps_before);

    // A second row's edit keeps the first one stored.
    root().keymap_window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root().keymap_window()));
    open_capture(*editor, row_of("orvane::OpenTasks"));
    // Ctrl+J is this row's default chord, so pressing it removes it, and the next press records
    // the replacement.
    press(Qt::Key_J, Qt::ControlModifier);
    press(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    // Nothing clashes here, so Enter confirms.
    press(Qt::Key_Return);  // the dialog's ok
    EXPECT_FALSE(editor->capture());
    // The expected file grows by two entries while the two from the first edit stay, so a save
    // must merge with what is already stored.
    stored.keymap[0].bindings.emplace("cmd-alt-t", "orvane::OpenTasks");
    stored.keymap[0].bindings.emplace("cmd-j", std::nullopt);
    EXPECT_EQ(core::load_keymap(), stored) << core::load_keymap();

    click("keymap-reset-all");
    // Resetting writes an empty key map instead of deleting the file, and the text must match
    // exactly.
    EXPECT_EQ(file_text(*core::keymap_path()), core::keymap_text(core::KeymapFile{}));
    EXPECT_EQ(core::load_keymap(), core::KeymapFile{});
    EXPECT_EQ(editor->rows()[fps].chords, Chords{"cmd-shift-alt-d"});
    EXPECT_EQ(hint_for(ui::ActionId::ToggleFpsMonitor), "cmd-shift-alt-d");
    // The monitor has been toggled since the start, so a new starting value is taken for the two
    // checks that follow.
    const bool fps_now = root().show_fps();
    press_in_main(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);  // gone again
    EXPECT_EQ(root().show_fps(), fps_now);
    press_in_main(Qt::Key_D, kCtrlShiftAlt);
    EXPECT_NE(root().show_fps(), fps_now);
}

TEST_F(KeymapWindowTest, AFailedSaveKeepsTheDialogAndTheTable) {
    KeymapWindow* editor = open_editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(core::keymap_path());
    // A folder at the file's path makes the save fail without depending on permissions, which
    // would not stop a privileged user.
    fs::create_directories(*core::keymap_path());  // a folder where keymap.json belongs
    const std::size_t fps = row_of("orvane::ToggleFpsMonitor");
    open_capture(*editor, fps);
    // The default chord is not pressed this time, so it stays and the capture holds two chords.
    press(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);

    ::testing::internal::CaptureStderr();
    click("keymap-confirm");
    const std::string confirm_err = ::testing::internal::GetCapturedStderr();
    // The message must start the output and end with the only line break, so one failure prints
    // exactly one line.
    EXPECT_EQ(confirm_err.rfind("failed to save keymap: ", 0), 0u) << confirm_err;
    EXPECT_EQ(std::ranges::count(confirm_err, '\n'), 1) << confirm_err;
    ASSERT_TRUE(editor->capture());
    // The chords just recorded survive the failed save, so the user can try again without typing
    // them anew.
    EXPECT_EQ(editor->capture()->chords, (Chords{"cmd-shift-alt-d", "cmd-alt-f"}));
    EXPECT_TRUE(root().keymap_window()->dialogs().has_dialog());
    EXPECT_EQ(editor->rows()[fps].chords, Chords{"cmd-shift-alt-d"});
    // The installed bindings must not change either; otherwise the main window would obey a key
    // map that was not stored.
    EXPECT_EQ(hint_for(ui::ActionId::ToggleFpsMonitor), "cmd-shift-alt-d");
    // The dialog is still open after the failed save, so it is closed before the reset button
    // behind it is clicked.
    press(Qt::Key_Escape);

    ::testing::internal::CaptureStderr();
    click("keymap-reset-all");
    const std::string reset_err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reset_err.rfind("failed to reset keymap: ", 0), 0u) << reset_err;
    EXPECT_EQ(std::ranges::count(reset_err, '\n'), 1) << reset_err;
    // An empty set of overrides gives the default rows, and the table must still show exactly
    // those.
    EXPECT_EQ(editor->rows(), app::keys::effective_keymap({}));
    // The failed writes must not have replaced or removed what stood at the path.
    EXPECT_TRUE(fs::is_directory(*core::keymap_path()));
}

}  // namespace
