// The terminal pane's two hot paths, each side against its reference in one run, the sides
// taking turns (reference, ours, reference, ours, ...) and judged by the medians of the
// pairwise wall and processor-time ratios over all rounds (bench/support/compare.hpp):
// - a paint pass of a full 200 x 50 grid after one row changed, against one after every row
//   changed: the line cache should keep the first at most a fifth of the second;
// - pumping 8 MiB of coloured output (an SGR colour change every few characters) through a
//   session, against 8 MiB of plain text: at most 2x.
// The same targets hold for processor time. Offscreen; the sessions have no shell (the bytes
// go straight to the session's parser, as the pump hands them over), and the grid changes
// and fresh sessions are made outside the timed part.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/app/terminal/terminal_grid.hpp"
#include "orvane/terminal/layout.hpp"

namespace term = orvane::terminal;
namespace app_pane = orvane::app::terminal_pane;
namespace bench = orvane::bench;

namespace {

constexpr uint32_t kColumns = 200;
constexpr uint32_t kRows = 50;
constexpr size_t kPumpBytes = 8u << 20;
constexpr size_t kChunk = 64u << 10;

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
    constexpr int kPaintRounds = 21;
    constexpr int kPumpRounds = 7;
    std::printf("medians of %d pairs (paint) and %d pairs (pump)\n", kPaintRounds, kPumpRounds);
    bench::print_load("before");
    const bench::Comparison painted = bench::compare_costs(
        kPaintRounds,
        [&] {
            change_one();
            return bench::cost_of(paint);
        },
        [&] {
            change_all();
            return bench::cost_of(paint);
        });
    // Where a one-row pass goes: the picture, its layout, the cache keys.
    std::vector<double> snap_wall, snap_cpu, layout_wall, layout_cpu, key_wall, key_cpu;
    for (int i = 0; i < kPaintRounds; ++i) {
        term::CellSnapshot snap;
        const bench::Cost sc = bench::cost_of([&] { snap = session.grid().snapshot(); });
        term::GridLayout layout;
        const bench::Cost lc = bench::cost_of([&] {
            layout = term::layout_lines(snap, false, {}, terminal.cell_width(),
                                        terminal.cell_height());
        });
        const bench::Cost kc = bench::cost_of([&] {
            for (const auto& line : layout.lines)
                benchmark::DoNotOptimize(term::shaped_line_cache_key(line.text, line.runs));
        });
        snap_wall.push_back(sc.wall_ms);
        snap_cpu.push_back(sc.cpu_ms);
        layout_wall.push_back(lc.wall_ms);
        layout_cpu.push_back(lc.cpu_ms);
        key_wall.push_back(kc.wall_ms);
        key_cpu.push_back(kc.cpu_ms);
    }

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
        return bench::cost_of([&] {
            for (size_t at = 0; at < bytes.size(); at += kChunk)
                s.feed_output(std::string_view(bytes).substr(at, kChunk));
            benchmark::DoNotOptimize(s.grid().display_offset());
        });
    };
    const bench::Comparison pumped = bench::compare_costs(
        kPumpRounds, [&] { return pump(coloured); }, [&] { return pump(plain); });
    bench::print_load("after");

    bool ok = bench::report("paint 200x50, one row changed", "every row changed", painted, 0.2,
                            0.2);
    std::printf("  of which (medians, wall / cpu): cell picture %.0f / %.0f us, layout %.0f / "
                "%.0f us, cache keys %.0f / %.0f us\n",
                bench::median(snap_wall) * 1e3, bench::median(snap_cpu) * 1e3,
                bench::median(layout_wall) * 1e3, bench::median(layout_cpu) * 1e3,
                bench::median(key_wall) * 1e3, bench::median(key_cpu) * 1e3);
    ok = bench::report("pump 8 MiB, coloured", "plain", pumped, 2.0, 2.0) && ok;
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    return ok ? 0 : 2;
}
