#include "orvane/app/dialogs/markdown_view.hpp"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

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
}

void MarkdownView::set_markdown(std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (set_ && value == markdown_) return;
    set_ = true;
    markdown_ = value;
    document()->setMarkdown(value);
    // The caret was pushed along by the new text to its end, where the next layout would
    // scroll to.
    scroll_to_top();
}

void MarkdownView::scroll_to_top() {
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

}  // namespace orvane::app::dialogs
