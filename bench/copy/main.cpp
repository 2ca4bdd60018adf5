// The transfer engine copying on the local disk (local to local, every attribute kept)
// against cp, in one run:
//   - one file of 1 GiB, against `cp` (target: within 1.15x),
//   - 20,000 small files in 200 folders, against `cp -a` (target: within 1.5x).
// Each side copies into a fresh target every iteration; the ratio compares the best times,
// the least disturbed by whatever else the machine runs.
// cp is started directly, without a shell. The data goes below argv[1] (default: the
// temporary folder) and is removed afterwards.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/local_fs.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr std::uint64_t kLargeSize = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 20000;
constexpr int kSmallDirs = 200;

fs::path g_root;
std::map<std::string, std::vector<double>> g_seconds;

void make_data() {
    fs::create_directories(g_root / "large");
    {
        std::ofstream out(g_root / "large" / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 % 251);
        for (std::uint64_t done = 0; done < kLargeSize; done += block.size()) {
            block[0] = static_cast<char>(done >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const fs::path small = g_root / "small" / "tree";
    for (int d = 0; d < kSmallDirs; ++d)
        fs::create_directories(small / ("d" + std::to_string(d)));
    for (int i = 0; i < kSmallFiles; ++i) {
        std::ofstream(small / ("d" + std::to_string(i % kSmallDirs)) / ("f" + std::to_string(i)))
            << std::string(static_cast<std::size_t>(100 + i % 3000), 'x');
    }
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::sync();
}

void run_cp(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

void run_engine(const fs::path& source, const fs::path& destination) {
    static const auto mount = *vfs::mount_local_file("file-0");
    core::transfer::TransferRequest request;
    request.kind = core::transfer::TransferKind::Copy;
    request.sources = {vfs::VPath::from_host_path(source).value()};
    request.destination = vfs::VPath::from_host_path(destination).value();
    request.src_fs = mount;
    request.dst_fs = mount;
    auto handle = core::transfer::TransferHandle::spawn_worker(request, {}, false, false).detach();
    while (!handle.is_finished())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (auto error = handle.take_error()) {
        std::fprintf(stderr, "engine copy failed: %s\n", error->c_str());
        std::abort();
    }
    std::move(handle).join();
}

// One timed copy per iteration into a fresh target, recorded under name.
template <class Copy>
void timed(benchmark::State& state, const std::string& name, const fs::path& target, Copy copy) {
    for (auto _ : state) {
        fresh(target);
        const auto t0 = std::chrono::steady_clock::now();
        copy();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        g_seconds[name].push_back(s);
    }
}

void BM_LargeEngine(benchmark::State& state) {
    timed(state, "large engine", g_root / "out-engine",
          [] { run_engine(g_root / "large" / "big.bin", g_root / "out-engine"); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void BM_LargeCp(benchmark::State& state) {
    timed(state, "large cp", g_root / "out-cp", [] {
        run_cp({"cp", (g_root / "large" / "big.bin").string(), (g_root / "out-cp").string()});
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void BM_SmallEngine(benchmark::State& state) {
    timed(state, "small engine", g_root / "out-engine",
          [] { run_engine(g_root / "small" / "tree", g_root / "out-engine"); });
}

void BM_SmallCpA(benchmark::State& state) {
    timed(state, "small cp -a", g_root / "out-cp", [] {
        run_cp({"cp", "-a", (g_root / "small" / "tree").string(), (g_root / "out-cp").string()});
    });
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void print_ratio(const char* what, const char* engine, const char* tool, const char* label,
                 double target) {
    if (g_seconds[engine].empty() || g_seconds[tool].empty()) return;
    const double e = best(g_seconds[engine]);
    const double t = best(g_seconds[tool]);
    std::printf("%s: engine %.0f ms, %s %.0f ms, ratio %.3f (target within %.2f) %s\n", what,
                e * 1000, label, t * 1000, e / t, target, e / t <= target ? "ok" : "MISSED");
}

}  // namespace

// cp goes first in each pair: its run warms the page cache for the engine's source, never
// the other way round.
BENCHMARK(BM_LargeCp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeEngine)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallCpA)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallEngine)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const fs::path base =
        argc > 1 && argv[1][0] != '-' ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string templ = (base / "orvane-copy-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    g_root = templ;
    make_data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratio("one file of 1 GiB", "large engine", "large cp", "cp", 1.15);
    print_ratio("20,000 small files", "small engine", "small cp -a", "cp -a", 1.5);
    fs::remove_all(g_root);
    return 0;
}
