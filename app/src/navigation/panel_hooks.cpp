/*
 * Connects the two file lists of the root view to one shared navigation object. An event filter
 * turns list keys and left presses into navigation calls, while a callback run on sync shows the
 * search strip and lays the inline edit field over the row being edited. Widgets are found by
 * object name, so they must exist under the root before installation; a side without a list is
 * left unwired. The callbacks hold the navigation weakly and do nothing once it is gone.
 */
#include "orvane/app/navigation/panel_hooks.hpp"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "orvane/app/navigation/file_list_actions.hpp"
#include "orvane/app/navigation/search_strip.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::navigation {

namespace cmd = core::app::cmd;

namespace {

// The side becomes a number, so "list" gives "list-0" for the left and "list-1" for the right.
QString side_name(const char* name, bool side) {
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(name)).arg(int(side));
}

// The list's own keys and clicks. Keys reach it only when no binding consumed them; the
// left press of a row becomes the row-click rule (which tells double and slow second
// clicks apart), after the press has made this side the active one.
class ListHooks final : public QObject {
  public:
    // The list is the parent, so the filter is deleted with it. Both widgets are watched because a
    // scroll area receives its keys itself while mouse events arrive at its viewport.
    ListHooks(Orvane& root, bool side, QAbstractScrollArea* list,
              std::weak_ptr<Navigation> navigation)
        : QObject(list),
          root_(root),
          side_(side),
          list_(list),
          viewport_(list->viewport()),
          navigation_(std::move(navigation)) {
        list->installEventFilter(this);
        viewport_->installEventFilter(this);
    }

  protected:
    // Returning true stops the event here; false lets the widget handle it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only pointers are compared: the list may be half destroyed by now.
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress &&
            type != QEvent::MouseButtonDblClick)
            return false;
        const std::shared_ptr<Navigation> navigation = navigation_.lock();
        if (!navigation) return false;
        if (watched == list_ && type == QEvent::KeyPress)
            return file_list_key_press(*navigation, side_, *static_cast<QKeyEvent*>(event));
        // Qt reports the second press of a double click as a separate event type, so it is passed
        // on as a row click too.
        if (watched == viewport_ && type != QEvent::KeyPress)
            return left_press(*navigation, *static_cast<QMouseEvent*>(event));
        return false;
    }

  private:
    // A press below the last row, or with another button, returns false before anything changes,
    // so neither the active side nor the focus moves.
    bool left_press(Navigation& navigation, const QMouseEvent& event) {
        if (event.button() != Qt::LeftButton) return false;
        // Adding the scroll value turns a viewport position into a list position: a press at 10
        // with the bar at 120 counts as 130.
        const int y = int(event.position().y()) + list_->verticalScrollBar()->value();
        const core::app::AppSnapshot snapshot = root_.state().snapshot_cached();
        const auto& panel = side_ ? snapshot.right : snapshot.left;
        // The sign is tested first because integer division rounds towards zero, which would turn
        // a small negative position into row 0.
        if (y < 0 || std::size_t(y / panel::kRowHeight) >= panel.entry_count) return false;
        if (snapshot.active_side != side_) root_.dispatch(cmd::ActivatePanel{side_});
        list_->setFocus(Qt::MouseFocusReason);
        const auto mods = event.modifiers();
        navigation.on_row_click(
            side_, std::uint64_t(y / panel::kRowHeight),
            panel::click_mode(false, mods & Qt::ShiftModifier, mods & Qt::ControlModifier));
        return true;
    }

    Orvane& root_;
    bool side_;
    QAbstractScrollArea* list_;
    QWidget* viewport_;
    std::weak_ptr<Navigation> navigation_;
};

// These handles outlive the setup inside the sync callback, and each turns null by itself when its
// widget is destroyed.
struct SideWidgets {
    QPointer<QAbstractScrollArea> list;
    QPointer<QWidget> region;
    QPointer<SearchStrip> strip;
};

// The name cell's text starts after the launch glyph (when it has a column of its own), the
// icon and its gap.
int name_text_left(core::GlyphIconDisplay glyph) {
    // With its own glyph column the text starts at 24 + 16 + 6 = 46 px, otherwise at 12 + 16 + 6 =
    // 34 px.
    const bool glyph_column = glyph == core::GlyphIconDisplay::Left;
    return (glyph_column ? 24 : 12) + 16 + 6;
}

