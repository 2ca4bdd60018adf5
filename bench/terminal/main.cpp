// The terminal pane's two hot paths, each side against its reference in one run, the sides
// interleaved and the medians compared:
// - a paint pass of a full 200 x 50 grid after one row changed, against one after every row
//   changed: the line cache should keep the first at most a fifth of the second;
// - pumping 8 MiB of coloured output (an SGR colour change every few characters) through a
//   session, against 8 MiB of plain text: at most 2x.
// Offscreen; the sessions have no shell (the bytes go straight to the session's parser, as
// the pump hands them over).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/app/terminal/terminal_grid.hpp"
#include "orvane/terminal/layout.hpp"

namespace term = orvane::terminal;
using Clock = std::chrono::steady_clock;
namespace app_pane = orvane::app::terminal_pane;

namespace {

constexpr uint32_t kColumns = 200;
constexpr uint32_t kRows = 50;
constexpr size_t kPumpBytes = 8u << 20;
constexpr size_t kChunk = 64u << 10;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double time_ns(F&& f) {
    const auto start = Clock::now();
    f();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// A row of coloured words, different for each (row, generation).
std::string row_text(uint32_t row, uint64_t generation) {
    std::string line = "\x1b[" + std::to_string(row + 1) + ";1H";
    std::string text;
    for (uint32_t col = 0; text.size() < kColumns - 8; ++col) {
        line += "\x1b[3" + std::to_string((row + col + generation) % 7 + 1) + "m";
        std::string word = "w" + std::to_string((row * 31 + col * 7 + generation) % 1000) + " ";
        line += word;
        text += word;
    }
    return line + "\x1b[0m";
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    // ---- Paint
    // Sessions need a pty to live; this one swallows what it is given.
    struct NullPty final : term::Pty {
        int raw_fd() const override { return -1; }
        pid_t child_pid() const override { return 0; }
        std::expected<void, std::string> write_all(std::string_view) override { return {}; }
        void resize(const term::PtySize&) override {}
        std::expected<term::UniqueFd, std::string> clone_reader() const override {
            return std::unexpected("none");
        }
    };
    term::Terminal terminal(
        "/", {}, {}, {},
        [](uint64_t id, const std::string&, uint64_t columns, uint64_t rows) {
            return term::SpawnedSession{
                std::make_unique<term::Session>(id, "sh", uint32_t(columns), uint32_t(rows),
                                                term::SessionDeps{}, std::make_unique<NullPty>()),
                term::UniqueFd()};
        });
    app_pane::TerminalGrid grid(terminal, nullptr);
    // The first layout measures the cell; then the grid is sized to 200 x 50 cells.
    grid.resize(100, 100);
    grid.show();
    QCoreApplication::processEvents();
    grid.resize(int(std::ceil(kColumns * terminal.cell_width())) + 1,
                int(kRows * terminal.cell_height()) + 1);
    QCoreApplication::processEvents();
    terminal.ensure_session();
    if (terminal.columns() != kColumns || terminal.rows() != kRows) {
        std::fprintf(stderr, "grid is %ux%u, not %ux%u\n", terminal.columns(), terminal.rows(),
                     kColumns, kRows);
        return 1;
    }
    term::Session& session = *terminal.active_session();
    QImage canvas(grid.size(), QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&] {
        QPainter painter(&canvas);
        grid.render(&painter);
    };
    uint64_t generation = 0;
    const auto change_all = [&] {
        ++generation;
        std::string bytes;
        for (uint32_t row = 0; row < kRows; ++row)
            bytes += row_text(row, generation);
        session.feed_output(bytes);
    };
    const auto change_one = [&] {
        ++generation;
        session.feed_output(row_text(uint32_t(generation % kRows), generation));
    };
    change_all();
    paint();
    std::vector<double> one_row, all_rows;
    for (int i = 0; i < 21; ++i) {
        change_one();
        one_row.push_back(time_ns(paint));
        change_all();
        all_rows.push_back(time_ns(paint));
    }

    const double one = median(one_row), all = median(all_rows);
    const double paint_ratio = one / all;
    std::printf("paint pass 200x50: one row changed %.0f us, every row changed %.0f us, ratio %.3f "
                "(target at most 0.2): %s\n",
                one / 1000, all / 1000, paint_ratio, paint_ratio <= 0.2 ? "ok" : "over");
    // Where a one-row pass goes: the picture, its layout, the cache keys.
    std::vector<double> snap_ns, layout_ns, key_ns;
    for (int i = 0; i < 21; ++i) {
        term::CellSnapshot snap;
        snap_ns.push_back(time_ns([&] { snap = session.grid().snapshot(); }));
        term::GridLayout layout;
        layout_ns.push_back(time_ns([&] {
            layout = term::layout_lines(snap, false, {}, terminal.cell_width(),
                                        terminal.cell_height());
        }));
        key_ns.push_back(time_ns([&] {
            for (const auto& line : layout.lines)
                benchmark::DoNotOptimize(term::shaped_line_cache_key(line.text, line.runs));
        }));
    }
    std::printf("  of which: cell picture %.0f us, layout %.0f us, cache keys %.0f us\n",
                median(snap_ns) / 1000, median(layout_ns) / 1000, median(key_ns) / 1000);
    std::fflush(stdout);

    // ---- Pump
    std::string plain, coloured;
    while (plain.size() < kPumpBytes) {
        plain += "the quick brown fox jumps over the lazy dog 0123456789\r\n";
    }
    plain.resize(kPumpBytes);
    for (uint32_t i = 0; coloured.size() < kPumpBytes; ++i) {
        coloured += "\x1b[" + std::to_string(31 + i % 7) + "mword" + std::to_string(i % 100);
        coloured += (i % 10 == 9) ? "\x1b[0m\r\n" : " ";
    }
    coloured.resize(kPumpBytes);
    const auto pump = [&](const std::string& bytes) {
        term::Session s(1, "sh", kColumns, kRows, term::SessionDeps{}, nullptr);
        return time_ns([&] {
            for (size_t at = 0; at < bytes.size(); at += kChunk)
                s.feed_output(std::string_view(bytes).substr(at, kChunk));
            benchmark::DoNotOptimize(s.grid().display_offset());
        });
    };
    std::vector<double> plain_ns, coloured_ns;
    for (int i = 0; i < 5; ++i) {
        plain_ns.push_back(pump(plain));
        coloured_ns.push_back(pump(coloured));
    }

    const double p = median(plain_ns), c = median(coloured_ns);
    const double pump_ratio = c / p;
    std::printf("pump 8 MiB: plain %.1f ms, coloured %.1f ms, ratio %.2fx (target at most 2x): %s\n",
                p / 1e6, c / 1e6, pump_ratio, pump_ratio <= 2.0 ? "ok" : "over");
    return 0;
}
