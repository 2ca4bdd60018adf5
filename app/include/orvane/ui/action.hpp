#pragma once

// The actions a keystroke can trigger. An action carries no state, so it is one enum value:
// its identity, copy and equality are those of the value. Every action has a unique name,
// "orvane::<Name>" or "terminal::<Name>", and can be built from that name; `NoAction` is the
// key layer's own no-op action that masks a keystroke and has no buildable name.
// Plain values, no Qt, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::ui {

// X(namespace, Name) for every buildable action, in the order of the action vocabulary.
#define ORVANE_UI_ACTIONS(X)                    \
    X(orvane, SwitchPanel)                      \
    X(orvane, ActionF1)                         \
    X(orvane, ShowTerminal)                     \
    X(orvane, Cancel)                           \
    X(orvane, Confirm)                          \
    X(orvane, ToggleQuickActionsBar)            \
    X(orvane, OpenSettings)                     \
    X(orvane, OpenFeedback)                     \
    X(orvane, OpenTasks)                        \
    X(orvane, OpenConnect)                      \
    X(orvane, ToggleHiddenFiles)                \
    X(orvane, ForceCrash)                       \
    X(orvane, ToggleFpsMonitor)                 \
    X(orvane, NewTab)                           \
    X(orvane, CloseTab)                         \
    X(orvane, MoveUp)                           \
    X(orvane, MoveDown)                         \
    X(orvane, MoveUpExtend)                     \
    X(orvane, MoveDownExtend)                   \
    X(orvane, MovePageUp)                       \
    X(orvane, MovePageDown)                     \
    X(orvane, MovePageUpExtend)                 \
    X(orvane, MovePageDownExtend)               \
    X(orvane, MoveListHome)                     \
    X(orvane, MoveListEnd)                      \
    X(orvane, MoveListHomeExtend)               \
    X(orvane, MoveListEndExtend)                \
    X(orvane, ToggleSelection)                  \
    X(orvane, SelectAll)                        \
    X(orvane, CopyFilesToClipboard)             \
    X(orvane, CopyPathToClipboard)              \
    X(orvane, GetInfoFile)                      \
    X(orvane, CopyNameToClipboard)              \
    X(orvane, ShowInFinder)                     \
    X(orvane, OpenSelected)                     \
    X(orvane, BrowseBundleContent)              \
    X(orvane, OpenInNewTab)                     \
    X(orvane, GoUpDir)                          \
    X(orvane, GoBackNav)                        \
    X(orvane, GoForwardNav)                     \
    X(orvane, GoToDirectory)                    \
    X(orvane, OpenBookmarks)                    \
    X(orvane, AddBookmark)                      \
    X(orvane, AssignBookmarkSlot1)              \
    X(orvane, AssignBookmarkSlot2)              \
    X(orvane, AssignBookmarkSlot3)              \
    X(orvane, AssignBookmarkSlot4)              \
    X(orvane, AssignBookmarkSlot5)              \
    X(orvane, AssignBookmarkSlot6)              \
    X(orvane, AssignBookmarkSlot7)              \
    X(orvane, AssignBookmarkSlot8)              \
    X(orvane, AssignBookmarkSlot9)              \
    X(orvane, AssignBookmarkSlot0)              \
    X(orvane, ActionF2)                         \
    X(orvane, ActionF3)                         \
    X(orvane, ActionF4)                         \
    X(orvane, ActionF5)                         \
    X(orvane, ActionF6)                         \
    X(orvane, ActionF7)                         \
    X(orvane, ActionF8)                         \
    X(orvane, JumpBookmarkSlot1)                \
    X(orvane, JumpBookmarkSlot2)                \
    X(orvane, JumpBookmarkSlot3)                \
    X(orvane, JumpBookmarkSlot4)                \
    X(orvane, JumpBookmarkSlot5)                \
    X(orvane, JumpBookmarkSlot6)                \
    X(orvane, JumpBookmarkSlot7)                \
    X(orvane, JumpBookmarkSlot8)                \
    X(orvane, JumpBookmarkSlot9)                \
    X(orvane, JumpBookmarkSlot0)                \
    X(orvane, ScanDirectorySize)                \
    X(orvane, NewTerminalSession)               \
    X(orvane, CloseTerminalSession)             \
    X(orvane, TerminalSyncUp)                   \
    X(orvane, TerminalSyncDown)                 \
    X(orvane, CyclePreviewViewer)               \
    X(orvane, Save)                             \
    X(orvane, ToggleTextWrap)                   \
    X(orvane, ToggleShowBreaks)                 \
    X(orvane, TransferProceed)                  \
    X(orvane, TransferRunInBackground)          \
    X(orvane, TransferQueue)                    \
    X(orvane, TransferTogglePreserveAttributes) \
    X(orvane, TransferToggleDeletePermanent)    \
    X(orvane, TransferConflictReplace)          \
    X(orvane, TransferConflictRename)           \
    X(orvane, TransferConflictSkip)             \
    X(orvane, TransferToggleApplyToAll)         \
    X(orvane, TransferConflictSkipAll)          \
    X(orvane, TransferConflictReplaceAll)       \
    X(orvane, TransferConflictRenameAll)        \
    X(terminal, InsertTab)                      \
    X(terminal, InsertBacktab)                  \
    X(terminal, CopySelection)

enum class ActionId : std::uint8_t {
    NoAction,
#define ORVANE_UI_ACTION_ENUM(space, name) name,
    ORVANE_UI_ACTIONS(ORVANE_UI_ACTION_ENUM)
#undef ORVANE_UI_ACTION_ENUM
};

namespace detail {
inline constexpr std::array kActionNames = {std::string_view("NoAction"),
#define ORVANE_UI_ACTION_NAME(space, name) std::string_view(#space "::" #name),
                                            ORVANE_UI_ACTIONS(ORVANE_UI_ACTION_NAME)
#undef ORVANE_UI_ACTION_NAME
};
}  // namespace detail

// The buildable actions, NoAction not counted.
inline constexpr std::size_t kActionCount = detail::kActionNames.size() - 1;

// The action's name ("orvane::MoveUp"); "NoAction" for the no-op action.
constexpr std::string_view action_name(ActionId action) {
    return detail::kActionNames[static_cast<std::size_t>(action)];
}

// Builds an action from its registered name; none for a name that is not registered.
std::optional<ActionId> build_action(std::string_view name);

// Every buildable action, in declaration order.
std::span<const ActionId> registered_actions();

std::ostream& operator<<(std::ostream& out, ActionId action);

}  // namespace orvane::ui
