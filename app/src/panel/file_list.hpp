#pragma once

// The virtual file list of one side and its overlay scrollbar. The list paints only the
// rows its viewport shows, straight from the panel snapshot, and reports the range it
// shows to the state whenever that range changes. Cursor and selection belong to the
// state; the list has no selection model of its own. What the rows need of the disk (see
// path_facts.hpp) comes from a job; until it lands a row paints with what it knows.
//
// UI thread only.

#include <QAbstractScrollArea>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/app/panel/path_facts.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/panel/scrollbar_metrics.hpp"
#include "orvane/app/root_view.hpp"

namespace orvane::app::panel {

// The geometry the list and the header share.
struct ColumnLayout {
    std::vector<ui_model::ListColumnId> columns;
    ColumnWidthMap widths;
    core::GlyphIconDisplay glyph = core::GlyphIconDisplay::Left;
    float content_width = 0;

    // Left edge and width of each column in a row `row_width` px wide, in column order.
    std::vector<std::pair<int, int>> cells(int row_width) const;
};

class FileList final : public QAbstractScrollArea {
  public:
    FileList(Orvane& root, bool side, QWidget* parent);

    void set_panel(const core::app::PanelSnapshot& panel, bool active, bool show_hidden,
                   const ColumnLayout& layout);

    // ---- Scrolling (distances from the top, in px)
    int scroll_distance() const;
    void scroll_to_distance(int distance);
    void scroll_to_row(std::size_t row);  // as little as needed
    std::optional<float> content_height() const;
    float viewport_height() const;
    // Called after every change of the scroll position or the content.
    std::function<void()> on_scrolled;

    // The facts of a host path while the list knows them, else null.
    const PathFacts* path_facts(const std::string& host_path) const {
        return facts_.find(host_path);
    }

    // ---- For tests
    // The rectangle of "row-<side>-<index>" in viewport coordinates, while it is shown.
    std::optional<QRect> row_rect(std::string_view id) const;
    std::uint64_t range_reports() const { return range_reports_; }
    std::pair<std::size_t, std::size_t> painted_range() const { return painted_; }
    std::size_t rows_painted() const { return rows_painted_; }
    // The rows the last paint drew with the launch glyph.
    const std::vector<std::size_t>& glyph_rows() const { return glyph_rows_; }
    // The texts the last paint drew in the row, one per visible column (Name first; empty
    // for a cell without text); nothing when that paint did not draw the row.
    QStringList painted_texts(std::size_t row) const {
        if (row < painted_.first || row - painted_.first >= painted_texts_.size()) return {};
        return painted_texts_[row - painted_.first];
    }
    // Asks the disk through this probe on this executor from now on, knowing nothing.
    void set_path_probe(PathProbe probe, std::shared_ptr<JobExecutor> executor) {
        facts_.set_probe(std::move(probe), std::move(executor));
    }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The release of a right press on a row opens the row's menu.
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::pair<std::size_t, std::size_t> visible_range() const;
    void report_range(std::pair<std::size_t, std::size_t> range);
    void update_scroll_range();
    void paint_row(QPainter& p, std::size_t index, const QRect& rect,
                   const core::panel::ListingRow* row, const core::panel::EntryInfo& entry);

    Orvane& root_;
    bool side_;
    core::app::PanelSnapshot panel_;
    ColumnLayout layout_;
    bool active_ = false;
    bool show_hidden_ = false;
    std::pair<std::size_t, std::size_t> last_range_{0, 0};
    std::pair<std::size_t, std::size_t> painted_{0, 0};
    std::uint64_t range_reports_ = 0;
    std::size_t rows_painted_ = 0;
    std::vector<std::size_t> glyph_rows_;
    std::vector<QStringList> painted_texts_;  // by row from painted_.first
    PathFactsCache facts_;
    std::uint64_t listing_generation_ = 0;  // of the listing the facts were learnt under
    std::optional<std::size_t> menu_row_;  // a right press on this row is down
};

// The 10 px overlay scrollbar over the right edge of the list: "sb-track-<side>" with its
// thumb "sb-thumb-<side>", or the empty "sb-empty-<side>" while nothing scrolls.
class OverlayScrollbar final : public QWidget {
  public:
    OverlayScrollbar(FileList& list, bool side, QWidget* parent);
    // Follows the list: metrics, geometry within the parent (top inset below the header).
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    class Thumb;
    std::optional<scrollbar::ThumbMetrics> metrics() const;
    void drag_to(float y_in_track);

    FileList& list_;
    Thumb* thumb_ = nullptr;
    QWidget* empty_ = nullptr;
    std::optional<float> anchor_;  // while a drag runs
};

}  // namespace orvane::app::panel
