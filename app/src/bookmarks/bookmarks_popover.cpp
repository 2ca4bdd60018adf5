/*
 * Shows the bookmark tree as a searchable list in which rows are opened, renamed, reordered,
 * deleted and given slots. The host holds the edit mode and the running rename and pushes them
 * through sync_delegate into the delegate, whose rows and selection the model, the painter and the
 * mouse code read directly. User actions go to the owner by row id, and new rows come in through
 * set_rows. Most work that may change the rows is queued until the current event is over, so a
 * handler keeps the rows it is reading. After a change in the delegate, refresh must run to bring
 * the view up to date.
 */
#include "orvane/app/bookmarks/bookmarks_popover.hpp"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::bookmarks {

namespace messages = i18n::messages;
using core::bookmarks_store::BookmarkKind;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bool blank(const QString& text) {
    return core::text::trim_white_space(text.toStdString()).empty();
}

// Runs `step` after the current event, while `context` lives.
template <class F>
void later(QObject* context, F step) {
    QTimer::singleShot(0, context, std::move(step));
}

QColor with_alpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The size is in logical pixels; the ratio makes the drawn image larger on dense screens.
QPixmap icon(std::string_view path, const QColor& tint, qreal ratio) {
    return assets::icon_renderer().render(path, tint, QSize(16, 16), ratio);
}

// ---- Row geometry (row coordinates within the row's rectangle)

constexpr int kLeftPad = 8;
constexpr int kRightPad = 8;
constexpr int kGap = 4;
constexpr int kDeleteSize = 20;

// One geometry serves painting, hit tests and the rename editor. If one of them computed its own,
// clicks or the editor would miss what is drawn.
struct RowParts {
    QRect chevron;
    QRect icon;
    QRect label;
    QRect badge;
    QRect delete_button;
    int indicator_left = 0;
};

// Lays out the left side from the left and the right side from the right; the label gets what
// remains. In a row from x 0 to 299 at depth 0 with a delete button and no badge, the chevron
// starts at 8, the icon at 28 and the label at 50. The button covers 272 to 291, and the label
// ends at 268.
RowParts row_parts(const QRect& rect, const Row& row, bool with_delete, const QString& badge) {
    RowParts parts;
    const int cy = rect.center().y();
    int x = rect.left() + kLeftPad + int(row.depth) * kIndentStep;
    parts.indicator_left = x + 16;
    parts.chevron = QRect(x, cy - 8, 16, 16);
    x += 16 + kGap;
    parts.icon = QRect(x, cy - 8, 16, 16);
    x += 16 + kGap + 2;
    int right = rect.right() - kRightPad;
    if (with_delete) {
        parts.delete_button = QRect(right - kDeleteSize + 1, cy - kDeleteSize / 2, kDeleteSize,
                                    kDeleteSize);
        right = parts.delete_button.left() - kGap;
    }
    if (!badge.isEmpty()) {
        const QFontMetrics metrics(theme::rem_font(0.75));
        const int width = metrics.horizontalAdvance(badge) + 4;
        parts.badge = QRect(right - width + 1, rect.top(), width, rect.height());
        right = parts.badge.left() - kGap;
    }
    // Deep nesting can leave no room at all; the width then becomes 0 instead of negative.
    parts.label = QRect(x, rect.top(), std::max(0, right - x + 1), rect.height());
    return parts;
}

// Draws two strokes around the centre of the box, pointing down when expanded and right when not.
// The painter is saved and restored, so the pen and hint do not leak into the rest of the row.
void paint_chevron(QPainter& p, const QRect& box, bool expanded, const QColor& color) {
    QPainterPath path;
    const QPointF c = QRectF(box).center();
    if (expanded) {
        path.moveTo(c.x() - 4, c.y() - 2);
        path.lineTo(c.x(), c.y() + 2);
        path.lineTo(c.x() + 4, c.y() - 2);
    } else {
        path.moveTo(c.x() - 2, c.y() - 4);
        path.lineTo(c.x() + 2, c.y());
        path.lineTo(c.x() - 2, c.y() + 4);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

// The row's content: chevron or spacer, icon, the label (unless an editor covers it) and
// the badge.
void paint_row_content(QPainter& p, const RowParts& parts, const Row& row, const QImage& image,
                       const QColor& text, bool draw_label, const QString& badge) {
    if (row.kind == BookmarkKind::group) paint_chevron(p, parts.chevron, row.expanded, text);
    if (!image.isNull()) p.drawImage(parts.icon, image);
    if (draw_label) {
        p.setFont(theme::rem_font(0.875));
        p.setPen(text);
        const QString label = p.fontMetrics().elidedText(q(row.label), Qt::ElideRight,
                                                         parts.label.width());
        p.drawText(parts.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    }
    if (!badge.isEmpty()) {
        p.setFont(theme::rem_font(0.75));
        p.setPen(theme::current_theme().qcolor("muted.foreground"));
        p.drawText(parts.badge, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, badge);
    }
}

QString badge_for(const Row& row) {
    return q(slot_badge_display(slot_badge_text(row.slot)));
}

class FooterRow final : public QWidget {
  public:
    std::function<void()> on_press;
    using QWidget::QWidget;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_press) on_press();
        // Accepting the event for any button keeps the press from travelling on to the parent
        // widget.
        event->accept();
    }
};

}  // namespace

