#pragma once

// "terminal-grid": paints the active session of a terminal view from one cached text layout
// and one kept opaque picture per row, taking from the session only the rows that changed,
// and turns keys, input-method text, mouse and wheel into session input. Only Qt and the
// terminal core, so the benchmark can paint it alone.
//
// UI thread only.

#include <QFont>
#include <QImage>
#include <QTextLayout>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/terminal/grid_model.hpp"
#include "orvane/terminal/layout.hpp"
#include "orvane/terminal/terminal.hpp"

namespace orvane::app::terminal_pane {

// The terminal's font at 13 px: "Fira Code" when installed, else the system's fixed font,
// without ligatures.
QFont terminal_qfont(bool bold, bool italic);

// The grid: paints the active session from one cached text layout and picture per row.
class TerminalGrid final : public QWidget {
  public:
    TerminalGrid(orvane::terminal::Terminal& terminal, QWidget* parent);

    // Rows shaped since the grid was made (a row served from the cache is not counted).
    std::uint64_t shaped_rows() const { return shaped_rows_; }

  protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    struct ShapedLine {
        // The text's look; a blank row with a background or the cursor has no text layout.
        std::string key;
        std::unique_ptr<QTextLayout> layout;
        // What the row's picture was drawn with, besides the layout.
        std::vector<orvane::terminal::Quad> quads;
        // The row as drawn, opaque and the widget's width, at the device's pixel ratio.
        QImage image;
        int image_top = 0;
        float image_x = 0;
        // False once the text changed: the picture is the old text's.
        bool drawn = false;
    };

    // What a pass painted from, besides each row's stamp.
    struct PaintedFrame {
        std::uint64_t session = 0;
        float cell_width = 0;
        float cell_height = 0;
        float grid_x = 0;
        float grid_y = 0;
        int width = 0;
        qreal ratio = 1;
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        std::int32_t display_offset = 0;
        orvane::terminal::ColorOverrides overrides{};
        bool focused = false;
        orvane::terminal::Cursor cursor;
        std::optional<orvane::terminal::SelectionRange> selection;
        // All but the cursor, focus and selection, which change single rows.
        bool same_cells(const PaintedFrame& o) const {
            return session == o.session && cell_width == o.cell_width &&
                   cell_height == o.cell_height && grid_x == o.grid_x && grid_y == o.grid_y &&
                   width == o.width && ratio == o.ratio && columns == o.columns && rows == o.rows &&
                   display_offset == o.display_offset && overrides == o.overrides;
        }
    };

    void measure_cell();
    void paint_grid(QPainter& painter);

    orvane::terminal::Terminal& terminal_;
    // [bold][italic]
    std::array<std::array<QFont, 2>, 2> fonts_;
    std::vector<std::optional<ShapedLine>> line_cache_;
    std::optional<PaintedFrame> painted_;
    std::vector<std::uint64_t> painted_stamps_;
    // Scratch: each row's quads of the pass being painted.
    std::vector<std::vector<orvane::terminal::Quad>> row_quads_;
    std::uint64_t shaped_rows_ = 0;
};

}  // namespace orvane::app::terminal_pane
