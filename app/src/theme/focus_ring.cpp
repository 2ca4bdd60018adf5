/*
 * Draws a ring around a widget while it has the keyboard focus, and styles popover surfaces. A
 * ring is a separate widget under the same parent as its element, because a child would be clipped
 * to the element's area. It watches the element through an event filter and adjusts its place and
 * visibility whenever the element moves, resizes, shows, hides or changes focus. Geometry is
 * worked out once when the ring is attached, while its colour is read from the theme at each
 * paint.
 */
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <ostream>

#include "orvane/app/theme.hpp"

namespace orvane::app::theme {

std::ostream& operator<<(std::ostream& out, const FocusRingGeometry& ring) {
    return out << "outset " << ring.outset.top << "/" << ring.outset.right << "/"
               << ring.outset.bottom << "/" << ring.outset.left << " radii " << ring.radii.top_left
               << "/" << ring.radii.top_right << "/" << ring.radii.bottom_right << "/"
               << ring.radii.bottom_left << " width " << ring.width << " opacity " << ring.opacity;
}

// Moves the ring out past the border by a fixed gap and widens each radius by the gap as well,
// which keeps the curves in step with the element's corners. A border of 1 and a radius of 4 give
// an outset of 4 and a radius of 7. Width and opacity keep the struct's defaults.
FocusRingGeometry focus_ring_geometry(const Edges& border, const Corners& radii) {
    constexpr float kGap = 3;
    FocusRingGeometry ring;
    ring.outset = {border.top + kGap, border.right + kGap, border.bottom + kGap,
                   border.left + kGap};
    ring.radii = {radii.top_left + kGap, radii.top_right + kGap, radii.bottom_right + kGap,
                  radii.bottom_left + kGap};
    return ring;
}

namespace {

// The ring, drawn by a sibling of the element so that it may lie outside it.
class FocusRingWidget final : public QWidget {
  public:
    FocusRingWidget(QWidget* element, FocusRingGeometry geometry)
        : QWidget(element->parentWidget()), element_(element), geometry_(geometry) {
        setObjectName(QStringLiteral("focus-ring"));
        // The ring is raised above the element and covers it, so without this it would take the
        // clicks meant for the element.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // The filter only observes. Events are passed on to the base class, so the element still
        // receives them.
        element->installEventFilter(this);
        // Sets the first position and visibility, since the element may already be shown and
        // focused.
        follow();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                follow();
                break;
            default:
                break;
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = current_theme().qcolor("ring");
        // Multiplies the ring's opacity into the theme colour's own alpha, so a translucent theme
        // colour stays translucent.
        color.setAlphaF(color.alphaF() * geometry_.opacity);
        QPen pen(color, geometry_.width);
        painter.setPen(pen);
        const qreal half = geometry_.width / 2;
        // A pen is centred on its path, so the box is drawn in by half the width. Otherwise the
        // outer half of the stroke would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
        // One radius per corner: four arcs joined by the edges.
        const auto& r = geometry_.radii;
        QPainterPath path;
        // Runs clockwise from the end of the top left corner. arcTo takes the box of the full
        // circle, hence the doubled radii, and counts angles counter-clockwise from three o'clock,
        // so each -90 sweep turns clockwise: the first goes from 90 (top) to 0 (right).
        path.moveTo(box.left() + r.top_left, box.top());
        path.lineTo(box.right() - r.top_right, box.top());
        path.arcTo(box.right() - 2 * r.top_right, box.top(), 2 * r.top_right, 2 * r.top_right, 90,
                   -90);
        path.lineTo(box.right(), box.bottom() - r.bottom_right);
        path.arcTo(box.right() - 2 * r.bottom_right, box.bottom() - 2 * r.bottom_right,
                   2 * r.bottom_right, 2 * r.bottom_right, 0, -90);
        path.lineTo(box.left() + r.bottom_left, box.bottom());
        path.arcTo(box.left(), box.bottom() - 2 * r.bottom_left, 2 * r.bottom_left,
                   2 * r.bottom_left, 270, -90);
        path.lineTo(box.left(), box.top() + r.top_left);
        path.arcTo(box.left(), box.top(), 2 * r.top_left, 2 * r.top_left, 180, -90);
        painter.drawPath(path);
    }

  private:
    void follow() {
        // The QPointer turns null when the element is deleted, which may happen while the ring is
        // still there.
        if (!element_) return;
        const QRect g = element_->geometry();
        // Both widgets share a parent, so the element's geometry can be used directly. An element
        // at (10, 10) sized 100 by 20 with outsets of 4 gives a ring at (6, 6) sized 108 by 28.
        // Fractions of an outset are cut off.
        setGeometry(g.adjusted(-int(geometry_.outset.left), -int(geometry_.outset.top),
                               int(geometry_.outset.right), int(geometry_.outset.bottom)));
        const bool shown = element_->isVisible() && element_->hasFocus();
        setVisible(shown);
        // Raised each time it shows, so that siblings stacked later do not cover it.
        if (shown) raise();
    }

    QPointer<QWidget> element_;
    FocusRingGeometry geometry_;
};

// Does nothing without a parent to hold the ring, or when the theme has focus decoration turned
// off at the time of the call. Each call adds a ring of its own, so call it once per element.
void attach_ring(QWidget* element, const Edges& border, const Corners& radii) {
    if (!element || !element->parentWidget() || !current_theme().focus_decoration) return;
    element->setProperty("focus_ring", true);
    // The constructor makes the ring a child of the element's parent, which owns and deletes it.
    new FocusRingWidget(element, focus_ring_geometry(border, radii));
}

}  // namespace

void with_focus_ring(QWidget* element, const Edges& border, const Corners& radii) {
    attach_ring(element, border, radii);
}

// Gives the same ring as with_focus_ring.
void with_focus_ring_alt(QWidget* element, const Edges& border, const Corners& radii) {
    attach_ring(element, border, radii);
}

QString popover_surface_style(const Theme& theme) {
    auto css = [&](std::string_view key) { return css_color(theme.color(key)); };
    return QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: %4px;")
        .arg(css("popover.background"), css("popover.foreground"), css("border"),
             QString::number(theme.radius));
}

// The colours are written into the style sheet at the time of the call, so after a theme change it
// has to be called again.
void popover_surface(QWidget* element) {
    if (!element) return;
    // Lets a plain QWidget paint the background given in its style sheet.
    element->setAttribute(Qt::WA_StyledBackground);
    element->setStyleSheet(popover_surface_style(current_theme()));
}

}  // namespace orvane::app::theme
