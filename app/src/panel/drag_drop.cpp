/*
 * Drags files between the two panels and to or from other programs with Qt's drag and drop.
 * RowDragSource turns a press and a move on a row into run_file_drag, which builds the payload and
 * the card and then blocks until the drag ends. Meanwhile the DropTarget filters on the root and
 * the panels turn drag events into a hover side, an active panel and a proposed action, and a drop
 * into a DropTransfer command. The hover side, the external-ready flag and the card are shared
 * through Orvane and reset when a drag ends. A side is false for left and true for right.
 */
#include "orvane/app/panel/drag_drop.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "file_list.hpp"
#include "orvane/app/panel/drag_rules.hpp"
#include "orvane/app/panel/file_icons.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::panel::drag_drop {

namespace cmd = core::app::cmd;

namespace {

constexpr int kIconBox = 32;
constexpr int kBadge = 14;
constexpr int kShadow = 4;  // room around the card for its shadow
const QColor kCopyGreen(0x34, 0xC7, 0x59);

// The reference points into the snapshot passed in. Code that needs it beyond one expression must
// keep the snapshot in a local first, as start_file_drag does.
const core::app::PanelSnapshot& side_of(const AppSnapshot& snapshot, bool side) {
    return side ? snapshot.right : snapshot.left;
}

// Returns a reference so that set_drag_runner can replace the one runner that the whole process
// shares.
DragRunner& drag_runner() {
    static DragRunner runner = run_file_drag;
    return runner;
}

// Tells this process's drags from those of another instance, whose rows mean nothing here.
const QByteArray& process_token() {
    // Made once, so the drags of one process share it. The random part keeps two processes with an
    // equal pid apart, for instance in different containers. It must not contain a newline, as
    // own_drag_value splits the payload there.
    static const QByteArray token =
        QByteArray::number(QCoreApplication::applicationPid()) + '-' +
        QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    return token;
}

assets::file_icons::FileIconCache& icon_cache() {
    static assets::file_icons::FileIconCache cache;
    return cache;
}

bool alt_held(Qt::KeyboardModifiers modifiers) {
    return modifiers & Qt::AltModifier;
}

// Takes two panel sides and compares mount ids. With no state or a missing mount the answer is
// false, which makes a plain drop a copy rather than a move.
bool same_mount(Orvane& root, bool a, bool b) {
    const core::app::AppState* state = root.state().state();
    if (!state) return false;
    const auto& left = state->panel(a).mount;
    const auto& right = state->panel(b).mount;
    return left && right && left->id() == right->id();
}

// False while the panel has no mount, so that a plain drop from another program then counts as a
// copy.
bool target_is_local(Orvane& root, bool side) {
    const core::app::AppState* state = root.state().state();
    if (!state || !state->panel(side).mount) return false;
    return state->panel(side).mount->id() == state->local_mount_id();
}

// The local files of a uri-list, as host paths; other URLs are left out.
std::vector<std::filesystem::path> local_files(const QMimeData* mime) {
    std::vector<std::filesystem::path> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        // Converts to the byte form the file system uses; start_file_drag does the reverse with
        // decodeName when it writes URLs.
        const QByteArray bytes = QFile::encodeName(url.toLocalFile());
        if (!bytes.isEmpty()) paths.emplace_back(bytes.toStdString());
    }
    return paths;
}

// Null both when no card is set and when the widget set is of another type, so callers need just
// one check.
FileDragPreview* preview_of(Orvane& root) {
    return dynamic_cast<FileDragPreview*>(root.file_drag_preview());
}

void clear_drag_state(Orvane& root) {
    root.set_drop_hover_side(std::nullopt);
    root.set_external_drag_ready(false);
    root.set_file_drag_preview(nullptr);
    root.request_sync();
}

// The copy cursor: an arrow with the green "+" badge.
QPixmap copy_cursor() {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(1, 1);
    arrow.lineTo(1, 15);
    arrow.lineTo(4.5, 11.5);
    arrow.lineTo(7, 17);
    arrow.lineTo(9, 16);
    arrow.lineTo(6.5, 10.5);
    arrow.lineTo(11, 10.5);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    const QRectF badge(11, 11, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(kCopyGreen);
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(badge.center().x(), badge.top() + 3),
               QPointF(badge.center().x(), badge.bottom() - 3));
    p.drawLine(QPointF(badge.left() + 3, badge.center().y()),
               QPointF(badge.right() - 3, badge.center().y()));
    return pixmap;
}

