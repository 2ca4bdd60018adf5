/*
 * Holds the built-in key bindings in one compile-time table and serves them in three shapes. Small
 * constexpr builders fill the rows: a chord with a plain label, an action without a chord, and a
 * file list chord whose label carries a number. Callers can take a copy of the rows, look up one
 * row by context and action name, or have the rows turned into ui bindings by
 * DefaultBinding::binding, which parses the chord text. A row added to the table reaches the
 * copies and the ui bindings with no further code.
 */
#include "orvane/app/keys/default_bindings.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane::app::keys {

namespace {

using ui::ActionId;

// Builds the usual entry: one action on one chord in one context, with a label that takes no
// number. The arguments are views, so their text must outlive the table; string literals do.
constexpr DefaultBinding row(std::string_view context, std::string_view keystroke, ActionId action,
                             std::string_view label_key) {
    // The values are positional and follow the field order of DefaultBinding. The 0 is the label
    // number, which action_label reads only for LabelKind::Numbered. The 1 counts the chords in
    // the braces before it, so the two must change together.
    return {LabelKind::Plain, 0, context, action, {keystroke}, 1, label_key};
}

// Builds an entry for an action that has no chord by default. The row still counts: it gives the
// action a label through default_binding_entry and a place in builtin_keymap with an empty chord
// list, while default_ui_key_bindings adds nothing for it.
constexpr DefaultBinding unbound(std::string_view context, ActionId action,
                                 std::string_view label_key) {
    return {LabelKind::Plain, 0, context, action, {}, 0, label_key};
}

// Builds a bookmark slot entry, with the context fixed to FileList. The number goes into the label
// only and the action id is given separately, so the two must be kept in step by hand. The 0 key
// stands for the tenth slot label: cmd-shift-0 pairs AssignBookmarkSlot0 with the number 10.
constexpr DefaultBinding numbered(std::string_view keystroke, ActionId action,
                                  std::string_view label_key, std::uint32_t number) {
    return {LabelKind::Numbered, number, "FileList", action, {keystroke}, 1, label_key};
}

// The ten assign rows share this label key and the ten jump rows share kJump, so within each group
// only the number tells the labels apart.
constexpr std::string_view kAssign = "action.file_list.assign_bookmark_slot";
constexpr std::string_view kJump = "action.file_list.jump_bookmark_slot";

// The size must match the rows: a row too many does not compile, while too large a size leaves
// blank entries at the end that the loops below would also walk. A chord may recur in different
// contexts, as enter does in Orvane, FileList and TextPreview, and so may an action, as Cancel
// does in four of them. Within one context neither a chord nor an action appears twice, and the
// lookup by context and action depends on that.
constexpr std::array<DefaultBinding, 92> kTable = {{
    row("Orvane", "tab", ActionId::SwitchPanel, "action.orvane.switch_panel"),
    row("Orvane", "f1", ActionId::ActionF1, "action.orvane.help"),
    row("Orvane", "cmd-/", ActionId::ShowTerminal, "action.orvane.show_terminal"),
    row("Orvane", "escape", ActionId::Cancel, "action.orvane.cancel"),
    row("Orvane", "enter", ActionId::Confirm, "action.orvane.confirm"),
    row("Orvane", "cmd-f1", ActionId::ToggleQuickActionsBar,
        "action.orvane.toggle_quick_actions_bar"),
    row("Orvane", "cmd-,", ActionId::OpenSettings, "action.orvane.open_settings"),
    unbound("Orvane", ActionId::OpenFeedback, "action.orvane.open_feedback"),
    row("Orvane", "cmd-j", ActionId::OpenTasks, "action.orvane.open_tasks"),
    row("Orvane", "cmd-k", ActionId::OpenConnect, "action.orvane.open_connect"),
    row("Orvane", "cmd-h", ActionId::ToggleHiddenFiles, "action.orvane.toggle_hidden_files"),
    row("Orvane", "cmd-shift-alt-p", ActionId::ForceCrash, "action.orvane.force_crash"),
    row("Orvane", "cmd-shift-alt-d", ActionId::ToggleFpsMonitor,
        "action.orvane.toggle_fps_monitor"),
    row("Panel", "cmd-t", ActionId::NewTab, "action.panel.new_tab"),
    row("Panel", "cmd-w", ActionId::CloseTab, "action.panel.close_tab"),
    row("FileList", "up", ActionId::MoveUp, "action.file_list.move_up"),
    row("FileList", "down", ActionId::MoveDown, "action.file_list.move_down"),
    row("FileList", "shift-up", ActionId::MoveUpExtend, "action.file_list.move_up_extend"),
    row("FileList", "shift-down", ActionId::MoveDownExtend, "action.file_list.move_down_extend"),
    row("FileList", "pageup", ActionId::MovePageUp, "action.file_list.page_up"),
    row("FileList", "pagedown", ActionId::MovePageDown, "action.file_list.page_down"),
    row("FileList", "shift-pageup", ActionId::MovePageUpExtend, "action.file_list.page_up_extend"),
    row("FileList", "shift-pagedown", ActionId::MovePageDownExtend,
        "action.file_list.page_down_extend"),
    row("FileList", "home", ActionId::MoveListHome, "action.file_list.home"),
    row("FileList", "end", ActionId::MoveListEnd, "action.file_list.end"),
    row("FileList", "shift-home", ActionId::MoveListHomeExtend, "action.file_list.home_extend"),
    row("FileList", "shift-end", ActionId::MoveListEndExtend, "action.file_list.end_extend"),
    row("FileList", "cmd-space", ActionId::ToggleSelection, "action.file_list.toggle_selection"),
    row("FileList", "cmd-a", ActionId::SelectAll, "action.file_list.select_all"),
    row("FileList", "cmd-c", ActionId::CopyFilesToClipboard, "action.file_list.copy_clipboard"),
    row("FileList", "cmd-shift-c", ActionId::CopyPathToClipboard, "action.file_list.copy_path"),
    row("FileList", "cmd-i", ActionId::GetInfoFile, "action.file_list.get_info"),
    unbound("FileList", ActionId::CopyNameToClipboard, "action.file_list.copy_name"),
    unbound("FileList", ActionId::ShowInFinder, "action.file_list.show_in_finder"),
    row("FileList", "enter", ActionId::OpenSelected, "action.file_list.open"),
    row("FileList", "shift-enter", ActionId::BrowseBundleContent, "action.file_list.browse_bundle"),
    row("FileList", "cmd-shift-t", ActionId::OpenInNewTab, "action.file_list.open_in_new_tab"),
    row("FileList", "backspace", ActionId::GoUpDir, "action.file_list.go_up"),
    row("FileList", "cmd-[", ActionId::GoBackNav, "action.file_list.back"),
    row("FileList", "cmd-]", ActionId::GoForwardNav, "action.file_list.forward"),
    row("FileList", "cmd-g", ActionId::GoToDirectory, "action.file_list.go_to_directory"),
    row("FileList", "cmd-b", ActionId::OpenBookmarks, "action.file_list.open_bookmarks"),
    row("FileList", "cmd-shift-b", ActionId::AddBookmark, "action.file_list.add_bookmark"),
    numbered("cmd-shift-1", ActionId::AssignBookmarkSlot1, kAssign, 1),
    numbered("cmd-shift-2", ActionId::AssignBookmarkSlot2, kAssign, 2),
    numbered("cmd-shift-3", ActionId::AssignBookmarkSlot3, kAssign, 3),
    numbered("cmd-shift-4", ActionId::AssignBookmarkSlot4, kAssign, 4),
    numbered("cmd-shift-5", ActionId::AssignBookmarkSlot5, kAssign, 5),
    numbered("cmd-shift-6", ActionId::AssignBookmarkSlot6, kAssign, 6),
    numbered("cmd-shift-7", ActionId::AssignBookmarkSlot7, kAssign, 7),
    numbered("cmd-shift-8", ActionId::AssignBookmarkSlot8, kAssign, 8),
    numbered("cmd-shift-9", ActionId::AssignBookmarkSlot9, kAssign, 9),
    numbered("cmd-shift-0", ActionId::AssignBookmarkSlot0, kAssign, 10),
    row("FileList", "f2", ActionId::ActionF2, "action.file_list.rename"),
    row("FileList", "f3", ActionId::ActionF3, "action.file_list.view"),
    row("FileList", "f4", ActionId::ActionF4, "action.file_list.edit"),
    row("FileList", "f5", ActionId::ActionF5, "action.file_list.copy"),
    row("FileList", "f6", ActionId::ActionF6, "action.file_list.move"),
    row("FileList", "f7", ActionId::ActionF7, "action.file_list.new_folder"),
    row("FileList", "f8", ActionId::ActionF8, "action.file_list.delete"),
    numbered("cmd-1", ActionId::JumpBookmarkSlot1, kJump, 1),
    numbered("cmd-2", ActionId::JumpBookmarkSlot2, kJump, 2),
    numbered("cmd-3", ActionId::JumpBookmarkSlot3, kJump, 3),
    numbered("cmd-4", ActionId::JumpBookmarkSlot4, kJump, 4),
    numbered("cmd-5", ActionId::JumpBookmarkSlot5, kJump, 5),
    numbered("cmd-6", ActionId::JumpBookmarkSlot6, kJump, 6),
    numbered("cmd-7", ActionId::JumpBookmarkSlot7, kJump, 7),
    numbered("cmd-8", ActionId::JumpBookmarkSlot8, kJump, 8),
    numbered("cmd-9", ActionId::JumpBookmarkSlot9, kJump, 9),
    numbered("cmd-0", ActionId::JumpBookmarkSlot0, kJump, 10),
    row("FileList", "space", ActionId::ScanDirectorySize, "action.file_list.scan_directory_size"),
    // Plain Ctrl-letters belong to the shell, so the terminal's own chords take Shift too.
    row("TerminalSession", "cmd-shift-t", ActionId::NewTerminalSession,
        "action.terminal.new_session"),
    row("TerminalSession", "cmd-shift-w", ActionId::CloseTerminalSession,
        "action.terminal.close_session"),
    row("TerminalSession", "cmd-shift-up", ActionId::TerminalSyncUp, "action.terminal.sync_up"),
    row("TerminalSession", "cmd-shift-down", ActionId::TerminalSyncDown,
        "action.terminal.sync_down"),
    row("Preview", "shift-f3", ActionId::CyclePreviewViewer, "action.preview.cycle_viewer"),
    row("TextPreview", "enter", ActionId::OpenSelected, "action.text_preview.edit"),
    row("TextPreview", "cmd-s", ActionId::Save, "action.text_preview.save"),
    row("TextPreview", "escape", ActionId::Cancel, "action.text_preview.cancel"),
    row("TextPreview", "alt-w", ActionId::ToggleTextWrap, "action.text_preview.toggle_wrap"),
    row("TextPreview", "alt-b", ActionId::ToggleShowBreaks,
        "action.text_preview.toggle_show_breaks"),
    row("TransferStart", "enter", ActionId::TransferProceed, "action.transfer_dialog.proceed"),
    row("TransferStart", "shift-enter", ActionId::TransferRunInBackground,
        "action.transfer_dialog.proceed_in_background"),
    row("TransferStart", "space", ActionId::TransferQueue,
        "action.transfer_dialog.proceed_in_queue"),
    row("TransferStart", "escape", ActionId::Cancel, "action.transfer_dialog.cancel"),
    row("TransferStart", "a", ActionId::TransferTogglePreserveAttributes,
        "action.transfer_dialog.toggle_preserve_attributes"),
    row("TransferStart", "p", ActionId::TransferToggleDeletePermanent,
        "action.transfer_dialog.toggle_delete_permanent"),
    row("TransferResolve", "escape", ActionId::Cancel, "action.transfer_dialog.cancel"),
    row("TransferResolve", "enter", ActionId::TransferConflictReplace,
        "action.transfer_dialog.conflict_replace"),
    row("TransferResolve", "r", ActionId::TransferConflictRename,
        "action.transfer_dialog.conflict_rename"),
    row("TransferResolve", "space", ActionId::TransferConflictSkip,
        "action.transfer_dialog.conflict_skip"),
    row("TransferResolve", "a", ActionId::TransferToggleApplyToAll,
        "action.transfer_dialog.toggle_apply_to_all"),
}};

}  // namespace

