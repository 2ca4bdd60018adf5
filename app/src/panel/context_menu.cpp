/*
 * Builds the popup menus for a file row, a tab and the column header, and carries out what the
 * user picks. Each opener fills a menu, connects the gate's release and only then places it inside
 * the window and hands it to the shared ContextMenuGate, which holds the open menu. The row menu's
 * work goes through one dispatcher, which calls the navigation object, the entry operations or the
 * root's commands. Menu actions run later than the code that built them, so they hold the root
 * through a QPointer and copy the side and row they need.
 */
#include "orvane/app/panel/context_menu.hpp"

#include <QIcon>
#include <QPointer>

#include "orvane/app/keymap/hint.hpp"
#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/panel/context_menu_items.hpp"
#include "orvane/app/panel/entry_ops.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::panel::context_menu {

namespace {

namespace cmd = core::app::cmd;
namespace messages = i18n::messages;
using context_menu_gate::ContextMenuGate;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The keystroke that triggers the action in "FileList", as the user sees it.
std::optional<std::string> file_list_hint(Orvane& root, ui::ActionId action) {
    // Without a key system or a binding there is no hint, and the label is built without one.
    ui::KeySystem* keys = root.keys();
    if (!keys) return std::nullopt;
    const auto keystroke = keymap::kbd_for_action(keys->bindings(), "FileList", action);
    if (!keystroke) return std::nullopt;
    return ui::keystroke_display_text(*keystroke);
}

// Empties the gate when this menu closes while the gate still holds it.
void release_gate_on_close(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        // Another menu may have taken the gate before this one hides; closing without the check
        // would then shut the newer menu.
        if (ContextMenuGate::instance().open_menu() == menu)
            ContextMenuGate::instance().close_gated_menu();
    });
}

// An application's icon, from the desktop's icon theme; null when it has none.
QIcon icon_for_file(const platform::OpenWithApp& app, int size) {
    if (app.icon_name.empty()) return {};
    const QIcon icon = QIcon::fromTheme(q(app.icon_name));
    // A theme can yield an icon object that has no picture to draw at this size, so the pixmap is
    // tested as well.
    if (icon.isNull() || icon.pixmap(size).isNull()) return {};
    return icon;
}

// Every item's work, with the row it was built for.
void choose(Orvane* root_ptr, RowItem item, bool side, std::size_t row) {
    QPointer<Orvane> alive(root_ptr);
    if (!alive) return;
    Orvane& root = *root_ptr;
    const auto navigation = navigation::navigation_of(root);
    // Several commands below, such as BeginCopy and BeginDelete, are sent without a side, so the
    // menu's side has to be active before them. Copy passes its side and row itself and leaves the
    // active panel as it is.
    if (item != RowItem::Copy) entry_ops::activate_side(root, side);
    switch (item) {
        case RowItem::Open:
            if (navigation) navigation->open_entry(side, row);
            break;
        case RowItem::BrowseContent: root.dispatch(cmd::OpenSelected{}); break;
        case RowItem::OpenInNewTab:
            if (navigation) navigation->open_path_in_new_tab(side, row);
            break;
        case RowItem::AddBookmark: root.open_add_bookmark_dialog(); break;
        case RowItem::Copy: entry_ops::copy_files_to_clipboard(root, side, row); break;
        case RowItem::CopyToPanel: root.dispatch(cmd::BeginCopy{}); break;
        case RowItem::Preview:
            if (navigation) navigation->view_in_other_panel();
            break;
        case RowItem::Delete:
            root.dispatch(cmd::BeginDelete{});
            root.request_sync();
            break;
        case RowItem::Rename:
            // The order matters: quick search ends first and the list takes the focus, the command
            // then begins the rename, and only after that is the edit's input seeded.
            if (navigation) navigation->end_quick_search_and_focus_list();
            root.dispatch(cmd::BeginRename{});
            if (navigation) navigation->seed_inline_edit_input();
            root.request_sync();
            break;
        case RowItem::CopyPath: entry_ops::copy_path_to_clipboard(root, side, row); break;
        case RowItem::CopyName: entry_ops::copy_names(root, side, row); break;
        case RowItem::GetInfo: entry_ops::finder_get_info(root, side, row); break;
        case RowItem::ShowInFinder: entry_ops::reveal_in_finder(root, side, row); break;
        // Neither reaches this point from the row menu, which turns them into a submenu and a
        // divider instead of actions.
        case RowItem::OpenWith:
        case RowItem::Separator: break;
    }
}

