// Terminal output: bytes a program prints, cut into writes and mixed with what the pane does
// between them (resizes, key presses, pastes, wheel scrolling, drag selections, paints),
// never crash or hang the grid, and the picture stays inside the grid.
//
// The input is records split at 0xFF. The first record's two bytes are the grid's size;
// each later record starts with what it does:
//   'w' rest written as output     'r' resize to (rest[0], rest[1])
//   'k' a key press                'p' a paste
//   's' wheel by (int8) rest[0]    'S' drag from (rest[0], rest[1]) to (rest[2], rest[3])
//   'c' a click (clears)           'd' a paint
// and any other record is written as output whole. At the end come a key, a resize and a
// paint, as after anything a user sees.

#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "orvane/terminal/grid_model.hpp"
#include "orvane/terminal/layout.hpp"

using orvane::fuzz::check;
namespace term = orvane::terminal;

namespace {

constexpr char kSeparator = '\xff';

uint8_t byte_at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

// The pane's sizes stay small here so that each input runs fast; 0 is clamped up.
uint32_t columns_of(uint8_t b) {
    return b % 90;
}
uint32_t lines_of(uint8_t b) {
    return b % 40;
}

void paint(const term::GridModel& grid) {
    const term::CellSnapshot snap = grid.snapshot();
    check(snap.columns == grid.columns() && snap.rows == grid.lines(), "the picture's size");
    check(snap.cells.size() == size_t(snap.columns) * snap.rows, "one cell per grid place");
    check(snap.cursor.point.line >= 0 && snap.cursor.point.line < int32_t(snap.rows) &&
              snap.cursor.point.column < snap.columns,
          "the cursor is on the grid");
    check(snap.display_offset >= 0 && size_t(snap.display_offset) <= grid.scrollback_len(),
          "the display offset is within the scroll-back");
    const term::GridLayout layout = term::layout_lines(snap, true, {}, 8.0f, 18.0f);
    for (const auto& line : layout.lines) {
        size_t bytes = 0;
        for (const auto& run : line.runs)
            bytes += run.len;
        check(bytes == line.text.size(), "the runs cover the line's text");
        (void)term::shaped_line_cache_key(line.text, line.runs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = orvane::fuzz::as_text(data, size);
    std::vector<std::string_view> records;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find(kSeparator, at), input.size());
        records.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    auto queue = term::make_event_queue();
    term::GridModel grid(columns_of(byte_at(records[0], 0)), lines_of(byte_at(records[0], 1)),
                         term::EventProxy(queue));
    for (size_t i = 1; i < records.size(); ++i) {
        const std::string_view r = records[i];
        const std::string_view rest = r.empty() ? r : r.substr(1);
        switch (r.empty() ? 0 : r[0]) {
            case 'w':
                grid.feed(rest);
                break;
            case 'r': {
                const uint32_t columns = columns_of(byte_at(rest, 0));
                const uint32_t lines = lines_of(byte_at(rest, 1));
                grid.resize(columns, lines);
                check(
                    grid.columns() == std::max(columns, 2u) && grid.lines() == std::max(lines, 1u),
                    "the grid takes the size asked, clamped");
                break;
            }
            case 'k':
                (void)grid.app_cursor();
                grid.scroll_to_bottom();
                break;
            case 'p':
                (void)grid.bracketed_paste();
                grid.scroll_to_bottom();
                break;
            case 's':
                grid.scroll_display(static_cast<int8_t>(byte_at(rest, 0)));
                break;
            case 'S': {
                const auto point = [&](size_t k) {
                    return term::Point{int32_t(byte_at(rest, k + 1) % 64) - grid.display_offset(),
                                       byte_at(rest, k) % 128u};
                };
                grid.start_selection(point(0), term::Side::Left);
                grid.extend_selection(point(2), term::Side::Right);
                (void)grid.selection_text();
                break;
            }
            case 'c':
                grid.clear_selection();
                break;
            case 'd':
                paint(grid);
                break;
            default:
                grid.feed(r);
                break;
        }
        // The pane drains the replies after every chunk.
        queue->lock()->clear();
    }
    (void)grid.app_cursor();
    grid.resize(grid.columns() + 1, grid.lines() + 1);
    grid.feed("after");
    paint(grid);
    (void)grid.selection_text();
    return 0;
}
