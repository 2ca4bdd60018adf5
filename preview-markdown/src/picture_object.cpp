/*
 * Sizes and paints the pictures embedded in a Markdown document's text. The layout asks
 * intrinsicSize for the space a picture needs, and drawObject fills the rectangle it is handed.
 * Both find the image through the index kept in the text format and fall back to a frame with the
 * alt text when there is none to draw, so they must agree on that test and on the frame's padding.
 * No size is cached between calls.
 */
#include "picture_object.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <algorithm>

#include "orvane/preview_markdown/markdown_document.hpp"

namespace orvane::preview_markdown {

namespace {

constexpr qreal kFramePadding = 3;
constexpr qreal kFrameLeast = 16;

// Null for a document of another class or a format without a picture index. Callers test isNull()
// on the result as well, and either case ends in the frame.
const QImage* picture_of(QTextDocument* document, const QTextFormat& format) {
    const auto* markdown = dynamic_cast<const MarkdownDocument*>(document);
    if (!markdown || !format.hasProperty(kPictureIndex)) return nullptr;
    return markdown->picture(format.intProperty(kPictureIndex));
}

// The width the picture's line has: the text's, less the block's margins and indent, and a
// column's share of it in a table.
qreal available_width(QTextDocument* document, int position) {
    qreal width = document->textWidth();
    // Zero tells intrinsicSize that no width is set, so nothing is scaled down. Other results are
    // at least kFrameLeast and cannot be mistaken for it.
    if (width <= 0) return 0;
    width -= 2 * document->documentMargin();
    const QTextBlock block = document->findBlock(position);
    const QTextBlockFormat format = block.blockFormat();
    width -= format.leftMargin() + format.rightMargin() + format.textIndent() +
             format.indent() * document->indentWidth();
    if (const QTextList* list = block.textList())
        width -= list->format().indent() * document->indentWidth();
    // The frames around the position, without a cursor: a cursor's move lays the line out,
    // which asks for this size again.
    for (QTextFrame* frame = document->frameAt(position); frame; frame = frame->parentFrame())
        if (const auto* table = qobject_cast<const QTextTable*>(frame))
            width = width / std::max(1, table->columns()) - 2 * kCellPaddingX - 2;
    return std::max<qreal>(width, kFrameLeast);
}

QString alt_of(const QTextFormat& format) {
    return format.stringProperty(kPictureAlt);
}

}  // namespace

QSizeF PictureObject::intrinsicSize(QTextDocument* document, int position,
                                    const QTextFormat& format) {
    const qreal asked_width = format.doubleProperty(kPictureWidth);
    const qreal asked_height = format.doubleProperty(kPictureHeight);
    QSizeF size;
    // A non-null image has positive sides, so the divisions below are defined. One asked side sets
    // the other by the image's ratio: 800 by 400 asked at width 200 gives 200 by 100.
    if (const QImage* picture = picture_of(document, format); picture && !picture->isNull()) {
        const QSizeF own = picture->deviceIndependentSize();
        if (asked_width > 0 && asked_height > 0)
            size = QSizeF(asked_width, asked_height);
        else if (asked_width > 0)
            size = QSizeF(asked_width, asked_width * own.height() / own.width());
        else if (asked_height > 0)
            size = QSizeF(asked_height * own.width() / own.height(), asked_height);
        else
            size = own;
    } else {
        const QFontMetricsF metrics(format.toCharFormat().font());
        const QString alt = alt_of(format);
        // The extra 2 matches the one unit more that drawObject insets on either side, so the alt
        // text fits whole unless an asked or available width is smaller.
        size = QSizeF(std::max(kFrameLeast, metrics.horizontalAdvance(alt) + 2 * kFramePadding + 2),
                      std::max(kFrameLeast, metrics.height() + 2 * kFramePadding));
        if (asked_width > 0) size.setWidth(std::max(kFrameLeast, asked_width));
        if (asked_height > 0) size.setHeight(std::max(kFrameLeast, asked_height));
    }
    const qreal room = available_width(document, position);
    // Shrinks only, keeping the ratio: 1000 by 500 in a room of 400 becomes 400 by 200. The height
    // stays at least 1, as a 4000 by 2 strip would otherwise come out 0.2 high.
    if (room > 0 && size.width() > room)
        size = QSizeF(room, std::max<qreal>(1, size.height() * room / size.width()));
    return size;
}

void PictureObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document,
                               int, const QTextFormat& format) {
    if (const QImage* picture = picture_of(document, format); picture && !picture->isNull()) {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(rect, *picture);
        painter->restore();
        return;
    }
    painter->save();
    const QColor colour = format.colorProperty(kPictureFrameColor);
    painter->setPen(QPen(colour.isValid() ? colour : QColor(0x8c, 0x8c, 0x8c), 1));
    painter->setBrush(Qt::NoBrush);
    // The pen is 1 wide and centred on the outline, so moving half a unit inwards keeps the stroke
    // inside the rectangle.
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    const QString alt = alt_of(format);
    if (!alt.isEmpty()) {
        const QFont font = format.toCharFormat().font();
        painter->setFont(font);
        const QRectF inner = rect.adjusted(kFramePadding + 1, kFramePadding, -kFramePadding - 1,
                                           -kFramePadding);
        const QString shown =
            QFontMetricsF(font).elidedText(alt, Qt::ElideRight, inner.width());
        painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

}  // namespace orvane::preview_markdown