// The "Open with" submenu: the applications come from the blocking pool and go in above
// the separator and "Other…" once they are listed.
void fill_open_with(Orvane& root, QMenu* submenu, bool side, std::size_t row) {
    submenu->setObjectName(QStringLiteral("open-with-menu"));
    // Stays null when the row has no host entries. insertAction with a null position appends, so
    // the callback works in both cases.
    QAction* separator = nullptr;
    if (!entry_ops::affected_host_entries(root, side, row).empty()) {
        separator = submenu->addSeparator();
        submenu->addAction(q(messages::context_open_with_other()))->setEnabled(false);
    }
    QPointer<Orvane> alive(&root);
    QPointer<QMenu> menu(submenu);
    entry_ops::open_with_apps(
        root, side, row, submenu, [alive, menu, separator, side, row](auto apps) {
            // The list can arrive after the window or the menu is gone, for example when the user
            // closes the menu at once.
            if (!alive || !menu) return;
            for (const platform::OpenWithApp& app : apps) {
                auto* action = new QAction(q(menu_text(app.name)), menu);
                if (const QIcon icon = icon_for_file(app, 16); !icon.isNull())
                    action->setIcon(icon);
                // The path is copied into the handler because the list of applications ends with
                // this callback.
                QObject::connect(action, &QAction::triggered, alive,
                                 [alive, side, row, path = app.path] {
                                     if (alive) entry_ops::open_with_app(*alive, side, row, path);
                                 });
                // Inserting each action before the same separator keeps the applications in the
                // order they were listed.
                menu->insertAction(separator, action);
            }
            // A shown menu takes its new size at once.
            if (menu->isVisible()) menu->adjustSize();
        });
}

}  // namespace

// The parent owns the menu, which also deletes itself when closed. Without application state, or
// when the row has no context, it comes back empty, so a caller has to check before showing it.
QMenu* build_row_context_menu(Orvane& root, bool side, std::size_t row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("row-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const core::app::AppState* state = root.state().state();
    if (!state) return menu;
    const auto context = state->list_row_context(side, row);
    if (!context) return menu;
    const bool bookmarks = root.state().snapshot_cached().bookmarks_available;
    QPointer<Orvane> alive(&root);
    for (const RowItem item : row_menu_items(*context, bookmarks)) {
        if (item == RowItem::Separator) {
            menu->addSeparator();
            continue;
        }
        std::optional<std::string> hint;
        if (const auto action = row_item_action(item)) hint = file_list_hint(root, *action);
        const QString text = q(with_hint(row_item_label(item, side), hint));
        if (item == RowItem::OpenWith) {
            QMenu* submenu = menu->addMenu(text);
            fill_open_with(root, submenu, side, row);
            continue;
        }
        // The row is the index at build time and is copied, since the action fires after this
        // function has returned.
        menu->addAction(text, menu, [alive, item, side, row] {
            if (alive) choose(alive, item, side, row);
        });
    }
    return menu;
}

void open_row_context_menu(Orvane& root, bool side, std::size_t row, QPoint global_position) {
    QMenu* menu = build_row_context_menu(root, side, row, &root);
    // An empty menu is never shown and so never closes, which means its delete-on-close would not
    // run; it is deleted here.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    release_gate_on_close(menu);
    open_placed(root, menu, global_position);
}

void open_tab_context_menu(Orvane& root, bool side, bool listing_tab, QPoint global_position) {
    if (!listing_tab) return;
    auto* menu = new QMenu(&root);
    menu->setObjectName(QStringLiteral("tab-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (root.state().snapshot_cached().bookmarks_available) {
        QPointer<Orvane> alive(&root);
        const auto hint = file_list_hint(root, ui::ActionId::AddBookmark);
        menu->addAction(q(with_hint(messages::bookmarks_add_title(), hint)), menu,
                        [alive, side] {
                            if (!alive) return;
                            // The dialog is opened without a side, so the tab's panel is made
                            // active first.
                            entry_ops::activate_side(*alive, side);
                            alive->open_add_bookmark_dialog();
                        });
    }
    release_gate_on_close(menu);
    open_placed(root, menu, global_position);
}

void open_column_header_menu(Orvane& root, const std::vector<ui_model::ListColumnId>& supported,
                             const std::vector<ui_model::ListColumnId>& visible,
                             QPoint global_position) {
    auto* menu = new QMenu(&root);
    menu->setObjectName(QStringLiteral("column-header-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Orvane> alive(&root);
    for (const ColumnItem& item : column_menu_items(supported, visible)) {
        QAction* action = menu->addAction(q(column_item_label(item.column)));
        action->setCheckable(true);
        action->setChecked(item.checked);
        // Sends the opposite of the state the item had when the menu was built: a visible column
        // asks to be hidden. The copy of `item` is needed because the loop variable is gone by
        // then.
        QObject::connect(action, &QAction::triggered, menu, [alive, item] {
            if (alive) alive->dispatch(cmd::ToggleListColumn{item.column, !item.checked});
        });
    }
    release_gate_on_close(menu);
    open_placed(root, menu, global_position);
}

void open_placed_in(QWidget* window, QMenu* menu, QPoint anchor) {
    QPoint at = anchor;
    if (window) {
        // The anchor is in global coordinates, so the window's area is mapped to them too.
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        // The menu has not been shown yet, so its size is taken from the hint; items must be added
        // before this call to be counted. Without a window the menu opens right at the anchor.
        const QSize size = menu->sizeHint();
        const auto [x, y] = place_menu(anchor.x(), anchor.y(), size.width(), size.height(),
                                       {frame.x(), frame.y(), frame.width(), frame.height()});
        at = QPoint(x, y);
    }
    ContextMenuGate::instance().open_gated_menu(menu, at);
}

void open_placed(Orvane& root, QMenu* menu, QPoint anchor) {
    open_placed_in(root.window(), menu, anchor);
}

}  // namespace orvane::app::panel::context_menu
