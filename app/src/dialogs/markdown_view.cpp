#include "orvane/app/dialogs/markdown_view.hpp"

#include <QFocusEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>

#include "orvane/app/preview/text_previewers.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::app::dialogs {

namespace {

// The part of the text the view reads: all of it up to kShownBytes, else its head cut after
// the last line break of the head's second half, or else before a character.
std::string_view shown_part(std::string_view text) {
    if (text.size() <= MarkdownView::kShownBytes) return text;
    std::size_t end = MarkdownView::kShownBytes;
    if (const std::size_t line = text.rfind('\n', end - 1);
        line != std::string_view::npos && line >= end / 2)
        return text.substr(0, line + 1);
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent), pacer_(this) {
    auto* empty = new preview_markdown::MarkdownDocument(this);
    empty->prepare_for_view();
    setDocument(empty);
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
    std::string shown(shown_part(text));
    // What is left out is said below what is shown, as a paragraph of its own.
    if (shown.size() < text.size()) shown += "\n\n\u2026\n";
    const QString value = QString::fromStdString(shown);
    if (set_ && value == markdown_) return;
    set_ = true;
    markdown_ = value;
    // Built on the window's thread, within a frame's budget: a text that would take longer
    // is shown as the text it is. It is built into a document of its own, which the view
    // then takes, and laid out a slice at a time.
    preview_markdown::MarkdownOptions options;
    look_ = previews::markdown_look();
    options.look = look_;
    options.budget = preview_markdown::kWindowBudget;
    std::unique_ptr<preview_markdown::MarkdownDocument> next =
        preview_markdown::build_markdown_document(shown, options);
    next->setParent(this);
    next->prepare_for_view();
    QTextDocument* before = document();
    pacer_.stop();
    setDocument(next.release());
    delete before;
    pacer_.start(document());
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

void MarkdownView::resizeEvent(QResizeEvent* event) {
    const int width = int(document()->textWidth());
    QTextBrowser::resizeEvent(event);
    // A new width lays the document out again from the start.
    if (int(document()->textWidth()) != width) pacer_.start(document());
}

QMimeData* MarkdownView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(preview_markdown::shown_text(textCursor()));
    return data;
}

void MarkdownView::refresh_focus_policy() {
    const bool keys = has_links_ || verticalScrollBar()->maximum() > 0;
    setFocusPolicy(keys ? Qt::StrongFocus : Qt::ClickFocus);
}

void MarkdownView::paintEvent(QPaintEvent* event) {
    {
        // The grounds of code and the bars of quotes go under the text.
        QPainter painter(viewport());
        const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
        painter.translate(-scroll);
        preview_markdown::paint_markdown_decorations(painter, *document(), look_,
                                                     QRectF(event->rect().translated(scroll)));
    }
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
