/*
 * Paints one side's file listing row by row, and draws a scrollbar over it. set_panel stores a
 * snapshot; each paint works out the visible rows, reports a changed range to the state, takes a
 * fresh snapshot with those rows' details, and only then draws. Facts about paths on disk are
 * asked for after the rows are painted, and their arrival triggers another paint. The scroll
 * position lives in pixels in the hidden vertical scroll bar, which mouse handling, row_rect and
 * OverlayScrollbar share. A right press picks the row, and the matching release opens its menu.
 */
#include "file_list.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>
#include <charconv>

#include "orvane/app/frame_log.hpp"
#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/app/panel/file_icons.hpp"
#include "orvane/app/panel/launch_kind.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/panel/search.hpp"

namespace orvane::app::panel {

namespace cmd = core::app::cmd;
using core::panel::ListingRow;
using ui_model::EntryTone;
using ui_model::ListColumnId;

namespace {

// Width of the leading glyph column in Left mode, used by paint_row before the icon.
constexpr int kGlyphBox = 24;
// Width of the cursor row's bars at both ends. ColumnLayout::cells leaves twice this free at the
// right, and also at the left when there is no glyph column.
constexpr int kEdgeStrip = 6;
constexpr int kIcon = 16;
constexpr int kTextPx = 14;

// One cache serves all lists, so both panels share their icons.
assets::file_icons::FileIconCache& icon_cache() {
    static assets::file_icons::FileIconCache cache;
    return cache;
}

QColor themed(std::string_view key) {
    return theme::current_theme().qcolor(key);
}

// Scales the colour's own alpha instead of replacing it: 0.5 with factor 0.4 becomes 0.2.
QColor with_alpha(QColor c, float factor) {
    c.setAlphaF(c.alphaF() * factor);
    return c;
}

QColor tone_color(EntryTone tone) {
    switch (tone) {
        case EntryTone::Conflict:
            return QColor(0xF8, 0x51, 0x49);
        case EntryTone::Ignored:
            return themed("muted.foreground");
        case EntryTone::Modified:
            return QColor(0xD2, 0x99, 0x22);
        case EntryTone::Untracked:
        case EntryTone::Staged:
            return QColor(0x3F, 0xB9, 0x50);
    }
    // Reached by a tone without a case above.
    return themed("foreground");
}

QFont list_font(const QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(kTextPx);
    return f;
}

// A small progress circle: an empty ring for a queued scan, an arc for a running one.
void paint_scan_circle(QPainter& p, QPoint centre, bool running) {
    const QRect r(centre.x() - 6, centre.y() - 6, 12, 12);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(with_alpha(themed("muted.foreground"), 0.4f), 2));
    p.drawEllipse(r);
    if (running) {
        p.setPen(QPen(themed("list.active.border"), 2));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. So this
        // starts at the top and runs 120 degrees clockwise, a third of the ring.
        p.drawArc(r, 90 * 16, -120 * 16);
    }
    p.restore();
}

}  // namespace

// ---- Column layout

std::vector<std::pair<int, int>> ColumnLayout::cells(int row_width) const {
    // One pair of offset and width per column, relative to the row's left edge. The first is the
    // name, which paint_row reads without a check.
    std::vector<std::pair<int, int>> out;
    const bool left = glyph == core::GlyphIconDisplay::Left;
    // The glyph column may start at 0 because the cursor bar lies inside it. Without it the name
    // starts 12 px in, clear of the 6 px bar.
    const int x0 = left ? 0 : 2 * kEdgeStrip;
    int others = 0;
    for (std::size_t i = 1; i < columns.size(); ++i)
        others += kColumnGap + int(column_width(columns[i], widths));
    if (columns.size() > 1) others += 13;
    // The name takes what the other columns leave, but not less than its own set width. With a 600
    // px row, x0 of 12 and others of 213, it gets 600 - 12 - 213 - 12 = 363. In a narrower row the
    // minimum holds and the cells run past the row's right end.
    const int name_w = std::max(int(column_width(ListColumnId::Name, widths)),
                                row_width - x0 - others - 2 * kEdgeStrip);
    out.emplace_back(x0, name_w);
    int x = x0 + name_w;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        x += kColumnGap;
        const int w = int(column_width(columns[i], widths));
        out.emplace_back(x, w);
        x += w;
    }
    return out;
}

