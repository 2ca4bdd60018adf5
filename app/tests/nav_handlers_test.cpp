// The navigation's handlers over a real root view and application state on a temporary
// folder: cursor and selection, the quick search, Space, the function keys, the inline
// edit, row clicks on the injected clock, opening entries, and the panel switch.

#include <gtest/gtest.h>

#include <QMenu>

#include "nav_state_support.hpp"
#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/file_list_actions.hpp"

namespace orvane::app::navigation {
namespace {

using namespace std::chrono_literals;
using testing::FakeNavHost;
using testing::StateFixture;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// Sides are booleans here: false is the left panel, which shows the temporary folder, and true the
// right one, which shows its "sub" folder. The left panel is active when a test begins.
class NavHandlers : public StateFixture {
  protected:
    // A scan is either the current one or still waiting among the requests; looking at one of the
    // two would tie the tests to how soon a request is taken up.
    bool size_scan_pending(bool side) {
        return panel(side).dir_size_current.has_value() || !panel(side).dir_size_requests.empty();
    }
    std::string left_path() { return snapshot(false).path; }
};

TEST_F(NavHandlers, CursorMovesAndSelection) {
    put_cursor_on(false, "alpha.txt");
    nav().move_down();
    EXPECT_EQ(cursor_name(false), "beta.txt");
    nav().move_up();
    EXPECT_EQ(cursor_name(false), "alpha.txt");
    nav().move_cursor(1, true);
    EXPECT_EQ(cursor_name(false), "beta.txt");
    EXPECT_GT(snapshot(false).selected_count, 0u);
    // The first argument picks the end: true goes to the last row, false to the first. Rows count
    // from 0, so the last is entry_count - 1.
    nav().move_home_end(true, false);
    EXPECT_EQ(panel(false).cursor, snapshot(false).entry_count - 1);
    nav().move_home_end(false, false);
    EXPECT_EQ(panel(false).cursor, 0u);
    nav().toggle_selection();  // on the parent row: nothing to select
    nav().select_all();
    // entry_count includes the parent row, which select_all() leaves out: the folder's nine
    // entries make 10 rows and 9 selected.
    EXPECT_EQ(snapshot(false).selected_count, snapshot(false).entry_count - 1);
}

TEST_F(NavHandlers, QuickSearchJumpsBetweenMatchesAndBackspacesWholeCodePoints) {
    QuickSearch& search = root_->quick_search();
    search.mode = 2;  // contains
    nav().type_into_quick_search(".txt");
    EXPECT_TRUE(search.active);
    EXPECT_EQ(search.time, time_->now());
    const std::string first = cursor_name(false);
    EXPECT_TRUE(first.ends_with(".txt")) << first;
    // Four names hold ".txt", so there is a second match to go to. While a search runs, the move
    // handlers step between matches instead of rows.
    nav().move_down();
    const std::string second = cursor_name(false);
    EXPECT_TRUE(second.ends_with(".txt")) << second;
    EXPECT_NE(second, first);
    nav().move_up();
    EXPECT_EQ(cursor_name(false), first);

    search.end();
    search.mode = 1;  // prefix
    // One letter in two UTF-8 bytes. A Backspace that took a single byte would leave 0xc3 in the
    // query, so the empty query below shows that the whole letter went.
    nav().type_into_quick_search("\xc3\xa9");
    EXPECT_EQ(cursor_name(false), "\xc3\xa9mile.txt");
    // Without this step the time stamped by typing would equal now(), and the check below could
    // not tell whether Backspace renewed it.
    time_->advance(200ms);
    nav().go_up_dir();
    EXPECT_EQ(search.query, "");
    EXPECT_TRUE(search.active);
    EXPECT_EQ(search.time, time_->now());
    // An empty query stays; Backspace does not leave the folder while the search runs.
    nav().go_up_dir();
    EXPECT_TRUE(search.active);
    EXPECT_EQ(left_path(), dir_.string());
    search.end();
    // go_up_dir() serves both meanings of Backspace: it edits the query while a search is active
    // and goes to the parent folder once none is.
    nav().go_up_dir();
    EXPECT_EQ(left_path(), dir_.parent_path().string());
}

TEST_F(NavHandlers, NavigationEndsTheQuickSearch) {
    root_->quick_search().mode = 1;
    // "sub" is the one entry that begins with "s", so prefix mode puts the cursor on it whatever
    // the sort order.
    nav().type_into_quick_search("s");
    ASSERT_EQ(cursor_name(false), "sub");
    nav().open_selected();
    EXPECT_FALSE(root_->quick_search().active);
    EXPECT_EQ(left_path(), (dir_ / "sub").string());
}

TEST_F(NavHandlers, SpaceOnAFolderAFileAndTheParentRow) {
    put_cursor_on(false, "notes.txt");
    // The key counts as handled on a file too, although no scan starts.
    EXPECT_EQ(nav().scan_directory_size(), ui::ActionResult::Handled);
    EXPECT_FALSE(size_scan_pending(false));
    put_cursor_on(false, "..");
    nav().scan_directory_size();
    EXPECT_FALSE(size_scan_pending(false));
    put_cursor_on(false, "sub");
    nav().scan_directory_size();
    EXPECT_TRUE(size_scan_pending(false));
    // Off the focused list the key goes on.
    focus_->list.reset();
    // The cursor is still on "sub", where a scan would be possible, so the missing list focus
    // alone makes the result Propagate.
    EXPECT_EQ(nav().scan_directory_size(), ui::ActionResult::Propagate);
}

TEST_F(NavHandlers, FunctionKeysNeedTheActionOnTheFocusPath) {
    put_cursor_on(false, "notes.txt");
    // Cursor and call are the same in both halves of the test, so the availability of the action
    // alone decides whether the transfer opens.
    focus_->unavailable.insert(ui::ActionId::ActionF5);
    nav().function_key(5);
    EXPECT_FALSE(root_->state().has_modal_transfer());
    focus_->unavailable.clear();
    nav().function_key(5);
    EXPECT_TRUE(root_->state().has_modal_transfer());
    root_->dispatch(cmd::CancelTransfer{});
    EXPECT_FALSE(root_->state().has_modal_transfer());
}

TEST_F(NavHandlers, F3TwiceOpensAndClosesThePreview) {
    put_cursor_on(false, "notes.txt");
    nav().function_key(3);
    // The preview opens as an extra tab in the panel opposite the active one, taking the right
    // side from one tab to two; the second F3 removes that tab again.
    ASSERT_TRUE(snapshot(true).is_preview);
    EXPECT_EQ(snapshot(true).tabs.size(), 2u);
    nav().function_key(3);
    EXPECT_FALSE(snapshot(true).is_preview);
    EXPECT_EQ(snapshot(true).tabs.size(), 1u);
}

TEST_F(NavHandlers, CloseActiveTabKeepsTheLastTab) {
    nav().close_active_tab();
    EXPECT_EQ(snapshot(false).tabs.size(), 1u);
    root_->dispatch(cmd::NewTab{false});
    ASSERT_EQ(snapshot(false).tabs.size(), 2u);
    nav().close_active_tab();
    EXPECT_EQ(snapshot(false).tabs.size(), 1u);
}

TEST_F(NavHandlers, RenameSeedSelectsTheStemAndCommits) {
    struct Case {
        const char* name;
        QString selected;
    };
    // A file's extension stays out of the selection, so typing replaces "notes" alone. A folder's
    // name is selected whole, even ".app", where splitting at the dot would leave an empty stem.
    const Case cases[] = {{"notes.txt", "notes"}, {"sub", "sub"}, {".app", ".app"}};
    for (const Case& c : cases) {
        put_cursor_on(false, c.name);
        nav().function_key(2);
        ASSERT_TRUE(snapshot(false).inline_edit) << c.name;
        // The qualified call reads the text Qt holds in the line edit, whatever the field's own
        // class declares as text().
        EXPECT_EQ(host_->field().QLineEdit::text(), QString::fromUtf8(c.name));
        EXPECT_EQ(host_->field().selectedText(), c.selected) << c.name;
        nav().cancel_inline_edit();
        EXPECT_FALSE(snapshot(false).inline_edit);
        EXPECT_TRUE(host_->field().QLineEdit::text().isEmpty());
    }

    put_cursor_on(false, "notes.txt");
    nav().function_key(2);
    host_->field().setText(QStringLiteral("renamed.txt"));
    // While an edit is open, open_selected() commits it instead of opening the entry under the
    // cursor.
    nav().open_selected();  // Enter commits
    EXPECT_FALSE(snapshot(false).inline_edit);
    EXPECT_TRUE(fs::exists(dir_ / "renamed.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "notes.txt"));
    // Leaving the input after Enter does nothing.
    nav().inline_edit_left();
    EXPECT_TRUE(fs::exists(dir_ / "renamed.txt"));
}

TEST_F(NavHandlers, NewFolderSeedSelectsTheWholePlaceholder) {
    nav().function_key(7);
    const auto edit = snapshot(false).inline_edit;
    ASSERT_TRUE(edit);
    // Compared with the text in the state rather than a literal, so the placeholder's wording is
    // free to change.
    EXPECT_EQ(host_->field().selectedText(), QString::fromStdString(edit->text));
    host_->field().setText(QStringLiteral("made"));
    nav().commit_inline_edit();
    EXPECT_TRUE(fs::is_directory(dir_ / "made"));
    // Leaving an input whose edit is still open cancels it.
    nav().function_key(7);
    ASSERT_TRUE(snapshot(false).inline_edit);
    nav().inline_edit_left();
    EXPECT_FALSE(snapshot(false).inline_edit);
}

TEST_F(NavHandlers, DoubleClickOpensAndSlowSecondClickRenames) {
    const std::size_t sub = row_of(false, "sub");
    nav().on_row_click(false, sub, 0);
    // A gap of 350 ms still makes a double click, while the 450 ms below already make a slow
    // second click: the limit lies between the two.
    time_->advance(350ms);
    nav().on_row_click(false, sub, 0);
    EXPECT_EQ(left_path(), (dir_ / "sub").string());

    // The left panel is inside "sub" now, where row 1 is "inner.txt". The last argument carries
    // the modifiers, 0 for none.
    nav().on_row_click(false, 1, 0);
    time_->advance(450ms);
    nav().on_row_click(false, 1, 0);
    ASSERT_TRUE(snapshot(false).inline_edit);
    EXPECT_EQ(snapshot(false).inline_edit->text, "inner.txt");
    nav().cancel_inline_edit();

    // A modifier makes neither.
    nav().on_row_click(false, 1, 0);
    time_->advance(100ms);
    nav().on_row_click(false, 1, 1);
    EXPECT_EQ(left_path(), (dir_ / "sub").string());
    EXPECT_FALSE(snapshot(false).inline_edit);
}

TEST_F(NavHandlers, ASecondClickAfterANavigationIsAFirstClick) {
    nav().on_row_click(false, 1, 0);
    // Up and back ends in the same folder, so path and row match those of the first click; the
    // listing generation is what tells the two clicks apart.
    root_->dispatch(cmd::GoUp{});
    root_->dispatch(cmd::GoBack{});
    ASSERT_EQ(left_path(), dir_.string());
    // In the window each of those reloads runs in the background under a new generation;
    // here they are read at once, so the test stamps one.
    ++panel(false).listing_generation;
    time_->advance(500ms);
    nav().on_row_click(false, 1, 0);
    EXPECT_FALSE(snapshot(false).inline_edit);
    // Nor a double click.
    ++panel(false).listing_generation;
    // The clock has not moved since the last click, so the gap is 0 ms; the raised generation
    // alone keeps the two clicks from pairing.
    nav().on_row_click(false, 1, 0);
    EXPECT_EQ(left_path(), dir_.string());
}

TEST_F(NavHandlers, SlowSecondClickOnTheParentRowDoesNotRename) {
    nav().on_row_click(false, 0, 0);
    time_->advance(1s);
    nav().on_row_click(false, 0, 0);
    EXPECT_FALSE(snapshot(false).inline_edit);
}

// ---- Opening entries

TEST_F(NavHandlers, OpenEntryBundleLaunchesButAFolderNamedDotAppIsEntered) {
    // The suffix counts in capitals too. A bundle reaches the opener within the call, so no
    // settle() is needed, unlike for a plain file.
    nav().open_entry(false, row_of(false, "Tool.APP"));
    ASSERT_EQ(opener_->opened.size(), 1u);
    EXPECT_EQ(opener_->opened[0], dir_ / "Tool.APP");
    EXPECT_EQ(left_path(), dir_.string());

    put_cursor_on(false, ".app");
    nav().open_entry(false, row_of(false, ".app"));
    EXPECT_EQ(opener_->opened.size(), 1u);
    EXPECT_EQ(left_path(), (dir_ / ".app").string());
}

TEST_F(NavHandlers, BrowseBundleContentEntersTheBundle) {
    // browse_bundle_content() takes no row and works on the cursor's entry, so the cursor has to
    // be placed first.
    put_cursor_on(false, "Tool.APP");
    nav().browse_bundle_content();
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_EQ(left_path(), (dir_ / "Tool.APP").string());
}

TEST_F(NavHandlers, OpenEntryExecutableWithoutATerminalStartsASession) {
    const std::size_t run = row_of(false, "run.sh");
    nav().open_entry(false, run);
    // Whether it runs is asked off the window's thread: nothing happens before the answer.
    EXPECT_TRUE(terminal_->calls.empty());
    settle();
    ASSERT_EQ(terminal_->calls.size(), 1u);
    EXPECT_EQ(terminal_->calls[0], "new_session_at " + dir_.string() + " run.sh");
    EXPECT_TRUE(host_->terminal_shown());
    // Focus-on-run is off: the list keeps the keyboard.
    EXPECT_EQ(focus_->list, std::optional<bool>(false));
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(NavHandlers, OpenEntryExecutableOnAnIdleOrBusyTerminal) {
    const std::size_t run = row_of(false, "run.sh");
    // A visible terminal with an idle session is reused through request_sync; the hidden one
    // without sessions in the test before got a new session.
    host_->set_terminal_shown(true);
    terminal_->sessions = 1;
    terminal_->state = SessionState::Idle;
    nav().open_entry(false, run);
    settle();
    ASSERT_EQ(terminal_->calls.size(), 1u);
    EXPECT_EQ(terminal_->calls[0], "request_sync " + dir_.string() + " run.sh");

    using panel::context_menu_gate::ContextMenuGate;
    struct Case {
        std::optional<std::string> foreground;
        QStringList items;
    };
    // With a busy session the choice is left to a menu. Terminating is offered only when the
    // foreground program's name is known, since the item is labelled with it.
    const Case cases[] = {
        {"vim", {"New terminal", "Terminate vim"}},
        {std::nullopt, {"New terminal"}},
    };
    for (const Case& c : cases) {
        terminal_->state = SessionState::Busy;
        terminal_->foreground = c.foreground;
        nav().open_entry(false, run);
        settle();
        QMenu* menu = ContextMenuGate::instance().open_menu();
        ASSERT_TRUE(menu);
        QStringList items;
        for (QAction* action : menu->actions())
            items << action->text();
        EXPECT_EQ(items, c.items);
    }
    // "New terminal" closes the menu and runs the entry in a new session.
    ContextMenuGate::instance().open_menu()->actions().front()->trigger();
    EXPECT_FALSE(ContextMenuGate::instance().open_menu());
    EXPECT_EQ(terminal_->calls.back(), "new_session_at " + dir_.string() + " run.sh");
}

TEST_F(NavHandlers, OpenEntryPlainFileGoesToItsDefaultApplication) {
    nav().open_entry(false, row_of(false, "notes.txt"));
    EXPECT_TRUE(opener_->opened.empty());
    settle();
    ASSERT_EQ(opener_->opened.size(), 1u);
    EXPECT_EQ(opener_->opened[0], dir_ / "notes.txt");
    EXPECT_TRUE(terminal_->calls.empty());
}

TEST_F(NavHandlers, AnAnswerAboutAFileThatComesTooLateIsDropped) {
    // The cursor went on to a folder before the disk answered: neither is entered.
    put_cursor_on(false, "pack.zip");
    nav().open_entry(false, row_of(false, "pack.zip"));
    // The row was fixed when open_entry() was called, but the answer is acted on only if the
    // cursor is still there; settle() then delivers an outdated answer.
    put_cursor_on(false, "sub");
    settle();
    EXPECT_EQ(snapshot(false).scheme, "file");
    EXPECT_EQ(left_path(), dir_.string());
    // The window is gone before the answer: the answer is dropped.
    nav().open_entry(false, row_of(false, "run.sh"));
    // The same order as in TearDown(), which finds both pointers empty afterwards. The recorders
    // can still be read because the fixture shares their ownership; nav(), snapshot() and host_
    // must not be used from here on.
    navigation_.reset();
    root_.reset();
    settle();
    EXPECT_TRUE(terminal_->calls.empty());
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(NavHandlers, OpenEntryContainerAndParentRowGoToTheState) {
    put_cursor_on(false, "pack.zip");
    nav().open_entry(false, row_of(false, "pack.zip"));
    settle();
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_TRUE(terminal_->calls.empty());
    // Read at once here, so the archive is entered already.
    EXPECT_EQ(snapshot(false).scheme, "zip");
    EXPECT_EQ(cursor_name(false), "..");

    // The parent row goes up: out of the archive, then out of the folder.
    nav().open_entry(false, 0);
    EXPECT_EQ(snapshot(false).scheme, "file");
    EXPECT_EQ(left_path(), dir_.string());
    put_cursor_on(false, "..");
    nav().open_entry(false, 0);
    EXPECT_EQ(left_path(), dir_.parent_path().string());
}

// ---- Panels

TEST_F(NavHandlers, SwitchPanelWithTheFocusInsideAndOutside) {
    // The optional holds false, meaning that the left list has the focus; an empty optional means
    // that no list has it.
    focus_->list = false;
    EXPECT_TRUE(nav().on_panel_focused());
    EXPECT_TRUE(root_->state().active_side());
    EXPECT_EQ(focus_->list, std::optional<bool>(true));
    EXPECT_TRUE(nav().focus_is_in_panel(true));
    EXPECT_FALSE(nav().focus_is_in_panel(false));

    // From outside the panels the keyboard comes back without a switch.
    focus_->list.reset();
    focus_->elsewhere = true;
    EXPECT_FALSE(nav().focus_is_in_panel(true));
    EXPECT_TRUE(nav().on_panel_focused());
    EXPECT_TRUE(root_->state().active_side());
    EXPECT_EQ(focus_->list, std::optional<bool>(true));

    // Not while a rename is open.
    put_cursor_on(true, "inner.txt");
    nav().function_key(2);
    ASSERT_TRUE(snapshot(true).inline_edit);
    // The refusal shows in the result as well as in the unchanged side: false here, true for both
    // calls above.
    EXPECT_FALSE(nav().on_panel_focused());
    EXPECT_TRUE(root_->state().active_side());
}

TEST(CyclePreviewViewer, StepsThroughTheRegisteredPreviewers) {
    struct Case {
        std::optional<std::string> current;
        std::vector<std::string> ids;
        std::string sent;  // empty: nothing
    };
    const std::vector<std::string> ids = {"text", "image", "quicklook"};
    // The step is (position + 1) modulo the count. No current viewer counts as "quicklook",
    // position 2 of 3, so 3 % 3 gives "text". An unknown one steps to position 1, which for a
    // single entry wraps to 0. An empty list sends nothing.
    const Case cases[] = {
        {std::nullopt, ids, "SetPreviewer text"},  // from "quicklook", wrapping
        {"text", ids, "SetPreviewer image"},
        {"zzz", ids, "SetPreviewer image"},  // unknown: the entry at position 1
        {"zzz", {"only"}, "SetPreviewer only"},
        {"text", {}, ""},
    };
    for (const Case& c : cases) {
        FakeNavHost host;
        host.panel(false).is_preview = true;
        host.panel(false).previewer_id = c.current;
        host.previewers = c.ids;
        Navigation navigation(host);
        navigation.cycle_preview_viewer();
        EXPECT_EQ(host.commands.empty() ? "" : host.commands[0], c.sent)
            << c.current.value_or("none");
    }
    // A panel that is not a preview sends no command, even with viewers registered.
    FakeNavHost listing;
    listing.previewers = ids;
    Navigation navigation(listing);
    navigation.cycle_preview_viewer();
    EXPECT_TRUE(listing.commands.empty());
}

}  // namespace
}  // namespace orvane::app::navigation
