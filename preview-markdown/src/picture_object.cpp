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
#include "text_cost.hpp"

namespace orvane::preview_markdown {

namespace {

constexpr qreal kFramePadding = 3;
constexpr qreal kFrameLeast = 16;

const QImage* picture_of(QTextDocument* document, const QTextFormat& format) {
    const auto* markdown = dynamic_cast<const MarkdownDocument*>(document);
    if (!markdown || !format.hasProperty(kPictureIndex)) return nullptr;
    return markdown->picture(format.intProperty(kPictureIndex));
}

// The width the picture's line has: the text's, less the block's margins and indent, and a
// column's share of it in a table.
qreal available_width(QTextDocument* document, int position) {
    qreal width = document->textWidth();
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

// The alt text as far as it fits a frame's share of a layout: its emoji are shaped as text
// here, each a tenth of a millisecond at every layout and paint.
QString alt_of(const QTextFormat& format) {
    const QString alt = format.stringProperty(kPictureAlt);
    constexpr double kAltBudget = 300e3;
    double cost = 0;
    for (qsizetype i = 0; i < alt.size();) {
        qsizetype length = 0;
        const char32_t c = code_point_at(alt, i, &length);
        cost += c >= 0x1F000 || c == 0xFE0F ? 100e3 : character_cost(c);
        if (cost > kAltBudget) return alt.left(i);
        i += length;
    }
    return alt;
}

}  // namespace

namespace {

const QImage* emoji_of(QTextDocument* document, const QTextFormat& format) {
    const auto* markdown = dynamic_cast<const MarkdownDocument*>(document);
    if (!markdown || !format.hasProperty(kEmojiIndex)) return nullptr;
    return markdown->emoji_picture(format.intProperty(kEmojiIndex));
}

// An emoji stands on the line as a letter does, about as tall as the font's ascent, its
// picture's shape kept.
QSizeF emoji_size(QTextDocument* document, const QTextFormat& format) {
    // The format's font is the document's, resolved with its size adjustment.
    const qreal height = QFontMetricsF(format.toCharFormat().font()).ascent();
    const QImage* picture = emoji_of(document, format);
    if (!picture || picture->isNull()) return QSizeF(height, height);
    return QSizeF(height * picture->width() / picture->height(), height);
}

}  // namespace

QSizeF PictureObject::intrinsicSize(QTextDocument* document, int position,
                                    const QTextFormat& format) {
    if (format.objectType() == kEmojiObject) return emoji_size(document, format);
    const qreal asked_width = format.doubleProperty(kPictureWidth);
    const qreal asked_height = format.doubleProperty(kPictureHeight);
    QSizeF size;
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
        size = QSizeF(std::max(kFrameLeast, metrics.horizontalAdvance(alt) + 2 * kFramePadding + 2),
                      std::max(kFrameLeast, metrics.height() + 2 * kFramePadding));
        if (asked_width > 0) size.setWidth(std::max(kFrameLeast, asked_width));
        if (asked_height > 0) size.setHeight(std::max(kFrameLeast, asked_height));
    }
    const qreal room = available_width(document, position);
    if (room > 0 && size.width() > room)
        size = QSizeF(room, std::max<qreal>(1, size.height() * room / size.width()));
    return size;
}

void PictureObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document,
                               int, const QTextFormat& format) {
    const QImage* picture = format.objectType() == kEmojiObject ? emoji_of(document, format)
                                                                 : picture_of(document, format);
    if (picture && !picture->isNull()) {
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