// ---- The list

FileList::FileList(Orvane& root, bool side, QWidget* parent)
    : QAbstractScrollArea(parent),
      root_(root),
      side_(side),
      facts_(qt_job_executor(), this, [this] { viewport()->update(); }) {
    setObjectName(QStringLiteral("list-%1").arg(int(side)));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but still in use: its value is the scroll position and its range the
    // limit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(kRowHeight);
    // The row menu opens on the release of the right press, not from a context-menu event.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
}

// Takes over a new snapshot and layout. The scroll position is kept, except where the new range
// forces it lower.
void FileList::set_panel(const core::app::PanelSnapshot& panel, bool active, bool show_hidden,
                         const ColumnLayout& layout) {
    // Another folder or a reload: what was learnt of the paths is asked again when shown.
    const core::app::AppState* state = root_.state().state();
    const std::uint64_t generation = state ? state->panel(side_).listing_generation : 0;
    if (generation != listing_generation_ || panel.uri != panel_.uri || panel.path != panel_.path)
        facts_.clear();
    listing_generation_ = generation;
    panel_ = panel;
    active_ = active;
    show_hidden_ = show_hidden;
    layout_ = layout;
    viewport()->setCursor(panel.interaction_locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Must come after panel_ is stored, since the range is computed from its entry count.
    update_scroll_range();
    viewport()->update();
    // Called even when the position did not move, because the content height may have changed.
    if (on_scrolled) on_scrolled();
}

int FileList::scroll_distance() const {
    return verticalScrollBar()->value();
}

// The scroll bar clamps the value to its range, so callers may pass a distance beyond either end.
void FileList::scroll_to_distance(int distance) {
    verticalScrollBar()->setValue(distance);
}

// Moves only as far as needed to show the whole row. With 20 px rows, a 100 px viewport and
// position 0, row 10 ends at 220, so the list goes to 120. A row already in full view moves
// nothing.
void FileList::scroll_to_row(std::size_t row) {
    const int top = int(row) * kRowHeight;
    const int h = viewport()->height();
    const int now = scroll_distance();
    if (top < now)
        scroll_to_distance(top);
    else if (top + kRowHeight > now + h)
        scroll_to_distance(top + kRowHeight - h);
}

std::optional<float> FileList::content_height() const {
    return float(panel_.entry_count) * kRowHeight;
}

float FileList::viewport_height() const {
    return float(viewport()->height());
}

void FileList::update_scroll_range() {
    const int content = int(panel_.entry_count) * kRowHeight;
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    // A listing shorter than the viewport gets the range 0 to 0 and cannot scroll.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void FileList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_range();
    if (on_scrolled) on_scrolled();
}

// The base class is not called: rows are painted from the scroll value, so a repaint is all that
// is needed.
void FileList::scrollContentsBy(int, int) {
    viewport()->update();
    if (on_scrolled) on_scrolled();
}

// A half-open range that includes rows cut by either edge: the start is rounded down and the end
// up. With 20 px rows, position 30 and height 100, it is 30 / 20 = 1 to 149 / 20 = 7, that is rows
// 1 to 6.
std::pair<std::size_t, std::size_t> FileList::visible_range() const {
    const std::size_t rows = panel_.entry_count;
    const int top = scroll_distance();
    const std::size_t first = std::min(rows, std::size_t(top / kRowHeight));
    const std::size_t end =
        std::min(rows, std::size_t((top + viewport()->height() + kRowHeight - 1) / kRowHeight));
    return {first, std::max(first, end)};
}

// Does nothing for an unchanged range, so repeated paints send no further commands. On a change it
// replaces panel_, so it must run before the paint reads any row.
void FileList::report_range(std::pair<std::size_t, std::size_t> range) {
    if (range == last_range_) return;
    last_range_ = range;
    ++range_reports_;
    const auto [first, end] = range;
    // An empty range is still sent with a count of 1.
    root_.apply_command(cmd::SetVisibleRange{first, end > first ? end - first : 1, side_});
    // The details of the rows about to be shown.
    const AppSnapshot s = root_.state().snapshot();
    panel_ = side_ ? s.right : s.left;
}

void FileList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), themed("list.background"));
    if (panel_.is_preview) return;
    const auto range = visible_range();
    report_range(range);
    // Set before the rows are painted, because paint_row uses its start as the base index into
    // painted_texts_.
    painted_ = range;
    rows_painted_ = 0;
    glyph_rows_.clear();
    painted_texts_.assign(range.second - range.first, QStringList());
    core::app::AppState* state = root_.state().state();
    const int top = scroll_distance();
    // Rows are at least as wide as the layout's content, even when the viewport is narrower.
    const int width = std::max(viewport()->width(), int(layout_.content_width));
    for (std::size_t i = range.first; i < range.second; ++i) {
        const ListingRow* row = nullptr;
        core::panel::EntryInfo entry;
        // The snapshot holds details for a window of rows only. With visible_start 40 and 30 rows,
        // row 45 is element 5. The first test must stay first, since the unsigned subtraction
        // would wrap for a row before the window.
        if (i >= panel_.visible_start && i - panel_.visible_start < panel_.rows.size()) {
            row = &panel_.rows[i - panel_.visible_start];
            entry = {row->name, row->host, row->is_dir, row->is_parent, row->selected};
        } else if (auto info = state ? state->entry_info(side_, i) : std::nullopt) {
            entry = std::move(*info);
        } else {
            continue;  // the listing changed under the list
        }
        const QRect rect(0, int(i) * kRowHeight - top, width, kRowHeight);
        paint_row(p, i, rect, row, entry);
        ++rows_painted_;
    }
    // Rows of a read listing, more than the parent row: the program's start is timed by it.
    if (rows_painted_ > 1 && !panel_.listing_loading)
        frame_log().record_first_rows(side_, rows_painted_);
    // One request after the loop covers the paths that paint_row noted as wanted.
    facts_.ask();
}

