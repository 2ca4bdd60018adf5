/*
 * Asks for agreement before the app is used: one widget holds a short disclaimer page and the full
 * document page, and shows one at a time. set_document_open() is the single switch between them
 * and decides which buttons are visible and which has the keyboard. Buttons, Enter and Escape end
 * in the same few calls on the root, which accept the agreement or close the main window. Texts
 * are filled in by sync(), which can run again at any time. Orvane::eula_gate_host() creates the
 * widget, opens it as a dialog and records it as the current overlay.
 */
#include "orvane/app/dialogs/eula_gate.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "orvane/app/app_icon.hpp"
#include "orvane/app/dialogs/markdown_view.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/backend/config.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::dialogs::eula {

namespace messages = i18n::messages;

namespace {

// Used both for the image asked for and for the label's fixed size; the label does not scale its
// pixmap, so the two must agree.
constexpr int kIconSize = 112;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A button's text as shown: an "&" is a character, not a shortcut mark.
QString button_text(const std::string& text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The id becomes the object name by way of fromLatin1, so it has to stay within Latin-1.
QPushButton* button(const char* id, const std::string& text, bool primary, QWidget* parent) {
    auto* b = new QPushButton(button_text(text), parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setProperty("primary", primary);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(32);
    return b;
}

// The cast is unchecked. It holds for disclaimer_ and document_ because the constructor fills both
// with a MarkdownView.
MarkdownView* markdown(QWidget* widget) {
    return static_cast<MarkdownView*>(widget);
}

}  // namespace

EulaGateHost::EulaGateHost(Orvane& root, QWidget* parent) : QWidget(parent), root_(&root) {
    setObjectName(QString::fromLatin1(kGateId));
    const theme::Theme& t = theme::current_theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // ---- The disclaimer page
    disclaimer_page_ = new QWidget(this);
    disclaimer_page_->setObjectName(QStringLiteral("eula-gate-disclaimer-page"));
    auto* page = new QVBoxLayout(disclaimer_page_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    // Without an icon no label is made, and the product name simply moves to the top.
    if (const std::optional<QImage> icon = app_icon_image(kIconSize)) {
        auto* label = new QLabel(disclaimer_page_);
        label->setObjectName(QStringLiteral("eula-gate-icon"));
        label->setPixmap(QPixmap::fromImage(*icon));
        label->setFixedSize(kIconSize, kIconSize);
        head->addWidget(label, 0, Qt::AlignHCenter);
    }
    product_ = new QLabel(disclaimer_page_);
    product_->setObjectName(QStringLiteral("eula-gate-product"));
    product_->setTextFormat(Qt::PlainText);
    product_->setAlignment(Qt::AlignCenter);
    QFont name_font = theme::rem_font(1.125);
    name_font.setWeight(QFont::DemiBold);
    product_->setFont(name_font);
    product_->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::css_color(t.color("foreground"))));
    head->addWidget(product_);
    // The version is read by pointer and length, so it needs no terminating null.
    auto* version = new QLabel(
        QStringLiteral("v") + QString::fromLatin1(backend::kAppVersion.data(),
                                                  qsizetype(backend::kAppVersion.size())),
        disclaimer_page_);
    version->setObjectName(QStringLiteral("eula-gate-version"));
    version->setTextFormat(Qt::PlainText);
    version->setAlignment(Qt::AlignCenter);
    version->setFont(theme::rem_font(0.875));
    version->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::css_color(t.color("muted.foreground"))));
    head->addWidget(version);
    page->addLayout(head);

    auto* disclaimer = new MarkdownView(disclaimer_page_);
    disclaimer->setObjectName(QStringLiteral("eula-gate-disclaimer"));
    // sync() fixes the view's height to that of its text, so there is nothing to scroll to.
    disclaimer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    disclaimer_ = disclaimer;
    // MarkdownView turns off Qt's own link opening, so a click only raises this signal and other
    // links leave the page as it is.
    QObject::connect(disclaimer, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The one link that does anything: the full agreement.
        if (url.toString() == QLatin1String("/EULA.md")) set_document_open(true);
    });
    page->addWidget(disclaimer);
    column->addWidget(disclaimer_page_);

    // ---- The document page
    document_page_ = new QWidget(this);
    document_page_->setObjectName(QStringLiteral("eula-gate-document-page"));
    // Unlike the disclaimer, the agreement keeps a fixed height and scrolls inside it.
    document_page_->setFixedHeight(kDocumentHeight);
    auto* doc_column = new QVBoxLayout(document_page_);
    doc_column->setContentsMargins(0, 0, 0, 0);
    auto* document = new MarkdownView(document_page_);
    document->setObjectName(QStringLiteral("eula-gate-document"));
    document->set_markdown(agreement_document());
    doc_column->addWidget(document);
    document_ = document;
    column->addWidget(document_page_);

    // ---- The buttons
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    exit_ = button("eula-gate-exit", messages::eula_gate_exit(), false, this);
    continue_ = button("eula-gate-continue", messages::eula_gate_continue(), true, this);
    document_close_ =
        button("eula-gate-doc-close", messages::eula_gate_document_close(), true, this);
    buttons->addWidget(exit_);
    // The stretch keeps Exit at the left. Continue and Close are never visible together, so they
    // take turns in the same place at the right.
    buttons->addStretch(1);
    buttons->addWidget(continue_);
    buttons->addWidget(document_close_);
    column->addLayout(buttons);

    QObject::connect(exit_, &QPushButton::clicked, this, [this] {
        if (root_) root_->close_main_window();
    });
    QObject::connect(continue_, &QPushButton::clicked, this, [this] {
        if (root_) root_->accept_agreement();
    });
    QObject::connect(document_close_, &QPushButton::clicked, this,
                     [this] { set_document_open(false); });

    // The disclaimer gets its text and height first, then the starting page is chosen.
    sync();
    set_document_open(false);
}

