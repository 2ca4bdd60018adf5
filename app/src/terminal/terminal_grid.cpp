/*
 * Shows a terminal session in a widget and feeds keys, input method text, mouse and wheel back to
 * the Terminal. Painting is incremental: paint_grid() compares the session with the frame it
 * painted last, lays out only the rows that may differ, and keeps each row as a finished picture
 * in line_cache_. Shaped text is kept beside the picture, so a row whose backgrounds alone change
 * is drawn again without being shaped again. The cell size must be measured before the grid is
 * laid out, which resizeEvent() sees to.
 */
#include "orvane/app/terminal/terminal_grid.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "orvane/terminal/layout.hpp"
#include "orvane/ui/key_event.hpp"

namespace orvane::app::terminal_pane {

namespace term = orvane::terminal;

namespace {

constexpr float kCellHeight = 18.0f;

// Clamped because Qt answers a component outside 0 to 1 with an invalid colour.
QColor to_qcolor(const term::Hsla& c) {
    return QColor::fromHslF(std::clamp(c.h, 0.0f, 1.0f), std::clamp(c.s, 0.0f, 1.0f),
                            std::clamp(c.l, 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A key event as the terminal reads it: Ctrl is control, Alt alt, Shift shift, Super cmd.
std::optional<term::Keystroke> terminal_keystroke(const QKeyEvent& event) {
    const QString text = event.text();
    term::Keystroke ks;
    if (auto read = ui::keystroke_from_event(event)) {
        ks.key = read->key();
        const ui::Modifiers& m = read->modifiers();
        // The ui modifiers hold Ctrl in cmd and Super in ctrl, so the two are crossed over here.
        ks.modifiers.control = m.cmd;
        ks.modifiers.alt = m.alt;
        ks.modifiers.shift = m.shift;
        ks.modifiers.cmd = m.ctrl;
    } else if (!text.isEmpty()) {
        // A character of another layout that the key notation has no name for.
        ks.key = text.toStdString();
        const Qt::KeyboardModifiers m = event.modifiers();
        ks.modifiers.control = m & Qt::ControlModifier;
        ks.modifiers.alt = m & Qt::AltModifier;
        ks.modifiers.shift = m & Qt::ShiftModifier;
        ks.modifiers.cmd = m & Qt::MetaModifier;
    } else {
        // Neither a name nor any text: keyPressEvent() then sends nothing to the terminal.
        return std::nullopt;
    }
    // key_char is set only for printable text. Ctrl+C, for one, arrives as the character 0x03 and
    // leaves it unset, so only the key and its modifiers describe it.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f)
        ks.key_char = text.toStdString();
    return ks;
}

}  // namespace

QFont terminal_qfont(bool bold, bool italic) {
    // Looked up once per process. Qt silently substitutes a font that isn't installed, so the test
    // asks for the family really chosen and not the one requested.
    static const bool fira = [] {
        QFont probe(QStringLiteral("Fira Code"));
        return QFontInfo(probe).family().contains(QStringLiteral("Fira Code"), Qt::CaseInsensitive);
    }();
    QFont font = fira ? QFont(QStringLiteral("Fira Code"))
                      : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    // Kerning would move glyphs off the fixed columns.
    font.setKerning(false);
    // No ligatures: a program's "->" stays two cells.
    // Coloured text keeps its colour: no sub-pixel fringes.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoSubpixelAntialias));
    return font;
}

// ---- Grid

TerminalGrid::TerminalGrid(term::Terminal& terminal, QWidget* parent)
    : QWidget(parent),
      terminal_(terminal),
      fonts_{std::array<QFont, 2>{terminal_qfont(false, false), terminal_qfont(false, true)},
             std::array<QFont, 2>{terminal_qfont(true, false), terminal_qfont(true, true)}} {
    setObjectName(QStringLiteral("terminal-grid"));
    setFocusPolicy(Qt::StrongFocus);
    // Together with the ImEnabled answer in inputMethodQuery(), this lets input methods deliver
    // composed text to inputMethodEvent().
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the widget before a paint, so paint_grid() must cover every pixel: the
    // strip above the rows, the rows themselves and what is left below.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    setCursor(Qt::IBeamCursor);
    setMinimumSize(0, 0);
}

// On false, Qt leaves the focus alone and passes Tab to keyPressEvent() like other keys.
bool TerminalGrid::focusNextPrevChild(bool) {
    // Tab and Shift-Tab are the bindings' to decide.
    return false;
}

void TerminalGrid::keyPressEvent(QKeyEvent* event) {
    if (auto ks = terminal_keystroke(*event)) terminal_.handle_key_down(*ks);
    // Accepted even when no keystroke came of it, so the key doesn't travel on to the parent
    // widgets.
    event->accept();
}

// Only committed text is sent, as a single keystroke however many characters it has; text still
// being composed is ignored.
void TerminalGrid::inputMethodEvent(QInputMethodEvent* event) {
    const QString text = event->commitString();
    if (!text.isEmpty()) {
        term::Keystroke ks;
        ks.key = text.toStdString();
        ks.key_char = ks.key;
        terminal_.handle_key_down(ks);
    }
    event->accept();
}

QVariant TerminalGrid::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnabled) return true;
    return QWidget::inputMethodQuery(query);
}

void TerminalGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPointF p = event->position();
    // Widget coordinates fit as they are, since resizeEvent() lays the grid out from 0, 0.
    terminal_.mouse_down(static_cast<float>(p.x()), static_cast<float>(p.y()));
    update();
    event->accept();
}

void TerminalGrid::mouseMoveEvent(QMouseEvent* event) {
    // Qt grabs the mouse while the button is held, so moves outside the grid come here too.
    if (event->buttons() & Qt::LeftButton) {
        const QPointF p = event->position();
        terminal_.mouse_drag(static_cast<float>(p.x()), static_cast<float>(p.y()));
    }
    event->accept();
}

void TerminalGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) terminal_.mouse_up();
    event->accept();
}

