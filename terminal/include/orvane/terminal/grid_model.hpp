#pragma once

// The terminal state of one session: a libvterm screen with UTF-8 and the alternate screen,
// our scroll-back and display offset, the selection and the colour overrides. Output bytes go
// in through feed(); replies and clipboard stores leave through the EventProxy.
//
// Owner thread only: every member, the parser included, is used by the thread that made it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/terminal/cell.hpp"
#include "orvane/terminal/events.hpp"

namespace orvane::terminal {

constexpr size_t kScrollbackLines = 10'000;

class GridModel {
  public:
    // A grid of at least 2 columns and 1 line, at most 65,535 of each.
    GridModel(uint32_t columns, uint32_t lines, EventProxy listener);
    ~GridModel();
    GridModel(const GridModel&) = delete;
    GridModel& operator=(const GridModel&) = delete;

    // --- Output and size ---

    // Runs output of the program through the parser.
    void feed(std::string_view bytes);
    // Clamped like the constructor.
    void resize(uint32_t columns, uint32_t lines);
    uint32_t columns() const;
    uint32_t lines() const;

    // --- Scroll-back and display ---

    size_t scrollback_len() const;
    // How many lines the view is scrolled back from the live screen.
    int32_t display_offset() const;
    void scroll_to_bottom();
    // Moves the view by delta lines, positive toward older ones, within the scroll-back.
    void scroll_display(int32_t delta);

    // --- Modes, probed from the parser ---

    bool app_cursor() const;
    bool bracketed_paste() const;

    // --- Selection ---

    // Starts a selection anchored on one side of a cell, replacing any other.
    void start_selection(Point point, Side side);
    // Moves the free end; does nothing without a selection.
    void extend_selection(Point point, Side side);
    void clear_selection();
    // The selected cells, none when nothing is selected.
    std::optional<SelectionRange> selection_range() const;
    // The selected text over scroll-back and screen: one line per grid line, trailing blanks
    // of each line dropped. Empty when nothing is selected.
    std::string selection_text() const;

    // --- Picture ---

    CellSnapshot snapshot() const;
    // The same with only the cells of the rows (0 the top one shown) marked in wanted.
    CellSnapshot snapshot_rows(const std::vector<bool>* wanted) const;
    // For each row shown, top first, a number that changes whenever the row's cells may have:
    // output touched its line, or the scroll-back it shows moved. The cursor, the selection,
    // the colour overrides and the display offset are not in it.
    std::vector<uint64_t> row_stamps() const;
    const ColorOverrides& color_overrides() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::terminal
