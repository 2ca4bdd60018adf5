/*
 * Connects key actions to Navigation calls for the file list, the quick-search container and the
 * root widget. One constant table pairs each list action with the guards that block it and the
 * function that runs it; both the key listeners and run_file_list_action() pass its rows through
 * guarded(). Listeners hold Navigation weakly and let the action pass on once it is gone. Results
 * matter for nested widgets: Handled ends the action, while Propagate lets an outer listener have
 * it, as when Escape leaves the list for the quick search around it.
 */
#include "orvane/app/navigation/file_list_actions.hpp"

#include <QKeyEvent>
#include <QVariant>
#include <QWidget>
#include <array>

#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/panel/entry_ops.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::navigation {

namespace cmd = core::app::cmd;
using ui::ActionId;
using ui::ActionResult;

namespace {

// An operation that always takes the action.
template <void (Navigation::*Op)()>
ActionResult op(Navigation& n) {
    (n.*Op)();
    // The called method returns nothing and does its own checks, so the key counts as taken even
    // if it changed nothing.
    return ActionResult::Handled;
}

// Skips move_up() and move_down(), which step through search matches, and goes to move_cursor(),
// which does nothing while there is a search query. Step -1 is up and 1 is down.
template <std::int32_t Step, bool Extend>
ActionResult cursor(Navigation& n) {
    n.move_cursor(Step, Extend);
    return ActionResult::Handled;
}

template <std::int32_t Pages, bool Extend>
ActionResult page(Navigation& n) {
    n.move_page(Pages, Extend);
    return ActionResult::Handled;
}

template <bool ToEnd, bool Extend>
ActionResult edge(Navigation& n) {
    n.move_home_end(ToEnd, Extend);
    return ActionResult::Handled;
}

// Used for keys 2 to 8; key 1 is registered on the root widget in root_navigation_actions().
template <std::uint8_t Key>
ActionResult fkey(Navigation& n) {
    n.function_key(Key);
    return ActionResult::Handled;
}

// Dispatches without a check of its own, so the guards in the table row are what blocks it during
// an edit, a search or a lock.
ActionResult go_back(Navigation& n) {
    n.host().dispatch(cmd::GoBack{});
    return ActionResult::Handled;
}

ActionResult go_forward(Navigation& n) {
    n.host().dispatch(cmd::GoForward{});
    return ActionResult::Handled;
}

ActionResult go_to_directory(Navigation& n) {
    n.host().open_go_to_directory(n.host().active_side());
    return ActionResult::Handled;
}

// Passes the result through, because scan_directory_size() leaves the key to others when the list
// is not the one being typed in.
ActionResult scan(Navigation& n) {
    return n.scan_directory_size();
}

// Escape: a lock is cancelled and the action ends; otherwise it goes on to the quick
// search's Escape around the list.
ActionResult cancel(Navigation& n) {
    if (!n.locked()) return ActionResult::Propagate;
    n.host().dispatch(cmd::CancelInteraction{n.host().active_side()});
    return ActionResult::Handled;
}

// An operation on the entries of the active side's cursor row, which the root view does.
template <void (*Op)(Orvane&, bool, std::size_t)>
ActionResult entry_op(Navigation& n) {
    // The root view is reached through RootNavHost; with another kind of host the key is still
    // taken, without effect.
    auto* host = dynamic_cast<RootNavHost*>(&n.host());
    if (!host) return ActionResult::Handled;
    const bool side = host->active_side();
    const core::app::AppSnapshot snapshot = host->snapshot();
    // A true side means the right panel; the row passed is that panel's cursor.
    Op(host->root(), side, (side ? snapshot.right : snapshot.left).cursor);
    return ActionResult::Handled;
}

// Ctrl+B: the whole tree again in the popover, for the active side.
ActionResult open_bookmarks(Navigation& n) {
    auto* host = dynamic_cast<RootNavHost*>(&n.host());
    if (!host) return ActionResult::Handled;
    host->dispatch(cmd::ActivatePanel{host->active_side()});
    // Reset before the popover opens, so that a narrower root set earlier does not carry over.
    host->dispatch(cmd::SetBookmarksViewRoot{std::nullopt});
    host->root().open_bookmarks_popover();
    return ActionResult::Handled;
}

// Ctrl+Shift+B: the add-bookmark dialog for the active listing.
ActionResult add_bookmark(Navigation& n) {
    if (auto* host = dynamic_cast<RootNavHost*>(&n.host())) host->root().open_add_bookmark_dialog();
    return ActionResult::Handled;
}

// Slots run from 1 to 10: digit 0 takes slot 10, so AssignBookmarkSlot0 and JumpBookmarkSlot0 use
// <10>.
template <std::uint8_t Slot>
ActionResult assign_slot(Navigation& n) {
    if (auto* host = dynamic_cast<RootNavHost*>(&n.host())) host->root().assign_bookmark_slot(Slot);
    return ActionResult::Handled;
}

template <std::uint8_t Slot>
ActionResult jump_slot(Navigation& n) {
    if (auto* host = dynamic_cast<RootNavHost*>(&n.host())) host->root().jump_bookmark_slot(Slot);
    return ActionResult::Handled;
}

constexpr Guards kPreviewLocked = kGuardPreview | kGuardLocked;
constexpr Guards kEditPreviewLocked = kGuardEdit | kGuardPreview | kGuardLocked;
constexpr Guards kEditSearchingLocked = kGuardEdit | kGuardSearching | kGuardLocked;
constexpr Guards kEditOverlayGotoPreview = kGuardEdit | kGuardOverlay | kGuardGoto | kGuardPreview;

// kNoGuard does not mean that an action runs in every state: move_up(), for one, checks edit,
// preview and lock itself. Keep one row per action, since run_file_list_action() stops at the
// first match while file_list_actions() registers a listener for each row.
constexpr std::array kTable = {
    FileListAction{ActionId::MoveUp, kNoGuard, op<&Navigation::move_up>},
    FileListAction{ActionId::MoveDown, kNoGuard, op<&Navigation::move_down>},
    FileListAction{ActionId::MoveUpExtend, kEditPreviewLocked, cursor<-1, true>},
    FileListAction{ActionId::MoveDownExtend, kEditPreviewLocked, cursor<1, true>},
    FileListAction{ActionId::MovePageUp, kNoGuard, page<-1, false>},
    FileListAction{ActionId::MovePageDown, kNoGuard, page<1, false>},
    FileListAction{ActionId::MovePageUpExtend, kNoGuard, page<-1, true>},
    FileListAction{ActionId::MovePageDownExtend, kNoGuard, page<1, true>},
    FileListAction{ActionId::MoveListHome, kNoGuard, edge<false, false>},
    FileListAction{ActionId::MoveListEnd, kNoGuard, edge<true, false>},
    FileListAction{ActionId::MoveListHomeExtend, kNoGuard, edge<false, true>},
    FileListAction{ActionId::MoveListEndExtend, kNoGuard, edge<true, true>},
    FileListAction{ActionId::ToggleSelection, kNoGuard, op<&Navigation::toggle_selection>},
    FileListAction{ActionId::SelectAll, kNoGuard, op<&Navigation::select_all>},
    FileListAction{ActionId::OpenSelected, kNoGuard, op<&Navigation::open_selected>},
    FileListAction{ActionId::BrowseBundleContent, kNoGuard, op<&Navigation::browse_bundle_content>},
    FileListAction{ActionId::OpenInNewTab, kNoGuard, op<&Navigation::open_in_new_tab>},
    FileListAction{ActionId::GoUpDir, kNoGuard, op<&Navigation::go_up_dir>},
    FileListAction{ActionId::GoBackNav, kEditSearchingLocked, go_back},
    FileListAction{ActionId::GoForwardNav, kEditSearchingLocked, go_forward},
    FileListAction{ActionId::ActionF2, kNoGuard, fkey<2>},
    FileListAction{ActionId::ActionF3, kNoGuard, fkey<3>},
    FileListAction{ActionId::ActionF4, kNoGuard, fkey<4>},
    FileListAction{ActionId::ActionF5, kNoGuard, fkey<5>},
    FileListAction{ActionId::ActionF6, kNoGuard, fkey<6>},
    FileListAction{ActionId::ActionF7, kNoGuard, fkey<7>},
    FileListAction{ActionId::ActionF8, kNoGuard, fkey<8>},
    FileListAction{ActionId::ScanDirectorySize, kNoGuard, scan},
    FileListAction{ActionId::GoToDirectory, kEditOverlayGotoPreview, go_to_directory},
    FileListAction{ActionId::Cancel, kNoGuard, cancel},
    FileListAction{ActionId::GetInfoFile, kPreviewLocked,
                   entry_op<&panel::entry_ops::finder_get_info>},
    FileListAction{ActionId::ShowInFinder, kPreviewLocked,
                   entry_op<&panel::entry_ops::reveal_in_finder>},
    FileListAction{ActionId::CopyNameToClipboard, kPreviewLocked,
                   entry_op<&panel::entry_ops::copy_names>},
    FileListAction{ActionId::CopyPathToClipboard, kPreviewLocked,
                   entry_op<&panel::entry_ops::copy_path_to_clipboard>},
    FileListAction{ActionId::CopyFilesToClipboard, kPreviewLocked,
                   entry_op<&panel::entry_ops::copy_files_to_clipboard>},
    FileListAction{ActionId::OpenBookmarks, kNoGuard, open_bookmarks},
    FileListAction{ActionId::JumpBookmarkSlot1, kNoGuard, jump_slot<1>},
    FileListAction{ActionId::JumpBookmarkSlot2, kNoGuard, jump_slot<2>},
    FileListAction{ActionId::JumpBookmarkSlot3, kNoGuard, jump_slot<3>},
    FileListAction{ActionId::JumpBookmarkSlot4, kNoGuard, jump_slot<4>},
    FileListAction{ActionId::JumpBookmarkSlot5, kNoGuard, jump_slot<5>},
    FileListAction{ActionId::JumpBookmarkSlot6, kNoGuard, jump_slot<6>},
    FileListAction{ActionId::JumpBookmarkSlot7, kNoGuard, jump_slot<7>},
    FileListAction{ActionId::JumpBookmarkSlot8, kNoGuard, jump_slot<8>},
    FileListAction{ActionId::JumpBookmarkSlot9, kNoGuard, jump_slot<9>},
    FileListAction{ActionId::JumpBookmarkSlot0, kNoGuard, jump_slot<10>},
    FileListAction{ActionId::AddBookmark, kGuardEdit, add_bookmark},
    FileListAction{ActionId::AssignBookmarkSlot1, kGuardEdit, assign_slot<1>},
    FileListAction{ActionId::AssignBookmarkSlot2, kGuardEdit, assign_slot<2>},
    FileListAction{ActionId::AssignBookmarkSlot3, kGuardEdit, assign_slot<3>},
    FileListAction{ActionId::AssignBookmarkSlot4, kGuardEdit, assign_slot<4>},
    FileListAction{ActionId::AssignBookmarkSlot5, kGuardEdit, assign_slot<5>},
    FileListAction{ActionId::AssignBookmarkSlot6, kGuardEdit, assign_slot<6>},
    FileListAction{ActionId::AssignBookmarkSlot7, kGuardEdit, assign_slot<7>},
    FileListAction{ActionId::AssignBookmarkSlot8, kGuardEdit, assign_slot<8>},
    FileListAction{ActionId::AssignBookmarkSlot9, kGuardEdit, assign_slot<9>},
    FileListAction{ActionId::AssignBookmarkSlot0, kGuardEdit, assign_slot<10>},
};

ActionResult guarded(const FileListAction& row, Navigation& navigation) {
    // A blocked action is still Handled, so it does not travel on to an outer widget: going back
    // during an inline edit is swallowed, not passed on.
    if (holding_guard(navigation, row.guards) != kNoGuard) return ActionResult::Handled;
    return row.run(navigation);
}

// A listener that upgrades the weak handle when the action arrives.
template <class Body>
ui::ActionHandler weakly(std::weak_ptr<Navigation> navigation, Body body) {
    return [navigation = std::move(navigation), body]() -> ActionResult {
        // The locked pointer keeps Navigation alive until the body returns, even if the action
        // drops the last other owner.
        const std::shared_ptr<Navigation> n = navigation.lock();
        if (!n) return ActionResult::Propagate;
        return body(*n);
    };
}

}  // namespace