// The drag step and the zone's answer for one drag-enter or drag-move event.
void drag_move_over(Orvane& root, std::optional<bool> zone_side, QDragMoveEvent& event,
                    QWidget* receiver) {
    // Comes before any refusal below, so the card follows the Alt key over places that take no
    // drop as well.
    update_drag_modifiers(root, event.modifiers());
    const QMimeData* mime = event.mimeData();
    const std::optional<FileDragValue> own = own_drag_value(mime);
    if (own) {
        QWidget* window = receiver->window();
        // The step runs even where the drop is refused, since it also resets the hover side when
        // the pointer returns to the source panel. It compares against the splitter across the
        // whole window, hence window coordinates.
        row_drag_move(root, *own, receiver->mapTo(window, event.position()));
    }
    // The root target has no side and so ends here, whatever is being dragged.
    if (!zone_side || !panel_drop_zone_accepts(root, *zone_side, mime)) {
        event.ignore();
        return;
    }
    const bool alt = alt_held(event.modifiers());
    // Own drags compare the two mounts. Foreign ones ask whether the target is local and whether
    // the other program offers a move at all.
    bool move;
    if (own)
        move = drop_is_move(alt, same_mount(root, own->side, *zone_side));
    else
        move = external_drop_is_move(alt, target_is_local(root, *zone_side),
                                     event.possibleActions() & Qt::MoveAction);
    // Set before a plain accept(), because acceptProposedAction() would put Qt's own proposal back
    // in place of this choice.
    event.setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event.accept();
    hover_drop_side(root, *zone_side);
}

// A panel view as drop zone ("drop-zone-<side>"), or the root view (no side), which takes
// every drag that enters so that the drag step sees the pointer, but no drop.
class DropTarget final : public QObject {
  public:
    DropTarget(Orvane& root, std::optional<bool> side, QWidget* widget)
        : QObject(widget), root_(root), side_(side), widget_(widget) {
        // The filter is a child of the widget it watches and is deleted with it.
        widget->setAcceptDrops(true);
        widget->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_) return false;
        switch (event->type()) {
            case QEvent::DragEnter: {
                auto* e = static_cast<QDragEnterEvent*>(event);
                drag_move_over(root_, side_, *e, widget_);
                // Entered either way, so that the moves keep coming; each move answers.
                e->accept();
                // The event is consumed here, so the widget's own drag handlers do not change the
                // answer.
                return true;
            }
            case QEvent::DragMove:
                drag_move_over(root_, side_, *static_cast<QDragMoveEvent*>(event), widget_);
                return true;
            case QEvent::DragLeave:
                return true;
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                if (side_)
                    drop_on_panel(root_, *side_, *e);
                else
                    e->ignore();
                return true;
            }
            default:
                return false;
        }
    }

  private:
    Orvane& root_;
    std::optional<bool> side_;
    QWidget* widget_;
};

