// snapshot_cached of the application state for a panel of 100,000 rows against one of 100
// rows, 30 visible rows and every row selected in both: the cost follows the visible rows,
// not the listing (target: the large panel within 1.5x of the small one).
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

void BM_SnapshotCached(benchmark::State& st) {
    const AppState& s = *g_states.at(static_cast<int>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(s.snapshot_cached());
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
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

    benchmark::RegisterBenchmark("snapshot_cached", BM_SnapshotCached)
        ->Arg(100)
        ->Arg(100000)
        ->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double small = reporter.ns["snapshot_cached/100"];
    const double large = reporter.ns["snapshot_cached/100000"];
    const double ratio = small > 0 ? large / small : 0;
    std::printf("\nsnapshot_cached, 100,000 rows / 100 rows: %.2fx (target < 1.5)\n", ratio);
    std::printf("%s\n", ratio < 1.5 ? "target met" : "TARGET MISSED");
    g_states.clear();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