std::span<const FileListAction> file_list_action_table() {
    return kTable;
}

// Returns the first guard that is both asked for and holding, in the order tested here; with an
// edit open on a locked side, kEditPreviewLocked gives kGuardEdit. Guards that hold but were not
// asked for are ignored.
Guard holding_guard(Navigation& navigation, Guards guards) {
    NavHost& host = navigation.host();
    if ((guards & kGuardEdit) && navigation.edit_open()) return kGuardEdit;
    if ((guards & kGuardPreview) && navigation.preview_active()) return kGuardPreview;
    if ((guards & kGuardLocked) && navigation.locked()) return kGuardLocked;
    // An active search counts even with an empty query, unlike in Navigation::searching().
    if ((guards & kGuardSearching) && host.quick_search().active) return kGuardSearching;
    if ((guards & kGuardOverlay) && host.overlay_open()) return kGuardOverlay;
    // This tests whether a side is set at all; an optional holding false, the left side, still
    // counts as open.
    if ((guards & kGuardGoto) && host.go_to_side()) return kGuardGoto;
    return kNoGuard;
}

// Applies the same guards as the key listeners; an action without a row propagates.
ActionResult run_file_list_action(Navigation& navigation, ActionId action) {
    for (const FileListAction& row : kTable)
        if (row.action == action) return guarded(row, navigation);
    return ActionResult::Propagate;
}