// The drag wiring of one list's rows: a left press on a row and a move past the system's
// drag distance start a drag. A plain press on a selected row would clear the selection
// before it could be dragged, so it is held back and handed on at the release, when no drag
// came of it. Installed after the list's click handling, so that it sees presses first.
class RowDragSource final : public QObject {
  public:
    RowDragSource(Orvane& root, FileList& list, bool side)
        : QObject(list.viewport()),
          root_(root),
          list_(list),
          viewport_(list.viewport()),
          side_(side) {
        viewport_->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // While a held press is being replayed the filter steps aside; otherwise on_press would
        // hold it again and the list would not see it.
        if (watched != viewport_ || replaying_) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                return on_press(*static_cast<QMouseEvent*>(event));
            case QEvent::MouseMove:
                return on_move(*static_cast<QMouseEvent*>(event));
            case QEvent::MouseButtonRelease:
                on_release(*static_cast<QMouseEvent*>(event));
                return false;
            default:
                return false;
        }
    }

  private:
    struct Press {
        QPointF pos;
        // Kept because the replayed event needs the global position as well.
        QPointF global;
        std::size_t row = 0;
        bool held = false;  // a plain press on a selected row, not handed on yet
    };

    // Maps a viewport position to a row. With rows 20 high and the list scrolled by 100, y = 50
    // gives 150 / 20 = row 7. Empty space below the last row gives nullopt.
    std::optional<std::size_t> row_at(QPointF pos) const {
        const int y = int(pos.y()) + list_.scroll_distance();
        // Tested before the division, which rounds toward zero and would turn a small negative y
        // into row 0.
        if (y < 0) return std::nullopt;
        const std::size_t row = std::size_t(y / kRowHeight);
        if (row >= side_of(root_.state().snapshot_cached(), side_).entry_count) return std::nullopt;
        return row;
    }

    // Returning true hides the press from the list. That happens for an unmodified press on a
    // selected row with no overlay open; other presses are remembered for a possible drag but
    // reach the list at once.
    bool on_press(const QMouseEvent& event) {
        press_.reset();
        if (event.button() != Qt::LeftButton) return false;
        const std::optional<std::size_t> row = row_at(event.position());
        if (!row) return false;
        const core::app::AppState* state = root_.state().state();
        const auto info = state ? state->entry_info(side_, *row) : std::nullopt;
        const bool held =
            event.modifiers() == Qt::NoModifier && info && info->selected && !root_.overlay();
        press_ = Press{event.position(), event.globalPosition(), *row, held};
        return held;
    }

    bool on_move(const QMouseEvent& event) {
        if (!press_ || !(event.buttons() & Qt::LeftButton)) return false;
        // Manhattan distance: with a system distance of 10, a move by 6 and 4 starts the drag and
        // one by 6 and 3 does not. Until then, moves after a held press stay hidden too, since the
        // list has not seen that press.
        if ((event.position() - press_->pos).manhattanLength() < QApplication::startDragDistance())
            return press_->held;
        const std::size_t row = press_->row;
        // Cleared before the runner is called. The drag runs its own event loop, in which this
        // filter can be entered again, and a later release must not replay a press that became a
        // drag. After the runner returns, no member is touched.
        press_.reset();
        drag_runner()(root_, viewport_, side_, row);
        return true;
    }

    void on_release(const QMouseEvent& event) {
        if (event.button() != Qt::LeftButton || !press_) return;
        const Press press = *press_;
        // Taken out before the replay, so that the press is handed on once.
        press_.reset();
        if (!press.held) return;
        // No drag: the press goes where it would have gone, then the release follows it.
        QMouseEvent replay(QEvent::MouseButtonPress, press.pos, press.global, Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers synchronously, so the flag covers exactly this one event. The release
        // being filtered goes on to the list afterwards, which gives it press and release in the
        // usual order.
        replaying_ = true;
        QCoreApplication::sendEvent(viewport_, &replay);
        replaying_ = false;
    }

    Orvane& root_;
    FileList& list_;
    QWidget* viewport_;  // the parent: this goes with it
    bool side_;
    std::optional<Press> press_;
    bool replaying_ = false;
};

}  // namespace

// ---- The payload

std::optional<FileDragValue> own_drag_value(const QMimeData* mime) {
    // Reads back what start_file_drag wrote: token, side and row on three lines. A payload ending
    // in 1 and 42 becomes row 42 of the right panel. A foreign token, a wrong number of parts or a
    // side other than 0 and 1 gives nullopt, and the drag is then treated like one from another
    // program.
    if (!mime || !mime->hasFormat(QString::fromLatin1(kFileDragMime))) return std::nullopt;
    const QList<QByteArray> parts = mime->data(QString::fromLatin1(kFileDragMime)).split('\n');
    if (parts.size() != 3 || parts[0] != process_token()) return std::nullopt;
    bool side_ok = false, row_ok = false;
    const int side = parts[1].toInt(&side_ok);
    const qulonglong row = parts[2].toULongLong(&row_ok);
    if (!side_ok || !row_ok || (side != 0 && side != 1)) return std::nullopt;
    return FileDragValue{side == 1, std::size_t(row)};
}

// ---- The card

