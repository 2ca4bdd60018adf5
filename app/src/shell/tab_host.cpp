/*
 * Lets the holder of a tab handle change that tab without touching the root view. The callbacks of
 * a TabRef only push operations onto a shared, locked queue; drain_tab_ops() later takes the whole
 * batch and dispatches it in the order it was queued.
 */
#include "orvane/app/tab_host.hpp"

#include "orvane/app/root_view.hpp"

namespace orvane::app::tab_host {

namespace cmd = core::app::cmd;

void TabOpQueue::push(TabOp op) {
    ops_.lock()->push_back(std::move(op));
}

// The swap happens under the lock, which is released at the end of the statement, so the caller
// works on its own vector while new pushes start an empty one.
std::vector<TabOp> TabOpQueue::take_all() {
    return std::exchange(*ops_.lock(), {});
}

// Each callback holds its own share of the queue, so a handle kept for long can still push. It
// carries the tab's id and not its index, which can shift while the operation waits.
ui_model::host::TabRef make_tab_ref(std::shared_ptr<TabOpQueue> queue, std::uint64_t tab_id,
                                    bool side) {
    return ui_model::host::TabRef(
        [queue, tab_id, side](bool modified) {
            queue->push(core::app::AppCommand(cmd::SetTabModified{tab_id, modified, side}));
        },
        [queue, tab_id, side](std::string title) {
            queue->push(core::app::AppCommand(cmd::SetTabTitle{std::move(title), tab_id, side}));
        },
        [queue, tab_id, side](std::optional<std::string> icon) {
            queue->push(core::app::AppCommand(cmd::SetTabIcon{std::move(icon), tab_id, side}));
        },
        [queue, tab_id, side] { queue->push(Activate{tab_id, side}); }, tab_id);
}

void drain_tab_ops(Orvane& root) {
    // Taken whole and released before any dispatch, so a previewer that queues from inside a
    // dispatched command waits for the next drain instead of deadlocking.
    std::vector<TabOp> ops = root.tab_ops()->take_all();
    for (TabOp& op : ops) {
        if (auto* command = std::get_if<core::app::AppCommand>(&op)) {
            root.dispatch(std::move(*command));
            continue;
        }
        const Activate activate = std::get<Activate>(op);
        // Read afresh for each activation, as commands earlier in the batch may have changed the
        // tabs.
        const core::app::AppSnapshot snapshot = root.state().snapshot_cached();
        const auto& tabs = (activate.side ? snapshot.right : snapshot.left).tabs;
        // SelectTab wants an index: if the id is found in the third tab, index 2 is dispatched. An
        // id that is no longer there dispatches nothing.
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (tabs[i].id != activate.tab_id) continue;
            root.dispatch(cmd::SelectTab{i, activate.side});
            break;
        }
    }
}

}  // namespace orvane::app::tab_host
