#include "orvane/preview_markdown/markdown_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <vector>

namespace orvane::preview_markdown {

bool is_code_block(const QTextBlock& block) {
    const QTextBlockFormat f = block.blockFormat();
    // Indented code has no fence, but a language (an empty one) as fenced code does.
    return f.hasProperty(QTextFormat::BlockCodeFence) ||
           f.hasProperty(QTextFormat::BlockCodeLanguage);
}

int quote_level(const QTextBlock& block) {
    return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
}

namespace {

void collect_tables(QTextFrame* frame, std::vector<QTextTable*>& out) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) out.push_back(table);
        collect_tables(child, out);
    }
}

void style_table(QTextTable& table, const MarkdownLook& look) {
    QTextTableFormat format = table.format();
    // One line between cells: collapsed borders, no spacing.
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(look.border);
    format.setTopMargin(12);
    format.setBottomMargin(12);
    table.setFormat(format);
    for (int row = 0; row < table.rows(); ++row) {
        for (int column = 0; column < table.columns(); ++column) {
            QTextTableCell cell = table.cellAt(row, column);
            if (!cell.isValid() || cell.row() != row || cell.column() != column) continue;
            QTextTableCellFormat cf = cell.format().toTableCellFormat();
            cf.setTopPadding(kCellPaddingY);
            cf.setBottomPadding(kCellPaddingY);
            cf.setLeftPadding(kCellPaddingX);
            cf.setRightPadding(kCellPaddingX);
            cf.setBorder(1);
            cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cf.setBorderBrush(look.border);
            if (row == 0 && table.rows() > 1) cf.setBackground(look.table_head_background);
            cell.setFormat(cf);
            // The reader opens some cells with an empty block of their own, which would
            // push the text a line down.
            QTextCursor first = cell.firstCursorPosition();
            if (first.block().length() == 1 && first.block() != cell.lastCursorPosition().block())
                first.deleteChar();
            // Paragraph margins inside a cell would double the padding.
            QTextCursor all = cell.firstCursorPosition();
            all.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextBlockFormat bf;
            bf.setTopMargin(0);
            bf.setBottomMargin(0);
            all.mergeBlockFormat(bf);
            if (row == 0 && table.rows() > 1) {
                // The reader makes every head cell bold but the first.
                QTextCharFormat bold;
                bold.setFontWeight(QFont::Bold);
                all.mergeCharFormat(bold);
            }
        }
    }
}

}  // namespace

void style_markdown_document(QTextDocument& document, const MarkdownLook& look) {
    QTextCursor edit(&document);
    edit.beginEditBlock();
    std::vector<QTextTable*> tables;
    collect_tables(document.rootFrame(), tables);
    for (QTextTable* table : tables)
        style_table(*table, look);

    QTextCharFormat inline_code;
    inline_code.setBackground(look.code_background);
    QTextCharFormat link;
    link.setForeground(look.link);
    QTextCharFormat quoted;
    quoted.setForeground(look.muted_foreground);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        if (is_code_block(block)) {
            const bool first = !is_code_block(block.previous());
            const bool last = !is_code_block(block.next());
            QTextBlockFormat bf;
            bf.setLeftMargin(block.blockFormat().leftMargin() + kCodePadding);
            bf.setRightMargin(kCodePadding);
            // Room for the ground's padding above the first line and below the last.
            bf.setTopMargin(first ? kCodePadding + 6 : 0);
            bf.setBottomMargin(last ? kCodePadding + 6 : 0);
            cursor.mergeBlockFormat(bf);
            continue;
        }
        if (const int level = quote_level(block); level > 0) {
            QTextBlockFormat bf;
            bf.setLeftMargin(level * kQuoteIndent);
            bf.setRightMargin(0);
            cursor.mergeBlockFormat(bf);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(quoted);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            // The reader colours links with the application's palette, not the theme's.
            const QTextCharFormat* change = format.isAnchor()         ? &link
                                            : format.fontFixedPitch() ? &inline_code
                                                                      : nullptr;
            if (!change) continue;
            QTextCursor span(&document);
            span.setPosition(fragment.position());
            span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            span.mergeCharFormat(*change);
        }
    }
    edit.endEditBlock();
}

void paint_markdown_decorations(QPainter& painter, QTextDocument& document,
                                const MarkdownLook& look, const QRectF& visible) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (!layout) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    QTextBlock block = document.begin();
    while (block.isValid()) {
        const bool code = is_code_block(block);
        const int level = code ? 0 : quote_level(block);
        if (!code && level == 0) {
            block = block.next();
            continue;
        }
        // A run of blocks of the same kind shares one ground or one set of bars.
        const QRectF first = layout->blockBoundingRect(block);
        QRectF run = first;
        const QTextBlockFormat format = block.blockFormat();
        QTextBlock next = block.next();
        while (next.isValid() && (code ? is_code_block(next) : quote_level(next) > 0)) {
            run = run.united(layout->blockBoundingRect(next));
            next = next.next();
        }
        if (run.bottom() >= visible.top() && run.top() <= visible.bottom()) {
            if (code) {
                // The block's rectangle starts at its outer left and is as wide as its text.
                const qreal left = first.left() + format.leftMargin() - kCodePadding;
                const qreal right =
                    first.left() + format.leftMargin() + run.width() + format.rightMargin();
                painter.setBrush(look.code_background);
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.drawRoundedRect(QRectF(left, run.top() - kCodePadding, right - left,
                                               run.height() + 2 * kCodePadding),
                                        4, 4);
            } else {
                // Each block's bars reach down to the next block of the run, so that the
                // bars of a quote go through the space between its paragraphs.
                painter.setBrush(look.quote_bar);
                painter.setRenderHint(QPainter::Antialiasing, false);
                for (QTextBlock b = block; b != next; b = b.next()) {
                    const QRectF r = layout->blockBoundingRect(b);
                    const QTextBlock after = b.next();
                    const qreal bottom =
                        after == next ? r.bottom() : layout->blockBoundingRect(after).top();
                    for (int l = 0; l < quote_level(b); ++l)
                        painter.drawRect(QRectF(r.left() + l * kQuoteIndent + 2, r.top(),
                                                kQuoteBarWidth, bottom - r.top()));
                }
            }
        }
        block = next;
    }
    painter.restore();
}

}  // namespace orvane::preview_markdown
