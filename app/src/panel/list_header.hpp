#pragma once

// The column header of one side's file list: a 24 px row with one cell per visible column
// ("col-l-name", "col-r-size", ...), the sort arrow on the sort column, and the root view's
// splitters between the cells ("col-split-<side>-<key>") and after the last one
// ("col-split-trail-<side>"). Its cells line up with the rows' cells: the same left and
// right padding, and the splitters stand in the rows' 5 px gaps.
//
// The header keeps no state of its own: every sync pass hands it the columns, their widths
// and the sort; the cells are made again only when the set of columns changes.
//
// UI thread only.

#include <QWidget>
#include <functional>
#include <vector>

#include "file_list.hpp"

class QHBoxLayout;

namespace orvane::app::panel {

class ListHeader final : public QWidget {
  public:
    ListHeader(Orvane& root, bool side, QWidget* parent);

    void set_header(const ColumnLayout& layout, ui_model::ListColumnId sort_column,
                    bool sort_descending);
    // Runs for every widget the header makes, so the panel can watch its presses.
    std::function<void(QWidget*)> on_widget;

  protected:
    // A right press anywhere on the header opens the column menu; the rows never see it.
    // The cells and splitters take their own presses, so the header watches theirs too.
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Cell;
    void rebuild(const ColumnLayout& layout);
    void open_menu(QPoint global_position);

    Orvane& root_;
    bool side_;
    QHBoxLayout* row_;
    std::vector<ui_model::ListColumnId> columns_;
    core::GlyphIconDisplay glyph_ = core::GlyphIconDisplay::Left;
    bool built_ = false;
    std::vector<Cell*> cells_;
    QWidget* name_box_ = nullptr;
};

}  // namespace orvane::app::panel