// ---- Drags

namespace {
// A random value made on first use and kept for the life of the process. It marks a drag as coming
// from this running program.
const QByteArray& process_token() {
    static const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return token;
}
}  // namespace

// The payload is the token, a newline and then the id; dragged_bookmark_id takes it apart again.
std::unique_ptr<QMimeData> bookmark_drag_data(const std::string& id) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kBookmarkRowMime),
                  process_token() + '\n' + QByteArray::fromStdString(id));
    return data;
}

// Gives the id only for a drag started in this process; one from another running copy has a
// different token and is refused. The split is at the first newline, so an id may itself contain
// one.
std::optional<std::string> dragged_bookmark_id(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(kBookmarkRowMime))) return std::nullopt;
    const QByteArray bytes = data->data(QString::fromLatin1(kBookmarkRowMime));
    const qsizetype split = bytes.indexOf('\n');
    if (split < 0 || bytes.left(split) != process_token()) return std::nullopt;
    return bytes.mid(split + 1).toStdString();
}

// Returns pixels per timer tick: negative scrolls up, positive down, 0 not at all. At height 200,
// y 0 gives -16, y 12 gives -8, y 23 gives -1 and y 199 gives 16. The lower limit of 1 is needed
// because 16 * 1 / 24 rounds down to 0. Positions outside the view count as its edge.
int auto_scroll_step(int y, int height) {
    constexpr int kEdge = 24;
    constexpr int kMaxStep = 16;
    if (height <= 0) return 0;
    if (y < kEdge) return -std::max(1, kMaxStep * (kEdge - std::max(y, 0)) / kEdge);
    const int from_bottom = height - 1 - y;
    if (from_bottom < kEdge)
        return std::max(1, kMaxStep * (kEdge - std::max(from_bottom, 0)) / kEdge);
    return 0;
}

QImage render_drag_preview(const Row& row, const QImage& image) {
    constexpr int kWidth = 320;
    QImage card(kWidth, kRowHeight, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    const theme::Theme& t = theme::current_theme();
    QPainter p(&card);
    p.setOpacity(0.92);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.qcolor("border"), 1));
    p.setBrush(t.qcolor("popover.background"));
    // The half-pixel offset puts the one-pixel pen on pixel centres, which keeps the border inside
    // the image and its straight edges sharp.
    p.drawRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kRowHeight - 1), 6, 6);
    const QString badge = badge_for(row);
    // The preview leaves out the delete button, so its label can be wider than in the edited list.
    RowParts parts = row_parts(QRect(4, 0, kWidth - 8, kRowHeight), row, false, badge);
    paint_row_content(p, parts, row, image, t.qcolor("foreground"), true, badge);
    return card;
}

// ---- The list

class BookmarkListView::Model final : public QAbstractListModel {
  public:
    Model(BookmarksSearchableTree& tree, QObject* parent)
        : QAbstractListModel(parent), tree_(tree) {}
    // The model keeps no rows of its own and counts the delegate's each time. The list is flat;
    // nesting shows only as indentation from the row's depth.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(tree_.delegate().rows().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& rows = tree_.delegate().rows();
        if (!index.isValid() || std::size_t(index.row()) >= rows.size()) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return q(rows[std::size_t(index.row())].label);
        return {};
    }
    // The rows change in the delegate without the model noticing, so a full reset is what makes
    // the view count and lay out again.
    void reset() {
        beginResetModel();
        endResetModel();
    }

  private:
    BookmarksSearchableTree& tree_;
};

namespace {

// Paints straight from the delegate and the owner rather than through model roles, so a state
// change there shows at the next repaint.
class RowPainter final : public QStyledItemDelegate {
  public:
    RowPainter(BookmarksSearchableTree& tree, QObject* parent)
        : QStyledItemDelegate(parent), tree_(tree) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {BookmarksListHost::kWidth, kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const BookmarksListDelegate& d = tree_.delegate();
        const auto& rows = d.rows();
        const std::size_t n = std::size_t(index.row());
        if (n >= rows.size()) return;
        const Row& row = rows[n];
        const theme::Theme& t = theme::current_theme();
        const QRect rect = option.rect;
        p->save();
        const bool source = d.drag_source_id() && *d.drag_source_id() == row.id;
        if (source) p->setOpacity(0.45);
        // The selection comes from the delegate, not from the view's option state; only the hover
        // comes from the view.
        const bool selected = d.selected() == n;
        if (selected || (option.state & QStyle::State_MouseOver)) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(t.qcolor(selected ? "list.active.background" : "list.hover.background"));
            p->drawRoundedRect(QRectF(rect.adjusted(4, 1, -4, -1)), 4, 4);
        }
        const bool with_delete = d.interactive() && !row.invalid;
        const QString badge = badge_for(row);
        const RowParts parts = row_parts(rect, row, with_delete, badge);
        const QColor text = t.qcolor(row.invalid ? "muted.foreground" : "foreground");
        // While the editor lies over the label, the label is not painted, since the old text would
        // show around it.
        const bool editing = d.renaming_id() && *d.renaming_id() == row.id && tree_.rename_editor;
        paint_row_content(*p, parts, row, tree_.owner().row_icon(row), text, !editing, badge);
        if (with_delete)
            p->drawPixmap(parts.delete_button.adjusted(2, 2, -2, -2),
                          icon("buttons/trash.svg", t.qcolor("muted.foreground"),
                               p->device() ? p->device()->devicePixelRatioF() : 1.0));
        // The drop indicator starts past the chevron and reaches the right edge.
        const DropIndicator indicator = drop_indicator(rows, n, d.drop());
        const QColor mark = t.qcolor("list.active.border");
        const int left = parts.indicator_left;
        if (indicator.into)
            p->fillRect(QRect(left, rect.top(), rect.right() - left + 1, rect.height()),
                        with_alpha(mark, 0.12));
        if (indicator.line_above)
            p->fillRect(QRect(left, rect.top(), rect.right() - left + 1, 2), mark);
        if (indicator.line_below)
            p->fillRect(QRect(left, rect.bottom() - 1, rect.right() - left + 1, 2), mark);
        p->restore();
    }

