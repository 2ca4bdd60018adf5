#pragma once

// The look of a rendered Markdown document. The builder gives its blocks, tables and spans
// the formats the layout honours; paint_markdown_decorations draws the rest (the ground of
// code blocks, the bars of quotes) under the text, on the thread that shows the document.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFormat>

namespace orvane::preview_markdown {

struct MarkdownLook {
    QColor foreground = QColor(0xcc, 0xcc, 0xcc);
    QColor muted_foreground = QColor(0x8c, 0x8c, 0x8c);
    QColor border = QColor(0x33, 0x33, 0x33);
    QColor code_background = QColor(0x2e, 0x2e, 0x2e);
    QColor table_head_background = QColor(0x1f, 0x1f, 0x1f);
    QColor quote_bar = QColor(0x54, 0x54, 0x54);
    QColor link = QColor(0x60, 0xa5, 0xfa);
};

// Inner space of code blocks and table cells, the quote bar's width and the indent of one
// quote level, in pixels.
inline constexpr int kCodePadding = 8;
inline constexpr int kCellPaddingX = 8;
inline constexpr int kCellPaddingY = 4;
inline constexpr int kQuoteBarWidth = 3;
inline constexpr int kQuoteIndent = 16;

// The first number of an ordered list that does not start at 1 (an int on its list's
// format): the layout numbers from 1, so paint_markdown_decorations numbers such a list.
inline constexpr int kListStart = QTextFormat::UserProperty + 10;

// Whether the block is a line of a fenced or indented code block.
bool is_code_block(const QTextBlock& block);
// The quote level of the block, 0 outside quotes.
int quote_level(const QTextBlock& block);

// The last block that starts at or above `y` (document coordinates), among those laid out;
// no block's layout is made for it.
QTextBlock first_visible_block(QTextDocument& document, QAbstractTextDocumentLayout& layout,
                               qreal y);

// Paints the grounds of code blocks, the bars of quotes and the numbers of lists that start
// elsewhere than 1 that meet `visible` (document coordinates); the painter is translated so
// that document coordinates land in place.
void paint_markdown_decorations(QPainter& painter, QTextDocument& document,
                                const MarkdownLook& look, const QRectF& visible);

}  // namespace orvane::preview_markdown