// Both pages and all three buttons follow the one flag, so a mix of the two pages cannot show.
// Calling it again with the same value is harmless, apart from moving the focus and, when open,
// scrolling back to the start.
void EulaGateHost::set_document_open(bool open) {
    document_open_ = open;
    disclaimer_page_->setVisible(!open);
    exit_->setVisible(!open);
    continue_->setVisible(!open);
    document_page_->setVisible(open);
    document_close_->setVisible(open);
    // The agreement is read from its start at every opening.
    if (open) markdown(document_)->scroll_to_top();
    // The page's first button holds the keyboard, so Escape and Enter reach the dialog.
    (open ? document_close_ : continue_)->setFocus(Qt::OtherFocusReason);
}

// Reads every text anew, so a changed language reaches the widget here. Repeated calls are cheap
// for the disclaimer, since set_markdown() returns early when its text is unchanged.
void EulaGateHost::sync() {
    product_->setText(qs(messages::eula_gate_product_name()));
    exit_->setText(button_text(messages::eula_gate_exit()));
    continue_->setText(button_text(messages::eula_gate_continue()));
    document_close_->setText(button_text(messages::eula_gate_document_close()));
    MarkdownView* view = markdown(disclaimer_);
    view->set_markdown(messages::eula_gate_disclaimer_text());
    // The page shows the whole disclaimer at the dialog's width; the view does not scroll.
    view->document()->setTextWidth(kGateWidth - 32);
    // Read only after the text width is set, as the wrapping decides the height. A laid-out height
    // of 300.2 rounds up to 301 and becomes 305, so the last line is not clipped by a fraction of
    // a pixel.
    const int height = int(std::ceil(view->document()->size().height())) + 4;
    // The minimum is compared too, because a view can happen to have the right height without
    // being fixed to it.
    if (view->height() != height || view->minimumHeight() != height) view->setFixedHeight(height);
}

// The callbacks hold QPointers, which turn null when their object is destroyed, so a key that
// arrives late does nothing.
DialogSpec build_gate_dialog(Orvane& root, EulaGateHost* host) {
    QPointer<Orvane> held_root(&root);
    QPointer<EulaGateHost> held_host(host);
    DialogSpec spec;
    spec.id = QString::fromLatin1(kGateId);
    spec.content = host;
    // Enter presses the page's emphasised button: Continue, or Close on the document. Either
    // closes what it closes itself.
    spec.on_ok = [held_host] {
        if (QAbstractButton* button = DialogLayer::emphasised_button(held_host)) button->click();
        return false;
    };
    // Like on_ok, this returns false and leaves the closing to the call it makes.
    spec.on_cancel = [held_root, held_host] {
        if (held_root && held_host) gate_cancel(*held_root, *held_host);
        return false;
    };
    spec.width = kGateWidth;
    return spec;
}

// Goes back one step at a time: from the document to the disclaimer, and from there out of the
// app's main window. Cancelling never accepts the agreement.
void gate_cancel(Orvane& root, EulaGateHost& host) {
    if (host.document_open())
        host.set_document_open(false);
    else
        root.close_main_window();
}

}  // namespace orvane::app::dialogs::eula

namespace orvane::app {

// overlay_ doubles as the mark that the gate is up, so a second call returns early and cannot
// stack another dialog. The page is chosen again after open() because the constructor asked for
// the focus before the widget was in a dialog.
void Orvane::eula_gate_host() {
    if (!window_ || (overlay_ && std::holds_alternative<AgreementGate>(*overlay_))) return;
    auto* host = new dialogs::eula::EulaGateHost(*this);
    agreement_gate_.host = host;
    window_->dialogs().open(dialogs::eula::build_gate_dialog(*this, host));
    host->set_document_open(false);
    overlay_ = AgreementGate{};
    request_sync();
}

void Orvane::close_main_window() {
    if (window_) window_->close();
}

}  // namespace orvane::app
