#pragma once

// AppSnapshot: the read-only picture of both panels and of the application-wide state
// that views draw from and decide with. A plain value owned by the caller that stays valid
// after the state changes; it shares only immutable lists (a delete's item names).

#include <optional>
#include <string>
#include <vector>

#include "orvane/core/app/app_types.hpp"
#include "orvane/core/panel/panel_snapshot.hpp"
#include "orvane/core/transfer/task_snapshot.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/ui_model/list_column.hpp"

namespace orvane::core::app {

using panel::PanelSnapshot;
using panel::TabRow;
using panel::VolumeRow;

struct AppSnapshot {
    PanelSnapshot left;
    PanelSnapshot right;
    std::vector<ActionBarItem> action_bar;
    // The modal task's progress, while it has a worker.
    std::optional<transfer::TransferSnapshot> transfer;
    // One row per task but the modal one, in list order.
    std::vector<transfer::TaskSnapshot> background_tasks;
    std::vector<ui_model::ListColumnId> list_columns;
    std::optional<PluginDialogState> plugin_dialog;
    std::optional<std::string> bookmarks_view_root;
    bool active_side = false;  // true: right
    bool show_hidden_files = false;
    bool bookmarks_available = false;
};

}  // namespace orvane::core::app
