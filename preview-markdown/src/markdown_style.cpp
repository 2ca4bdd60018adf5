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
    // Spans are found first and changed after: a format changed while a walk goes over the
    // block may join the fragment the walk stands on to the one before and free it.
    struct Span {
        int position;
        int length;
        const QTextCharFormat* change;
    };
    std::vector<Span> spans;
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
            if (change) spans.push_back({fragment.position(), fragment.length(), change});
        }
    }
    QTextCursor span(&document);
    for (const Span& s : spans) {
        span.setPosition(s.position);
        span.setPosition(s.position + s.length, QTextCursor::KeepAnchor);
        span.mergeCharFormat(*s.change);
    }
    edit.endEditBlock();
}

namespace {

enum class Run { None, Code, Quote };

Run run_of(const QTextBlock& block) {
    if (!block.isValid()) return Run::None;
    if (is_code_block(block)) return Run::Code;
    return quote_level(block) > 0 ? Run::Quote : Run::None;
}

}  // namespace

void paint_markdown_decorations(QPainter& painter, QTextDocument& document,
                                const MarkdownLook& look, const QRectF& visible) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (!layout) return;
    // Only the blocks from the top of the visible part on are measured, and the start of
    // the run that reaches into it: a long document costs what its screen shows.
    const int hit = layout->hitTest(visible.topLeft(), Qt::FuzzyHit);
    const QTextBlock start = hit >= 0 ? document.findBlock(hit) : document.begin();
    QTextBlock block = start;
    if (const Run kind = run_of(start); kind != Run::None) {
        while (run_of(block.previous()) == kind)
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
    painter.restore();
}

}  // namespace orvane::preview_markdown
