/*
 * Holds the action registry, the default key table and the labels to one another. Actions are
 * built by name and counted; table rows are counted per context and checked for duplicates; then
 * the actions without a row, the label keys and the lookups by context and action are compared
 * with expected lists. The counts are exact, so adding or removing an action or a row means
 * changing them here as well. Tests that read label text set the locale first, as it is shared
 * between them.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/terminal/terminal_service.hpp"
#include "orvane/i18n/action_text.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/ui/action.hpp"

namespace {

using namespace orvane::app::keys;
using orvane::ui::action_name;
using orvane::ui::ActionId;
using orvane::ui::build_action;

// The two prefixes must account for the full list: 91 under orvane:: plus 3 under terminal:: make
// 94, so a name with another prefix shows up as a shortfall.
TEST(KeysActions, NinetyFourActionsBuildByName) {
    const auto actions = orvane::ui::registered_actions();
    ASSERT_EQ(actions.size(), 94u);
    std::set<std::string_view> names;
    int in_orvane = 0, in_terminal = 0;
    for (ActionId action : actions) {
        const auto name = action_name(action);
        // insert gives false in second when the name is already there, so two actions sharing a
        // name are reported.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        in_orvane += name.starts_with("orvane::");
        in_terminal += name.starts_with("terminal::");
        EXPECT_EQ(build_action(name), action) << name;
    }
    EXPECT_EQ(in_orvane, 91);
    EXPECT_EQ(in_terminal, 3);
    EXPECT_EQ(action_name(ActionId::MoveUp), "orvane::MoveUp");
    EXPECT_EQ(action_name(ActionId::InsertTab), "terminal::InsertTab");
    EXPECT_EQ(build_action("orvane::TransferConflictSkipAll"), ActionId::TransferConflictSkipAll);
}

// Names match exactly: case, both colons, the prefix and a trailing blank count, and
// "terminal::MoveUp" fails since MoveUp is registered under orvane::.
TEST(KeysActions, UnknownNamesDoNotBuild) {
    for (const char* name : {"", "NoAction", "orvane::NoAction", "orvane::Nope", "orvane::moveup",
                             "MoveUp", "orvane::MoveUp ", "terminal::MoveUp", "orvane:MoveUp"})
        EXPECT_EQ(build_action(name), std::nullopt) << '"' << name << '"';
}

TEST(KeysDefaultTable, RowsPerContextAndKeystrokes) {
    const auto rows = default_key_bindings();
    ASSERT_EQ(rows.size(), 92u);
    std::map<std::string_view, int> per_context;
    std::set<std::string_view> unbound;
    // pairs holds context with keystroke, so one key may serve several contexts but not two rows
    // of the same one. context_actions does likewise for actions, so that a context and an action
    // name point to a single row.
    std::set<std::pair<std::string_view, std::string_view>> pairs, context_actions;
    int keystrokes = 0;
    for (const auto& row : rows) {
        ++per_context[row.context];
        keystrokes += static_cast<int>(row.keystrokes().size());
        if (row.keystrokes().empty()) unbound.insert(row.action_name());
        for (auto keystroke : row.keystrokes())
            EXPECT_TRUE(pairs.emplace(row.context, keystroke).second)
                << keystroke << " twice in " << row.context;
        EXPECT_TRUE(context_actions.emplace(row.context, row.action_name()).second)
            << row.action_name() << " twice in " << row.context;
    }
    const std::map<std::string_view, int> want = {
        {"Orvane", 13}, {"Panel", 2},       {"FileList", 56},     {"TerminalSession", 4},
        {"Preview", 1}, {"TextPreview", 5}, {"TransferStart", 6}, {"TransferResolve", 5}};
    EXPECT_EQ(per_context, want);
    // Three unbound names and 89 keystrokes over 92 rows fit one keystroke for each remaining row;
    // the flat list checked below then holds one binding per keystroke.
    EXPECT_EQ(keystrokes, 89);
    EXPECT_EQ(unbound,
              (std::set<std::string_view>{"orvane::OpenFeedback", "orvane::CopyNameToClipboard",
                                          "orvane::ShowInFinder"}));
    EXPECT_EQ(default_ui_key_bindings().size(), 89u);
}

// Ctrl+Q is the application's Quit (app/quit.hpp), outside the table.
TEST(KeysDefaultTable, NoDefaultKeyIsCtrlQ) {
    // cmd is the modifier shown as Ctrl, so this text stands for Ctrl+Q. The terminal keeps its
    // bindings in a list of its own, hence the second loop.
    const auto quit = orvane::ui::Keystroke::parse("cmd-q");
    for (const auto& binding : default_ui_key_bindings())
        EXPECT_NE(binding.keystroke, *quit)
            << binding.context << " " << action_name(binding.action);
    for (const auto& binding : orvane::app::terminal_pane::terminal_key_bindings())
        EXPECT_NE(binding.keystroke, *quit)
            << binding.context << " " << action_name(binding.action);
}

TEST(KeysDefaultTable, TerminalSessionChordsTakeShift) {
    std::map<std::string_view, std::string_view> got;
    // Taking the first keystroke needs a row that has one, so a TerminalSession row without a key
    // must not be added while this line stands.
    for (const auto& row : default_key_bindings())
        if (row.context == "TerminalSession") got[row.action_name()] = row.keystrokes()[0];
    const std::map<std::string_view, std::string_view> want = {
        {"orvane::NewTerminalSession", "cmd-shift-t"},
        {"orvane::CloseTerminalSession", "cmd-shift-w"},
        {"orvane::TerminalSyncUp", "cmd-shift-up"},
        {"orvane::TerminalSyncDown", "cmd-shift-down"}};
    EXPECT_EQ(got, want);
}

TEST(KeysDefaultTable, OnlyTheAllConflictAndTerminalActionsHaveNoRow) {
    std::set<ActionId> with_row;
    for (const auto& row : default_key_bindings())
        with_row.insert(row.action);
    // Six names are left over, so 88 of the 94 actions have a row. The table still has 92 rows
    // because an action such as orvane::Cancel has one in several contexts.
    std::set<std::string_view> without;
    for (ActionId action : orvane::ui::registered_actions())
        if (!with_row.contains(action)) without.insert(action_name(action));
    EXPECT_EQ(without, (std::set<std::string_view>{
                           "orvane::TransferConflictSkipAll", "orvane::TransferConflictReplaceAll",
                           "orvane::TransferConflictRenameAll", "terminal::InsertTab",
                           "terminal::InsertBacktab", "terminal::CopySelection"}));
}

TEST(KeysDefaultTable, LabelKeysAreInTheCatalogue) {
    orvane::i18n::set_locale(orvane::i18n::Locale::En);
    for (const auto& row : default_key_bindings()) {
        const std::string key(row.label_key);
        // Getting back the key plus ".name" is taken as the sign that the catalogue has no entry.
        EXPECT_NE(orvane::i18n::action_name(key), key + ".name") << key;
        if (row.kind == LabelKind::Plain) {
            EXPECT_EQ(row.number, 0u) << key;
            EXPECT_TRUE(orvane::i18n::action_description(key)) << key;
        } else {
            const auto name = row.action_name();
            // The slot is read from the last character of the action name: JumpBookmarkSlot3 gives
            // 3, and JumpBookmarkSlot0 gives 0, which the table numbers as 10. Numbered actions
            // therefore have to keep their digit at the end.
            const unsigned digit = static_cast<unsigned>(name.back() - '0');
            EXPECT_EQ(row.number, digit == 0 ? 10u : digit) << name;
        }
    }
}

// One action can carry different labels in different contexts, so the lookup takes both names and
// matches them exactly: "fileList" or a trailing blank finds nothing.
TEST(KeysDefaultTable, DefaultBindingEntry) {
    const struct {
        const char* context;
        const char* action;
        const char* label_key;  // null: no row
    } cases[] = {
        {"FileList", "orvane::OpenSelected", "action.file_list.open"},
        {"TextPreview", "orvane::OpenSelected", "action.text_preview.edit"},
        {"Orvane", "orvane::NewTab", nullptr},
        {"FileList", "orvane::TransferConflictSkipAll", nullptr},
        {"TransferResolve", "orvane::Cancel", "action.transfer_dialog.cancel"},
        {"Orvane", "orvane::Cancel", "action.orvane.cancel"},
        {"TextPreview", "orvane::Cancel", "action.text_preview.cancel"},
        {"fileList", "orvane::OpenSelected", nullptr},
        {"FileList", "orvane::OpenSelected ", nullptr},
    };
    for (const auto& c : cases) {
        const auto entry = default_binding_entry(c.context, c.action);
        if (!c.label_key) {
            EXPECT_FALSE(entry) << c.context << " " << c.action;
            continue;
        }
        ASSERT_TRUE(entry) << c.context << " " << c.action;
        EXPECT_EQ(entry->label_key, c.label_key) << c.context << " " << c.action;
        EXPECT_EQ(entry->context, c.context);
    }
    const auto slot0 = default_binding_entry("FileList", "orvane::JumpBookmarkSlot0");
    ASSERT_TRUE(slot0);
    EXPECT_EQ(slot0->kind, LabelKind::Numbered);
    EXPECT_EQ(slot0->number, 10u);
    EXPECT_EQ(slot0->keystrokes()[0], "cmd-0");
}

// An action without a row is labelled with its raw name, as orvane::NewTab is.
// orvane::OpenFeedback has a row but no key and still gets a label. Slot 0 reads 10 in both
// languages.
TEST(KeysLabels, PlainNumberedAndUnlabelled) {
    const struct {
        orvane::i18n::Locale locale;
        const char* context;
        const char* action;
        const char* label;
    } cases[] = {
        {orvane::i18n::Locale::En, "FileList", "orvane::OpenSelected", "Open"},
        {orvane::i18n::Locale::En, "TextPreview", "orvane::OpenSelected", "Edit"},
        {orvane::i18n::Locale::Ru, "FileList", "orvane::OpenSelected", "Открыть"},
        {orvane::i18n::Locale::En, "FileList", "orvane::AssignBookmarkSlot0", "Assign bookmark 10"},
        {orvane::i18n::Locale::En, "FileList", "orvane::JumpBookmarkSlot3", "Bookmark 3"},
        {orvane::i18n::Locale::Ru, "FileList", "orvane::JumpBookmarkSlot0", "Закладка 10"},
        {orvane::i18n::Locale::En, "TransferStart", "orvane::TransferConflictSkipAll",
         "orvane::TransferConflictSkipAll"},
        {orvane::i18n::Locale::En, "Orvane", "orvane::NewTab", "orvane::NewTab"},
        {orvane::i18n::Locale::En, "Orvane", "orvane::OpenFeedback", "Feedback"},
    };
    for (const auto& c : cases) {
        orvane::i18n::set_locale(c.locale);
        EXPECT_EQ(action_label(c.context, c.action), c.label)
            << c.locale << " " << c.context << " " << c.action;
    }
    // Back to English, so that a test running later in the same process does not inherit the last
    // case's locale.
    orvane::i18n::set_locale(orvane::i18n::Locale::En);
}

}  // namespace