// Puts the single field over the first side, left before right, that has an inline edit, a list
// and no preview. With no such side the field is hidden.
void place_inline_field(InlineEditField& field, const core::app::AppSnapshot& snapshot,
                        const std::array<SideWidgets, 2>& sides, int text_left,
                        std::optional<std::pair<bool, std::size_t>>& shown) {
    for (const bool side : {false, true}) {
        const auto& panel = side ? snapshot.right : snapshot.left;
        QAbstractScrollArea* list = sides[side].list;
        if (!panel.inline_edit || panel.is_preview || !list) continue;
        QWidget* viewport = list->viewport();
        // Row positions are relative to the viewport, so the field must be its child. Changing the
        // parent hides a widget, which is why show() follows below.
        if (field.parentWidget() != viewport) field.setParent(viewport);
        const int top =
            int(panel.inline_edit->row) * panel::kRowHeight - list->verticalScrollBar()->value();
        // The width never drops below 80 px: with text at 46, a 300 px viewport gives 242, while a
        // 100 px one would give 42 and is raised to 80.
        field.setGeometry(text_left - 3, top + 2, std::max(80, viewport->width() - text_left - 12),
                          panel::kRowHeight - 4);
        field.show();
        field.raise();
        const std::pair<bool, std::size_t> now{side, panel.inline_edit->row};
        // A new edit takes the keyboard once; later passes leave the focus alone.
        if (shown != now) {
            shown = now;
            field.setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // Forgetting the last place lets a later edit of the same row take the keyboard again.
    shown.reset();
    field.hide();
}

}  // namespace

std::shared_ptr<Navigation> install_navigation(Orvane& root, NavigationParts parts) {
    // Attaching comes first because it creates the host that the next line looks up.
    std::shared_ptr<Navigation> navigation = attach_navigation(root, std::move(parts));
    RootNavHost* host = root_nav_host(root);
    ui::KeySystem* keys = root.keys();
    // Shared ownership keeps the array alive for the sync callback after this function returns.
    auto sides = std::make_shared<std::array<SideWidgets, 2>>();
    for (const bool side : {false, true}) {
        auto* list = root.findChild<QAbstractScrollArea*>(side_name("list", side));
        if (!list) continue;
        SideWidgets& widgets = (*sides)[side];
        widgets.list = list;
        host->set_list(side, list);
        if (keys) file_list_actions(*keys, list, navigation);
        new ListHooks(root, side, list, navigation);
        widgets.region = root.findChild<QWidget*>(side_name("list-region", side));
        // The strip sits under the list, above the bottom strip.
        if (QWidget* stack = root.findChild<QWidget*>(side_name("list-stack", side)))
            if (auto* column = qobject_cast<QBoxLayout*>(stack->layout())) {
                widgets.strip = new SearchStrip(side, stack);
                widgets.strip->hide();
                // Inserts before the last item: with two items the strip goes to index 1. An empty
                // column would give -1, which Qt treats as append, so it is clamped to 0.
                column->insertWidget(std::max(0, column->count() - 1), widgets.strip);
            }
    }

    InlineEditField& field = host->field();
    if (keys) {
        keys->set_key_context(&field, "InlineEdit");
        // A strong pointer in the key handler would keep the navigation alive for as long as the
        // binding exists.
        std::weak_ptr<Navigation> weak = navigation;
        keys->on_action(&field, ui::ActionId::Cancel, [weak] {
            if (auto n = weak.lock()) n->cancel_inline_edit();
            return ui::ActionResult::Handled;
        });
    }

    // The active list holds the keyboard from the start.
    host->focus_list(root.state().active_side());

    // Remembers the side and row of the last placed edit between sync passes, so focus is taken
    // only when that pair changes.
    auto shown = std::make_shared<std::optional<std::pair<bool, std::size_t>>>();
    std::weak_ptr<Navigation> weak = navigation;
    QPointer<InlineEditField> field_handle(&field);
    root.on_sync([&root, keys, sides, weak, field_handle,
                  shown](const core::app::AppSnapshot& snapshot) {
        const std::shared_ptr<Navigation> n = weak.lock();
        if (!n) return;
        const QuickSearch& search = root.quick_search();
        for (const bool side : {false, true}) {
            SideWidgets& widgets = (*sides)[side];
            // There is one search for the whole root, so its strip can show only on the active
            // side; the other side's is cleared and hidden in the same pass.
            const bool searching_here = search.active && snapshot.active_side == side;
            if (widgets.strip) {
                widgets.strip->set_query(searching_here ? search.query : "");
                widgets.strip->setVisible(searching_here);
            }
            if (keys && widgets.region) quick_search_keys(*keys, widgets.region, searching_here, n);
        }
        // The field becomes a child of a list's viewport and can be destroyed with it, so the
        // handle is checked on each pass.
        if (field_handle)
            place_inline_field(*field_handle, snapshot, *sides,
                               name_text_left(root.glyph_icon_display()), *shown);
    });
    return navigation;
}

}  // namespace orvane::app::navigation
