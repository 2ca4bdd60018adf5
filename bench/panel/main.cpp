// Local folders of 10,000, 100,000 and 300,000 entries opened into a panel's sorted rows,
// each figure against the bare system calls in this same process, run in turns (see
// bench/support/compare.hpp):
//   - load and apply to sorted rows (PanelState::reload_listing_now: the listing job, the
//     rows, the sort, the first rows' metadata) against a getdents64 loop that keeps every
//     name and its kind (target: 1.3x at every size, and the same ratio at every size: the
//     largest within 1.2x of the smallest, so the cost grows linearly). The loop keeps its
//     buffers from round to round: grown anew each round, their cost would depend on what
//     the allocator did with the memory our side freed just before (whether a buffer is
//     mapped afresh and faulted in, or taken warm from the heap), not on the loop;
//   - at 100,000 entries, the load and the stat pass job against a C loop of readdir and
//     fstatat(dirfd, name) (target: 1.1x); its merge into the panel for context.
// Without an argument the folders are generated under the temporary folder and removed
// afterwards; with arguments, those folders are measured (the stat pass on the second, or
// the only one). Nothing here tunes the allocator.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
        for (const int n : {10000, 100000, 300000}) {
            const fs::path dir = generated / std::to_string(n);
            std::printf("generating %d entries in %s\n", n, dir.c_str());
            bench::generate_folder(dir, n);
            folders.emplace_back(n, fs::canonical(dir));
        }
    }

    std::printf("medians of %d rounds run in turns with the reference\n", kRounds);
    bool ok = true;
    std::vector<double> ratios;
    for (const auto& [n, dir] : folders) {
        const std::string host = dir.native();
        PanelState p = make_panel(host);
        const auto load = [&] { p.reload_listing_now(); };
        bench::NameBuffer kept;
        const auto names = [&] { bench::getdents_names_into(host, kept); };
        const std::string what = "open to sorted rows, " + std::to_string(p.entries.size()) + " rows";
        const bench::Comparison c = bench::compare(kRounds, load, names);
        ok &= bench::report(what.c_str(), "getdents64 loop", c, 1.3);
        ratios.push_back(c.ratio);
    }
    if (ratios.size() > 1) {
        const double spread = *std::max_element(ratios.begin(), ratios.end()) /
                              *std::min_element(ratios.begin(), ratios.end());
        ok &= bench::report_value("largest ratio / smallest (linear)", spread, "x ", 1.2);
    }

    // The stat pass at the middle size (or the folder given).
    const std::string host = folders[folders.size() > 1 ? 1 : 0].second.native();
    PanelState p = make_panel(host);
    const auto load_and_stat = [&] {
        p.reload_listing_now();
        (void)stat_job(p);
    };
    const auto c_loop = [&] { (void)bench::readdir_fstatat(host); };
    ok &= bench::report("open + stat pass job", "readdir + fstatat loop",
                        bench::compare(kRounds, load_and_stat, c_loop), 1.1);
    std::vector<double> merge;
    for (int i = 0; i < kRounds; ++i) {
        p.reload_listing_now();
        const std::uint64_t gen = p.stat_generation;
        auto outcome = stat_job(p);
        merge.push_back(bench::time_ms([&] {
            if (!p.apply_listing_stat_outcome(gen, std::move(outcome))) std::exit(1);
        }));
    }
    std::printf("  for context, merging the pass into the panel: %.2f ms\n", bench::median(merge));

    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    if (!generated.empty()) {
        std::error_code ec;
        fs::remove_all(generated, ec);
    }
    return ok ? 0 : 2;
}