  private:
    BookmarksSearchableTree& tree_;
};

}  // namespace

BookmarkListView::BookmarkListView(BookmarksSearchableTree& tree, QWidget* parent)
    : QListView(parent), tree_(tree), model_(new Model(tree, this)) {
    setObjectName(QStringLiteral("bookmarks-list"));
    setModel(model_);
    setItemDelegate(new RowPainter(tree, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The picker only chooses a folder, so it takes no drops.
    setAcceptDrops(!tree.picker());
    viewport()->setAcceptDrops(!tree.picker());
    // A tick about every 16 ms while a drag stays near an edge. The speed is in scroll_step_,
    // which dragMoveEvent keeps up to date.
    scroll_timer_.setInterval(16);
    connect(&scroll_timer_, &QTimer::timeout, this, [this] {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + scroll_step_);
        tree_.place_rename_editor();
    });
}

// Brings the view in line with the delegate. The reset comes first because it throws away the
// view's current index, which is then set again from the delegate's selection. The selection
// model's signals are blocked meanwhile, so the repaint has to be asked for explicitly.
void BookmarkListView::refresh() {
    model_->reset();
    const auto selected = tree_.delegate().selected();
    const QSignalBlocker block(selectionModel());
    if (selected)
        selectionModel()->setCurrentIndex(model_->index(int(*selected)),
                                          QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
    viewport()->update();
    tree_.place_rename_editor();
}

void BookmarkListView::stop_auto_scroll() {
    scroll_timer_.stop();
    scroll_step_ = 0;
}

// Gives nothing for the empty area below the last row. The second test covers a view that has not
// yet caught up with a shortened row list.
std::optional<std::size_t> BookmarkListView::row_at(QPoint pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return std::nullopt;
    const std::size_t n = std::size_t(index.row());
    if (n >= tree_.delegate().rows().size()) return std::nullopt;
    return n;
}

// Finds the rectangle of a part by its name, such as "bookmark-row-3" or "bookmark-delete-3", in
// viewport coordinates. It gives nothing for a malformed number, a row scrolled out of view, or a
// part the row does not offer at the moment.
std::optional<QRect> BookmarkListView::part_rect(const QString& id) const {
    const auto& d = tree_.delegate();
    const auto parse = [&](QStringView prefix) -> std::optional<std::size_t> {
        if (!id.startsWith(prefix)) return std::nullopt;
        bool ok = false;
        const uint n = QStringView(id).mid(prefix.size()).toUInt(&ok);
        if (!ok || n >= d.rows().size()) return std::nullopt;
        return std::size_t(n);
    };
    const auto shown = [&](std::size_t n) -> std::optional<QRect> {
        const QRect rect = visualRect(model_->index(int(n)));
        if (!rect.isValid() || !viewport()->rect().intersects(rect)) return std::nullopt;
        return rect;
    };
    if (auto n = parse(u"bookmark-row-")) return shown(*n);
    if (auto n = parse(u"bookmark-delete-")) {
        const Row& row = d.rows()[*n];
        if (!d.interactive() || row.invalid) return std::nullopt;
        if (auto rect = shown(*n)) return row_parts(*rect, row, true, badge_for(row)).delete_button;
        return std::nullopt;
    }
    if (auto n = parse(u"bookmark-chevron-")) {
        if (!d.has_chevron_handler(*n)) return std::nullopt;
        // The badge and the delete button only affect the right side, so they can be left out when
        // asking for the chevron.
        if (auto rect = shown(*n)) return row_parts(*rect, d.rows()[*n], false, {}).chevron;
    }
    return std::nullopt;
}

void BookmarkListView::mousePressEvent(QMouseEvent* event) {
    // The old press is forgotten first. A press on the delete button, the chevron or empty space
    // thus leaves none behind, and the release after it confirms nothing.
    press_pos_.reset();
    press_row_.reset();
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const auto n = row_at(event->position().toPoint());
    if (!n) return;
    BookmarksListDelegate& d = tree_.delegate();
    const Row row = d.rows()[*n];
    const QRect rect = visualRect(model_->index(int(*n)));
    const QPoint pos = event->position().toPoint();
    const bool with_delete = d.interactive() && !row.invalid;
    const RowParts parts = row_parts(rect, row, with_delete, badge_for(row));
    if (with_delete && parts.delete_button.contains(pos)) {
        // Deleting changes the rows, so it waits until this event is over and carries the id,
        // because the index may have changed by then.
        later(this, [this, id = row.id] { tree_.owner().delete_node(id); });
        return;
    }
    if (d.has_chevron_handler(*n) && parts.chevron.contains(pos)) {
        later(this, [this, id = row.id] { tree_.owner().toggle_group(id); });
        return;
    }
    press_pos_ = pos;
    press_row_ = n;
    // Goes through select_row, not set_selection, so that a second press on a selected row can arm
    // the rename. The release then confirms it.
    d.select_row(n);
    refresh();
}

void BookmarkListView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !press_pos_ || !press_row_) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const BookmarksListDelegate& d = tree_.delegate();
    // Dragging works only in edit mode and not from an invalid row. The size test guards against
    // rows that changed since the press.
    if (!d.interactive() || *press_row_ >= d.rows().size() || d.rows()[*press_row_].invalid) return;
    if ((event->position().toPoint() - *press_pos_).manhattanLength() <
        QApplication::startDragDistance())
        return;
    const std::size_t row = *press_row_;
    // Forgetting the press before the drag keeps a later release from counting as a click.
    press_pos_.reset();
    press_row_.reset();
    start_drag(row);
}

void BookmarkListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !press_row_) return;
    const std::size_t pressed = *press_row_;
    press_pos_.reset();
    press_row_.reset();
    // A click (press and release on the same row) is a select and a confirm.
    if (row_at(event->position().toPoint()) == pressed) tree_.confirm_selected();
}

void BookmarkListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Each press of a double click counts as its own click.
    mousePressEvent(event);
}

void BookmarkListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        tree_.delegate().move_selection(event->key() == Qt::Key_Up ? -1 : 1);
        tree_.refresh();
        tree_.scroll_to_selection();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        tree_.confirm_selected();
        return;
    }
    // Other keys are passed on to the parent.
    event->ignore();
}

void BookmarkListView::contextMenuEvent(QContextMenuEvent* event) {
    const auto n = row_at(event->pos());
    const BookmarksListDelegate& d = tree_.delegate();
    if (!n || d.picker_mode() || d.rows()[*n].invalid) return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("context-menu-%1").arg(*n));
    // popup returns at once, so the menu must outlive this function; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill_row_menu(*menu, tree_.owner(), d.rows()[*n], this);
    menu->popup(event->globalPos());
    event->accept();
}

void BookmarkListView::start_drag(std::size_t n) {
    BookmarksListDelegate& d = tree_.delegate();
    // A copy, because exec below runs events of its own and the rows may be replaced during the
    // drag.
    const Row row = d.rows()[n];
    d.set_drag_source(row.id);
    refresh();
    auto* drag = new QDrag(this);
    // The QDrag takes ownership of the data, hence the release.
    drag->setMimeData(bookmark_drag_data(row.id).release());
    const QImage card = render_drag_preview(row, tree_.owner().row_icon(row));
    drag->setPixmap(QPixmap::fromImage(card));
    drag->setHotSpot(QPoint(16, kRowHeight / 2));
    // Blocks until the drag is dropped or cancelled, while the move and drop handlers run inside
    // it.
    drag->exec(Qt::MoveAction);
    // The drag ended, dropped or not.
    stop_auto_scroll();
    QPointer<BookmarkListView> self(this);
    // Clearing is queued and so comes after the step a drop has queued. That step still finds the
    // recorded mark; clearing it here directly could make the drop lose its place.
    later(this, [self] {
        if (self && self->tree_.delegate().end_drag()) self->refresh();
    });
}

void BookmarkListView::dragEnterEvent(QDragEnterEvent* event) {
    if (dragged_bookmark_id(event->mimeData()) && tree_.delegate().interactive())
        event->acceptProposedAction();
    else
        event->ignore();
}

void BookmarkListView::dragMoveEvent(QDragMoveEvent* event) {
    BookmarksListDelegate& d = tree_.delegate();
    const auto dragged = dragged_bookmark_id(event->mimeData());
    if (!dragged || !d.interactive()) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Scrolling is settled before the row is looked at, so it goes on even over a row that takes
    // no drop.
    scroll_step_ = auto_scroll_step(pos.y(), viewport()->height());
    if (scroll_step_ == 0)
        scroll_timer_.stop();
    else if (!scroll_timer_.isActive())
        scroll_timer_.start();

    const auto n = row_at(pos);
    if (!n || d.rows()[*n].invalid || d.rows()[*n].id == *dragged) {
        event->ignore();
        return;
    }
    const QRect rect = visualRect(model_->index(int(*n)));
    // Zones are measured from the top of the row, so the row's position in the viewport is taken
    // off.
    const auto pair = zone_at(d.rows(), *n, pos.y() - rect.top());
    std::optional<std::string> expand;
    if (pair && d.drag_over(*pair, &expand)) viewport()->update();
    // A closed group opens when hovered for a drop into it. This waits for the event to end,
    // because opening it changes the rows in use here.
    if (expand) later(this, [this, id = *expand] { tree_.owner().expand_group(id); });
    event->acceptProposedAction();
}

void BookmarkListView::dragLeaveEvent(QDragLeaveEvent* event) {
    stop_auto_scroll();
    // An empty pair removes the mark but keeps the drag source, so the dragged row stays dimmed
    // and the drag may come back.
    if (tree_.delegate().drag_over(DropPair{})) viewport()->update();
    event->accept();
}

