#include "orvane/preview_markdown/layout_pacer.hpp"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>

namespace orvane::preview_markdown {

// Swallows the timer events of a document's layout while the pacer runs: they are Qt's own
// steps.
class LayoutPacer::HoldQtSteps final : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::Timer || QObject::eventFilter(watched, event);
    }
};

LayoutPacer::LayoutPacer(QObject* parent) : QObject(parent), hold_(new HoldQtSteps(this)) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &LayoutPacer::slice);
}

LayoutPacer::~LayoutPacer() { hold(false); }

void LayoutPacer::hold(bool held) {
    if (!document_) return;
    QAbstractTextDocumentLayout* layout = document_->documentLayout();
    if (held)
        layout->installEventFilter(hold_);
    else
        layout->removeEventFilter(hold_);
}

void LayoutPacer::start(QTextDocument* document) {
    stop();
    document_ = document;
    if (!document_) return;
    next_ = document_->begin();
    hold(true);
    timer_.start();
}

void LayoutPacer::stop() {
    timer_.stop();
    hold(false);
    document_ = nullptr;
}

void LayoutPacer::slice() {
    if (!document_) {
        timer_.stop();
        return;
    }
    QAbstractTextDocumentLayout* layout = document_->documentLayout();
    QElapsedTimer slice;
    slice.start();
    // A block's rectangle lays the document out as far as that block, in Qt's own steps of
    // a few thousand characters since the last change of width.
    while (next_.isValid() && slice.elapsed() < kSliceMs) {
        layout->blockBoundingRect(next_);
        next_ = next_.next();
    }
    if (next_.isValid()) {
        // The scroll bars follow the part laid out so far.
        emit layout->documentSizeChanged(QSizeF());
        if (after_slice) after_slice(next_);
        return;
    }
    timer_.stop();
    hold(false);
    // Finishes what hidden blocks left, and tells the scroll bars the whole size.
    emit layout->documentSizeChanged(layout->documentSize());
    if (after_slice) after_slice(QTextBlock());
}

}  // namespace orvane::preview_markdown
