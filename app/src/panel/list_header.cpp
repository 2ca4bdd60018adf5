/*
 * Builds one side's header row out of cells and splitters and keeps it in step with the list's
 * layout. Each call to set_header compares columns and glyph side with what was built, rebuilds on
 * a difference, then applies widths and the sort arrow to the cells at hand. Left presses are
 * noted by a filter on each cell and become a sort command on release; right presses are caught by
 * the header's own filter on the widgets it made and open the column menu.
 */
#include "list_header.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "orvane/app/drag.hpp"
#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::panel {

namespace cmd = core::app::cmd;
using ui_model::ListColumnId;

namespace {

constexpr int kCellMargin = 4;
// Kept free before the Name cell when the glyph column is on the left; the row's left margin is 0
// then. With Name as the first column its cell starts at 24 px, otherwise at 12 px, and the title
// sits kCellMargin further in.
constexpr int kGlyphSpace = 24;
constexpr int kTailSpace = 8;
// The rows' cells sit 12 px in from the right edge, and 12 px from the left unless the
// glyph column is on the left.
constexpr int kRowPadding = 12;

QColor themed(std::string_view key) {
    return theme::current_theme().qcolor(key);
}

QString side_letter(bool side) {
    return side ? QStringLiteral("r") : QStringLiteral("l");
}

}  // namespace

// One column's title, with the sort arrow on the sort column. A click cycles the sort; a
// click that began while an inline edit was open does nothing (the press itself may end
// the edit, by taking the keyboard to the list).
class ListHeader::Cell final : public QWidget {
  public:
    Cell(Orvane& root, bool side, ListColumnId column, QWidget* parent)
        : QWidget(parent), root_(root), side_(side), column_(column) {
        setObjectName(QStringLiteral("col-%1-%2")
                          .arg(side_letter(side), QString::fromLatin1(column.id_str().data(),
                                                                      column.id_str().size())));
        setFixedHeight(kHeaderHeight);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kCellMargin, 0, kCellMargin, 0);
        row->setSpacing(4);
        // A stretch ahead of the title pushes Size to the right edge of its cell; the other
        // columns get theirs after the arrow and stay on the left.
        if (column == ListColumnId::Size) row->addStretch(1);
        title_ = new QLabel(this);
        title_->setTextFormat(Qt::PlainText);
        title_->setText(QString::fromStdString(column_title(column)));
        // As wide as its text, yet it may shrink in a narrow cell.
        title_->setMinimumWidth(1);
        arrow_ = new QLabel(this);
        arrow_->setObjectName(QStringLiteral("sort-arrow"));
        arrow_->setFixedSize(12, 12);
        arrow_->hide();
        // Presses land on the cell itself, where its own watch sees them first.
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(title_);
        row->addWidget(arrow_);
        if (column != ListColumnId::Size) row->addStretch(1);
    }

    ListColumnId column() const { return column_; }

    void set_sort(bool sorted, bool descending) {
        const QString asset = descending ? QStringLiteral("down.svg") : QStringLiteral("up.svg");
        arrow_->setVisible(sorted);
        // The asset name kept as a property saves rendering the icon again on each sync pass. A
        // hidden arrow keeps its last pixmap, so showing it again in the same direction costs
        // nothing.
        if (!sorted || arrow_->property("asset").toString() == asset) return;
        arrow_->setProperty("asset", asset);
        arrow_->setPixmap(assets::icon_renderer().render(
            asset.toStdString(), themed("muted.foreground"), QSize(12, 12), devicePixelRatioF()));
    }

    // Watches its own presses after the panel's watch is in place, so it sees them first.
    void watch_own_presses() { installEventFilter(new PressProbe(*this)); }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The base handler is not called, because it ignores the press and so would pass it on to
        // the parent.
        if (event->button() == Qt::LeftButton) event->accept();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LanguageChange)
            title_->setText(QString::fromStdString(column_title(column_)));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !pressed_) return;
        pressed_ = false;
        // pressed_ is already cleared here, so a release outside the cell ends the click too and
        // leaves nothing behind for a later release.
        if (!rect().contains(event->position().toPoint()) || press_blocked_) return;
        root_.dispatch(cmd::CycleSort{side_, column_});
    }

  private:
    // Notes at press time whether an edit is open on either side, since by the release that edit
    // may be gone. It returns false so that later filters and the cell still get the press. As a
    // child of the cell it is deleted with it.
    class PressProbe final : public QObject {
      public:
        explicit PressProbe(Cell& cell) : QObject(&cell), cell_(cell) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress &&
                static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                const AppSnapshot s = cell_.root_.state().snapshot_cached();
                cell_.pressed_ = true;
                cell_.press_blocked_ = s.left.inline_edit || s.right.inline_edit;
            }
            return false;
        }

      private:
        Cell& cell_;
    };

    Orvane& root_;
    bool side_;
    ListColumnId column_;
    QLabel* title_;
    QLabel* arrow_;
    bool pressed_ = false;
    bool press_blocked_ = false;
};