// Draws one row from back to front: background, cursor frame, name cell, other cells. The row
// pointer may be null, but entry is filled in by then. What was drawn is also recorded in
// painted_texts_ and glyph_rows_.
void FileList::paint_row(QPainter& p, std::size_t i, const QRect& rect, const ListingRow* row,
                         const core::panel::EntryInfo& entry) {
    const bool cursor = active_ && i == panel_.cursor;
    const bool under_rename = panel_.inline_edit && panel_.inline_edit->row == i;
    const bool dimmed = hidden_dimmed(show_hidden_, entry.is_parent, entry.name);
    // The name being renamed keeps full strength, while the row's other cells stay dimmed.
    const bool name_dim = dimmed && !under_rename;
    const bool left_glyph = layout_.glyph == core::GlyphIconDisplay::Left;
    const QColor accent = themed("list.active.border");

    p.save();
    // Later steps multiply this opacity instead of setting their own, so a dimmed name in a locked
    // panel comes to 0.55 * 0.75, about 0.41.
    if (panel_.interaction_locked) p.setOpacity(0.55);

    // Background.
    if (entry.selected) {
        // The selection's fill wins over the cursor's; the cursor frame below is drawn in either
        // case.
        p.fillRect(rect, themed("selection.background"));
    } else if (cursor) {
        const auto c = theme::list_cursor_color();
        p.fillRect(rect, c ? c->to_qcolor() : with_alpha(themed("selection.background"), 0.5f));
    } else if (i % 2 == 1) {
        // Striping follows the row's index, not its place on screen, so stripes move with their
        // rows when scrolling.
        p.fillRect(rect, themed("list.even.background"));
    }
    if (cursor) {
        p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), accent);
        p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), accent);
        // The left bar (glyph column) or the leading strip: the same 6 px.
        p.fillRect(QRect(rect.left(), rect.top(), kEdgeStrip, rect.height()), accent);
        // QRect::right() is the last pixel inside, hence the + 1: in a 100 px row it is 99, and
        // the bar covers 94 to 99.
        p.fillRect(QRect(rect.right() - kEdgeStrip + 1, rect.top(), kEdgeStrip, rect.height()),
                   accent);
    }

    const auto cells = layout_.cells(rect.width());
    QStringList texts;  // as drawn, for tests
    const QFont font = list_font(this);
    p.setFont(font);
    const QFontMetrics fm(font);

    // What the disk says of the path, once the job has told; meanwhile no local launch and
    // the kind's icon.
    const PathFacts* facts = nullptr;
    // An entry without a host path is never asked about and has no facts.
    if (entry.host.host_path) {
        facts = facts_.find(*entry.host.host_path);
        if (!facts) facts_.want(*entry.host.host_path);
    }
    // Ignores its argument and answers for this row's path from the facts already at hand, so
    // painting does not wait for the disk.
    const auto known_executable = [facts](const std::string&) {
        return facts && facts->executable;
    };

    // Name cell.
    const auto launch = list::launch_kind(panel_.scheme, entry.name, entry.is_dir, entry.is_parent,
                                          row, entry.host.host_path, known_executable);
    int x = rect.left() + cells[0].first;
    // Fixed before x moves on, so the glyph and icon take their room out of the name's width.
    const int name_end = x + cells[0].second;
    if (left_glyph) {
        if (launch.local) {
            glyph_rows_.push_back(i);
            p.save();
            if (name_dim) p.setOpacity(p.opacity() * 0.75);
            const QPixmap glyph = assets::icon_renderer().render(
                "buttons/play.svg", themed("muted.foreground"), QSize(14, 14));
            p.drawPixmap(x + (kGlyphBox - 14) / 2, rect.top() + (kRowHeight - 14) / 2, glyph);
            p.restore();
        }
        // Moves on even when no glyph was drawn, so icons line up in all rows.
        x += kGlyphBox;
    }
    {
        p.save();
        if (name_dim) p.setOpacity(p.opacity() * 0.75);
        // Without a resolved path the icon is chosen by kind. Once the facts arrive, the repaint
        // can pick the path's own icon.
        const QImage icon =
            assets::file_icons::file_icon(icon_cache(), facts ? facts->resolved : std::nullopt,
                                          {entry.name, entry.host.mime, entry.is_dir});
        p.drawImage(QRect(x, rect.top() + (kRowHeight - kIcon) / 2, kIcon, kIcon), icon);
        if (layout_.glyph == core::GlyphIconDisplay::Overlay && launch.local) {
            glyph_rows_.push_back(i);
            const QPixmap glyph = assets::icon_renderer().render(
                "buttons/play.svg", themed("foreground"), QSize(10, 10));
            // The 10 px badge sits over the icon's lower right corner and sticks out 3 px: x + 16
            // + 3 - 10 puts it from x + 9 to x + 19.
            p.drawPixmap(x + kIcon + 3 - 10, rect.top() + (kRowHeight - kIcon) / 2 + kIcon + 3 - 10,
                         glyph);
        }
        p.restore();
        x += kIcon + 6;
    }
    {
        QColor colour = themed("foreground");
        // A tone has priority over the launch colour, so a launchable file with a tone shows the
        // tone.
        if (row && row->tone)
            colour = tone_color(*row->tone);
        else if (launch.launchable)
            colour = QColor(0x56, 0xC8, 0xE0);
        const QRect box(x, rect.top(), std::max(0, name_end - x), kRowHeight);
        p.save();
        p.setClipRect(box);
        if (name_dim) p.setOpacity(p.opacity() * 0.75);
        std::vector<ByteRange> ranges;
        const QuickSearch& qs = root_.quick_search();
        // Matches are highlighted only in the active panel. If the name does not match, ranges
        // stays empty and the name is drawn in one piece below.
        if (active_ && !qs.query.empty()) {
            if (auto hit = core::panel::search::search_match_indices(entry.name, qs.query, qs.mode))
                ranges = highlight_byte_ranges(entry.name, *hit);
        }
        // Centres the font's ascent and descent in the row. For a 24 px row with ascent 14 and
        // descent 4 the baseline is at (24 + 14 - 4) / 2 = 17, which leaves 3 px above and below.
        const int baseline = rect.top() + (kRowHeight + fm.ascent() - fm.descent()) / 2;
        const columns::ElidedName elided =
            columns::elide_name(entry.name, entry.is_dir, box.width(), fm);
        texts.push_back(columns::elided_text(entry.name, elided));
        if (ranges.empty()) {
            p.setPen(colour);
            p.drawText(x, baseline, texts.back());
        } else {
            // Runs of plain and highlighted bytes, drawn one after another; an elided name
            // shows its head, "…" and its tail.
            int pen_x = x;
            // Each piece moves pen_x on by its own width, so the pieces must be drawn from left to
            // right.
            const auto draw = [&](const QString& text, bool hit) {
                const int w = fm.horizontalAdvance(text);
                if (hit)
                    p.fillRect(QRect(pen_x, rect.top() + 3, w, kRowHeight - 6),
                               QColor(0x2A, 0x63, 0xD9));
                p.setPen(hit ? QColor(Qt::white) : colour);
                p.drawText(pen_x, baseline, text);
                pen_x += w;
            };
            const auto run = [&](std::size_t begin, std::size_t end, bool hit) {
                if (end > begin)
                    draw(QString::fromUtf8(entry.name.data() + begin, qsizetype(end - begin)), hit);
            };
            // The bytes [begin, end) of the name with their highlighted ranges.
            const auto span = [&](std::size_t begin, std::size_t end) {
                std::size_t at = begin;
                for (const auto& [b, e] : ranges) {
                    // Clamping cuts a match that crosses the elision. With head 4, tail 5 and
                    // match [2, 6) in an 8-byte name, the head draws [0, 2) plain and [2, 4)
                    // highlighted, and the tail draws [5, 6) highlighted and [6, 8) plain. The
                    // ranges must be in ascending order, because at only moves forward.
                    const std::size_t hb = std::clamp(b, begin, end);
                    const std::size_t he = std::clamp(e, begin, end);
                    if (he <= hb) continue;
                    run(at, hb, false);
                    run(hb, he, true);
                    at = he;
                }
                run(at, end, false);
            };
            span(0, elided.head);
            if (elided.elided) {
                draw(QString::fromUtf8(columns::kEllipsis), false);
                // The tail is a byte offset into the whole name, so the same ranges apply without
                // shifting.
                span(elided.tail, entry.name.size());
            }
        }
        p.restore();
    }

    // Other cells.
    for (std::size_t c = 1; c < layout_.columns.size(); ++c) {
        const ListColumnId column = layout_.columns[c];
        const QRect box(rect.left() + cells[c].first, rect.top(), cells[c].second, kRowHeight);
        p.save();
        p.setClipRect(box);
        if (dimmed) p.setOpacity(p.opacity() * 0.75);
        QString shown;  // none beside a scan's circle
        // Needs the row's details; without them the cell goes through the text branch.
        if (column == ListColumnId::Size && row && (row->size_queued || row->size_scanning)) {
            paint_scan_circle(p, QPoint(box.right() - 8, box.center().y()), row->size_scanning);
        } else {
            // Sizes and dates too wide for the cell take a shorter form, never a cut one.
            shown = columns::fitted_cell_text(column, row, entry.is_dir, entry.is_parent,
                                              box.width(), fm);
            p.setPen(themed("foreground"));
            const bool size = column == ListColumnId::Size;
            const int flags =
                Qt::AlignVCenter | Qt::TextSingleLine | (size ? Qt::AlignRight : Qt::AlignLeft);
            p.drawText(box, flags, shown);
        }
        // Added even when empty, so that a text's index equals its column's index.
        texts.push_back(shown);
        p.restore();
    }
    // The check keeps a row outside the painted range from writing past the vector; a row before
    // it wraps to a huge index and fails too.
    if (i - painted_.first < painted_texts_.size())
        painted_texts_[i - painted_.first] = std::move(texts);
    p.restore();
}