void TerminalGrid::wheelEvent(QWheelEvent* event) {
    // Touchpads report pixels, which are divided by the cell height: 36 px at 18 px a cell is 2
    // lines. Plain wheels report angles, where a usual notch of 120 gives 1 line. Fractions are
    // passed on unrounded.
    float lines = 0;
    if (!event->pixelDelta().isNull())
        lines = static_cast<float>(event->pixelDelta().y()) / terminal_.cell_height();
    else
        lines = static_cast<float>(event->angleDelta().y()) / 120.0f;
    terminal_.scroll_by_lines(lines);
    update();
    // The panels under the terminal never scroll with it.
    event->accept();
}

// Runs until the terminal has a cell size, then returns early. The width is the advance of one
// letter in the regular font, which serves for all columns of a fixed-width font; if the font
// reports no width, the terminal's present value stays.
void TerminalGrid::measure_cell() {
    if (terminal_.cell_measured()) return;
    const qreal width = QFontMetricsF(terminal_qfont(false, false)).horizontalAdvance(QLatin1Char('M'));
    terminal_.set_cell_size(width > 0 ? static_cast<float>(width) : terminal_.cell_width(),
                            kCellHeight);
}

void TerminalGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Must come before layout_grid(), which is given the size in pixels and needs the true cell
    // size.
    measure_cell();
    terminal_.layout_grid(0, 0, static_cast<float>(width()), static_cast<float>(height()));
}

void TerminalGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The next paint sees that the focus differs from the kept frame and draws the cursor's row
    // again.
    update();
}

void TerminalGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TerminalGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_grid(painter);
}

