// The program started as a user starts it, up to the first paint of the left panel's rows,
// on a home folder of 100,000 entries against one of two entries (target: within 1.3x),
// and its resident size at that paint (target: 84 MiB at most, what mc takes to show that
// folder in both its panels on the same machine). Each run starts the shipped binary itself
// (or the program given as the argument), with its own start: crash reporting, analytics,
// the read ahead, the window. The program writes a line to standard error at that paint
// while ORVANE_FRAME_DEBUG is set; on that line the bench stops the program, reads its
// resident size from /proc and ends it, so the processor time counted to its end is that
// of the start. The folders take turns and the ratios are the medians of the pairwise
// ratios. Every run has a fresh, empty settings folder, so both panels open on the home
// folder. With DISPLAY set (run under xvfb-run) the window is a real one on that display;
// otherwise the offscreen platform draws it. For context, a few more starts of the large
// folder run on for two seconds past the paint, while the stat pass and the decorations
// land, and report the resident size then and its peak. The folders are generated under
// the temporary folder and removed afterwards; one untimed start of each side comes first,
// so the page cache is warm for both. The load average is printed before and after, as
// the machine may be shared.
//   bench_startup [PROGRAM]

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "../support/dir_refs.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kLarge = 100000;
constexpr int kRounds = 11;
constexpr int kSettledRuns = 3;
constexpr const char* kPainted = "[frame-debug] first rows painted L=";

const char* g_program = ORVANE_PROGRAM;

// One KiB figure of a process's /proc/<pid>/status, by its name ("VmRSS").
long status_kib(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    long kib = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        const std::size_t n = std::strlen(name);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
                kib = std::atol(line + n + 1);
                break;
            }
        }
        std::fclose(f);
    }
    return kib;
}

struct Start {
    bench::Cost cost;
    long rss_kib = 0;
    // Two seconds past the paint, when asked for.
    long settled_kib = 0;
    long peak_kib = 0;
};

// Starts the program with the environment as set, and answers the milliseconds from the
// spawn to its paint line, its resident size at that line and its processor time to its
// end; run_on, it runs two seconds past the paint before it is ended.
Start start_to_paint(bool run_on) {
    int err[2];
    if (pipe(err) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = g_program;
    char* argv[] = {program.data(), nullptr};
    const double cpu0 = bench::processor_ms();
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::perror(program.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    Start out;
    std::string text;
    double ms = -1;
    char buf[4096];
    for (ssize_t n; ms < 0 && (n = read(err[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
        if (text.find(kPainted) == std::string::npos) continue;
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                 .count();
        // Stopped, so that what it does next does not count.
        kill(pid, SIGSTOP);
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        out.rss_kib = status_kib(pid, "VmRSS");
    }
    if (ms >= 0 && run_on) {
        kill(pid, SIGCONT);
        // Its standard error is drained meanwhile, so that it never blocks on a full pipe.
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + std::chrono::seconds(2);
        for (auto now = clock::now(); now < until; now = clock::now()) {
            pollfd ready{err[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) > 0 &&
                read(err[0], buf, sizeof buf) <= 0)
                break;
        }
        out.settled_kib = status_kib(pid, "VmRSS");
        out.peak_kib = status_kib(pid, "VmHWM");
        kill(pid, SIGKILL);
    } else {
        kill(pid, SIGKILL);
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ms < 0) {
        std::fprintf(stderr, "%s never painted its listing:\n%s\n", g_program, text.c_str());
        std::exit(1);
    }
    out.cost = {ms, bench::processor_ms() - cpu0};
    return out;
}

// One start with home as the home folder and fresh settings.
Start start_once(const fs::path& home, const fs::path& scratch, bool run_on = false) {
    static int run = 0;
    const fs::path settings = scratch / ("settings-" + std::to_string(run++));
    fs::create_directories(settings / "config");
    fs::create_directories(settings / "data");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (settings / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (settings / "data").c_str(), 1);
    const Start start = start_to_paint(run_on);
    fs::remove_all(settings);
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_program = argv[1];
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVANE_FRAME_DEBUG", "", 1);
    const fs::path root =
        fs::temp_directory_path() / ("orvane-bench-startup-" + std::to_string(getpid()));
    const fs::path large = root / "large";
    const fs::path small = root / "small";
    std::printf("generating %d entries in %s\n", kLarge, large.c_str());
    bench::generate_folder(large, kLarge);
    bench::generate_folder(small, 2);

    std::printf("%s, %s window\n", g_program, std::getenv("DISPLAY") ? "a real" : "an offscreen");
    bench::print_load("before");
    std::vector<double> large_rss, small_rss;
    const bench::Comparison c = bench::compare_costs(
        kRounds,
        [&] {
            const Start start = start_once(large, root);
            large_rss.push_back(static_cast<double>(start.rss_kib) / 1024.0);
            return start.cost;
        },
        [&] {
            const Start start = start_once(small, root);
            small_rss.push_back(static_cast<double>(start.rss_kib) / 1024.0);
            return start.cost;
        });
    std::vector<double> settled, peak;
    for (int i = 0; i < kSettledRuns; ++i) {
        const Start start = start_once(large, root, true);
        settled.push_back(static_cast<double>(start.settled_kib) / 1024.0);
        peak.push_back(static_cast<double>(start.peak_kib) / 1024.0);
    }
    bench::print_load("after");
    bool ok = bench::report("start to first paint, 100k folder", "the same, 2 entries", c, 1.3);
    ok &= bench::report_value("resident at that paint", bench::median(large_rss), "MiB", 84);
    std::printf(
        "  for context, resident at the paint of the 2-entry folder: %.1f MiB; of the\n"
        "  100k folder two seconds on (stat pass and decorations landed): %.1f MiB,\n"
        "  its peak by then %.1f MiB (medians of %d starts)\n",
        bench::median(small_rss), bench::median(settled), bench::median(peak), kSettledRuns);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 2;
}
