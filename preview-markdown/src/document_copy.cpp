#include "document_copy.hpp"

#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <map>

namespace orvane::preview_markdown {

namespace {

class Copier {
  public:
    explicit Copier(QTextCursor& to) : to_(to) {}

    // The blocks and tables of a frame (a document's root, or a cell's range), in order.
    void frame(QTextFrame::iterator it) {
        for (; !it.atEnd(); ++it) {
            if (QTextFrame* child = it.currentFrame()) {
                if (auto* table = qobject_cast<QTextTable*>(child)) this->table(*table);
            } else {
                block(it.currentBlock());
            }
        }
    }

    std::size_t copied() const { return copied_; }

  private:
    void block(const QTextBlock& from) {
        if (fresh_) {
            // The block the cursor stands in: a table cell's first block keeps its char
            // format, which is the cell's.
            to_.setBlockFormat(from.blockFormat());
            if (!to_.currentTable()) to_.setBlockCharFormat(from.charFormat());
        } else {
            to_.insertBlock(from.blockFormat(), from.charFormat());
        }
        fresh_ = false;
        QTextBlock made = to_.block();
        made.setVisible(from.isVisible());
        if (QTextList* list = from.textList()) {
            if (const auto found = lists_.find(list); found != lists_.end())
                found->second->add(made);
            else
                lists_[list] = to_.createList(list->format());
        }
        for (auto it = from.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            to_.insertText(fragment.text(), fragment.charFormat());
            copied_ += std::size_t(fragment.length());
        }
        ++copied_;
    }

    void table(QTextTable& from) {
        // A table goes after an empty block of its own, which Qt keeps before it.
        if (!fresh_) to_.insertBlock();
        QTextBlock before = to_.block();
        QTextTable* made = to_.insertTable(from.rows(), from.columns(), from.format());
        before.setVisible(false);
        for (int r = 0; r < from.rows(); ++r)
            for (int c = 0; c < from.columns(); ++c) {
                const QTextTableCell cell = from.cellAt(r, c);
                if (cell.row() != r || cell.column() != c) continue;
                QTextTableCell into = made->cellAt(r, c);
                QTextCursor inside = into.firstCursorPosition();
                Copier nested(inside);
                nested.frame(cell.begin());
                copied_ += nested.copied();
                into.setFormat(cell.format());
            }
        // Merged once filled: text put at the start of a cell takes the cell's format, where
        // its spans are kept.
        for (int r = 0; r < from.rows(); ++r)
            for (int c = 0; c < from.columns(); ++c) {
                const QTextTableCell cell = from.cellAt(r, c);
                if (cell.row() == r && cell.column() == c &&
                    (cell.rowSpan() > 1 || cell.columnSpan() > 1))
                    made->mergeCells(r, c, cell.rowSpan(), cell.columnSpan());
            }
        to_.setPosition(made->lastPosition() + 1);
        fresh_ = true;
    }

    QTextCursor& to_;
    // The cursor stands in an empty block the next block takes.
    bool fresh_ = true;
    std::map<QTextList*, QTextList*> lists_;
    std::size_t copied_ = 0;
};

}  // namespace

std::size_t copy_document(const QTextDocument& from, QTextCursor& to) {
    Copier copier(to);
    copier.frame(from.rootFrame()->begin());
    return copier.copied();
}

}  // namespace orvane::preview_markdown