FileDragPreview::FileDragPreview(Orvane& root, Fields fields)
    : QWidget(nullptr), root_(root), fields_(std::move(fields)) {
    // The card has no parent widget; the unique_ptr given to the root owns it.
    setObjectName(QStringLiteral("file-drag-preview"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

void FileDragPreview::set_alt(bool alt) {
    // This is called for every drag move, so an unchanged key must not cause a repaint.
    if (alt == fields_.alt) return;
    fields_.alt = alt;
    update();
}

bool FileDragPreview::shows_copy_badge() const {
    const bool other = !fields_.source_side;
    // The namespace is spelled out because the member of the same name hides the free function.
    // The target can only be the opposite panel, so the mounts of these two are compared.
    return drag_drop::shows_copy_badge(root_.drop_hover_side(), fields_.source_side,
                                       same_mount(root_, fields_.source_side, other), fields_.alt);
}

// Must agree with paintEvent in font and spacing, or the label is cut off. A label 100 wide with
// an icon gives 8 + 16 + 40 + 100 = 164; there the text starts at 52 and ends 8 before the card's
// edge at 160, which leaves exactly 100.
QSize FileDragPreview::sizeHint() const {
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    const QFontMetrics metrics(font);
    const int label = metrics.horizontalAdvance(QString::fromStdString(fields_.label));
    const int icon = fields_.icon.isNull() ? 0 : kIconBox + 8;
    const int height = std::max(kIconBox, metrics.height()) + 8;
    return QSize(kShadow * 2 + 16 + icon + label, kShadow * 2 + height);
}

QPixmap FileDragPreview::render_card() {
    resize(sizeHint());
    // Sized in device pixels with the ratio set afterwards, so painting keeps logical units and
    // stays sharp on high-density screens.
    QPixmap pixmap(size() * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the area around the rounded card
    // transparent.
    render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

void FileDragPreview::paintEvent(QPaintEvent*) {
    // Handed over to another program: the card is gone.
    if (root_.external_drag_ready()) return;
    const theme::Theme& t = theme::current_theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    // Draws the shadow as faint rounded layers from the widest inward. Where they overlap they add
    // up, so it is darkest next to the card, and the shift of one pixel moves it downward.
    for (int i = kShadow; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), 6 + i, 6 + i);
    }
    p.setBrush(t.qcolor("tab.active.background"));
    p.setPen(QPen(t.qcolor("border"), 1));
    // The half-pixel inset centres the one-pixel border on whole pixels.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    qreal x = card.left() + 8;
    const qreal mid = card.center().y();
    // Both badges sit on the icon, so a card without one shows the label alone.
    if (!fields_.icon.isNull()) {
        const QRectF icon(x, mid - kIconBox / 2.0, kIconBox, kIconBox);
        p.drawImage(icon, fields_.icon);
        QFont small = font();
        small.setPixelSize(10);
        small.setWeight(QFont::DemiBold);
        p.setFont(small);
        if (shows_copy_badge()) {
            const QRectF badge(icon.right() - kBadge, icon.bottom() - kBadge, kBadge, kBadge);
            p.setPen(Qt::NoPen);
            p.setBrush(kCopyGreen);
            p.drawEllipse(badge);
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, QStringLiteral("+"));
        }
        if (const auto count = count_badge(fields_.count)) {
            const QString text = QString::number(*count);
            // Grows to the left from the icon's right edge: text 6 wide gives a circle of 14, text
            // 12 wide a pill of 20.
            const qreal width =
                std::max<qreal>(kBadge, QFontMetricsF(small).horizontalAdvance(text) + 8);
            const QRectF badge(icon.right() - width, icon.top(), width, kBadge);
            p.setPen(Qt::NoPen);
            p.setBrush(t.qcolor("foreground"));
            p.drawRoundedRect(badge, kBadge / 2.0, kBadge / 2.0);
            p.setPen(t.qcolor("background"));
            p.drawText(badge, Qt::AlignCenter, text);
        }
        x = icon.right() + 8;
    }
    QFont label = font();
    label.setPixelSize(14);
    label.setWeight(QFont::Medium);
    p.setFont(label);
    p.setPen(t.qcolor("foreground"));
    p.drawText(QRectF(x, card.top(), card.right() - x - 8, card.height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QString::fromStdString(fields_.label));
}

// ---- The drag

std::unique_ptr<QMimeData> start_file_drag(Orvane& root, bool side, std::size_t row,
                                           Qt::KeyboardModifiers modifiers) {
    // Returns null when this row cannot be dragged. The refusals for a preview, a row being edited
    // and the parent entry come before any drag state is changed.
    const core::app::AppState* state = root.state().state();
    if (!state) return nullptr;
    const AppSnapshot snapshot = root.state().snapshot_cached();
    const core::app::PanelSnapshot& panel = side_of(snapshot, side);
    // The row is checked again, as the list may have become shorter since the press.
    if (panel.is_preview || row >= panel.entry_count) return nullptr;
    if (panel.inline_edit && panel.inline_edit->row == row) return nullptr;
    const std::optional<core::panel::EntryInfo> info = state->entry_info(side, row);
    if (info && info->is_parent) return nullptr;

    // Clears what an earlier drag may have left, before the new card is created and painted.
    root.set_drop_hover_side(std::nullopt);
    root.set_external_drag_ready(false);

    const std::vector<vfs::VPath> paths = state->drag_paths(side, row);
    if (paths.empty()) return nullptr;

    FileDragPreview::Fields fields;
    if (info) {
        // What the side's list has learnt of the path; its kind's icon while nothing.
        PanelView* view = panel_view(root, side);
        const PathFacts* facts =
            view && info->host.host_path ? view->list().path_facts(*info->host.host_path) : nullptr;
        fields.icon =
            assets::file_icons::file_icon(icon_cache(), facts ? facts->resolved : std::nullopt,
                                          {info->name, info->host.mime, info->is_dir});
    }
    fields.count = paths.size();
    fields.label = drag_label(paths);
    fields.row = row;
    fields.source_side = side;
    fields.alt = alt_held(modifiers);
    root.set_file_drag_preview(std::make_unique<FileDragPreview>(root, std::move(fields)));

    // The private format carries the side and the row, not the paths; drop_on_panel asks the state
    // for them again. The order of the three parts must match own_drag_value.
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromLatin1(kFileDragMime), process_token() + '\n' +
                                                          QByteArray::number(int(side)) + '\n' +
                                                          QByteArray::number(qulonglong(row)));
    QList<QUrl> urls;
    for (const core::app::DragHostEntry& entry : state->drag_host_entries(side, paths))
        urls.push_back(
            QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(entry.host_path))));
    // Without host files no URLs are offered, and the drag then works between the panels but gives
    // other programs no files.
    if (!urls.isEmpty()) mime->setUrls(urls);
    root.request_sync();
    return mime;
}

