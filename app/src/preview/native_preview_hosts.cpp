/*
 * Moves native preview widgets into and out of the host widget of a panel side, and keeps per side
 * the current view and its bounds in window coordinates. place() sets both and clear_side() drops
 * both, so a view and its bounds come and go together.
 */
#include "orvane/app/preview/native_preview_hosts.hpp"

#include <QApplication>
#include <QLayout>

namespace orvane::app {

namespace {

// Out of the host's layout and parent, hidden; the previewer still owns it.
void take_out(QWidget* view) {
    view->hide();
    if (QWidget* parent = view->parentWidget())
        if (QLayout* layout = parent->layout()) layout->removeWidget(view);
    view->setParent(nullptr);
}

}  // namespace

void NativePreviewHosts::place(bool side, QWidget* view, QWidget* host) {
    if (views_[side] && views_[side] != view) take_out(views_[side]);
    if (view->parentWidget() != host) {
        view->setParent(host);
        if (QLayout* layout = host->layout()) layout->addWidget(view);
    }
    view->show();
    views_[side] = view;
    const QWidget* window = host->window();
    bounds_[side] = QRect(host->mapTo(window, QPoint(0, 0)), host->size());
}

void NativePreviewHosts::clear_side(bool side, QWidget* focus_target) {
    if (QWidget* view = views_[side]) {
        const QWidget* focus = QApplication::focusWidget();
        // Worked out before take_out(), because Qt moves the focus away from a widget once it is
        // hidden.
        const bool had_focus = focus && (focus == view || view->isAncestorOf(focus));
        take_out(view);
        if (had_focus && focus_target) focus_target->setFocus(Qt::OtherFocusReason);
    }
    views_[side] = nullptr;
    bounds_[side].reset();
}

}  // namespace orvane::app
