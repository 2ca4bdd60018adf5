// Local folders of 10,000, 100,000, 300,000 and 1,000,000 entries opened into a panel's
// sorted rows, each figure against the bare system calls, run in turns (see
// bench/support/compare.hpp). Targets: wall within 1.3x of a getdents64 loop that keeps
// every name and its kind, and processor time within 1.5x of that loop plus a one-thread
// std::sort of the names by their bytes, at every size:
//   - a fresh panel opened in this process (PanelState::open, which reads its listing at
//     once: the listing job, the rows, the sort, the first rows' metadata), the loop
//     keeping its buffers from round to round so that its time does not depend on what
//     the allocator did with the memory our side freed just before;
//   - the same as the first open of a fresh process of ours (bench_panel_open, linked as
//     the program ships, bench/CMakeLists.txt) against a C program linked against libc alone
//     that runs only the loop (bench_panel_getdents), processor time counted to each
//     process's exit, below 50,000 entries within 1.2x wall and processor time, where the
//     start weighs most; and, for context, both on a folder of two entries, where what is
//     left is what a start costs before and around the read, and the same child linked
//     statically (bench_panel_open_static), which no shipped start is: the gap between the
//     two is what the loader and the shared runtimes cost;
//   - at 100,000 entries, the load, the stat pass job and its merge into the panel against
//     a C loop of readdir and fstatat(dirfd, name) (plus the one-thread sort of the names
//     for processor time, as the open sorts), and the stat pass job alone against
//     that loop's fstatat calls alone (target: 1.1x, wall and processor time); for context,
//     the time the merge takes on the panel's thread;
//   - the peak resident size of that fresh process of ours when it opens the folder into a
//     panel against its resident size once the panel is open (target: 1.5x at every size):
//     what the open needs only while it reads and sorts, beside what the panel keeps.
// Without an argument the folders are generated under the temporary folder and removed
// afterwards; with arguments, those folders are measured (the stat pass on the second, or
// the only one). Nothing here tunes the allocator.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "../support/dir_refs.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"

namespace fs = std::filesystem;
using namespace orvane;
using core::panel::PanelState;

namespace {

constexpr int kRounds = 9;
// The stat pass rows have the least room under their targets and each round is most of a
// second of system calls that the machine's other load slows unevenly: their medians are
// taken over more rounds, so that they hold from one run to the next.
constexpr int kStatRounds = 21;
// An open of a small folder takes a few milliseconds (in a fresh process most of them its
// start), which the machine's other load moves by as much as the gap measured: below
// kSmallRows the median is taken over more rounds, which cost little.
constexpr std::size_t kSmallRows = 50000;
constexpr int kSmallRounds = 41;
// A fresh process's open of a small folder is mostly its start, which is held closer.
constexpr double kSmallFreshTarget = 1.2;
// A fresh process's memory moves little from run to run.
constexpr int kPeakRounds = 3;
// A start on a folder of two entries takes about a millisecond: many rounds cost little.
constexpr int kStartRounds = 101;
constexpr int kStartEntries = 2;

std::shared_ptr<const vfs::Mount> g_mount;

PanelState make_panel(const std::string& dir) {
    return PanelState::open(g_mount, *vfs::VPath::from_host_path(dir), {}, 0);
}

core::panel::listing_stat::ListingStatOutcome stat_job(PanelState& p) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(flag);
    return core::panel::listing_stat::ListingStatContext::run(
        core::panel::listing_stat::ListingStatContext(std::exchange(p.stat_source, nullptr), flag));
}

// Spawns argv and waits for it; its wall time and processor time.
bench::Cost run_process(std::vector<std::string> args) {
    return bench::cost_of([&] { bench::run_command(args); });
}

