#pragma once

// The file list's action listeners: one row per action of the "FileList" context with the
// guards its listener checks when the action arrives, and the operation it calls. The
// table is open: actions whose operations come later add their rows there. Every listener
// acts on the active side, whichever list carries it. Also the listeners around the list:
// the quick search's Escape ("QuickSearch") and the root's Tab and F1 ("Orvane").
//
// UI thread only. Listeners hold a weak handle to the navigation and do nothing once it
// is gone.

#include <cstdint>
#include <memory>
#include <span>

#include "orvane/app/navigation/navigation.hpp"
#include "orvane/ui/action.hpp"
#include "orvane/ui/key_dispatch.hpp"

class QKeyEvent;
class QWidget;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app::navigation {

// Guards of a listener; the action is ignored when any holds.
enum Guard : std::uint8_t {
    kNoGuard = 0,
    kGuardEdit = 1,       // an inline edit is open in the active panel
    kGuardPreview = 2,    // the active tab is a preview tab
    kGuardLocked = 4,     // the active panel holds an interaction lock
    kGuardSearching = 8,  // the quick search is active, even with an empty query
    kGuardOverlay = 16,   // an overlay is open
    kGuardGoto = 32,      // a go-to-directory input is open on either side
};
using Guards = std::uint8_t;

struct FileListAction {
    ui::ActionId action;
    Guards guards;
    ui::ActionResult (*run)(Navigation& navigation);
};

// The rows, one per action.
std::span<const FileListAction> file_list_action_table();

// The first guard of the set that holds now; kNoGuard when none does.
Guard holding_guard(Navigation& navigation, Guards guards);

// What the file list's listener does with the action: Handled when a guard held (ignored)
// or the operation ran; Propagate for an action without a row and for the operations that
// let it on (Escape without a lock, Space off the focused list).
ui::ActionResult run_file_list_action(Navigation& navigation, ui::ActionId action);

// Gives the list the key context "FileList" and one listener per table row.
void file_list_actions(ui::KeySystem& keys, QWidget* list, std::weak_ptr<Navigation> navigation);

// Gives the container the key context "QuickSearch" with its Escape while `active` (the
// search runs and this side is active), and takes both away otherwise.
void quick_search_keys(ui::KeySystem& keys, QWidget* container, bool active,
                       std::weak_ptr<Navigation> navigation);

// Tab and F1 of the root element.
void root_navigation_actions(ui::KeySystem& keys, QWidget* root,
                             std::weak_ptr<Navigation> navigation);

// The list's own key press, which sees only keys no binding consumed: true when it typed
// into the quick search. Ctrl and Super keep a key from typing; Shift and Alt do not.
bool file_list_key_press(Navigation& navigation, bool side, const QKeyEvent& event);

}  // namespace orvane::app::navigation
