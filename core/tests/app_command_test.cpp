/*
 * Checks the rules attached to the application commands: the gate of each, the panel side it
 * addresses, and how a plug-in host's command is turned into an application command. table()
 * builds one row per command, and the first test walks the rows, comparing index, gate and side.
 * The other two tests cover the mount connect, whose side depends on two fields, and
 * map_host_command. No application state is built; the commands are only asked about themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/core/app/command.hpp"

namespace orvane::core::app {
namespace {

using plugin_host::ui::HostCommand;

// One expected result; name only labels a failure in the trace.
struct Row {
    std::string name;
    AppCommand command;
    // As the state tests show, Panel is stopped by a modal task, a dialog or an open edit,
    // PanelLocked also by the addressed side's interaction lock, PanelTab clears that lock, and
    // None is stopped by none of these.
    Gate gate;
    // The addressed side while the left panel is active.
    bool target;
};

// Every case that carries a side carries the right one here, so the right side as a target
// shows that the side is read and the left side that the active side is.
std::vector<Row> table() {
    constexpr bool R = true;
    constexpr bool A = false;  // the active side
    using G = Gate;
    std::vector<Row> rows;
    // A new command needs its row at the same position as in the command's variant; a row put
    // elsewhere shifts the ones after it, and their index checks fail.
    auto add = [&](std::string name, AppCommand c, Gate g, bool t) {
        rows.push_back(Row{std::move(name), std::move(c), g, t});
    };
    add("ActivatePanel", cmd::ActivatePanel{R}, G::Panel, R);
    add("MoveCursor", cmd::MoveCursor{1, false}, G::PanelLocked, A);
    add("MovePage", cmd::MovePage{1, false}, G::PanelLocked, A);
    add("MoveToEdge", cmd::MoveToEdge{true, false}, G::PanelLocked, A);
    add("SelectEntry", cmd::SelectEntry{0, 0, R}, G::PanelLocked, R);
    add("ToggleSelection", cmd::ToggleSelection{}, G::PanelLocked, A);
    add("SelectAll", cmd::SelectAll{}, G::PanelLocked, A);
    add("ScanDirectorySize", cmd::ScanDirectorySize{R}, G::Panel, R);
    add("OpenSelected", cmd::OpenSelected{}, G::PanelLocked, A);
    add("GoUp", cmd::GoUp{}, G::PanelLocked, A);
    add("GoBack", cmd::GoBack{}, G::PanelLocked, A);
    add("GoForward", cmd::GoForward{}, G::PanelLocked, A);
    add("SetVisibleRange", cmd::SetVisibleRange{0, 1, R}, G::None, R);
    add("ConnectVolume", cmd::ConnectVolume{0, R}, G::PanelLocked, R);
    add("SelectTab", cmd::SelectTab{0, R}, G::PanelTab, R);
    add("NewTab", cmd::NewTab{R}, G::PanelTab, R);
    add("CloseTab", cmd::CloseTab{0, R}, G::PanelTab, R);
    add("ClosePreviewTab", cmd::ClosePreviewTab{1, R}, G::PanelTab, R);
    add("SetTabModified", cmd::SetTabModified{1, true, R}, G::Panel, R);
    add("SetTabTitle", cmd::SetTabTitle{"t", 1, R}, G::Panel, R);
    add("SetTabIcon", cmd::SetTabIcon{std::nullopt, 1, R}, G::Panel, R);
    add("FindSearch", cmd::FindSearch{"a", 0, 0}, G::PanelLocked, A);
    add("BeginCopy", cmd::BeginCopy{}, G::PanelLocked, A);
    add("BeginMove", cmd::BeginMove{}, G::PanelLocked, A);
    // The third field is the destination side, so the drop addresses the right panel although it
    // starts on the left.
    add("DropTransfer", cmd::DropTransfer{cmd::PanelPaths{}, false, R, false}, G::Own, R);
    add("CancelTransfer", cmd::CancelTransfer{}, G::None, A);
    add("ResolveConflict", cmd::ResolveConflict{std::nullopt, 0}, G::None, A);
    add("ProceedTransfer", cmd::ProceedTransfer{}, G::None, A);
    add("RunTransferInBackground", cmd::RunTransferInBackground{}, G::None, A);
    add("QueueTransfer", cmd::QueueTransfer{}, G::None, A);
    add("SetDeletePermanent", cmd::SetDeletePermanent{true}, G::None, A);
    add("SetPreservePermissions", cmd::SetPreservePermissions{true}, G::None, A);
    add("SetPreserveTimestamps", cmd::SetPreserveTimestamps{true}, G::None, A);
    add("SetPreserveOwner", cmd::SetPreserveOwner{true}, G::None, A);
    add("SetPreserveAttributes", cmd::SetPreserveAttributes{true}, G::None, A);
    add("TaskControl", cmd::TaskControl{1, 0}, G::None, A);
    add("BeginRename", cmd::BeginRename{}, G::PanelLocked, A);
    add("BeginCreateDir", cmd::BeginCreateDir{}, G::PanelLocked, A);
    add("CommitInlineEdit", cmd::CommitInlineEdit{"x"}, G::None, A);
    add("CancelInlineEdit", cmd::CancelInlineEdit{}, G::None, A);
    add("BeginDelete", cmd::BeginDelete{}, G::PanelLocked, A);
    add("ToggleHiddenFiles", cmd::ToggleHiddenFiles{}, G::Panel, A);
    add("FunctionKey", cmd::FunctionKey{1}, G::None, A);
    add("PluginAction", cmd::PluginAction{"p", {}, R}, G::None, R);
    // The zero after the side is the panel target, which keeps the requesting side; a 1 would turn
    // the command to the other panel.
    add("ConnectMountUri", cmd::ConnectMountUri{"u", "/", R, 0, 0}, G::None, R);
    add("ReloadPanel", cmd::ReloadPanel{R}, G::None, R);
    add("ApplyEntryDecorations", cmd::ApplyEntryDecorations{{}, R}, G::None, R);
    add("CycleSort", cmd::CycleSort{R, ui_model::ListColumnId::Size}, G::PanelLocked, R);
    add("ToggleListColumn", cmd::ToggleListColumn{ui_model::ListColumnId::Size, true}, G::Panel,
        A);
    add("NavigateTo", cmd::NavigateTo{"/", R}, G::PanelLocked, R);
    add("GoToTypedPath", cmd::GoToTypedPath{"/", R}, G::None, R);
    add("EndPathEdit", cmd::EndPathEdit{}, G::None, A);
    add("CancelInteraction", cmd::CancelInteraction{R}, G::None, R);
    add("PluginDialogEvent",
        cmd::PluginDialogEvent{"p", "d", {plugin_host::ui::DialogEvent::Dismissed{}}, R}, G::None,
        R);
    add("PreviewInOtherPanel", cmd::PreviewInOtherPanel{}, G::None, A);
    add("CancelPreviewExport", cmd::CancelPreviewExport{}, G::None, A);
    add("SetPreviewer", cmd::SetPreviewer{"text", R}, G::None, R);
    add("JumpBookmarkSlot", cmd::JumpBookmarkSlot{1}, G::None, A);
    add("OpenBookmark", cmd::OpenBookmark{"id"}, G::None, A);
    add("SetBookmarksViewRoot", cmd::SetBookmarksViewRoot{std::nullopt}, G::None, A);
    add("AssignBookmarkSlot", cmd::AssignBookmarkSlot{"id", true, 1, false}, G::None, A);
    add("ClearBookmarksViewRoot", cmd::ClearBookmarksViewRoot{}, G::None, A);
    add("ToggleBookmarkGroup", cmd::ToggleBookmarkGroup{"g"}, G::None, A);
    add("MutateBookmarks",
        cmd::MutateBookmarks{{bookmarks_ops::BookmarkMutation::Remove{{"id"}}}}, G::None, A);
    add("ApplyPanelChrome", cmd::ApplyPanelChrome{{}, R}, G::None, R);
    // The answer names the right side in its key, yet the row expects the active side: the command
    // does not pass the key's side on as its target.
    ui_plugins::PluginCallOutcome answer;
    answer.plugin_id = "p";
    answer.key.side = R;
    add("ApplyPluginAnswer", cmd::ApplyPluginAnswer{std::move(answer)}, G::None, A);
    return rows;
}

TEST(app_command, EveryCaseHasItsGateAndAddressedSide) {
    const std::vector<Row> rows = table();
    // A count that differs stops the test here, before the loop reports rows that are merely
    // shifted.
    ASSERT_EQ(rows.size(), kAppCommandCases);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // The table follows the declaration order, so each row names its own case.
        EXPECT_EQ(row.command.value.index(), i);
        EXPECT_EQ(row.command.gate(), row.gate);
        EXPECT_EQ(row.command.target_side(false), row.target);
        // A case without a side of its own follows the active side.
        if (!row.target) {
            EXPECT_TRUE(row.command.target_side(true));
        }
    }
}

TEST(app_command, AMountUriConnectAddressesTheRequestingSideOrTheOtherOne) {
    struct Case {
        bool side;
        std::uint8_t panel_target;
        bool target;
    };
    // The target equals side when panel_target is 0 and is the opposite when it is 1: side true
    // with panel target 1 gives false.
    for (const Case c : {Case{false, 0, false}, Case{false, 1, true}, Case{true, 0, true},
                         Case{true, 1, false}}) {
        const AppCommand command = cmd::ConnectMountUri{"u", "/", c.side, c.panel_target, 0};
        // The active side is set to the opposite of the requesting one, so a result taken from the
        // active side would fail the two cases with panel target 0.
        EXPECT_EQ(command.target_side(!c.side), c.target)
            << "side " << c.side << ", panel target " << int(c.panel_target);
    }
}

TEST(app_command, HostCommandsBecomeApplicationCommandsOnTheActingSide) {
    using H = HostCommand;
    // The second argument is the side on which the plug-in acts; a host command that names no
    // panel takes it.
    auto mapped = [](H::Value v, bool side) { return map_host_command(H{std::move(v)}, side); };

    // This command names the right panel itself, so the acting side false must not replace it.
    auto activate = mapped(H::ActivatePanel{ui_model::PanelId::Right}, false);
    ASSERT_TRUE(activate);
    EXPECT_TRUE(std::get<cmd::ActivatePanel>(activate->value).side);

    EXPECT_TRUE(std::holds_alternative<cmd::BeginCreateDir>(mapped(H::BeginCreateDir{}, true)->value));
    EXPECT_TRUE(std::holds_alternative<cmd::BeginRename>(mapped(H::BeginRename{}, true)->value));
    EXPECT_TRUE(std::holds_alternative<cmd::GoUp>(mapped(H::GoUp{}, true)->value));

    // ReloadPanel carries no side, so it takes the acting side true.
    auto reload = mapped(H::ReloadPanel{}, true);
    ASSERT_TRUE(reload);
    EXPECT_TRUE(std::get<cmd::ReloadPanel>(reload->value).side);

    // The two flags become numbers: true gives target 1, here for the other panel and a new tab,
    // and false gives 0.
    auto connect = mapped(H::ConnectMountUri{"sftp://h/x", "/x", true, true}, true);
    ASSERT_TRUE(connect);
    const auto& c = std::get<cmd::ConnectMountUri>(connect->value);
    EXPECT_EQ(c.uri, "sftp://h/x");
    EXPECT_EQ(c.cwd, "/x");
    EXPECT_TRUE(c.side);
    EXPECT_EQ(c.panel_target, 1);
    EXPECT_EQ(c.tab_target, 1);
    auto plain = mapped(H::ConnectMountUri{"u", "/", false, false}, false);
    EXPECT_EQ(std::get<cmd::ConnectMountUri>(plain->value).panel_target, 0);
    EXPECT_EQ(std::get<cmd::ConnectMountUri>(plain->value).tab_target, 0);

    // A dialog has no application command: the mapping gives an empty result, and the caller must
    // deal with these two host commands itself.
    EXPECT_FALSE(mapped(H::ShowDialog{}, false));
    EXPECT_FALSE(mapped(H::CloseDialog{}, false));
}

}  // namespace
}  // namespace orvane::core::app
