#include "orvane/app/dialogs/markdown_view.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "orvane/app/theme.hpp"
#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_weight.hpp"

namespace orvane::app::dialogs {

namespace {

// The document answers every resource with nothing; QTextDocument would otherwise read
// files named by relative or file: URLs itself.
class InertDocument final : public QTextDocument {
  public:
    using QTextDocument::QTextDocument;

  protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

}  // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setDocument(new InertDocument(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { refresh_focus_policy(); });
    // A scroll moves the drawn pixels, the ring with them: it is drawn anew in place.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (hasFocus()) viewport()->update();
    });
    refresh_focus_policy();
}

void MarkdownView::set_markdown(std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (set_ && value == markdown_) return;
    set_ = true;
    markdown_ = value;
    // Read on the window's thread: a text that would hold it longer than a frame is shown as
    // the text it is.
    preview_markdown::set_markdown_within_bounds(*document(), text,
                                                 preview_markdown::kWindowImportBudget);
    has_links_ = false;
    for (QTextBlock block = document()->begin(); block.isValid() && !has_links_;
         block = block.next())
        for (auto it = block.begin(); !it.atEnd() && !has_links_; ++it)
            has_links_ = it.fragment().charFormat().isAnchor();
    refresh_focus_policy();
    // The caret was pushed along by the new text to its end, where the next layout would
    // scroll to.
    scroll_to_top();
}

void MarkdownView::refresh_focus_policy() {
    const bool keys = has_links_ || verticalScrollBar()->maximum() > 0;
    setFocusPolicy(keys ? Qt::StrongFocus : Qt::ClickFocus);
}

void MarkdownView::paintEvent(QPaintEvent* event) {
    QTextBrowser::paintEvent(event);
    if (!hasFocus()) return;
    // The ring lies just inside the edge: the view fills its place, with no room around it.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::current_theme().qcolor("ring"), 1));
    painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void MarkdownView::focusOutEvent(QFocusEvent* event) {
    QTextBrowser::focusOutEvent(event);
    viewport()->update();
}

void MarkdownView::focusInEvent(QFocusEvent* event) {
    QTextBrowser::focusInEvent(event);
    viewport()->update();
    const bool forwards = event->reason() == Qt::TabFocusReason;
    if (!has_links_ || (!forwards && event->reason() != Qt::BacktabFocusReason)) return;
    // The keyboard shows where it is: on the first link, or on the last coming back.
    moveCursor(forwards ? QTextCursor::Start : QTextCursor::End);
    QTextBrowser::focusNextPrevChild(forwards);
}

void MarkdownView::scroll_to_top() {
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

}  // namespace orvane::app::dialogs
