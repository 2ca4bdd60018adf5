/*
 * Declares the overload set from which the std::visit in AppState::apply picks by the type of the
 * stored case, so a case without a matching overload stops the build. Commands arrive by non-const
 * reference, which lets a handler move strings and payloads out of them; a command is spent once
 * it has run. Handlers return nothing: what they achieve or fail at shows up in AppState, for
 * instance in a panel's status line, a toast or the saved tab sessions.
 */
#pragma once

// The handlers of AppState::apply, one overload per command case. Each runs after the
// gate let the command through; the addressed side is the command's target side.

#include "orvane/core/app/app_state.hpp"

namespace orvane::core::app::handlers {

// --- Panel commands (commands/panel.cpp) -------------------------------------

void run(AppState& state, cmd::ActivatePanel& c);
void run(AppState& state, cmd::MoveCursor& c);
// Turns pages into rows with the count that SetVisibleRange last stored for the active side, so
// the two commands depend on each other.
void run(AppState& state, cmd::MovePage& c);
void run(AppState& state, cmd::MoveToEdge& c);
void run(AppState& state, cmd::SelectEntry& c);
void run(AppState& state, cmd::ToggleSelection& c);
void run(AppState& state, cmd::SelectAll& c);
void run(AppState& state, cmd::ScanDirectorySize& c);
void run(AppState& state, cmd::GoUp& c);
void run(AppState& state, cmd::GoBack& c);
void run(AppState& state, cmd::GoForward& c);
// SelectTab, NewTab, CloseTab and ClosePreviewTab also make their side the active one and cancel
// an interaction lock on it. The SetTab commands below do neither.
void run(AppState& state, cmd::SelectTab& c);
void run(AppState& state, cmd::NewTab& c);
void run(AppState& state, cmd::CloseTab& c);
void run(AppState& state, cmd::ClosePreviewTab& c);
void run(AppState& state, cmd::SetTabModified& c);
void run(AppState& state, cmd::SetTabTitle& c);
void run(AppState& state, cmd::SetTabIcon& c);
void run(AppState& state, cmd::FindSearch& c);
void run(AppState& state, cmd::BeginRename& c);
void run(AppState& state, cmd::BeginCreateDir& c);
void run(AppState& state, cmd::CommitInlineEdit& c);
void run(AppState& state, cmd::CancelInlineEdit& c);
// Has an empty body, as EndPathEdit has; both overloads exist so that the visit covers these
// cases.
void run(AppState& state, cmd::FunctionKey& c);
void run(AppState& state, cmd::ApplyEntryDecorations& c);
void run(AppState& state, cmd::CycleSort& c);
void run(AppState& state, cmd::EndPathEdit& c);
void run(AppState& state, cmd::CancelInteraction& c);

// --- Locations, listing and columns (commands/locations.cpp) -----------------

void run(AppState& state, cmd::OpenSelected& c);
void run(AppState& state, cmd::SetVisibleRange& c);
void run(AppState& state, cmd::ConnectVolume& c);
void run(AppState& state, cmd::ToggleHiddenFiles& c);
void run(AppState& state, cmd::ConnectMountUri& c);
void run(AppState& state, cmd::ReloadPanel& c);
void run(AppState& state, cmd::ToggleListColumn& c);
void run(AppState& state, cmd::NavigateTo& c);
void run(AppState& state, cmd::GoToTypedPath& c);

// --- Transfers (commands/transfers.cpp) --------------------------------------

void run(AppState& state, cmd::BeginCopy& c);
void run(AppState& state, cmd::BeginMove& c);
void run(AppState& state, cmd::DropTransfer& c);
void run(AppState& state, cmd::CancelTransfer& c);
void run(AppState& state, cmd::ResolveConflict& c);
void run(AppState& state, cmd::ProceedTransfer& c);
void run(AppState& state, cmd::RunTransferInBackground& c);
void run(AppState& state, cmd::QueueTransfer& c);
void run(AppState& state, cmd::SetDeletePermanent& c);
void run(AppState& state, cmd::SetPreservePermissions& c);
void run(AppState& state, cmd::SetPreserveTimestamps& c);
void run(AppState& state, cmd::SetPreserveOwner& c);
void run(AppState& state, cmd::SetPreserveAttributes& c);
void run(AppState& state, cmd::TaskControl& c);
void run(AppState& state, cmd::BeginDelete& c);

// --- Bookmarks, plug-ins and previews (commands/plugins.cpp) -----------------

void run(AppState& state, cmd::PluginAction& c);
void run(AppState& state, cmd::PluginDialogEvent& c);
void run(AppState& state, cmd::PreviewInOtherPanel& c);
// Carries no side that matters to the handler: it signals the export of the active preview tab in
// both panels.
void run(AppState& state, cmd::CancelPreviewExport& c);
void run(AppState& state, cmd::SetPreviewer& c);
void run(AppState& state, cmd::JumpBookmarkSlot& c);
void run(AppState& state, cmd::OpenBookmark& c);
void run(AppState& state, cmd::SetBookmarksViewRoot& c);
void run(AppState& state, cmd::AssignBookmarkSlot& c);
void run(AppState& state, cmd::ClearBookmarksViewRoot& c);
void run(AppState& state, cmd::ToggleBookmarkGroup& c);
void run(AppState& state, cmd::MutateBookmarks& c);
void run(AppState& state, cmd::ApplyPanelChrome& c);
// Second half of PluginAction and PluginDialogEvent, which only queue a call and return before
// there is an answer.
void run(AppState& state, cmd::ApplyPluginAnswer& c);

}  // namespace orvane::core::app::handlers