// A row without a target: each side's wall and processor time, the ratios with their
// spread, and what the start costs beyond the reference's.
void report_start(const char* what, const char* reference, const bench::Comparison& c) {
    std::printf("%-34s %9.2f ms  %-26s %9.2f ms  wall %.2fx (%.2f..%.2f) no target\n", what,
                c.ours_ms, reference, c.reference_ms, c.ratio, c.ratio_low, c.ratio_high);
    std::printf("%-34s %9.2f ms  %-26s %9.2f ms  cpu  %.2fx (%.2f..%.2f) no target\n", "",
                c.ours_cpu_ms, "", c.reference_cpu_ms, c.cpu_ratio, c.cpu_low, c.cpu_high);
    std::printf("%-34s beyond the reference: wall %.3f ms, cpu %.3f ms\n", "",
                c.ours_ms - c.reference_ms, c.ours_cpu_ms - c.reference_cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
    g_mount = *vfs::mount_local_file("file-0");
    std::vector<std::pair<int, fs::path>> folders;
    fs::path generated;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            folders.emplace_back(0, fs::canonical(argv[i]));
    } else {
        generated = fs::temp_directory_path() / ("orvane-bench-panel-" + std::to_string(getpid()));
        for (const int n : {10000, 100000, 300000, 1000000}) {
            const fs::path dir = generated / std::to_string(n);
            std::printf("generating %d entries in %s\n", n, dir.c_str());
            bench::generate_folder(dir, n);
            folders.emplace_back(n, fs::canonical(dir));
        }
    }

    // The start's folder, whatever folders are measured.
    const fs::path start_dir =
        fs::temp_directory_path() / ("orvane-bench-panel-start-" + std::to_string(getpid()));
    bench::generate_folder(start_dir, kStartEntries);

    std::printf("medians of %d rounds below %zu rows, else %d, run in turns with the "
                "references\n",
                kSmallRounds, kSmallRows, kRounds);
    bench::print_load("before");
    bool ok = true;
    std::vector<double> ratios;
    std::vector<std::size_t> rows;
    for (const auto& [n, dir] : folders) {
        const std::string host = dir.native();
        // The panel of the last run is dropped before the next, unmeasured.
        std::optional<PanelState> opened;
        // A new panel reads its listing at once: one read, as a panel opens.
        const auto open = [&] { opened.emplace(make_panel(host)); };
        bench::NameBuffer kept;
        std::vector<std::string_view> sorted;
        const auto names = [&] { bench::getdents_names_into(host, kept); };
        const auto names_sorted = [&] {
            bench::getdents_names_into(host, kept);
            bench::sort_names_by_bytes(kept, sorted);
        };
        // Given folders come without their size: one unmeasured open tells it.
        const std::size_t size = make_panel(host).entries.size();
        const int rounds = size < kSmallRows ? kSmallRounds : kRounds;
        const bench::Comparison c =
            bench::compare(rounds, open, names, [&] { opened.reset(); }, names_sorted);
        const std::string what =
            "open to sorted rows, " + std::to_string(opened ? opened->entries.size() : 0) + " rows";
        ok &= bench::report(what.c_str(), "getdents64 (+ sort for cpu)", c, 1.3, 1.5);
        ratios.push_back(c.ratio);
        rows.push_back(opened ? opened->entries.size() : 0);
    }
    if (ratios.size() > 1) {
        std::printf("  for context, largest wall ratio / smallest: %.2fx\n",
                    *std::max_element(ratios.begin(), ratios.end()) /
                        *std::min_element(ratios.begin(), ratios.end()));
    }

    // The first open of a fresh process, against the C program; first on a folder of two
    // entries, where both sides are mostly their start.
    const auto fresh_open = [&](const char* program, const std::string& host, int rounds) {
        return bench::compare_costs(
            rounds, [&] { return run_process({program, "--open", host}); },
            [&] { return run_process({ORVANE_PANEL_GETDENTS, host}); }, {},
            [&] { return run_process({ORVANE_PANEL_GETDENTS, host, "--sort"}); });
    };
    std::printf("the first open of a fresh process / a C program running the loop (+ sort for "
                "cpu), medians of %d rounds at %d entries, %d below %zu rows, else %d\n",
                kStartRounds, kStartEntries, kSmallRounds, kSmallRows, kRounds);
    bench::print_load("before the fresh processes");
    std::printf("the fresh process of ours (bench_panel_open) is %s",
                bench::run_for_output(ORVANE_PANEL_OPEN, {"--how"}).c_str());
    std::printf("  its rows are what a start of ours pays for the open; the program maps Qt "
                "besides (the startup bench)\n");
    const std::string start_what = std::to_string(kStartEntries) + " entries";
    report_start(("fresh process, " + start_what).c_str(), "getdents64 C program",
                 fresh_open(ORVANE_PANEL_OPEN, start_dir.native(), kStartRounds));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path& dir = folders[i].second;
        const bool small = rows[i] < kSmallRows;
        const int rounds = small ? kSmallRounds : kRounds;
        const std::string what = "fresh process, " + dir.filename().string();
        ok &= bench::report(what.c_str(), "getdents64 C program",
                            fresh_open(ORVANE_PANEL_OPEN, dir.native(), rounds),
                            small ? kSmallFreshTarget : 1.3, small ? kSmallFreshTarget : 1.5);
    }
#ifdef ORVANE_PANEL_OPEN_STATIC
    std::printf("for context, the same child built as bench_panel_open_static is %s",
                bench::run_for_output(ORVANE_PANEL_OPEN_STATIC, {"--how"}).c_str());
    std::printf("  which no shipped start is: its gap to the rows above is what the loader and "
                "the shared runtimes cost\n");
    report_start(("static process, " + start_what).c_str(), "getdents64 C program",
                 fresh_open(ORVANE_PANEL_OPEN_STATIC, start_dir.native(), kStartRounds));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path& dir = folders[i].second;
        const int rounds = rows[i] < kSmallRows ? kSmallRounds : kRounds;
        report_start(("static process, " + dir.filename().string()).c_str(),
                     "getdents64 C program",
                     fresh_open(ORVANE_PANEL_OPEN_STATIC, dir.native(), rounds));
    }
