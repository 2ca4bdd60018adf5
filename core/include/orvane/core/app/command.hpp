#pragma once

// AppCommand: every change a view, a preview tab handle or a UI plug-in makes to the
// application state, as one value handed to AppState::apply. A command owns its payload
// (plain indices, sides, texts and flags) and is dropped when apply is done with it.
//
// Each case says how apply gates it (`gate`) and, where it has one, carries the panel side
// it addresses (false = left, true = right). Threads: plain values; built anywhere, applied
// on the UI thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/bookmarks/bookmarks_ops.hpp"
#include "orvane/plugin_host/ui_types.hpp"
#include "orvane/ui_model/list_column.hpp"

namespace orvane::core::app {

// How apply lets a command through.
enum class Gate : std::uint8_t {
    // Always runs.
    None,
    // Ignored while a modal task, a plug-in dialog or an inline edit in either panel exists.
    Panel,
    // Panel, and ignored while the addressed side holds an interaction lock.
    PanelLocked,
    // Panel, and the addressed side's interaction lock is cancelled first.
    PanelTab,
    // The drop's own gate: a modal task or an inline edit in either panel.
    Own,
};

namespace cmd {

// --- Cursor, selection and panels ------------------------------------------------------------

struct ActivatePanel {
    static constexpr Gate gate = Gate::Panel;
    bool side = false;
};
struct MoveCursor {
    static constexpr Gate gate = Gate::PanelLocked;
    std::int32_t delta = 0;
    bool extend = false;
};
// pages < 0 moves up.
struct MovePage {
    static constexpr Gate gate = Gate::PanelLocked;
    std::int32_t pages = 0;
    bool extend = false;
};
struct MoveToEdge {
    static constexpr Gate gate = Gate::PanelLocked;
    bool to_end = false;  // false: the first row
    bool extend = false;
};
// mode 0 plain, 1 toggle, 2 range from the cursor.
struct SelectEntry {
    static constexpr Gate gate = Gate::PanelLocked;
    std::uint64_t row = 0;
    std::uint8_t mode = 0;
    bool side = false;
};
struct ToggleSelection {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct SelectAll {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct ScanDirectorySize {
    static constexpr Gate gate = Gate::Panel;
    bool side = false;
};

// --- Locations -------------------------------------------------------------------------------

struct OpenSelected {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct GoUp {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct GoBack {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct GoForward {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct SetVisibleRange {
    static constexpr Gate gate = Gate::None;
    std::uint64_t first_row = 0;
    std::uint64_t row_count = 0;
    bool side = false;
};
struct ConnectVolume {
    static constexpr Gate gate = Gate::PanelLocked;
    std::uint64_t volume = 0;
    bool side = false;
};

// --- Tabs ------------------------------------------------------------------------------------

struct SelectTab {
    static constexpr Gate gate = Gate::PanelTab;
    std::uint64_t index = 0;
    bool side = false;
};
struct NewTab {
    static constexpr Gate gate = Gate::PanelTab;
    bool side = false;
};
struct CloseTab {
    static constexpr Gate gate = Gate::PanelTab;
    std::uint64_t index = 0;
    bool side = false;
};
struct ClosePreviewTab {
    static constexpr Gate gate = Gate::PanelTab;
    std::uint64_t tab_id = 0;
    bool side = false;
};
struct SetTabModified {
    static constexpr Gate gate = Gate::Panel;
    std::uint64_t tab_id = 0;
    bool modified = false;
    bool side = false;
};
struct SetTabTitle {
    static constexpr Gate gate = Gate::Panel;
    std::string title;
    std::uint64_t tab_id = 0;
    bool side = false;
};
struct SetTabIcon {
    static constexpr Gate gate = Gate::Panel;
    std::optional<std::string> icon;
    std::uint64_t tab_id = 0;
    bool side = false;
};
// step 0 typed, 1 next match, 2 previous match.
struct FindSearch {
    static constexpr Gate gate = Gate::PanelLocked;
    std::string query;
    std::uint8_t step = 0;
    std::uint8_t mode = 0;
};

// --- Transfers -------------------------------------------------------------------------------

struct BeginCopy {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct BeginMove {
    static constexpr Gate gate = Gate::PanelLocked;
};
// Entries dragged from a panel, as in-mount path texts.
struct PanelPaths {
    std::vector<std::string> paths;
};
// Entries dropped from another program, as host paths.
struct HostPaths {
    std::vector<std::filesystem::path> paths;
};
struct DropTransfer {
    static constexpr Gate gate = Gate::Own;
    std::variant<PanelPaths, HostPaths> source;
    bool source_side = false;
    bool target_side = false;
    bool is_move = false;
};
struct CancelTransfer {
    static constexpr Gate gate = Gate::None;
};
// decision: a ConflictDecision value; no task id means the modal task.
struct ResolveConflict {
    static constexpr Gate gate = Gate::None;
    std::optional<std::uint64_t> task_id;
    std::uint8_t decision = 0;
};
struct ProceedTransfer {
    static constexpr Gate gate = Gate::None;
};
struct RunTransferInBackground {
    static constexpr Gate gate = Gate::None;
};
struct QueueTransfer {
    static constexpr Gate gate = Gate::None;
};
struct SetDeletePermanent {
    static constexpr Gate gate = Gate::None;
    bool value = false;
};
struct SetPreservePermissions {
    static constexpr Gate gate = Gate::None;
    bool value = false;
};
struct SetPreserveTimestamps {
    static constexpr Gate gate = Gate::None;
    bool value = false;
};
struct SetPreserveOwner {
    static constexpr Gate gate = Gate::None;
    bool value = false;
};
struct SetPreserveAttributes {
    static constexpr Gate gate = Gate::None;
    bool value = false;
};
// action 0 run or resume, 1 pause, any other requeue.
struct TaskControl {
    static constexpr Gate gate = Gate::None;
    std::uint64_t task_id = 0;
    std::uint32_t action = 0;
};

// --- Inline edits ----------------------------------------------------------------------------

struct BeginRename {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct BeginCreateDir {
    static constexpr Gate gate = Gate::PanelLocked;
};
struct CommitInlineEdit {
    static constexpr Gate gate = Gate::None;
    std::string text;
};
struct CancelInlineEdit {
    static constexpr Gate gate = Gate::None;
};
struct BeginDelete {
    static constexpr Gate gate = Gate::PanelLocked;
};

// --- Display, plug-ins and the path editor -----------------------------------------------------

struct ToggleHiddenFiles {
    static constexpr Gate gate = Gate::Panel;
};
// F1 and F4 of the action bar; no operation of its own.
struct FunctionKey {
    static constexpr Gate gate = Gate::None;
    std::uint8_t key = 0;
};
struct PluginAction {
    static constexpr Gate gate = Gate::None;
    std::string plugin_id;
    plugin_host::ui::UiAction action;
    bool side = false;
};
// panel_target 0 the requesting side, 1 the other one; tab_target 1 a new tab, any other
// value the current tab.
struct ConnectMountUri {
    static constexpr Gate gate = Gate::None;
    std::string uri;
    std::string cwd;
    bool side = false;
    std::uint8_t panel_target = 0;
    std::uint8_t tab_target = 0;
};
struct ReloadPanel {
    static constexpr Gate gate = Gate::None;
    bool side = false;
};
struct ApplyEntryDecorations {
    static constexpr Gate gate = Gate::None;
    ui_plugins::EntryDecorationOutcome outcome;
    bool side = false;
};
struct CycleSort {
    static constexpr Gate gate = Gate::PanelLocked;
    bool side = false;
    ui_model::ListColumnId column = ui_model::ListColumnId::Name;
};
struct ToggleListColumn {
    static constexpr Gate gate = Gate::Panel;
    ui_model::ListColumnId column = ui_model::ListColumnId::Name;
    bool visible = false;
};
struct NavigateTo {
    static constexpr Gate gate = Gate::PanelLocked;
    std::string path;
    bool side = false;
};
struct GoToTypedPath {
    static constexpr Gate gate = Gate::None;
    std::string text;
    bool side = false;
};
// The path editor closed; no operation of its own.
struct EndPathEdit {
    static constexpr Gate gate = Gate::None;
};
struct CancelInteraction {
    static constexpr Gate gate = Gate::None;
    bool side = false;
};
struct PluginDialogEvent {
    static constexpr Gate gate = Gate::None;
    std::string plugin_id;
    std::string dialog_id;
    plugin_host::ui::DialogEvent event;
    bool side = false;
};

// --- Previews --------------------------------------------------------------------------------

struct PreviewInOtherPanel {
    static constexpr Gate gate = Gate::None;
};
struct CancelPreviewExport {
    static constexpr Gate gate = Gate::None;
};
struct SetPreviewer {
    static constexpr Gate gate = Gate::None;
    std::string previewer_id;
    bool side = false;
};

// --- Bookmarks -------------------------------------------------------------------------------

struct JumpBookmarkSlot {
    static constexpr Gate gate = Gate::None;
    std::uint8_t slot = 0;
};
struct OpenBookmark {
    static constexpr Gate gate = Gate::None;
    std::string node_id;
};
struct SetBookmarksViewRoot {
    static constexpr Gate gate = Gate::None;
    std::optional<std::string> group_id;
};
struct AssignBookmarkSlot {
    static constexpr Gate gate = Gate::None;
    std::string node_id;
    bool enable = false;
    std::uint8_t slot = 0;
    bool replace = false;
};
struct ClearBookmarksViewRoot {
    static constexpr Gate gate = Gate::None;
};
struct ToggleBookmarkGroup {
    static constexpr Gate gate = Gate::None;
    std::string group_id;
};
struct MutateBookmarks {
    static constexpr Gate gate = Gate::None;
    bookmarks_ops::BookmarkMutation mutation;
};

// --- Answers of UI plug-ins ------------------------------------------------------------------

struct ApplyPanelChrome {
    static constexpr Gate gate = Gate::None;
    ui_plugins::PanelChromeOutcome outcome;
    bool side = false;
};
// A host command the answer carries goes through apply, and its gate, again.
struct ApplyPluginAnswer {
    static constexpr Gate gate = Gate::None;
    ui_plugins::PluginCallOutcome outcome;
};

}  // namespace cmd

// The command; its cases in their fixed order.
struct AppCommand {
    using Value = std::variant<
        cmd::ActivatePanel, cmd::MoveCursor, cmd::MovePage, cmd::MoveToEdge, cmd::SelectEntry,
        cmd::ToggleSelection, cmd::SelectAll, cmd::ScanDirectorySize, cmd::OpenSelected, cmd::GoUp,
        cmd::GoBack, cmd::GoForward, cmd::SetVisibleRange, cmd::ConnectVolume, cmd::SelectTab,
        cmd::NewTab, cmd::CloseTab, cmd::ClosePreviewTab, cmd::SetTabModified, cmd::SetTabTitle,
        cmd::SetTabIcon, cmd::FindSearch, cmd::BeginCopy, cmd::BeginMove, cmd::DropTransfer,
        cmd::CancelTransfer, cmd::ResolveConflict, cmd::ProceedTransfer,
        cmd::RunTransferInBackground, cmd::QueueTransfer, cmd::SetDeletePermanent,
        cmd::SetPreservePermissions, cmd::SetPreserveTimestamps, cmd::SetPreserveOwner,
        cmd::SetPreserveAttributes, cmd::TaskControl, cmd::BeginRename, cmd::BeginCreateDir,
        cmd::CommitInlineEdit, cmd::CancelInlineEdit, cmd::BeginDelete, cmd::ToggleHiddenFiles,
        cmd::FunctionKey, cmd::PluginAction, cmd::ConnectMountUri, cmd::ReloadPanel,
        cmd::ApplyEntryDecorations, cmd::CycleSort, cmd::ToggleListColumn, cmd::NavigateTo,
        cmd::GoToTypedPath, cmd::EndPathEdit, cmd::CancelInteraction, cmd::PluginDialogEvent,
        cmd::PreviewInOtherPanel, cmd::CancelPreviewExport, cmd::SetPreviewer,
        cmd::JumpBookmarkSlot, cmd::OpenBookmark, cmd::SetBookmarksViewRoot,
        cmd::AssignBookmarkSlot, cmd::ClearBookmarksViewRoot, cmd::ToggleBookmarkGroup,
        cmd::MutateBookmarks, cmd::ApplyPanelChrome, cmd::ApplyPluginAnswer>;

    Value value;

    // Any one case: AppCommand command = cmd::MoveCursor{1, false};
    template <typename Case>
        requires(!std::is_same_v<std::remove_cvref_t<Case>, AppCommand> &&
                 std::is_constructible_v<Value, Case &&>)
    AppCommand(Case&& c)  // NOLINT: implicit on purpose
        : value(std::forward<Case>(c)) {}

    // The side the command addresses: its own side where it carries one, the drop's target
    // side, for ConnectMountUri the requesting side flipped by a panel target of 1, else the
    // active side.
    bool target_side(bool active_side) const;
    // How apply lets the command through.
    Gate gate() const;
};

inline constexpr std::size_t kAppCommandCases = 66;
static_assert(std::variant_size_v<AppCommand::Value> == kAppCommandCases);

// The application command a UI plug-in's host command stands for, on the side the plug-in
// acted on; none for the dialog commands, which the caller handles itself.
std::optional<AppCommand> map_host_command(plugin_host::ui::HostCommand command, bool side);

}  // namespace orvane::core::app
