#pragma once

// Lays a long document out a slice at a time, a few milliseconds of blocks at each turn of
// the event loop, instead of in Qt's own steps, which double up to 200,000 characters and
// are each done in one go: a few hundred kilobytes of Markdown held the window's thread for
// over 100 ms a step. Qt's steps are held back while the pacer runs; the scroll bars follow
// the part laid out so far. No block costs more than a frame (the builder cuts them), so no
// slice goes far past its time.
//
// UI thread only, like the view it serves.

#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <functional>

namespace orvane::preview_markdown {

class LayoutPacer final : public QObject {
  public:
    explicit LayoutPacer(QObject* parent = nullptr);
    ~LayoutPacer() override;

    // Lays `document` out from its first block, as Qt does at every change of width; a
    // document given before stops being paced.
    void start(QTextDocument* document);
    // Qt's own steps again, from wherever the pacer stopped, and the document forgotten.
    void stop();
    // Whether the document is still being laid out behind the screen.
    bool active() const { return timer_.isActive(); }

    // The longest the pacer lays out at one turn of the event loop.
    static constexpr int kSliceMs = 8;

    // Called after each slice with the first block not laid out yet (invalid at the end).
    std::function<void(const QTextBlock& next)> after_slice;

  private:
    class HoldQtSteps;
    void slice();
    void hold(bool held);

    QPointer<QTextDocument> document_;
    QTimer timer_;
    QTextBlock next_;
    HoldQtSteps* hold_ = nullptr;
};

}  // namespace orvane::preview_markdown