ListHeader::ListHeader(Orvane& root, bool side, QWidget* parent)
    : QWidget(parent), root_(root), side_(side) {
    setObjectName(QStringLiteral("list-header-%1").arg(int(side)));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeaderHeight);
    setStyleSheet(QStringLiteral("#%1 { background: %2; } QLabel { color: %3; font-size: 12px; }")
                      .arg(objectName(),
                           theme::css_color(theme::current_theme().color("list.head.background")),
                           theme::css_color(theme::current_theme().color("muted.foreground"))));
    row_ = new QHBoxLayout(this);
    row_->setSpacing(0);
}

void ListHeader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) return QWidget::mousePressEvent(event);
    event->accept();
    open_menu(event->globalPosition().toPoint());
}

bool ListHeader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        event->accept();
        // The position is taken in global coordinates because the watched widget may be a cell, a
        // splitter or a label inside one, each with its own local origin.
        open_menu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ListHeader::open_menu(QPoint global_position) {
    const AppSnapshot snapshot = root_.state().snapshot_cached();
    const auto& panel = side_ ? snapshot.right : snapshot.left;
    // The supported columns come from this side's panel, while the shown columns are one list in
    // the snapshot, not kept per side.
    context_menu::open_column_header_menu(root_, panel.supported_columns, snapshot.list_columns,
                                          global_position);
}

void ListHeader::rebuild(const ColumnLayout& layout) {
    // takeAt gives up the layout item but not its widget, so both are deleted; for a spacer the
    // widget is null. The Name cell is a child of name_box_ and goes with it, which is why cells_
    // must be cleared before anything reads it again.
    while (QLayoutItem* item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    cells_.clear();
    columns_ = layout.columns;
    glyph_ = layout.glyph;
    built_ = true;

    const bool glyph_left = glyph_ == core::GlyphIconDisplay::Left;
    row_->setContentsMargins(glyph_left ? 0 : kRowPadding, 0, kRowPadding, 0);
    const QString side = QString::number(int(side_));
    // Qt runs the filter installed last first. The hook's filters go on first, then the cell's
    // press probe, then the header's, so a right press is consumed before the others see it, and a
    // left press reaches the probe before the hook's filters.
    const auto made = [this](QWidget* w) {
        if (on_widget) on_widget(w);
        if (auto* cell = dynamic_cast<Cell*>(w)) cell->watch_own_presses();
        w->installEventFilter(this);
        for (QWidget* child : w->findChildren<QWidget*>())
            child->installEventFilter(this);
    };
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const ListColumnId column = columns_[i];
        const QString key = QString::fromLatin1(column.id_str().data(), column.id_str().size());
        if (i > 0) {
            // A splitter is named after the column on its right and told both neighbours: for
            // Name, Size the only inner one is keyed by Size and given Name and Size.
            QWidget* splitter =
                root_.column_splitter(QStringLiteral("col-split-%1-%2").arg(side, key),
                                      {side_, std::uint8_t(columns_[i - 1]), column}, false, this);
            row_->addWidget(splitter);
            made(splitter);
        }
        auto* cell = new Cell(root_, side_, column, this);
        cells_.push_back(cell);
        if (column == ListColumnId::Name) {
            // The Name column takes what is left; on the left it keeps the rows' glyph column.
            name_box_ = new QWidget(this);
            auto* box = new QHBoxLayout(name_box_);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(0);
            if (glyph_left) box->addSpacing(kGlyphSpace);
            cell->setParent(name_box_);
            box->addWidget(cell, 1);
            row_->addWidget(name_box_, 1);
            // This also puts the header's filter on the Name cell inside the box. The call for the
            // cell below installs it again, which in Qt moves the filter to the front instead of
            // running it twice.
            made(name_box_);
        } else {
            row_->addWidget(cell);
        }
        made(cell);
    }
    // A lone column gets neither trailing splitter nor tail space.
    if (columns_.size() > 1) {
        const ListColumnId last = columns_.back();
        QWidget* trail = root_.column_splitter(QStringLiteral("col-split-trail-%1").arg(side),
                                               {side_, kNoColumn, last}, true, this);
        row_->addWidget(trail);
        made(trail);
        row_->addSpacing(kTailSpace);
    }
}

void ListHeader::set_header(const ColumnLayout& layout, ListColumnId sort_column,
                            bool sort_descending) {
    // built_ is needed for the first call: a layout with no columns and the glyph on the left
    // equals the members' defaults and would otherwise look already built.
    if (!built_ || layout.columns != columns_ || layout.glyph != glyph_) rebuild(layout);
    for (Cell* cell : cells_) {
        const ListColumnId column = cell->column();
        if (column == ListColumnId::Name)
            name_box_->setMinimumWidth(int(column_width(column, layout.widths)));
        else
            cell->setFixedWidth(int(column_width(column, layout.widths)));
        cell->set_sort(column == sort_column, sort_descending);
    }
    setMinimumWidth(int(layout.content_width));
}

}  // namespace orvane::app::panel
