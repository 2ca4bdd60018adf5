// The file list's listeners and their guards against a scripted root view, the typing
// filter of the quick search, and the small rules the operations use.

#include <gtest/gtest.h>

#include <numeric>

#include "nav_fakes.hpp"
#include "orvane/app/navigation/file_list_actions.hpp"
#include "orvane/app/navigation/navigation.hpp"

namespace orvane::app::navigation {
namespace {

using testing::entry;
using testing::FakeNavHost;
using ui::ActionId;
using ui::ActionResult;

// The situation in which an action arrives. set_up turns a value into host state and state_name
// into the text of a failure message, so a new value needs a case in the one and a name in the
// other.
enum class State {
    Plain,
    Edit,            // a rename is open in the active panel
    Preview,         // the active tab is a preview tab
    Locked,          // the active panel holds an interaction lock
    Searching,       // the quick search runs with an empty query
    SearchingQuery,  // the quick search runs with the query "ab"
    Overlay,
    Goto,         // the go-to input of the other side is open
    Unfocused,    // the keyboard is outside the lists
    Unavailable,  // no element on the focus path listens for the F-keys
};

// Indexed by the enum's value, so the names must stand in the order of the enumerators; a value
// without a name would read past the array.
const char* state_name(State s) {
    static const char* const names[] = {"plain",     "edit",           "preview", "locked",
                                        "searching", "searching 'ab'", "overlay", "goto",
                                        "unfocused", "unavailable"};
    return names[static_cast<int>(s)];
}

// Starts from a list of "..", "sub" and "notes.txt" with the left cursor on row 1, "sub", then
// adds the condition that the state names. The host must be fresh, because nothing set for an
// earlier state is undone.
void set_up(FakeNavHost& host, State state) {
    host.entries = {entry("..", true, true), entry("sub", true), entry("notes.txt", false)};
    host.panel(false).cursor = 1;
    switch (state) {
        case State::Plain:
            break;
        case State::Edit:
            // The edit exists in the snapshot alone; the fake input is not seeded, so its text
            // stays empty and a commit is recorded as CommitInlineEdit ''.
            host.panel(false).inline_edit =
                core::panel::InlineEdit{"notes.txt", 2, core::panel::InlineEditKind::Rename};
            break;
        case State::Preview:
            host.panel(false).is_preview = true;
            break;
        case State::Locked:
            host.panel(false).interaction_locked = true;
            break;
        case State::Searching:
            // The query stays empty, which the listeners treat differently from a typed one:
            // MoveDown moves the cursor in this state but sends FindSearch once the query is "ab".
            host.search.active = true;
            break;
        case State::SearchingQuery:
            host.search.active = true;
            host.search.query = "ab";
            break;
        case State::Overlay:
            host.overlay = true;
            break;
        case State::Goto:
            // True is a side here, not a flag: the input is open on the right while the left panel
            // stays active.
            host.go_to = true;
            break;
        case State::Unfocused:
            // Both lines are needed. With the list reset alone, nothing in the window would have
            // the focus; elsewhere says that something outside the lists has it.
            host.focus.list.reset();
            host.focus.elsewhere = true;
            break;
        case State::Unavailable:
            for (auto a :
                 {ActionId::ActionF2, ActionId::ActionF3, ActionId::ActionF4, ActionId::ActionF5,
                  ActionId::ActionF6, ActionId::ActionF7, ActionId::ActionF8})
                host.focus.unavailable.insert(a);
            break;
    }
}

// Gives an empty string for no commands, so an empty expectation means that nothing was sent.
// Order counts, as in "NewTab 0; NavigateTo /work/sub".
std::string joined(const std::vector<std::string>& commands) {
    std::string out;
    for (const std::string& c : commands)
        out += (out.empty() ? "" : "; ") + c;
    return out;
}

// One expectation: an action arriving in a state, the commands it must send and the result it must
// return. Empty commands with Handled mean that the action is swallowed; with Propagate it is left
// for others to handle.
struct ListenerCase {
    ActionId action;
    State state;
    std::string commands;  // what reached the state, "; " between commands
    ActionResult result = ActionResult::Handled;
};

// Some rows to know before a change: with the query "ab", MoveUp and MoveDown send FindSearch with
// step 2 and 1, while GoUpDir drops the last letter and sends 'a' with step 0. ScanDirectorySize
// adds a blank to the query while the search runs. It propagates during a rename, with a go-to
// input open or with the focus outside the lists, yet is swallowed under a lock.
TEST(FileListListeners, GuardsAndEffects) {
    const auto P = ActionResult::Propagate;
    const ListenerCase cases[] = {
        {ActionId::MoveUp, State::Plain, "MoveCursor -1"},
        {ActionId::MoveUp, State::Edit, ""},
        {ActionId::MoveUp, State::Preview, ""},
        {ActionId::MoveUp, State::Locked, ""},
        {ActionId::MoveUp, State::SearchingQuery, "FindSearch 'ab' 2"},
        {ActionId::MoveDown, State::SearchingQuery, "FindSearch 'ab' 1"},
        {ActionId::MoveDown, State::Searching, "MoveCursor 1"},
        {ActionId::MoveUpExtend, State::Plain, "MoveCursor -1 extend"},
        {ActionId::MoveUpExtend, State::Edit, ""},
        {ActionId::MoveDownExtend, State::Preview, ""},
        {ActionId::MoveDownExtend, State::Locked, ""},
        {ActionId::MoveDownExtend, State::SearchingQuery, ""},
        {ActionId::MovePageUp, State::Plain, "MovePage -1"},
        {ActionId::MovePageDownExtend, State::Plain, "MovePage 1 extend"},
        {ActionId::MovePageDown, State::Locked, ""},
        {ActionId::MoveListHome, State::Plain, "MoveToEdge home"},
        {ActionId::MoveListEndExtend, State::Plain, "MoveToEdge end extend"},
        {ActionId::MoveListEnd, State::Edit, ""},
        {ActionId::ToggleSelection, State::Plain, "ToggleSelection"},
        {ActionId::ToggleSelection, State::Edit, ""},
        {ActionId::SelectAll, State::Plain, "SelectAll"},
        {ActionId::SelectAll, State::Preview, ""},
        {ActionId::OpenSelected, State::Plain, "OpenSelected"},
        {ActionId::OpenSelected, State::Edit, "CommitInlineEdit ''"},
        {ActionId::OpenSelected, State::Preview, ""},
        {ActionId::OpenSelected, State::Locked, ""},
        {ActionId::GoUpDir, State::Plain, "GoUp"},
        {ActionId::GoUpDir, State::Edit, ""},
        {ActionId::GoUpDir, State::Locked, ""},
        {ActionId::GoUpDir, State::Searching, ""},
        {ActionId::GoUpDir, State::SearchingQuery, "FindSearch 'a' 0"},
        {ActionId::GoBackNav, State::Plain, "GoBack"},
        {ActionId::GoBackNav, State::Preview, "GoBack"},
        {ActionId::GoBackNav, State::Edit, ""},
        {ActionId::GoBackNav, State::Locked, ""},
        // Refused while the search runs, even with an empty query.
        {ActionId::GoBackNav, State::Searching, ""},
        {ActionId::GoForwardNav, State::Plain, "GoForward"},
        {ActionId::GoForwardNav, State::Searching, ""},
        {ActionId::GoToDirectory, State::Plain, "open_go_to_directory 0"},
        {ActionId::GoToDirectory, State::Locked, "open_go_to_directory 0"},
        {ActionId::GoToDirectory, State::Edit, ""},
        {ActionId::GoToDirectory, State::Overlay, ""},
        {ActionId::GoToDirectory, State::Goto, ""},
        {ActionId::GoToDirectory, State::Preview, ""},
        {ActionId::ActionF2, State::Plain, "BeginRename"},
        {ActionId::ActionF2, State::Edit, ""},
        {ActionId::ActionF2, State::Locked, ""},
        {ActionId::ActionF2, State::Unavailable, ""},
        {ActionId::ActionF3, State::Plain, "PreviewInOtherPanel"},
        {ActionId::ActionF4, State::Plain, "FunctionKey 4"},
        {ActionId::ActionF5, State::Plain, "BeginCopy"},
        {ActionId::ActionF5, State::Unavailable, ""},
        {ActionId::ActionF6, State::Plain, "BeginMove"},
        {ActionId::ActionF7, State::Plain, "BeginCreateDir"},
        {ActionId::ActionF7, State::Locked, ""},
        {ActionId::ActionF8, State::Plain, "BeginDelete"},
        {ActionId::ActionF8, State::Unfocused, "BeginDelete"},
        {ActionId::ScanDirectorySize, State::Plain, "ScanDirectorySize 0"},
        {ActionId::ScanDirectorySize, State::Searching, "FindSearch ' ' 0"},
        {ActionId::ScanDirectorySize, State::Locked, ""},
        {ActionId::ScanDirectorySize, State::Edit, "", P},
        {ActionId::ScanDirectorySize, State::Goto, "", P},
        {ActionId::ScanDirectorySize, State::Unfocused, "", P},
        // Escape: a lock is cancelled and nothing else; otherwise the action goes on.
        {ActionId::Cancel, State::Locked, "CancelInteraction 0"},
        {ActionId::Cancel, State::Plain, "", P},
        {ActionId::Cancel, State::SearchingQuery, "", P},
        {ActionId::OpenInNewTab, State::Plain, "NewTab 0; NavigateTo /work/sub"},
        {ActionId::OpenInNewTab, State::Locked, ""},
        {ActionId::BrowseBundleContent, State::Plain, ""},
        // Not a file-list action.
        {ActionId::ToggleHiddenFiles, State::Plain, "", P},
    };
    for (const ListenerCase& c : cases) {
        // A new host for each row keeps commands and search state from leaking into the next.
        FakeNavHost host;
        set_up(host, c.state);
        Navigation navigation(host);
        const ActionResult result = run_file_list_action(navigation, c.action);
        const std::string where =
            std::string(ui::action_name(c.action)) + " when " + state_name(c.state);
        EXPECT_EQ(joined(host.commands), c.commands) << where;
        EXPECT_EQ(result, c.result) << where;
    }
}

TEST(FileListListeners, TheTableHoldsEachActionOnce) {
    std::set<ActionId> seen;
    for (const FileListAction& row : file_list_action_table())
        EXPECT_TRUE(seen.insert(row.action).second) << ui::action_name(row.action);
    EXPECT_FALSE(seen.contains(ActionId::ActionF1));  // the root's
}

// The lock is set after Navigation is built, so a guard evaluated once in the constructor would
// let the first action through. One command in the log for two actions shows that the first was
// stopped by the lock and the second saw it released.
TEST(FileListListeners, GuardsAreReadWhenTheActionArrives) {
    FakeNavHost host;
    set_up(host, State::Plain);
    Navigation navigation(host);
    host.panel(false).interaction_locked = true;
    run_file_list_action(navigation, ActionId::MoveUpExtend);
    host.panel(false).interaction_locked = false;
    run_file_list_action(navigation, ActionId::MoveUpExtend);
    EXPECT_EQ(joined(host.commands), "MoveCursor -1 extend");
}

TEST(FileListListeners, ActOnTheActiveSide) {
    FakeNavHost host;
    set_up(host, State::Plain);
    host.snap.active_side = true;
    host.panel(true).cursor = 1;
    // The focus has to follow the active side, because ScanDirectorySize propagates when the
    // keyboard is not in the list.
    host.focus.list = true;
    // Locked on the left only: the right is active, so Escape is not a lock cancel.
    host.panel(false).interaction_locked = true;
    Navigation navigation(host);
    EXPECT_EQ(run_file_list_action(navigation, ActionId::Cancel), ActionResult::Propagate);
    run_file_list_action(navigation, ActionId::ScanDirectorySize);
    // Escape added no command, and the scan carries side 1, the right, although the left holds the
    // lock.
    EXPECT_EQ(joined(host.commands), "ScanDirectorySize 1");
}

// Operations whose own guards include the overlay and the go-to input.
TEST(NavigationGuards, OverlayAndGoToInput) {
    // What a row click and two action-bar keys must do in each state. They differ: a preview tab,
    // or focus outside the lists, turns off F5 but leaves F1 and the click working. The listener
    // table, by contrast, lets ActionF8 run when unfocused.
    struct Case {
        State state;
        bool click_selects;
        bool f1_enabled;
        bool f5_enabled;
    };
    const Case cases[] = {
        {State::Plain, true, true, true},      {State::Overlay, false, false, false},
        {State::Goto, false, false, false},    {State::Edit, false, false, false},
        {State::Locked, false, false, false},  {State::Preview, true, true, false},
        {State::Unfocused, true, true, false},
    };
    for (const Case& c : cases) {
        FakeNavHost host;
        set_up(host, c.state);
        Navigation navigation(host);
        EXPECT_EQ(navigation.action_bar_key_enabled(1), c.f1_enabled) << state_name(c.state);
        EXPECT_EQ(navigation.action_bar_key_enabled(5), c.f5_enabled) << state_name(c.state);
        EXPECT_FALSE(navigation.action_bar_key_enabled(9));
        // The click comes last because the check below credits it with whatever is in the log;
        // asking about the keys must send nothing.
        navigation.on_row_click(false, 2, 0);
        EXPECT_EQ(!host.commands.empty(), c.click_selects) << state_name(c.state);
    }
}

// ---- The typing filter

TEST(QuickSearchTyping, FilterTable) {
    struct Case {
        const char* what;
        TypingInput input;
        bool types;
    };
    const TypingInput ok{.list_focused = true, .text = "a"};
    // Copies the accepted input and changes one field, so a refusal has just that one cause.
    const auto with = [&](auto change) {
        TypingInput in = ok;
        change(in);
        return in;
    };
    // The text is UTF-8 and judged by code point, not by byte: U+0085, bytes C2 85, is a control
    // character and refused, while U+00A0, bytes C2 A0, lies just past the range U+0080 to U+009F
    // and types. Both start with the same byte, so the first byte alone cannot decide.
    const Case cases[] = {
        {"a plain letter", ok, true},
        {"a capital (Shift types)", with([](TypingInput& i) { i.text = "A"; }), true},
        {"a composed character (Alt types)", with([](TypingInput& i) { i.text = "\xc3\xa9"; }),
         true},
        {"a space", with([](TypingInput& i) { i.text = " "; }), true},
        {"Ctrl or Super held", with([](TypingInput& i) { i.control_or_command = true; }), false},
        {"the list not focused", with([](TypingInput& i) { i.list_focused = false; }), false},
        {"an inline edit open", with([](TypingInput& i) { i.inline_edit_open = true; }), false},
        {"a go-to input open", with([](TypingInput& i) { i.go_to_open = true; }), false},
        {"the side locked", with([](TypingInput& i) { i.side_locked = true; }), false},
        {"no text", with([](TypingInput& i) { i.text = ""; }), false},
        {"a tab", with([](TypingInput& i) { i.text = "\t"; }), false},
        {"escape", with([](TypingInput& i) { i.text = "\x1b"; }), false},
        {"delete", with([](TypingInput& i) { i.text = "\x7f"; }), false},
        {"a C1 control", with([](TypingInput& i) { i.text = "\xc2\x85"; }), false},
        {"just above the C1 range", with([](TypingInput& i) { i.text = "\xc2\xa0"; }), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(types_into_quick_search(c.input), c.types) << c.what;
}

// Checks that list_key_typed takes the filter's conditions from the host. The two sides are not
// treated alike throughout: a lock on the other side does not matter, but a go-to input open on
// the other side stops the typing.
TEST(QuickSearchTyping, ListKeysReadTheRootView) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture; they reach the
        // host through the parameter.
        void (*change)(FakeNavHost&);
        bool types;
    };
    const Case cases[] = {
        {"the focused list", [](FakeNavHost&) {}, true},
        {"the other side's go-to input open", [](FakeNavHost& h) { h.go_to = true; }, false},
        {"the focus in the other list", [](FakeNavHost& h) { h.focus.list = true; }, false},
        {"this side locked", [](FakeNavHost& h) { h.panel(false).interaction_locked = true; },
         false},
        {"only the other side locked",
         [](FakeNavHost& h) { h.panel(true).interaction_locked = true; }, true},
        {"a rename open",
         [](FakeNavHost& h) { h.panel(false).inline_edit = core::panel::InlineEdit{}; }, false},
    };
    for (const Case& c : cases) {
        FakeNavHost host;
        c.change(host);
        Navigation navigation(host);
        EXPECT_EQ(navigation.list_key_typed(false, false, "x"), c.types) << c.what;
        // An accepted key both starts the search and becomes its query. A refused one must leave
        // the search untouched, neither active nor holding text.
        EXPECT_EQ(host.search.query, c.types ? "x" : "") << c.what;
        EXPECT_EQ(host.search.active, c.types) << c.what;
    }
    FakeNavHost host;
    Navigation navigation(host);
    // On a list that is ready for typing, true as the second argument is enough to refuse the
    // letter.
    EXPECT_FALSE(navigation.list_key_typed(false, true, "a"));
}

// ---- Small rules

TEST(NavigationRules, RenameSelection) {
    // end is a byte offset, the place where the name without its extension stops. The last dot
    // decides, so "archive.tar.gz" gives 11, after "archive.tar". A leading dot, a final dot or a
    // dot before the last slash does not count, and the full length comes back: 8, 5 and 7 in the
    // table. An accented letter of two bytes makes the count 5 where four characters are seen.
    struct Case {
        std::string name;
        std::size_t end;
    };
    const Case cases[] = {
        {"archive.tar.gz", 11}, {".profile", 8}, {"ends.", 5},           {"plain", 5}, {"a.b", 1},
        {"x/y.d/z", 7},         {"", 0},         {"caf\xc3\xa9.txt", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rename_selection_end(c.name), c.end) << c.name;
}

// A whole code point goes, not one byte, or the rest would end in broken UTF-8. An empty string
// stays empty.
TEST(NavigationRules, DropLastCodePoint) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ab", "a"},
        {"a\xc3\xa9", "a"},          // two bytes
        {"a\xe2\x82\xac", "a"},      // three
        {"a\xf0\x9f\x98\x80", "a"},  // four
        {"\xf0\x9f\x98\x80", ""},
        {"", ""},
        {"a\x80\x80\x80\x80", "a"},  // stray continuation bytes: at most four bytes go
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop_last_code_point(c.in), c.out) << c.in;
}

// The suffix is compared without regard to case, must end the name and needs something before it,
// so ".app" alone is refused.
TEST(NavigationRules, BundleNames) {
    EXPECT_TRUE(is_bundle_name("Foo.app"));
    EXPECT_TRUE(is_bundle_name("Foo.APP"));
    EXPECT_TRUE(is_bundle_name("x.ApP"));
    EXPECT_FALSE(is_bundle_name(".app"));
    EXPECT_FALSE(is_bundle_name("app"));
    EXPECT_FALSE(is_bundle_name("Foo.apps"));
}

}  // namespace
}  // namespace orvane::app::navigation
