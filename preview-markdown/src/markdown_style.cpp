#include "orvane/preview_markdown/markdown_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>

namespace orvane::preview_markdown {

bool is_code_block(const QTextBlock& block) {
    // The builder marks every code block, fenced or indented, with a fence.
    return block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

int quote_level(const QTextBlock& block) {
    return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
}

namespace {

enum class Run { None, Code, Quote };

Run run_of(const QTextBlock& block) {
    if (!block.isValid()) return Run::None;
    if (is_code_block(block)) return Run::Code;
    return quote_level(block) > 0 ? Run::Quote : Run::None;
}

// The numbers of the visible items of lists that start elsewhere than 1, at the right of
// the place Qt gives a marker: just before the item's text.
void paint_list_numbers(QPainter& painter, QAbstractTextDocumentLayout& layout,
                        QTextBlock block, const MarkdownLook& look, const QRectF& visible) {
    for (; block.isValid(); block = block.next()) {
        const QRectF rect = layout.blockBoundingRect(block);
        if (rect.top() > visible.bottom()) break;
        QTextList* list = block.textList();
        if (!list || !list->format().hasProperty(kListStart)) continue;
        const QTextLayout* text = block.layout();
        if (!text || text->lineCount() == 0) continue;
        const long number = long(list->format().intProperty(kListStart)) + list->itemNumber(block);
        const QString label = QString::number(number) + QLatin1Char('.');
        const QFont font = block.charFormat().font();
        const QFontMetricsF metrics(font);
        const QTextLine line = text->lineAt(0);
        // Where the block's lines are placed, in document coordinates: its rectangle starts
        // at the layout's place, to which the lines' own places (the indent) are added.
        const QPointF origin(rect.left(), rect.top() - text->boundingRect().top());
        const qreal right = origin.x() + line.x() - metrics.horizontalAdvance(QLatin1Char(' '));
        const qreal width = metrics.horizontalAdvance(label) + 1;
        const QRectF box(right - width, origin.y() + line.y(), width, line.height());
        painter.setFont(font);
        const QBrush colour = block.charFormat().foreground();
        painter.setPen(colour.style() != Qt::NoBrush ? colour.color() : look.foreground);
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, label);
    }
}

}  // namespace

// A block's rectangle lays the document out as far as that block, so those not laid out yet
// are not asked for theirs (the layout's own hit test answers the document's end while a
// table ahead of the point is not laid out, and measuring from there laid out the whole
// document in one paint).
QTextBlock first_visible_block(QTextDocument& document, QAbstractTextDocumentLayout& layout,
                               qreal y) {
    const auto laid_out = [](const QTextBlock& block) {
        return block.layout() && block.layout()->lineCount() > 0;
    };
    int low = 0;
    int high = document.blockCount() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        // A hidden block is never laid out: its next visible one stands for it, or the
        // search would take it for one past the point and go back a half.
        QTextBlock block = document.findBlockByNumber(middle);
        while (block.isValid() && !block.isVisible()) block = block.next();
        if (laid_out(block) && layout.blockBoundingRect(block).top() <= y)
            low = middle;
        else
            high = middle - 1;
    }
    return document.findBlockByNumber(low);
}

void paint_markdown_decorations(QPainter& painter, QTextDocument& document,
                                const MarkdownLook& look, const QRectF& visible) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (!layout) return;
    // Only the blocks from the top of the visible part on are measured, and those of the
    // run that reaches into it back to its start, or to one of its blocks far enough above
    // the visible part that the ground drawn from there looks the same: a long document, or
    // a long run, costs what its screen shows.
    const QTextBlock start = first_visible_block(document, *layout, visible.top());
    QTextBlock block = start;
    if (const Run kind = run_of(start); kind != Run::None) {
        const qreal above = visible.top() - 2 * kCodePadding - 8;
        while (run_of(block.previous()) == kind && layout->blockBoundingRect(block).top() > above)
            block = block.previous();
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    while (block.isValid()) {
        const QRectF first = layout->blockBoundingRect(block);
        if (first.top() > visible.bottom()) break;
        const Run kind = run_of(block);
        if (kind == Run::None) {
            block = block.next();
            continue;
        }
        // A run of blocks of the same kind shares one ground or one set of bars; it is
        // followed as far as the bottom of the visible part.
        QTextBlock last = block;
        QTextBlock next = block.next();
        while (run_of(next) == kind) {
            if (next.blockNumber() > start.blockNumber() &&
                layout->blockBoundingRect(next).top() > visible.bottom())
                break;
            last = next;
            next = next.next();
        }
        if (kind == Run::Code) {
            // The block's rectangle starts at its outer left and is as wide as its text.
            const QTextBlockFormat format = block.blockFormat();
            const qreal left = first.left() + format.leftMargin() - kCodePadding;
            const qreal right =
                first.left() + format.leftMargin() + first.width() + format.rightMargin();
            const qreal bottom = layout->blockBoundingRect(last).bottom();
            painter.setBrush(look.code_background);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.drawRoundedRect(QRectF(left, first.top() - kCodePadding, right - left,
                                           bottom - first.top() + 2 * kCodePadding),
                                    4, 4);
        } else {
            // Each block's bars reach down to the next block of the run, so that the bars
            // of a quote go through the space between its paragraphs.
            painter.setBrush(look.quote_bar);
            painter.setRenderHint(QPainter::Antialiasing, false);
            QTextBlock b = block.blockNumber() < start.blockNumber() ? start : block;
            for (; b.isValid() && b.blockNumber() <= last.blockNumber(); b = b.next()) {
                const QRectF r = layout->blockBoundingRect(b);
                const qreal bottom =
                    b == last ? r.bottom() : layout->blockBoundingRect(b.next()).top();
                for (int l = 0; l < quote_level(b); ++l)
                    painter.drawRect(QRectF(r.left() + l * kQuoteIndent + 2, r.top(),
                                            kQuoteBarWidth, bottom - r.top()));
            }
        }
        block = next;
    }
    paint_list_numbers(painter, *layout, start, look, visible);
    painter.restore();
}

}  // namespace orvane::preview_markdown
