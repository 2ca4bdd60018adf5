#pragma once

// The popup menu of a plug-in dropdown, built from its items each time it opens.
//
// UI thread only.

#include <functional>
#include <string>
#include <vector>

#include "orvane/ui_model/ui_node.hpp"

class QMenu;

namespace orvane::app::plugin_ui {

// What choosing a leaf sends: the action id and its arguments.
using MenuPick = std::function<void(std::string action, std::vector<std::string> args)>;

// The arguments of a chosen item: its label alone for the actions "browse" and "checkout"
// (the branch the git plug-in's menus name), none for any other action.
std::vector<std::string> plugin_menu_args(const ui_model::MenuItem& item);

// Fills `menu` with the items in order: an item with children opens a submenu of them (its
// own action is never sent); a leaf without an action is a label row that cannot be
// chosen; any other leaf shows its label, checked when `checked`, and calls `pick` when
// chosen. Every entry's objectName is its item id.
void build_plugin_menu(QMenu& menu, const std::vector<ui_model::MenuItem>& items,
                       const MenuPick& pick);

}  // namespace orvane::app::plugin_ui
