/*
 * Builds the alert that asks whether to close a modified tab and discard its changes. The widgets
 * are made first, then the button clicks are wired, and last a DialogSpec is filled with the
 * widget and its callbacks. The buttons only pass a request to the dialog layer; closing the tab
 * and lowering the root view's close guard happen in the callbacks. This code lowers the guard but
 * does not raise it.
 */
#include "orvane/app/dialogs/close_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::dialogs::close_tab {

namespace messages = i18n::messages;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A button's text as shown: an "&" is a character, not a shortcut mark.
QString button_text(const std::string& text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

DialogSpec build_close_tab_alert(Orvane& root, bool side, std::uint64_t tab_id,
                                 const std::string& title, bool is_preview) {
    const theme::Theme& t = theme::current_theme();
    // Created without a parent and handed over through spec.content.
    auto* alert = new QWidget;
    alert->setObjectName(QString::fromLatin1(kAlertId));
    alert->setFixedWidth(360 - 32);
    auto* column = new QVBoxLayout(alert);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QLabel(qs(messages::tab_close_modified_title(title)), alert);
    heading->setObjectName(QStringLiteral("close-tab-title"));
    // A tab title can contain markup characters; as plain text, "<b>" is shown literally.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont heading_font = theme::rem_font(1.0);
    heading_font.setWeight(QFont::DemiBold);
    heading->setFont(heading_font);
    column->addWidget(heading);
    auto* description = new QLabel(qs(messages::tab_close_modified_description()), alert);
    description->setObjectName(QStringLiteral("close-tab-description"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setFont(theme::rem_font(0.875));
    description->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::css_color(t.color("muted.foreground"))));
    column->addWidget(description);
    column->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(button_text(messages::tab_close_cancel()), alert);
    cancel->setObjectName(QStringLiteral("close-tab-cancel"));
    auto* discard = new QPushButton(button_text(messages::tab_close_discard()), alert);
    discard->setObjectName(QStringLiteral("close-tab-discard"));
    discard->setProperty("primary", true);
    buttons->addWidget(cancel);
    buttons->addWidget(discard);
    column->addLayout(buttons);

    // The callbacks can run after the root view is gone. The QPointer turns null then, and each of
    // them checks it first.
    QPointer<Orvane> held(&root);
    const auto layer_request = [held](bool ok) {
        if (!held || !held->window_host()) return;
        DialogLayer& layer = held->window_host()->dialogs();
        // A click counts only while this alert is the top dialog; otherwise the request would go
        // to another dialog.
        if (layer.top_id() != QLatin1String(kAlertId)) return;
        ok ? layer.request_ok() : layer.request_cancel();
    };
    QObject::connect(cancel, &QPushButton::clicked, alert, [layer_request] { layer_request(false); });
    QObject::connect(discard, &QPushButton::clicked, alert, [layer_request] { layer_request(true); });

    DialogSpec spec;
    spec.id = QString::fromLatin1(kAlertId);
    spec.content = alert;
    // The tab is named by side and id, not by a pointer, so nothing here refers to a tab object
    // while the alert is open. The guard is lowered before the close starts.
    spec.on_ok = [held, side, tab_id, is_preview] {
        if (!held) return true;
        held->set_close_tab_guard(false);
        panel::close_tab_by_id(*held, side, tab_id, is_preview);
        return true;
    };
    spec.on_cancel = [held] {
        if (held) held->set_close_tab_guard(false);
        return true;
    };
    // Escape, a layer emptied by someone else: the guard never outlives the alert.
    spec.on_closed = [held] {
        if (held) held->set_close_tab_guard(false);
    };
    return spec;
}

}  // namespace orvane::app::dialogs::close_tab