// Qt reports a null target when the pointer is over nothing in this application. If the dragged
// rows have host files, the drag is then marked as handed over, which makes the card paint
// nothing. If they have none, the source panel's status says so.
void drag_target_changed(Orvane& root, FileDragValue drag, QObject* target) {
    if (target) {
        root.set_external_drag_ready(false);
        return;
    }
    core::app::AppState* state = root.state().state();
    if (!state) return;
    const std::vector<vfs::VPath> paths = state->drag_paths(drag.side, drag.row);
    if (!state->drag_host_entries(drag.side, paths).empty()) {
        root.set_external_drag_ready(true);
    } else if (!paths.empty()) {
        state->set_panel_status(drag.side, i18n::messages::error_drag_no_external_path());
    }
    root.request_sync();
}

// The resulting action is ignored, because the clean-up is the same for a copy, a move and a
// cancelled drag.
void finish_file_drag(Orvane& root, Qt::DropAction) {
    root.end_drags();
}

void run_file_drag(Orvane& root, QWidget* source, bool side, std::size_t row) {
    std::unique_ptr<QMimeData> mime =
        start_file_drag(root, side, row, QGuiApplication::queryKeyboardModifiers());
    if (!mime) return;
    auto* drag = new QDrag(source);
    // QDrag takes ownership of the data, hence the release().
    drag->setMimeData(mime.release());
    if (FileDragPreview* preview = preview_of(root)) {
        drag->setPixmap(preview->render_card());
        // A negative hot spot puts the card 12 pixels right of and below the pointer, so it does
        // not cover the drop position.
        drag->setHotSpot(QPoint(-12, -12));
    }
    // Replaces the cursor for copies; a move keeps the platform's own.
    drag->setDragCursor(copy_cursor(), Qt::CopyAction);
    const FileDragValue value{side, row};
    // exec() below runs an event loop during which the root can be destroyed, so it is reached
    // through this guard from then on.
    QPointer<Orvane> guard(&root);
    QObject::connect(drag, &QDrag::targetChanged, &root, [guard, value](QObject* target) {
        if (guard) drag_target_changed(*guard, value, target);
    });
    // Qt deletes the drag itself. On X11 that waits until the other program has fetched the
    // data after the drop; an earlier delete hands it nothing.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (guard) finish_file_drag(*guard, action);
}

// ---- Drop targets

bool panel_drop_zone_accepts(Orvane& root, bool side, const QMimeData* mime) {
    if (!panel_takes_drops(side_of(root.state().snapshot_cached(), side))) return false;
    // Must come before the test for files: an own drag can carry file URLs as well, and would
    // otherwise be accepted on the panel it came from.
    if (const auto own = own_drag_value(mime)) return own->side != side;
    return !local_files(mime).empty();
}

void hover_drop_side(Orvane& root, bool side) {
    const AppSnapshot snapshot = root.state().snapshot_cached();
    if (!panel_takes_drops(side_of(snapshot, side))) return;
    // Read before the new value is set, so that a sync is requested for a real change and not for
    // every move within the panel. For an own drag, row_drag_move has usually set the side
    // already.
    const std::optional<bool> previous = root.drop_hover_side();
    root.set_drop_hover_side(side);
    if (snapshot.active_side != side) {
        // A panel busy with a reload is not made active.
        if (panel_may_activate_for_drop(side_of(snapshot, side)))
            root.dispatch(cmd::ActivatePanel{side});
    } else if (previous != side) {
        root.request_sync();
    }
}