void BookmarkListView::dropEvent(QDropEvent* event) {
    stop_auto_scroll();
    BookmarksListDelegate& d = tree_.delegate();
    const auto dragged = dragged_bookmark_id(event->mimeData());
    const auto n = row_at(event->position().toPoint());
    QPointer<BookmarkListView> self(this);
    if (!dragged || !n || !d.interactive() || d.rows()[*n].id == *dragged) {
        // Onto itself (or nowhere): nothing moves, the marks go.
        later(this, [self] {
            if (self && self->tree_.delegate().end_drag()) self->refresh();
        });
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The move is carried out after the drop event has returned. The id and row number are
    // captured by value, and the pointer check covers a view destroyed meanwhile.
    later(this, [self, id = *dragged, n = *n] {
        if (!self) return;
        self->stop_auto_scroll();
        BookmarksListDelegate& delegate = self->tree_.delegate();
        // take_drop ends the drag state, so the refresh below already paints without marks. The
        // owner's move comes last because it may replace the rows that drop_move has just read.
        const std::optional<DropPair> recorded = delegate.take_drop();
        const std::optional<MoveRequest> move = drop_move(delegate.rows(), id, n, recorded);
        self->refresh();
        if (move) self->tree_.owner().move(*move);
    });
}

void BookmarkListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    tree_.place_rename_editor();
}

void BookmarkListView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    tree_.place_rename_editor();
}

// ---- The tree

BookmarksSearchableTree::BookmarksSearchableTree(BookmarksOwner& owner, bool picker,
                                                 QWidget* parent)
    : QWidget(parent),
      owner_(owner),
      picker_(picker),
      delegate_(picker, [this](std::string_view query) { return owner_.search_rows(query); }) {
    setObjectName(picker ? QStringLiteral("bookmarks-picker-tree")
                         : QStringLiteral("bookmarks-tree"));
    const theme::Theme& t = theme::current_theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("bookmarks-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setMinimumHeight(32);
    header->setStyleSheet(QStringLiteral("#bookmarks-header { border-bottom: 1px solid %1; }")
                              .arg(theme::css_color(t.color("border"))));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(theme::kRemPixels / 2, 0, 0, 0);
    row->setSpacing(0);
    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("bookmarks-search"));
    search_->setFrame(false);
    search_->setFont(theme::rem_font(0.875));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    const QPixmap glass = icon("icons/search.svg", t.qcolor("muted.foreground"),
                               search_->devicePixelRatioF());
    if (!glass.isNull()) search_->addAction(QIcon(glass), QLineEdit::LeadingPosition);
    // The filter lets the field pass the arrow keys to the list and tells the tree which of the
    // two has the keyboard.
    search_->installEventFilter(this);
    row->addWidget(search_, 1);
    if (!picker) {
        edit_toggle_ = new QToolButton(header);
        edit_toggle_->setObjectName(QStringLiteral("bookmarks-edit-toggle"));
        edit_toggle_->setAutoRaise(true);
        edit_toggle_->setCursor(Qt::PointingHandCursor);
        // Without focus of its own, a click on the toggle does not take the keyboard from a
        // rename. toggle_edit_mode can then still read the editor's text and save it.
        edit_toggle_->setFocusPolicy(Qt::NoFocus);
        edit_toggle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        edit_toggle_->setMinimumWidth(32);
        connect(edit_toggle_, &QToolButton::clicked, this, [this] {
            later(this, [this] {
                if (on_edit_toggle) on_edit_toggle();
            });
        });
        row->addWidget(edit_toggle_);
        set_edit_mode(false);
    }
    sync_texts();
    column->addWidget(header);

    list_ = new BookmarkListView(*this, this);
    list_->setFixedHeight(picker ? 7 * kRowHeight : 12 * kRowHeight);
    list_->installEventFilter(this);
    column->addWidget(list_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this] {
        // Changes to the text start a search only while the keyboard belongs to the field, not to
        // the list.
        if (list_focus_) return;
        later(this, [this] { run_search(); });
    });
}

// Signals are blocked so that clearing the text does not queue a second search; the one here runs
// at once, and callers can rely on its result.
void BookmarksSearchableTree::clear_search() {
    const QSignalBlocker block(search_);
    search_->clear();
    run_search();
}

// The delegate filters first, then the view follows. on_searched comes last because the host reads
// the delegate's new query_empty to show or hide its footer.
void BookmarksSearchableTree::run_search() {
    delegate_.search_rows(search_->text().toStdString());
    refresh();
    list_->scrollToTop();
    if (on_searched) on_searched();
}

void BookmarksSearchableTree::set_rows(std::vector<Row> rows) {
    {
        const QSignalBlocker block(search_);
        search_->clear();
    }
    delegate_.set_all_rows(std::move(rows));
    // An empty query shows all rows and puts the selection on the first one.
    delegate_.search_rows({});
    refresh();
}

void BookmarksSearchableTree::refresh() {
    list_->refresh();
}

void BookmarksSearchableTree::scroll_to_selection() {
    if (auto n = delegate_.selected())
        list_->scrollTo(list_->model()->index(int(*n), 0), QAbstractItemView::EnsureVisible);
}

// The action is worked out now and run later, with its own copies of the id and label, so a change
// of rows in between cannot redirect it to another row.
void BookmarksSearchableTree::confirm_selected() {
    const ConfirmAction action = delegate_.confirm_row();
    if (action.kind == ConfirmAction::Kind::None) return;
    later(this, [this, action] { run_confirm(action); });
}