// The listeners keep references to the table rows, which works because kTable has static storage;
// a loop over a local copy would leave them dangling.
void file_list_actions(ui::KeySystem& keys, QWidget* list, std::weak_ptr<Navigation> navigation) {
    keys.set_key_context(list, "FileList");
    for (const FileListAction& row : kTable)
        keys.on_action(list, row.action,
                       weakly(navigation, [&row](Navigation& n) { return guarded(row, n); }));
}

void quick_search_keys(ui::KeySystem& keys, QWidget* container, bool active,
                       std::weak_ptr<Navigation> navigation) {
    // The Escape listener's id rides on the container, so that only it is taken away.
    static const char* const kListener = "orvane-quick-search-listener";
    const QVariant listener = container->property(kListener);
    // A valid property means the listener is installed, so a call that asks for the present state
    // returns here and listeners do not pile up.
    if (active == listener.isValid()) return;
    if (!active) {
        keys.remove_listener(container, listener.toULongLong());
        // An invalid QVariant removes the dynamic property, which makes the next isValid() false.
        container->setProperty(kListener, QVariant());
        keys.set_key_context(container, "");
        return;
    }
    keys.set_key_context(container, "QuickSearch");
    const ui::ListenerId id =
        keys.on_action(container, ActionId::Cancel, weakly(navigation, [](Navigation& n) {
                           // Escape gets here from the list when no lock is held, since cancel()
                           // takes it otherwise.
                           n.cancel_quick_search();
                           return ActionResult::Handled;
                       }));
    // Stored as qulonglong because removal reads it back with toULongLong().
    container->setProperty(kListener, QVariant::fromValue<qulonglong>(id));
}

void root_navigation_actions(ui::KeySystem& keys, QWidget* root,
                             std::weak_ptr<Navigation> navigation) {
    // Passed on when on_panel_focused() declines, as it does during an inline edit or when a
    // preview captures Tab.
    keys.on_action(root, ActionId::SwitchPanel, weakly(navigation, [](Navigation& n) {
                       return n.on_panel_focused() ? ActionResult::Handled
                                                   : ActionResult::Propagate;
                   }));
    keys.on_action(root, ActionId::ActionF1, weakly(navigation, [](Navigation& n) {
                       n.function_key(1);
                       return ActionResult::Handled;
                   }));
}

bool file_list_key_press(Navigation& navigation, bool side, const QKeyEvent& event) {
    // Qt on macOS reports Command as ControlModifier and Control as MetaModifier, so both are
    // tested.
    const bool control_or_command = event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Kept in a named variable because the string_view below points into it during the call.
    const QByteArray text = event.text().toUtf8();
    return navigation.list_key_typed(side, control_or_command,
                                     std::string_view(text.constData(), text.size()));
}

}  // namespace orvane::app::navigation
