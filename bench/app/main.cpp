// snapshot_cached of the application state for a panel of 100,000 rows against one of 100
// rows, 30 visible rows and every row selected in both: the cost follows the visible rows,
// not the listing (target: the large panel within 1.5x of the small one, in wall and
// processor time). Each run is a batch of calls sized so that the small panel's takes about
// 20 ms; the sides take turns (small, large, small, large, ...) and the ratios are the
// medians of the pairwise ratios over all rounds (bench/support/compare.hpp).
//
// The state is built on an empty temporary home, so no profile file of the user is read;
// the listings are folders of empty files generated there.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../support/compare.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace fs = std::filesystem;
using namespace orvane;
using core::app::AppState;
using core::panel::PanelState;

namespace {

std::map<int, std::unique_ptr<AppState>> g_states;
fs::path g_home;

PanelState panel_of(const std::shared_ptr<const vfs::Mount>& mount, int rows) {
    const std::string dir = (g_home / ("rows" + std::to_string(rows))).string();
    std::vector<core::panel::TabSession> tabs;
    tabs.push_back(core::panel::TabSession::for_mount_with_history(
        mount, *vfs::VPath::make(dir), 0, 30));
    PanelState p = PanelState::from_tabs(std::move(tabs), 0, {}, true);
    p.visible_start = 0;
    p.visible_count = 30;
    p.select_all();
    return p;
}

std::unique_ptr<AppState> state_with(int rows) {
    auto registry = vfs::MountRegistry::make();
    std::unique_ptr<AppState> s = AppState::with_registries(std::move(*registry), {}, {});
    const auto mount = s->registry()->local_mount();
    s->left = panel_of(mount, rows);
    s->right = panel_of(mount, rows);
    return s;
}

// calls calls of snapshot_cached, each result kept from the optimiser.
void snapshots(const AppState& s, int calls) {
    for (int i = 0; i < calls; ++i)
        benchmark::DoNotOptimize(s.snapshot_cached());
}

}  // namespace

int main() {
    const fs::path home = fs::temp_directory_path() / ("orvane-bench-app-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");

    g_home = fs::canonical(home);
    for (const int rows : {100, 100000}) {
        const fs::path dir = g_home / ("rows" + std::to_string(rows));
        fs::create_directories(dir);
        for (int i = 0; i < rows; ++i) {
            const fs::path file = dir / ("file-" + std::to_string(i) + ".txt");
            const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) close(fd);
        }
        g_states.emplace(rows, state_with(rows));
    }
    const AppState& small = *g_states.at(100);
    const AppState& large = *g_states.at(100000);

    // Calls per run: doubled until the small panel's batch takes 20 ms.
    int calls = 1;
    while (bench::time_ms([&] { snapshots(small, calls); }) < 20 && calls < (1 << 24))
        calls *= 2;

    constexpr int kRounds = 11;
    std::printf("snapshot_cached, %d calls a run; medians of %d pairs\n", calls, kRounds);
    bench::print_load("before");
    const bench::Comparison c = bench::compare(
        kRounds, [&] { snapshots(large, calls); }, [&] { snapshots(small, calls); });
    bench::print_load("after");
    const bool ok = bench::report("snapshot_cached, 100,000 rows", "100 rows", c, 1.5, 1.5);
    std::printf("per call: %.2f us against %.2f us\n", c.ours_ms * 1e3 / calls,
                c.reference_ms * 1e3 / calls);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    g_states.clear();
    std::error_code ec;
    fs::remove_all(home, ec);
    return ok ? 0 : 2;
}
