#pragma once

// Pictures in a Markdown document are objects of our own, not Qt's images: their size is
// worked out at each layout from the width the text has (a screenshot wider than the pane
// is scaled down to it, and to a column's share in a table), and a picture that is not
// shown (remote, missing, past the budget) is drawn as a frame holding its alt text.
//
// The formats are made on any thread; the handler runs on the thread that lays the
// document out and paints it.

#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

#include "orvane/preview_markdown/markdown_document.hpp"

namespace orvane::preview_markdown {

class PictureObject final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

  public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;
};

}  // namespace orvane::preview_markdown