#endif
    bench::print_load("after the fresh processes");

    // The memory of an open: the peak of a fresh process that opens the folder against what
    // it holds once the panel is open (both of the whole process, whose start alone is a
    // few MiB); what an open needs only while it sorts should not stay.
    std::printf("the peak of a fresh process's open / what it then holds, medians of %d runs\n",
                kPeakRounds);
    for (const auto& [n, dir] : folders) {
        std::vector<double> peak, held, ratio;
        for (int i = 0; i < kPeakRounds; ++i) {
            const std::string out =
                bench::run_for_output(ORVANE_PANEL_OPEN, {"--peak", dir.native()});
            long peak_kib = 0, held_kib = 0;
            if (std::sscanf(out.c_str(), "peak %ld held %ld", &peak_kib, &held_kib) != 2 ||
                held_kib <= 0) {
                std::fprintf(stderr, "the peak child failed: %s\n", out.c_str());
                return 1;
            }
            peak.push_back(static_cast<double>(peak_kib) / 1024.0);
            held.push_back(static_cast<double>(held_kib) / 1024.0);
            ratio.push_back(static_cast<double>(peak_kib) / static_cast<double>(held_kib));
        }
        const std::string what = "open peak / held, " + dir.filename().string();
        ok &= bench::report_value(what.c_str(), bench::median(ratio), "x", 1.5);
        std::printf("%-34s peak %.1f MiB, held %.1f MiB\n", "", bench::median(peak),
                    bench::median(held));
    }

    // The stat pass at 100,000 entries (or the folder given): the load and the pass against
    // the C loop, and the pass alone, after an unmeasured load, against the loop's fstatat
    // calls alone over names listed beforehand.
    const std::string host = folders[folders.size() > 1 ? 1 : 0].second.native();
    std::printf("the stat pass, medians of %d rounds\n", kStatRounds);
    PanelState p = make_panel(host);
    // The panel's side ends with the pass's metadata in the panel, as the window has it.
    const auto load_and_stat = [&] {
        p.reload_listing_now();
        const std::uint64_t gen = p.stat_generation;
        if (!p.apply_listing_stat_outcome(gen, stat_job(p))) std::exit(1);
    };
    const bench::NameBuffer listed = bench::getdents_names(host);
    // The open sorts its rows, so the loop's processor time has a sort of the names added,
    // as in the opens above.
    const auto c_loop = [&] { (void)bench::readdir_fstatat(host); };
    std::vector<std::string_view> sorted;
    const auto c_loop_sorted = [&] {
        (void)bench::readdir_fstatat(host);
        bench::sort_names_by_bytes(listed, sorted);
    };
    ok &= bench::report("open + stat pass job + merge", "readdir + fstatat (+ sort)",
                        bench::compare(kStatRounds, load_and_stat, c_loop, {}, c_loop_sorted), 1.1,
                        1.1);
    const auto fstatat_names = [&] {
        const int dfd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::uint32_t begin = 0;
        char z[256];
        for (const std::uint32_t end : listed.ends) {
            const std::size_t n = std::min<std::size_t>(end - begin, sizeof z - 1);
            std::memcpy(z, listed.bytes.data() + begin, n);
            z[n] = 0;
            struct stat st;
            (void)::fstatat(dfd, z, &st, 0);
            begin = end;
        }
        ::close(dfd);
    };
    ok &= bench::report(
        "stat pass job alone", "fstatat loop over names",
        bench::compare(
            kStatRounds, [&] { (void)stat_job(p); }, fstatat_names,
            [&] { p.reload_listing_now(); }),
        1.1, 1.1);
    // What the window's thread spends on a pass that lands: it stalls the window that long.
    std::vector<double> merge_wall, merge_cpu;
    for (int i = 0; i < kRounds; ++i) {
        p.reload_listing_now();
        const std::uint64_t gen = p.stat_generation;
        auto outcome = stat_job(p);
        const bench::Cost cost = bench::cost_of([&] {
            if (!p.apply_listing_stat_outcome(gen, std::move(outcome))) std::exit(1);
        });
        merge_wall.push_back(cost.wall_ms);
        merge_cpu.push_back(cost.cpu_ms);
    }
    std::printf("  for context, merging the pass into the panel on its thread, %zu rows: "
                "wall %.3f ms, cpu %.3f ms\n",
                p.entries.size(), bench::median(merge_wall), bench::median(merge_cpu));
    bench::print_load("after");

    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::error_code ec;
    fs::remove_all(start_dir, ec);
    if (!generated.empty()) fs::remove_all(generated, ec);
    return ok ? 0 : 2;
}
