/*
 * Turns a plug-in's tree of menu items into a QMenu, one submenu per nested level, and reports a
 * chosen item through the pick callback with its action and arguments.
 */
#include "orvane/app/plugin_ui/plugin_menu.hpp"

#include <QAction>
#include <QMenu>

namespace orvane::app::plugin_ui {

// Two actions need to know which item was picked: "checkout" on the item "main" passes {"main"}.
// Other actions get no arguments.
std::vector<std::string> plugin_menu_args(const ui_model::MenuItem& item) {
    if (item.action && (*item.action == "browse" || *item.action == "checkout"))
        return {item.label};
    return {};
}

void build_plugin_menu(QMenu& menu, const std::vector<ui_model::MenuItem>& items,
                       const MenuPick& pick) {
    for (const ui_model::MenuItem& item : items) {
        // "&" would mark a shortcut letter; the label is shown as it is.
        const QString label = QString::fromStdString(item.label).replace(u'&', QStringLiteral("&&"));
        const QString id = QString::fromStdString(item.id);
        // An item with children becomes a submenu, and an action of its own is not used.
        if (!item.children.empty()) {
            QMenu* sub = menu.addMenu(label);
            sub->setObjectName(id);
            sub->menuAction()->setObjectName(id);
            build_plugin_menu(*sub, item.children, pick);
            continue;
        }
        QAction* action = menu.addAction(label);
        action->setObjectName(id);
        // An item without an action stays visible as a greyed line.
        if (!item.action) {
            action->setEnabled(false);
            continue;
        }
        // Checkable only when checked, so unticked items are plain entries.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        // Action and arguments are copied into the listener, so the items need not outlive this
        // call.
        QObject::connect(action, &QAction::triggered, &menu,
                         [pick, value = *item.action, args = plugin_menu_args(item)] {
                             pick(value, args);
                         });
    }
}

}  // namespace orvane::app::plugin_ui