// Works in passes: find the dirty rows, fetch and lay out their cells, sort the resulting quads
// and lines by row, then paint each row from its kept or renewed picture. The frame and stamps
// stored along the way are what the next call compares with.
void TerminalGrid::paint_grid(QPainter& painter) {
    const QColor background = to_qcolor(term::to_hsla(term::kDefaultBackground));
    const float cw = terminal_.cell_width();
    const float ch = terminal_.cell_height();
    const float grid_x = terminal_.grid_x();
    const float grid_y = terminal_.grid_y();
    // The row pictures are made in device pixels, so a move to a screen with another scale has to
    // renew them.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const std::size_t rows = terminal_.rows();
    line_cache_.resize(rows);

    // Only the rows whose cells, selection or cursor may have changed since the last pass are
    // taken from the session and laid out; the others are painted as they were kept.
    std::vector<bool> dirty(rows, true);
    term::CellSnapshot snapshot;
    term::Session* session = terminal_.active_session();
    if (session) {
        const term::GridModel& model = session->grid();
        // Read before the cells: a row that changes between the two is kept under its older stamp
        // and so is taken again on the next pass.
        std::vector<std::uint64_t> stamps = model.row_stamps();
        const std::vector<bool> no_rows;
        // Taken with an empty row mask, for the size, scroll offset, cursor, selection and
        // overrides alone. The cells follow in a second snapshot, once it is known which rows are
        // needed.
        const term::CellSnapshot look = model.snapshot_rows(&no_rows);
        PaintedFrame frame{
            session->id(),  cw,         ch,           grid_x,        grid_y,
            width(),        ratio,      look.columns, look.rows,     look.display_offset,
            look.overrides, hasFocus(), look.cursor,  look.selection};
        // Rows are compared one by one only against a matching frame with the same number of rows;
        // otherwise all of them stay dirty, as they were initialised.
        if (painted_ && painted_->same_cells(frame) && painted_stamps_.size() == rows &&
            stamps.size() == rows) {
            for (std::size_t row = 0; row < rows; ++row)
                dirty[row] = stamps[row] != painted_stamps_[row];
            // Turns grid lines into screen rows by adding the scroll offset, then cuts them to the
            // screen. With an offset of 3, lines -5 to 1 become -2 to 4 and mark rows 0 to 4. A
            // range wholly off the screen ends with first above last and marks nothing.
            const auto mark_lines = [&](std::int64_t first, std::int64_t last) {
                first = std::max<std::int64_t>(first + frame.display_offset, 0);
                last = std::min<std::int64_t>(last + frame.display_offset, std::int64_t(rows) - 1);
                for (std::int64_t row = first; row <= last; ++row)
                    dirty[std::size_t(row)] = true;
            };
            // The old cursor row must lose its cursor and the new one gain it, so both are marked.
            // Focus counts too, because the layout below depends on it.
            if (painted_->focused != frame.focused ||
                painted_->cursor.point != frame.cursor.point ||
                painted_->cursor.shape != frame.cursor.shape) {
                for (const term::Cursor& cursor : {painted_->cursor, frame.cursor})
                    mark_lines(cursor.point.line, cursor.point.line);
            }
            if (painted_->selection != frame.selection) {
                for (const auto& selection : {painted_->selection, frame.selection})
                    if (selection) mark_lines(selection->start.line, selection->end.line);
            }
        }
        snapshot = model.snapshot_rows(&dirty);
        // Moved only now, after the last use of frame by mark_lines.
        painted_ = std::move(frame);
        painted_stamps_ = std::move(stamps);
    } else {
        // With no session the rows come out blank and lose their slots. Forgetting the frame makes
        // the first paint of the next session treat all rows as dirty.
        painted_.reset();
        painted_stamps_.clear();
    }
    term::GridLayout layout;
    if (session)
        layout = term::layout_lines(snapshot, hasFocus(), term::GridOrigin{grid_x, grid_y}, cw, ch);

    // Each row's backgrounds and cursor go into that row's picture; a quad off the rows is
    // painted on its own after them.
    row_quads_.resize(rows);
    // The inner vectors are emptied and not replaced, so their memory serves the next pass.
    for (auto& quads : row_quads_)
        quads.clear();
    std::vector<term::Quad> stray_quads;
    for (const term::Quad& q : layout.quads) {
        // A quad never leaves its row: its top (an underline cursor's too) is inside it.
        const double at = std::floor((double(q.y) - grid_y + 0.25) / ch);
        // The quarter pixel above absorbs rounding: with 18 px cells from 0, a top of 35.9 gives
        // 36.15 / 18 and lands in row 2, where it belongs, not in row 1.
        if (at >= 0 && at < double(rows))
            row_quads_[std::size_t(at)].push_back(q);
        else
            stray_quads.push_back(q);
    }
    // These point into layout.lines, which must not change until the rows are painted. A row
    // without a record stays null and counts as blank.
    std::vector<const term::LineRecord*> row_lines(rows, nullptr);
    for (const term::LineRecord& line : layout.lines)
        if (line.row < rows) row_lines[line.row] = &line;

    // Rounded up while the row tops are rounded to the nearest pixel, so rows of fractional height
    // may overlap by a pixel but leave no gap: at 17.5 the tops are 0, 18 and 35, each row 18
    // high.
    const int row_height = int(std::ceil(ch));
    const QSize row_size(width(), row_height);
    const auto& fonts = fonts_;
    // Lower edge of what has been painted so far; the rest of the widget is filled from here at
    // the end.
    int painted_to = 0;
    if (grid_y > 0) {
        painted_to = int(std::lround(grid_y));
        painter.fillRect(QRect(0, 0, width(), painted_to), background);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const int top = int(std::lround(grid_y + float(row) * ch));
        auto& slot = line_cache_[row];
        // A clean row is copied from its picture. One without a slot was blank when last painted,
        // so plain background is enough.
        if (!dirty[row]) {
            if (slot)
                painter.drawImage(QPoint(0, top), slot->image);
            else
                painter.fillRect(QRect(0, top, width(), row_height), background);
            painted_to = top + row_height;
            continue;
        }
        const term::LineRecord* line = row_lines[row];
        const std::vector<term::Quad>& quads = row_quads_[row];
        // Spaces alone need no text layout. If there are no quads either, the slot is dropped and
        // its picture's memory with it.
        const bool blank = !line || std::all_of(line->text.begin(), line->text.end(),
                                                [](char c) { return c == ' '; });
        if (blank && quads.empty()) {
            slot.reset();
            painter.fillRect(QRect(0, top, width(), row_height), background);
            painted_to = top + row_height;
            continue;
        }
        // A blank row that still has quads, such as a cursor on an empty line, gets an empty key
        // and no text layout; only its quads are drawn.
        std::string key =
            blank ? std::string() : term::shaped_line_cache_key(line->text, line->runs);
        if (!slot) slot.emplace();
        // Shaping is the costly step, so it is done only when the text or its style runs differ
        // from what the slot holds.
        if (slot->key != key) {
            std::unique_ptr<QTextLayout> text_layout;
            if (!blank) {
                text_layout = std::make_unique<QTextLayout>(qtext(line->text), fonts[0][0]);
                QList<QTextLayout::FormatRange> formats;
                // Two positions run side by side because runs are measured in UTF-8 bytes and
                // QTextLayout counts UTF-16 units. A run holding only "é" moves byte by 2 and unit
                // by 1; with a single offset, the formats after it would slip to the right.
                std::size_t byte = 0;
                int unit = 0;
                for (const term::StyleRun& run : line->runs) {
                    const int length = static_cast<int>(
                        qtext(std::string_view(line->text).substr(byte, run.len)).size());
                    QTextCharFormat format;
                    format.setForeground(to_qcolor(run.color));
                    // First index bold, second italic, in the order the constructor fills them; a
                    // weight of 700 or more counts as bold.
                    format.setFont(fonts[run.font.weight >= 700][run.font.italic]);
                    if (run.underline) {
                        format.setUnderlineStyle(run.underline->wavy
                                                     ? QTextCharFormat::WaveUnderline
                                                     : QTextCharFormat::SingleUnderline);
                        format.setUnderlineColor(to_qcolor(run.underline->color));
                    }
                    formats.append(QTextLayout::FormatRange{unit, length, format});
                    byte += run.len;
                    unit += length;
                }
                text_layout->setFormats(formats);
                // Without this Qt drops most of the layout data after endLayout() and would have
                // to work it out again for each draw.
                text_layout->setCacheEnabled(true);
                text_layout->beginLayout();
                QTextLine text_line = text_layout->createLine();
                if (text_line.isValid()) {
                    // Wide enough that the row never wraps: only this one line is created, so
                    // wrapped text would be lost.
                    text_line.setLineWidth(1e6);
                    text_line.setPosition(QPointF(0, 0));
                }
                text_layout->endLayout();
                ++shaped_rows_;
            }
            slot->key = std::move(key);
            slot->layout = std::move(text_layout);
            // The picture still shows the old text, so it is marked stale even when its size and
            // position fit.
            slot->drawn = false;
        }
        // The row is kept drawn whole and opaque, backgrounds and text together: an unchanged
        // row costs one copy, with no fill under it and no blending.
        const bool fits = !slot->image.isNull() && slot->image.devicePixelRatio() == ratio &&
                          slot->image.size() == row_size * ratio;
        // The kept picture serves only if its size, scale, position and quads all match. When just
        // the quads differ, the picture is drawn again from the shaped text already held.
        if (!fits || !slot->drawn || slot->image_top != top || slot->image_x != grid_x ||
            slot->quads != quads) {
            // A row drawn again keeps its pixels' memory.
            QImage image =
                fits ? std::move(slot->image) : QImage(row_size * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            // Wipes the old pixels of a reused picture and makes the row opaque.
            image.fill(background);
            QPainter row_painter(&image);
            // Quads and text carry widget coordinates; the shift brings the row's top to 0 in its
            // own picture, so a quad at y 36 in the row at 36 is drawn at 0.
            row_painter.translate(0, -top);
            for (const term::Quad& q : quads)
                row_painter.fillRect(QRectF(q.x, q.y, q.width, q.height), to_qcolor(q.color));
            if (slot->layout) {
                const QTextLayout& text_layout = *slot->layout;
                // Used to centre the text in the cell: a 16 px line in an 18 px cell starts 1 px
                // below the top.
                const qreal line_height =
                    text_layout.lineCount() > 0 ? text_layout.lineAt(0).height() : qreal(ch);
                text_layout.draw(&row_painter, QPointF(grid_x, top + (ch - line_height) / 2.0));
            }
            // The painter must let go of the image before it is moved into the slot.
            row_painter.end();
            slot->image = std::move(image);
            slot->image_top = top;
            slot->image_x = grid_x;
            slot->quads = quads;
            slot->drawn = true;
        }
        painter.drawImage(QPoint(0, top), slot->image);
        painted_to = top + row_height;
    }
    // Covers the strip below the last whole row, or the entire widget when there are no rows.
    if (painted_to < height())
        painter.fillRect(QRect(0, painted_to, width(), height() - painted_to), background);
    // Painted last, so the row pictures, which are opaque, can't cover them.
    for (const term::Quad& q : stray_quads)
        painter.fillRect(QRectF(q.x, q.y, q.width, q.height), to_qcolor(q.color));
}

}  // namespace orvane::app::terminal_pane