void FileList::mousePressEvent(QMouseEvent* event) {
    // From viewport to content coordinates, so that dividing by the row height gives the listing
    // index.
    const int y = int(event->position().y()) + scroll_distance();
    const std::size_t row = std::size_t(std::max(0, y) / kRowHeight);
    // A press below the last row is left to the base class.
    if (y < 0 || row >= panel_.entry_count) return QAbstractScrollArea::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        const auto mods = event->modifiers();
        on_row_click(root_, side_, row,
                     click_mode(false, mods & Qt::ShiftModifier, mods & Qt::ControlModifier));
    } else if (event->button() == Qt::RightButton) {
        // Leaves before menu_row_ is set, so this press gives the release no row to open a menu
        // for.
        if (panel_.interaction_locked) return;
        // A row of the selection keeps the selection, so the menu acts on all of it.
        const core::app::AppState* state = root_.state().state();
        const auto info = state ? state->entry_info(side_, row) : std::nullopt;
        if (info && info->selected) {
            if (root_.state().active_side() == side_ && row != panel_.cursor)
                root_.apply_command(cmd::MoveCursor{
                    static_cast<std::int32_t>(static_cast<long long>(row) -
                                              static_cast<long long>(panel_.cursor)),
                    false});
        } else {
            // A row outside the selection is selected first, so the menu acts on what was pressed.
            root_.apply_command(cmd::SelectEntry{row, 0, side_});
        }
        root_.request_sync();
        menu_row_ = row;
    }
    event->accept();
}