void update_drag_modifiers(Orvane& root, Qt::KeyboardModifiers modifiers) {
    if (FileDragPreview* preview = preview_of(root)) preview->set_alt(alt_held(modifiers));
}

// Finds the panel under the pointer and makes it active, or the source panel again when the
// pointer is back over it. With a window 1000 wide and the splitter at 0.5, a drag from the left
// has the right panel as target at x = 600 and no target at x = 400.
void row_drag_move(Orvane& root, FileDragValue drag, QPointF pos) {
    const QSizeF window = root.window_size();
    const bool side = hover_side_at(float(pos.x()), root.panel_splitter(), float(window.width()));
    std::optional<bool> target;
    if (side != drag.side) target = side;
    const AppSnapshot snapshot = root.state().snapshot_cached();
    if (!target) {
        if (snapshot.active_side != drag.side) root.dispatch(cmd::ActivatePanel{drag.side});
    } else if (snapshot.active_side != *target &&
               panel_may_activate_for_drop(side_of(snapshot, *target))) {
        root.dispatch(cmd::ActivatePanel{*target});
    }
    // Moves arrive in quick succession; the hover side is stored and a sync requested just when it
    // differs.
    if (target != root.drop_hover_side()) {
        root.set_drop_hover_side(target);
        root.request_sync();
    }
}

bool drop_on_panel(Orvane& root, bool side, QDropEvent& event) {
    const QMimeData* mime = event.mimeData();
    core::app::AppState* state = root.state().state();
    // Asked again at the drop, since the panel may have changed since the last move was answered.
    if (!state || !panel_drop_zone_accepts(root, side, mime)) {
        event.ignore();
        return false;
    }
    const bool alt = alt_held(event.modifiers());
    cmd::DropTransfer drop;
    drop.target_side = side;
    const std::optional<FileDragValue> own = own_drag_value(mime);
    if (own) {
        std::vector<std::string> texts;
        // Looked up at the time of the drop from the side and row in the payload.
        for (const vfs::VPath& path : state->drag_paths(own->side, own->row))
            texts.push_back(path.str());
        drop.source = cmd::PanelPaths{std::move(texts)};
        drop.source_side = own->side;
        drop.is_move = drop_is_move(alt, same_mount(root, own->side, side));
    } else {
        drop.source = cmd::HostPaths{local_files(mime)};
        drop.is_move = external_drop_is_move(alt, target_is_local(root, side),
                                             event.possibleActions() & Qt::MoveAction);
    }
    // Copied out now, because drop is moved from in the dispatch below and the answer to the drag
    // source still needs it.
    const bool move = drop.is_move;
    // A longer task list after the dispatch is the sign that the transfer was taken. This relies
    // on the command being handled before dispatch returns.
    const std::size_t queued_before = state->tasks.tasks().size();
    root.dispatch(std::move(drop));
    // Done before the result is examined, so a refused drop leaves no hover mark or card behind
    // either.
    clear_drag_state(root);
    // A drop the state refused (a modal transfer, an edit, a path it cannot take) is no drop:
    // a program that dragged files in must not take a refused move for a done one.
    if (state->tasks.tasks().size() <= queued_before) {
        event.ignore();
        return false;
    }
    // A move of files from another program is ours to carry out: that program is told
    // "copied", so it never deletes its originals before the queued move has read them.
    event.setDropAction(move && own ? Qt::MoveAction : Qt::CopyAction);
    event.accept();
    return true;
}

void set_drag_runner(DragRunner runner) {
    // An empty runner restores the real drag, so a replacement can be undone by passing nothing.
    drag_runner() = runner ? std::move(runner) : DragRunner(run_file_drag);
}

// Call it once, after the panels exist: a panel with no view is skipped, and a second call would
// add a second set of filters. The new objects are owned by the widgets they watch.
void install_drag_drop(Orvane& root) {
    new DropTarget(root, std::nullopt, &root);
    for (bool side : {false, true}) {
        PanelView* view = panel_view(root, side);
        if (!view) continue;
        new DropTarget(root, side, view);
        new RowDragSource(root, view->list(), side);
    }
}

}  // namespace orvane::app::panel::drag_drop