void BookmarksSearchableTree::run_confirm(const ConfirmAction& action) {
    using Kind = ConfirmAction::Kind;
    switch (action.kind) {
        case Kind::Pick: owner_.pick(action.label, action.parent_id); break;
        case Kind::BeginRename: owner_.begin_rename(action.id, action.label); break;
        case Kind::OpenPlace: owner_.open_bookmark(action.id); break;
        case Kind::ToggleGroup: owner_.toggle_group(action.id); break;
        case Kind::None: break;
    }
}

void BookmarksSearchableTree::set_edit_mode(bool edit_mode) {
    edit_mode_ = edit_mode;
    // The picker has no toggle; for it only the flag is stored.
    if (!edit_toggle_) return;
    const theme::Theme& t = theme::current_theme();
    edit_toggle_->setIcon(QIcon(icon(edit_mode ? "buttons/clear.svg" : "edit.svg",
                                     t.qcolor("foreground"), edit_toggle_->devicePixelRatioF())));
    sync_texts();
}

void BookmarksSearchableTree::sync_texts() {
    search_->setPlaceholderText(q(messages::bookmarks_palette_search_placeholder()));
    if (edit_toggle_)
        edit_toggle_->setToolTip(
            q(edit_mode_ ? messages::bookmarks_exit_edit() : messages::bookmarks_edit()));
}

bool BookmarksSearchableTree::has_focus() const {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused) return false;
    // While the list has the keyboard, a running rename editor counts as part of it; otherwise
    // only the search field counts.
    if (list_focus_) return focused == list_ || (rename_editor && focused == rename_editor.data());
    return focused == search_;
}

// The timer stops at once, but the mark is cleared after the current event, and the view is
// refreshed only if there was one.
void BookmarksSearchableTree::stop_drag_scroll() {
    list_->stop_auto_scroll();
    QPointer<BookmarksSearchableTree> self(this);
    later(this, [self] {
        if (self && self->delegate_.drag_over(DropPair{})) self->refresh();
    });
}

// Lays the editor over the label of its row, which is looked up by id because its index changes
// with searches and new rows. It runs again after scrolling, resizing and refreshing. The editor
// is a child of the viewport, so the view's rectangles fit without conversion.
void BookmarksSearchableTree::place_rename_editor() {
    if (!rename_editor) return;
    const auto& id = delegate_.renaming_id();
    const auto n = id ? delegate_.index_of(*id) : std::nullopt;
    const QRect rect = n ? list_->visualRect(list_->model()->index(int(*n), 0)) : QRect();
    // A row that is not in the list at the moment, for example during a search, hides its editor
    // but does not close it, so the typed text is kept.
    if (!rect.isValid()) {
        rename_editor->hide();
        return;
    }
    const Row& row = delegate_.rows()[*n];
    const RowParts parts =
        row_parts(rect, row, delegate_.interactive() && !row.invalid, badge_for(row));
    rename_editor->setGeometry(parts.label.adjusted(-4, 4, 0, -4));
    rename_editor->show();
    rename_editor->raise();
}

