/*
 * Holds the one gated context menu for the process; opening another closes the previous one first.
 */
#include "orvane/app/navigation/context_menu_gate.hpp"

namespace orvane::app::panel::context_menu_gate {

ContextMenuGate& ContextMenuGate::instance() {
    static ContextMenuGate gate;
    return gate;
}

void ContextMenuGate::open_gated_menu(QMenu* menu, QPoint global_position) {
    if (menu_ && menu_ != menu) close_gated_menu();
    menu_ = menu;
    menu->popup(global_position);
}

void ContextMenuGate::close_gated_menu() {
    if (!menu_) return;
    QMenu* menu = menu_;
    // Cleared before close(), so a call back into this function during closing finds nothing to
    // do.
    menu_ = nullptr;
    menu->close();
}

}  // namespace orvane::app::panel::context_menu_gate
