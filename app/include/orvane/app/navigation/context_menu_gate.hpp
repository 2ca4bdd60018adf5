#pragma once

// The one panel menu open at a time (row menu, tab menu, the busy-terminal menu): opening
// another closes the one before. The gate holds the menu weakly, so a menu that closed
// and went away leaves it empty. UI thread only.

#include <QMenu>
#include <QPoint>
#include <QPointer>

namespace orvane::app::panel::context_menu_gate {

class ContextMenuGate {
  public:
    // The application's gate.
    static ContextMenuGate& instance();

    // Closes the menu that was open, then pops this one up at the global position.
    void open_gated_menu(QMenu* menu, QPoint global_position);
    // Closes the open menu; nothing when none is open.
    void close_gated_menu();
    QMenu* open_menu() const { return menu_; }

  private:
    QPointer<QMenu> menu_;
};

}  // namespace orvane::app::panel::context_menu_gate
