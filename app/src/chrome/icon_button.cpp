/*
 * Builds a flat, fixed-size tool button whose icon and colours come from the theme in force at
 * construction and are not updated here afterwards. The tooltip is the part kept current: an owner
 * calls refresh_tooltip() from its own sync, and the label is looked up again from the stored
 * context and action.
 */
#include "orvane/app/chrome/icon_button.hpp"

#include <QIcon>
#include <string>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::chrome {

IconButton::IconButton(QWidget* parent, std::string_view id, std::string_view icon,
                       TooltipSource tooltip)
    : QToolButton(parent), tooltip_(tooltip) {
    setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    setAutoRaise(true);
    // Every chrome button has its key; Tab is the panel switch and never stops here.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSize, kSize);
    setIconSize(QSize(kIconSize, kIconSize));
    const theme::Theme& t = theme::current_theme();
    const QSize size(kIconSize, kIconSize);
    const qreal ratio = devicePixelRatioF();
    assets::IconRenderer& icons = assets::icon_renderer();
    QIcon drawn;
    // Both states are drawn up front, so setEnabled() alone switches to the muted icon.
    drawn.addPixmap(icons.render(icon, t.qcolor("foreground"), size, ratio), QIcon::Normal);
    drawn.addPixmap(icons.render(icon, t.qcolor("muted.foreground"), size, ratio), QIcon::Disabled);
    setIcon(drawn);
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; background: "
                                 "transparent; padding: 0; }"
                                 "QToolButton:hover { background: %1; }"
                                 "QToolButton:checked { background: %2; }")
                      .arg(theme::css_color(t.color("secondary.hover.background")),
                           theme::css_color(t.color("accent.background"))));
    refresh_tooltip();
}

// Sets the text only when the label has changed, because setToolTip() sends a change event even
// for equal text and owners call this on every sync.
void IconButton::refresh_tooltip() {
    const QString text =
        QString::fromStdString(keys::action_label(tooltip_.context, tooltip_.action));
    if (toolTip() != text) setToolTip(text);
}

}  // namespace orvane::app::chrome