bool BookmarksSearchableTree::eventFilter(QObject* watched, QEvent* event) {
    // The keyboard works where the focus went.
    if (event->type() == QEvent::FocusIn) {
        if (watched == search_) list_focus_ = false;
        if (watched == list_) list_focus_ = true;
    }
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && has_focus()) {
            // The arrow keys move the list's selection while the cursor stays in the field.
            // Returning true keeps the field from handling them as well.
            delegate_.move_selection(key->key() == Qt::Key_Up ? -1 : 1);
            refresh();
            scroll_to_selection();
            return true;
        }
        // Enter reaches the field only where no dialog frame takes it first: the picker.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && picker_ &&
            has_focus()) {
            confirm_selected();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The host

BookmarksListHost::BookmarksListHost(BookmarksOwner& owner, QWidget* parent)
    : QWidget(parent), owner_(owner) {
    setObjectName(QStringLiteral("bookmarks-popover"));
    setFixedWidth(kWidth - 32);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tree_ = new BookmarksSearchableTree(owner, false, this);
    tree_->on_edit_toggle = [this] { toggle_edit_mode(); };
    tree_->on_searched = [this] { update_footer(); };
    column->addWidget(tree_);

    const theme::Theme& t = theme::current_theme();
    auto* footer = new FooterRow(this);
    footer->setObjectName(QStringLiteral("bookmarks-new-group-footer"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setAttribute(Qt::WA_Hover);
    footer->setFixedHeight(32);
    footer->setCursor(Qt::PointingHandCursor);
    footer->setStyleSheet(
        QStringLiteral("#bookmarks-new-group-footer { border-top: 1px solid %1; }"
                       "#bookmarks-new-group-footer:hover { background: %2; }")
            .arg(theme::css_color(t.color("border")),
                 theme::css_color(t.color("list.hover.background"))));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(theme::kRemPixels / 2, 0, 0, 0);
    row->setSpacing(theme::kRemPixels / 4);
    auto* plus = new QLabel(footer);
    plus->setFixedWidth(16);
    plus->setAlignment(Qt::AlignCenter);
    plus->setPixmap(icon("plus.svg", t.qcolor("foreground"), devicePixelRatioF()));
    row->addWidget(plus);
    footer_text_ = new QLabel(q(messages::bookmarks_new_group_row()), footer);
    footer_text_->setTextFormat(Qt::PlainText);
    footer_text_->setFont(theme::rem_font(0.875));
    footer_text_->setMinimumWidth(0);
    row->addWidget(footer_text_, 1);
    footer->on_press = [this] { owner_.create_group(); };
    footer_ = footer;
    column->addWidget(footer_);
    // Stays hidden until update_footer finds edit mode on, no scope and an empty query.
    footer_->hide();
}

void BookmarksListHost::sync_texts() {
    tree_->sync_texts();
    footer_text_->setText(q(messages::bookmarks_new_group_row()));
}

std::optional<std::string> BookmarksListHost::renaming_id() const {
    return rename_id_;
}

// Takes new rows without ending a search or a rename: the query runs again, and the refresh in
// sync_delegate moves the editor to its row's new place. A scoped list cannot be edited, so edit
// mode is switched off for it.
void BookmarksListHost::set_rows(std::vector<Row> rows, bool scoped,
                                 std::optional<std::string> scope_id) {
    scoped_ = scoped;
    scope_id_ = std::move(scope_id);
    if (scoped_) edit_mode_ = false;
    BookmarksListDelegate& d = tree_->delegate();
    d.set_scope(scoped_, scope_id_);
    d.set_all_rows(std::move(rows));
    // An open search runs again over the new tree.
    if (!blank(tree_->search_input()->text()))
        d.search_rows(tree_->search_input()->text().toStdString());
    else
        d.set_selection(std::nullopt);
    sync_delegate();
}

// Does nothing if the row is not shown, for example because a search leaves it out.
void BookmarksListHost::select_row_by_id(const std::string& id) {
    BookmarksListDelegate& d = tree_->delegate();
    const auto n = d.index_of(id);
    if (!n) return;
    d.set_selection(n);
    tree_->refresh();
    tree_->scroll_to_selection();
}

std::optional<std::string> BookmarksListHost::selected_row_id() const {
    return tree_->delegate().selected_id();
}

// Entering edit mode clears the search and gives the keyboard to the list. Leaving it saves a
// running rename unless its text is blank, then returns the keyboard to the search field.
void BookmarksListHost::toggle_edit_mode() {
    if (scoped_) return;
    if (!edit_mode_) {
        edit_mode_ = true;
        sync_delegate();
        tree_->clear_search();
        tree_->list()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (rename_id_) {
        const std::string id = *rename_id_;
        // The text is read before close_rename, which drops the editor. The save itself is queued,
        // so the mode change below is finished first.
        const QString text = tree_->rename_editor ? tree_->rename_editor->text() : QString();
        close_rename();
        if (!blank(text))
            later(this, [this, id, label = text.toStdString()] { owner_.rename(id, label); });
    }
    tree_->stop_drag_scroll();
    edit_mode_ = false;
    sync_delegate();
    tree_->search_input()->setFocus(Qt::OtherFocusReason);
}

// Opens an editor for the row; one already open is closed without saving. The row need not be in
// the list yet, since the editor stays hidden until place_rename_editor finds it.
void BookmarksListHost::begin_rename(const std::string& id, const std::string& label) {
    close_rename();
    auto* editor = new QLineEdit(tree_->list()->viewport());
    editor->setObjectName(QStringLiteral("bookmark-rename"));
    editor->setFont(theme::rem_font(0.875));
    editor->setText(q(label));
    editor->selectAll();
    editor->installEventFilter(this);
    connect(editor, &QLineEdit::returnPressed, this, [this] { end_rename(RenameEnd::Enter); });
    // The id and the editor are both set before sync_delegate, because its refresh uses them to
    // place the editor and leave out the painted label.
    rename_id_ = id;
    tree_->rename_editor = editor;
    sync_delegate();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // The row may only now have come into the list; the keyboard stays where the user put
    // it meanwhile.
    QPointer<QLineEdit> weak(editor);
    later(this, [this, weak] {
        tree_->place_rename_editor();
        QWidget* focused = QApplication::focusWidget();
        if (weak && (!focused || !isAncestorOf(focused))) weak->setFocus(Qt::OtherFocusReason);
    });
}

// Ends the rename without saving, but only if it belongs to this id.
void BookmarksListHost::drop_rename(const std::string& id) {
    if (rename_id_ != id) return;
    close_rename();
    sync_delegate();
}

// Drops the editor without saving. The delegate still holds the renaming id afterwards, so callers
// go on to sync_delegate.
void BookmarksListHost::close_rename() {
    if (QLineEdit* editor = tree_->rename_editor.data()) {
        // The filter and connections go before the editor is hidden, because hiding a focused
        // widget makes it lose focus, which would otherwise end the rename a second time. Deletion
        // is deferred since this can run inside the editor's own returnPressed signal.
        editor->removeEventFilter(this);
        editor->disconnect(this);
        editor->setObjectName(QString());
        editor->hide();
        editor->deleteLater();
    }
    tree_->rename_editor = nullptr;
    rename_id_.reset();
}

// Saves the typed name. With blank text, Enter leaves the editor open, while losing the focus
// drops the edit and moves the keyboard to the list.
void BookmarksListHost::end_rename(RenameEnd how) {
    if (!rename_id_ || !tree_->rename_editor) return;
    const std::string id = *rename_id_;
    const QString text = tree_->rename_editor->text();
    if (blank(text)) {
        if (how == RenameEnd::Enter) return;
        close_rename();
        sync_delegate();
        tree_->list()->setFocus(Qt::OtherFocusReason);
        return;
    }
    close_rename();
    sync_delegate();
    // The owner is told last, when the editor is gone and the list is in order again, since the
    // call may bring in new rows.
    owner_.rename(id, text.toStdString());
}

void BookmarksListHost::reset() {
    edit_mode_ = false;
    close_rename();
    tree_->stop_drag_scroll();
    tree_->delegate().end_drag();
    tree_->set_list_focus(false);
    tree_->clear_search();
    // Must follow clear_search, which selects the first row.
    tree_->delegate().set_selection(std::nullopt);
    sync_delegate();
}

// Confirms according to the state: a running rename is finished first, edit mode otherwise ignores
// the call, and outside it the selected row is opened or toggled.
void BookmarksListHost::confirm_selected() {
    if (rename_id_) {
        end_rename(RenameEnd::Enter);
        return;
    }
    if (edit_mode_) return;
    tree_->confirm_selected();
}

void BookmarksListHost::focus() {
    if (rename_id_ && tree_->rename_editor)
        tree_->rename_editor->setFocus(Qt::OtherFocusReason);
    else if (edit_mode_)
        tree_->list()->setFocus(Qt::OtherFocusReason);
    else
        tree_->search_input()->setFocus(Qt::OtherFocusReason);
}

// Reports whether it moved the focus; outside edit mode the list does not take it this way.
bool BookmarksListHost::focus_list() {
    if (!edit_mode_) return false;
    tree_->list()->setFocus(Qt::OtherFocusReason);
    return true;
}

// Copies the host's state into the delegate and the tree. It has to run after a change to the edit
// mode, the scope or the rename, and refreshes last so that the repaint sees all of it.
void BookmarksListHost::sync_delegate() {
    BookmarksListDelegate& d = tree_->delegate();
    d.set_renaming_id(rename_id_);
    d.set_interactive(edit_mode_ && !scoped_);
    tree_->set_edit_mode(edit_mode_);
    tree_->set_list_focus(edit_mode_);
    update_footer();
    tree_->refresh();
}

void BookmarksListHost::update_footer() {
    // query_empty is the result of the last search the delegate ran, not the text now in the
    // field.
    footer_->setVisible(edit_mode_ && !scoped_ && tree_->delegate().query_empty());
}

bool BookmarksListHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->rename_editor.data() && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A menu or another window taking the keyboard for a moment does not end the edit.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            later(this, [this] {
                // Checked after the event, when the focus has settled: if the editor has it again
                // or is already gone, nothing ends.
                if (tree_->rename_editor && !tree_->rename_editor->hasFocus())
                    end_rename(RenameEnd::FocusOut);
            });
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The row menu

void fill_row_menu(QMenu& menu, BookmarksOwner& owner, const Row& row, QObject* context) {
    // Copied because the row passed in may no longer exist when an entry is chosen.
    const std::string id = row.id;
    const std::string label = row.label;
    QAction* rename = menu.addAction(q(messages::bookmarks_rename()));
    rename->setObjectName(QStringLiteral("bookmark-menu-rename"));
    QObject::connect(rename, &QAction::triggered, &menu, [&owner, id, label, context] {
        // The step is tied to context and not to the menu, which may be deleted on closing before
        // the step runs.
        QTimer::singleShot(0, context, [&owner, id, label] { owner.begin_rename(id, label); });
    });
    QMenu* slot_menu = menu.addMenu(q(messages::bookmarks_assign_slots_menu()));
    slot_menu->setObjectName(QStringLiteral("bookmark-menu-slots"));
    for (std::uint8_t n = 1; n <= 10; ++n) {
        const QString key = q(slot_badge_display(bookmark_slot_badge(n)));
        // A menu shows the part after the tab in its shortcut column.
        QAction* item = slot_menu->addAction(q(messages::bookmarks_assign_slot(n)) + u'\t' + key);
        item->setObjectName(QStringLiteral("bookmark-menu-slot-%1").arg(n));
        const bool own = row.slot == n;
        item->setCheckable(true);
        item->setChecked(own);
        const auto holder = owner.slot_occupant(n);
        // Only the row's own slot and free slots can be chosen. For a row holding slot 3 while
        // another holds 5, entry 3 is checked and clears the slot, entry 5 is disabled, and a free
        // entry such as 4 assigns that slot.
        item->setEnabled(own || !holder || *holder == id);
        QObject::connect(item, &QAction::triggered, &menu, [&owner, id, n, own, context] {
            QTimer::singleShot(0, context, [&owner, id, n, own] {
                if (own)
                    owner.clear_slot(id);
                else
                    owner.assign_slot(id, n);
            });
        });
    }
    QAction* remove = menu.addAction(q(messages::bookmarks_delete()));
    remove->setObjectName(QStringLiteral("bookmark-menu-delete"));
    QObject::connect(remove, &QAction::triggered, &menu, [&owner, id, context] {
        QTimer::singleShot(0, context, [&owner, id] { owner.delete_node(id); });
    });
}

}  // namespace orvane::app::bookmarks
