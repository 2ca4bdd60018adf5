#pragma once

// The tab-op queue: previewers change the tab that shows them (modified, title, icon, bring
// to front) through a `TabRef` whose calls only queue an operation here; the root view
// drains the queue later and turns each operation into a command.
//
// Threads: any thread may queue; the queue is one mutex-guarded list, held only for one
// append or one take of the whole list, and a holder that throws poisons it ("tab ops").
// Draining runs on the UI thread.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "orvane/core/app/command.hpp"
#include "orvane/ui_model/host.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::tab_host {

// Bring the tab with this id to the front of its panel, wherever it is by then.
struct Activate {
    std::uint64_t tab_id = 0;
    bool side = false;
};

// A ready SetTabModified, SetTabTitle or SetTabIcon, or an activation.
using TabOp = std::variant<core::app::AppCommand, Activate>;

class TabOpQueue {
  public:
    TabOpQueue() : ops_("tab ops") {}

    void push(TabOp op);
    // The whole list, leaving an empty one.
    std::vector<TabOp> take_all();

  private:
    vfs_types::PoisonableMutex<std::vector<TabOp>> ops_;
};

// The handle of a previewer's tab on the queue.
ui_model::host::TabRef make_tab_ref(std::shared_ptr<TabOpQueue> queue, std::uint64_t tab_id,
                                    bool side);

// Empties the queue and applies its operations in order: commands through the root view's
// dispatch, activations as SelectTab at the tab's position now (skipped when it is gone).
void drain_tab_ops(Orvane& root);

}  // namespace orvane::app::tab_host
