// A 100,000-entry folder of the local mount read into a panel's sorted rows, in one run:
//   - load and apply to sorted rows (ListingLoadContext::run and apply_listing_outcome)
//     against a bare opendir/readdir loop over the same folder (target: 2x),
//   - the stat pass with its merge into the panel against
//     `find DIR -maxdepth 1 -printf '%s %T@\n'` (target: 1.5x),
//   - the memory the listing and its metadata add (target: under 60 MB).
// The load runs twice: with the allocator as it comes (freed memory goes back to the
// system, so every listing faults its pages in afresh) and with the allocator keeping freed
// memory. Without an argument a folder is generated under the temporary folder and removed.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace orvane;
using core::panel::PanelState;

namespace {

constexpr int kEntries = 100000;

std::string g_dir;
std::shared_ptr<const vfs::Mount> g_mount;

void generate(const fs::path& dir) {
    fs::create_directories(dir);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        // Names of realistic length and case, mostly files, some folders.
        std::snprintf(name, sizeof name, "%s-%06d-%s", i % 3 == 0 ? "Document" : "document", i,
                      i % 10 == 0 ? "folder" : "notes.txt");
        const fs::path p = dir / name;
        if (i % 10 == 0) {
            mkdir(p.c_str(), 0755);
        } else {
            const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) {
                if (write(fd, name, static_cast<std::size_t>(i % 97)) < 0) std::perror("write");
                close(fd);
            }
        }
    }
}

PanelState make_panel() {
    return PanelState::open(g_mount, *vfs::VPath::from_host_path(g_dir), {}, 0);
}

void BM_BareReaddir(benchmark::State& state) {
    for (auto _ : state) {
        DIR* d = opendir(g_dir.c_str());
        std::size_t n = 0;
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != 0;
        closedir(d);
        benchmark::DoNotOptimize(n);
    }
}

void BM_LoadToSortedRows(benchmark::State& state) {
    if (state.range(0) != 0) {
        // Keep freed memory, so that repeated listings reuse pages.
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    }
    PanelState p = make_panel();
    for (auto _ : state) {
        p.reload_listing_now();
        benchmark::DoNotOptimize(p.entries.data());
    }
    state.counters["rows"] = static_cast<double>(p.entries.size());
}

// For context: the parts of a load.
void BM_LoadOnly(benchmark::State& state) {
    PanelState p = make_panel();
    for (auto _ : state) {
        auto out = core::panel::listing_load::ListingLoadContext::run(p.listing_load_context());
        benchmark::DoNotOptimize(out.entries.data());
    }
}

void BM_ReadDirListing(benchmark::State& state) {
    const auto path = *vfs::VPath::from_host_path(g_dir);
    for (auto _ : state) {
        auto l = g_mount->read_dir_listing_at(path);
        benchmark::DoNotOptimize(l);
    }
}

void BM_SortOnly(benchmark::State& state) {
    PanelState p = make_panel();
    for (auto _ : state) {
        p.sort_descending = !p.sort_descending;
        core::panel::sort::sort_entries(std::span(p.entries).subspan(1), p.sort_context());
    }
}

void BM_SortedOrderOnly(benchmark::State& state) {
    PanelState p = make_panel();
    for (auto _ : state) {
        auto order =
            core::panel::sort::sorted_order(std::span(p.entries).subspan(1), p.sort_context());
        benchmark::DoNotOptimize(order.data());
    }
}

void BM_Find(benchmark::State& state) {
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"find",    g_dir.c_str(), "-maxdepth", "1",
                              "-printf", "%s %T@\n",    nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            state.SkipWithError("find did not start");
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
}

bool stat_pass(PanelState& p) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(flag);
    const std::uint64_t gen = p.stat_generation;
    auto outcome = core::panel::listing_stat::ListingStatContext::run(
        core::panel::listing_stat::ListingStatContext(std::exchange(p.stat_source, nullptr), flag));
    return p.apply_listing_stat_outcome(gen, std::move(outcome));
}

void BM_StatPassAndMerge(benchmark::State& state) {
    PanelState p = make_panel();
    for (auto _ : state) {
        state.PauseTiming();
        p.reload_listing_now();
        state.ResumeTiming();
        if (!stat_pass(p)) state.SkipWithError("stat pass dropped");
    }
    state.counters["cached"] = static_cast<double>(p.meta_cache.size());
}

// Remembers the time of each run while the console shows them.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
};

// Bytes in use, chunks of their own mapping included.
double heap_mb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fs::path dir;
    bool generated = false;
    if (argc > 1) {
        dir = argv[1];
    } else {
        dir = fs::temp_directory_path() / ("orvane-bench-panel-" + std::to_string(getpid()));
        std::printf("generating %d entries in %s\n", kEntries, dir.c_str());
        generate(dir);
        generated = true;
    }
    g_dir = fs::canonical(dir).native();
    g_mount = *vfs::mount_local_file("file-0");

    // Memory first, before the allocator is told to keep freed memory.
    malloc_trim(0);
    const double before = heap_mb();
    double listing_mb = 0, with_meta_mb = 0;
    {
        PanelState p = make_panel();
        listing_mb = heap_mb() - before;
        stat_pass(p);
        with_meta_mb = heap_mb() - before;
    }

    benchmark::RegisterBenchmark("bare_readdir", BM_BareReaddir)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("load_to_sorted_rows", BM_LoadToSortedRows)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("read_dir_listing_at", BM_ReadDirListing)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("load_only", BM_LoadOnly)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("sort_only", BM_SortOnly)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("sorted_order_only", BM_SortedOrderOnly)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("find_printf", BM_Find)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("stat_pass_and_merge", BM_StatPassAndMerge)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("load_to_sorted_rows_kept_memory", BM_LoadToSortedRows)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The time of the run named name, whatever its arguments.
    const auto at = [&](std::string_view name) {
        for (const auto& [k, v] : reporter.ms) {
            if (k.starts_with(name) && (k.size() == name.size() || k[name.size()] == '/')) return v;
        }
        return 0.0;
    };
    const double bare = at("bare_readdir");
    const double load = at("load_to_sorted_rows");
    const double kept = at("load_to_sorted_rows_kept_memory");
    const double find = at("find_printf");
    const double stats = at("stat_pass_and_merge");
    std::printf("\nload and apply to sorted rows / bare readdir: %.2fx (target <= 2.0)\n",
                load / bare);
    std::printf("  with the allocator keeping freed memory:   %.2fx\n", kept / bare);
    std::printf("stat pass and merge / find -printf:          %.2fx (target <= 1.5)\n",
                stats / find);
    std::printf("memory added: listing %.1f MB, with its metadata %.1f MB (target < 60 MB)\n",
                listing_mb, with_meta_mb);
    const bool ok = load / bare <= 2.0 && stats / find <= 1.5 && with_meta_mb < 60.0;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    if (generated) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    benchmark::Shutdown();
    return ok ? 0 : 2;
}