void FileList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton || !menu_row_)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    // The menu is for the row pressed, even if the pointer has moved since; only its position
    // comes from the release.
    const std::size_t row = *menu_row_;
    menu_row_.reset();
    event->accept();
    // The press only requested a sync. It is carried out now, so the selection change has been
    // taken in before the menu opens.
    root_.flush_sync();
    context_menu::open_row_context_menu(root_, side_, row,
                                        viewport()->mapToGlobal(event->position().toPoint()));
}

// Finds a row's rectangle in viewport coordinates from an id such as "row-1-12", which is row 12
// of side 1. There is no result for the other side's ids, an index past the listing or a row
// scrolled out of view.
std::optional<QRect> FileList::row_rect(std::string_view id) const {
    const std::string prefix = "row-" + std::to_string(int(side_)) + "-";
    if (!id.starts_with(prefix)) return std::nullopt;
    std::size_t index = 0;
    const auto digits = id.substr(prefix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole rest must be digits: "12x" stops early and an empty rest is an error.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (index >= panel_.entry_count) return std::nullopt;
    const QRect rect(0, int(index) * kRowHeight - scroll_distance(), viewport()->width(),
                     kRowHeight);
    if (!rect.intersects(viewport()->rect())) return std::nullopt;
    return rect;
}

// ---- Overlay scrollbar

class OverlayScrollbar::Thumb final : public QWidget {
  public:
    // A child of the track, so its geometry is in track coordinates.
    Thumb(OverlayScrollbar& bar, bool side) : QWidget(&bar), bar_(bar) {
        setObjectName(QStringLiteral("sb-thumb-%1").arg(int(side)));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c(Qt::white);
        // WA_Hover repaints the thumb when the pointer enters or leaves, which makes this change
        // show.
        c.setAlphaF(underMouse() ? 0.55 : 0.35);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, c);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // The press stays here: the track does not jump as well.
        event->accept();
        // The position is mapped to the track, because the thumb itself moves during the drag and
        // its own coordinates would move with it. The anchor is kept in the bar, where drag_to
        // reads it.
        if (auto m = bar_.metrics())
            bar_.anchor_ =
                scrollbar::thumb_drag_anchor(*m, float(mapTo(&bar_, event->position()).y()));
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Moves count only between a press that set the anchor and the release that clears it.
        if (bar_.anchor_) bar_.drag_to(float(mapTo(&bar_, event->position()).y()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { bar_.anchor_.reset(); }

  private:
    OverlayScrollbar& bar_;
};

OverlayScrollbar::OverlayScrollbar(FileList& list, bool side, QWidget* parent)
    : QWidget(parent), list_(list) {
    setObjectName(QStringLiteral("sb-track-%1").arg(int(side)));
    thumb_ = new Thumb(*this, side);
    // A widget of zero size that is shown exactly when the scrollbar is hidden.
    empty_ = new QWidget(parent);
    empty_->setObjectName(QStringLiteral("sb-empty-%1").arg(int(side)));
    empty_->setFixedSize(0, 0);
    // The bar is not in a layout here, so it watches the parent's resize events to place itself
    // again.
    parent->installEventFilter(this);
    setAttribute(Qt::WA_Hover);
}

// Computed anew from the list on each call, so there is no stored copy to go stale. No value means
// there is no thumb to show.
std::optional<scrollbar::ThumbMetrics> OverlayScrollbar::metrics() const {
    return scrollbar::scrollbar_thumb_metrics(list_.content_height(), list_.viewport_height(),
                                              float(list_.scroll_distance()));
}

// Places the bar at the parent's right edge below the header, then shows, hides and positions the
// thumb. To be called after a change to the list's height or scroll position.
void OverlayScrollbar::refresh() {
    QWidget* parent = parentWidget();
    const int top = kHeaderHeight;
    setGeometry(parent->width() - scrollbar::kWidth, top, scrollbar::kWidth,
                std::max(0, parent->height() - top));
    const auto m = metrics();
    setVisible(m.has_value());
    empty_->setVisible(!m.has_value());
    if (m) {
        thumb_->setGeometry(0, int(std::lround(m->offset)), scrollbar::kWidth,
                            int(std::lround(m->thumb)));
        // Siblings made later would otherwise be stacked above the bar.
        raise();
    }
    update();
}

// Shared by the thumb and the track, both passing y in track coordinates. Without an anchor it
// does nothing.
void OverlayScrollbar::drag_to(float y) {
    if (!anchor_) return;
    if (auto m = metrics()) {
        list_.scroll_to_distance(
            int(std::lround(scrollbar::drag_scroll_distance(*m, y, *anchor_))));
        // Reads the position back from the list, so at either end the thumb rests where the
        // clamped scroll value puts it.
        refresh();
    }
}

bool OverlayScrollbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) refresh();
    // The event is passed on, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// A press on the track beside the thumb jumps there and begins a drag at once.
void OverlayScrollbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    const auto m = metrics();
    if (!m) return;
    const auto jump = scrollbar::jump_to_track_position(*m, float(event->position().y()));
    list_.scroll_to_distance(int(std::lround(jump.distance)));
    // The thumb's middle follows the pointer from now on.
    anchor_ = jump.anchor;
    // The thumb must be moved after the list, since its place comes from the list's new position.
    refresh();
}

void OverlayScrollbar::mouseMoveEvent(QMouseEvent* event) {
    // Qt sends the moves to the widget that was pressed, so a drag begun on the track arrives here
    // and not at the thumb.
    drag_to(float(event->position().y()));
}

void OverlayScrollbar::mouseReleaseEvent(QMouseEvent*) {
    anchor_.reset();
}

void OverlayScrollbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c(Qt::black);
    c.setAlphaF(0.5);
    p.fillRect(rect(), c);
}

}  // namespace orvane::app::panel