// Turns one chord text into a ui binding with this row's action and context. The chord is passed
// in, so a row with several chords would be converted by one call for each.
ui::KeyBinding DefaultBinding::binding(std::string_view keystroke) const {
    auto parsed = ui::Keystroke::parse(keystroke);
    // Both the chord and the context have to be valid. A bad value here is a mistake in the
    // program's own table, so it stops the process at once, whereas append_binding in install.cpp,
    // which also handles chords from the user's keymap, skips such a binding.
    if (!parsed || !ui::is_key_context(context)) {
        // A string_view need not end in a null character, so each one is printed with an explicit
        // length, which printf expects as an int.
        std::fprintf(stderr, "invalid default key binding %.*s in %.*s\n",
                     static_cast<int>(keystroke.size()), keystroke.data(),
                     static_cast<int>(context.size()), context.data());
        std::abort();
    }
    // The parse result holds a value here, since the empty case ended in the abort above. The
    // context is copied into a string that the binding gets for itself.
    return ui::KeyBinding{*parsed, action, std::string(context)};
}

// Returns a copy in table order, unbound rows included, so a caller can change or sort it without
// touching the table.
std::vector<DefaultBinding> default_key_bindings() {
    return {kTable.begin(), kTable.end()};
}

// Finds the row for an exact, case-sensitive match of both names. The context is needed because
// one action can have several labels: Cancel is action.text_preview.cancel in TextPreview but
// action.transfer_dialog.cancel in TransferStart. The returned copy stays usable, as its text
// views point at string literals.
std::optional<DefaultBinding> default_binding_entry(std::string_view context,
                                                    std::string_view action_name) {
    for (const DefaultBinding& entry : kTable)
        if (entry.context == context && entry.action_name() == action_name) return entry;
    // A miss is an ordinary result, not an error: action_label answers it by showing the action
    // name itself.
    return std::nullopt;
}

// Converts the whole table in order, one ui binding for each chord. Three rows are unbound and the
// other 89 have one chord, so the 92 rows give 89 bindings. The user's keymap file plays no part
// here; install_keymap is where it is merged in.
std::vector<ui::KeyBinding> default_ui_key_bindings() {
    std::vector<ui::KeyBinding> bindings;
    for (const DefaultBinding& entry : kTable)
        for (std::string_view keystroke : entry.keystrokes())
            bindings.push_back(entry.binding(keystroke));
    return bindings;
}

}  // namespace orvane::app::keys
