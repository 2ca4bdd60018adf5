// The program started as a user starts it, on a home folder of 100,000 entries against one
// of two entries: the time to the first paint of the left panel's rows (target: within
// 1.3x), and its resident size once both panels' rows are on screen and five seconds later
// (targets: at most 0.85x of mc's, run beside it on the same folder in both its panels).
//
// Each run starts the shipped binary itself (or the program given as the argument), with
// its own start: crash reporting, analytics, the read ahead, the window, and a fresh, empty
// settings folder, so both panels open on the home folder. For the time, the program writes
// a line to standard error at that paint while ORVANE_FRAME_DEBUG is set; on that line the
// bench stops the program and ends it, so the processor time counted to its end is that of
// the start. The folders take turns and the ratios are the medians of the pairwise ratios.
//
// For the resident size the bench watches what the X server holds of the window (run under
// xvfb-run): the first frame that shows both panels' rows is the first that holds nearly
// all the text of the frame the window settles on (screen.hpp), and the program's resident
// size is read from /proc as that frame is seen, then five seconds later, when the stat pass
// and the decorations are in. mc runs the same way in an xterm of 200 by 50, with fresh
// settings and both its panels on the folder, its own resident size read when its rows are
// on screen and five seconds later. The two take turns. The folders are generated under the
// temporary folder and removed afterwards; one untimed start of each side comes first, so
// the page cache is warm for both. The load average is printed before and after, as the
// machine may be shared.
//   bench_startup [PROGRAM]

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/compare.hpp"
#include "../support/dir_refs.hpp"
#include "screen.hpp"

namespace fs = std::filesystem;
using namespace orvane;
namespace screen = orvane::bench::screen;

namespace {

constexpr int kLarge = 100000;
constexpr int kRounds = 11;
constexpr int kMemoryRounds = 5;
constexpr int kSmallMemoryRounds = 3;
constexpr double kMemoryTarget = 0.85;
// The frame the window settles on is taken this long after the start; the later figure
// comes this long after the first frame that shows the rows.
constexpr auto kSettle = std::chrono::seconds(4);
constexpr auto kLater = std::chrono::seconds(5);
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
};

// Starts the program with the environment as set, and answers the milliseconds from the
// spawn to its paint line, its resident size at that line and its processor time to its
// end.
Start start_to_paint() {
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
    kill(pid, SIGKILL);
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

// A fresh settings folder for one start, with HOME as given and the XDG folders in it.
fs::path fresh_settings(const fs::path& scratch, const fs::path& home) {
    static int run = 0;
    const fs::path settings = scratch / ("settings-" + std::to_string(run++));
    for (const char* sub : {"config", "data", "cache", "state"})
        fs::create_directories(settings / sub);
    setenv("HOME", (home.empty() ? settings : home).c_str(), 1);
    setenv("XDG_CONFIG_HOME", (settings / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (settings / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (settings / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (settings / "state").c_str(), 1);
    return settings;
}

// One start with home as the home folder and fresh settings.
Start start_once(const fs::path& home, const fs::path& scratch) {
    const fs::path settings = fresh_settings(scratch, home);
    const Start start = start_to_paint();
    fs::remove_all(settings);
    return start;
}

pid_t spawn_quiet(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(failed));
        std::exit(1);
    }
    return pid;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!f) continue;
        char text[512] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const char* close = std::strrchr(text, ')');
        if (n == 0 || !close) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            out.push_back(std::stoi(name));
    }
    return out;
}

// The resident size of one start, watched on the screen.
struct Resident {
    double on_screen_mib = 0;  // as the first frame that shows the rows is seen
    double later_mib = 0;      // five seconds after it
    double peak_mib = 0;       // the peak by then
    double to_screen_ms = 0;   // from the start to that frame
};

// Watches the window of window_pid until kSettle past the start, then finds the first
// frame that shows what the window settled on and reads measured()'s resident size as it
// was when that frame was seen, and again kLater after it.
Resident watch(screen::Display& display, pid_t window_pid, const std::function<pid_t()>& measured) {
    using clock = std::chrono::steady_clock;
    struct Frame {
        clock::time_point at;
        long rss_kib = 0;
        screen::TextScanlines text;
    };
    const auto t0 = clock::now();
    std::vector<Frame> frames;
    screen::Image image, last;
    unsigned long window = 0;
    for (auto now = t0; now - t0 < kSettle; now = clock::now()) {
        if (!window) window = display.window_of(window_pid);
        if (window && !display.grab(window, image)) window = 0;
        if (window && image.pixels != last.pixels) {
            // Read before anything else, so that it is the size as the frame is there.
            const pid_t pid = measured();
            const long rss = pid > 0 ? status_kib(pid, "VmRSS") : 0;
            frames.push_back({clock::now(), rss, screen::text_scanlines(image)});
            std::swap(image, last);
        }
        usleep(2000);
    }
    if (frames.empty()) {
        std::fprintf(stderr, "process %d never showed a window\n", window_pid);
        std::exit(1);
    }
    const Frame& settled = frames.back();
    const auto shown = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
        return screen::shows_settled(f.text, settled.text);
    });
    if (shown == frames.end() || shown->rss_kib <= 0) {
        std::fprintf(stderr, "the window of process %d never showed its rows\n", window_pid);
        std::exit(1);
    }
    if (shown->at - t0 > kSettle - std::chrono::seconds(1))
        std::fprintf(stderr, "warning: process %d showed its rows only %.1f s after the start, "
                             "near the settling time\n",
                     window_pid, std::chrono::duration<double>(shown->at - t0).count());
    std::this_thread::sleep_until(shown->at + kLater);
    Resident out;
    const pid_t pid = measured();
    out.on_screen_mib = static_cast<double>(shown->rss_kib) / 1024.0;
    out.later_mib = static_cast<double>(status_kib(pid, "VmRSS")) / 1024.0;
    out.peak_mib = static_cast<double>(status_kib(pid, "VmHWM")) / 1024.0;
    out.to_screen_ms = std::chrono::duration<double, std::milli>(shown->at - t0).count();
    return out;
}

// Our program on home, with fresh settings, as a user starts it.
Resident ours_resident(screen::Display& display, const fs::path& home, const fs::path& scratch) {
    const fs::path settings = fresh_settings(scratch, home);
    unsetenv("ORVANE_FRAME_DEBUG");
    const pid_t pid = spawn_quiet({g_program});
    setenv("ORVANE_FRAME_DEBUG", "", 1);
    const Resident r = watch(display, pid, [pid] { return pid; });
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(settings);
    return r;
}

// mc in an xterm of 200 by 50, both panels on folder, with fresh settings; the size is
// mc's own.
Resident mc_resident(screen::Display& display, const fs::path& folder, const fs::path& scratch) {
    const fs::path settings = fresh_settings(scratch, {});
    const pid_t term = spawn_quiet({"xterm", "-geometry", "200x50", "-e", "mc", folder.string(),
                                    folder.string()});
    pid_t mc = 0;
    const Resident r = watch(display, term, [&] {
        if (mc <= 0) {
            const std::vector<pid_t> kids = children_of(term);
            if (!kids.empty()) mc = kids.front();
        }
        return mc;
    });
    if (mc > 0) {
        for (const pid_t kid : children_of(mc))
            kill(kid, SIGKILL);
        kill(mc, SIGKILL);
    }
    kill(term, SIGKILL);
    int status = 0;
    waitpid(term, &status, 0);
    fs::remove_all(settings);
    return r;
}

// ours / mc's as pairs: each side's median and the median of the pairwise ratios with
// their spread.
bool report_against_mc(const char* what, const std::vector<double>& ours,
                       const std::vector<double>& mc, double target) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < mc.size(); ++i)
        ratios.push_back(ours[i] / mc[i]);
    const double ratio = bench::median(ratios);
    const bool met = target <= 0 || ratio <= target;
    std::printf("%-34s %9.1f MiB  mc %9.1f MiB  %.2fx (%.2f..%.2f)", what, bench::median(ours),
                bench::median(mc), ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    if (target > 0)
        std::printf("  target <= %.2fx  %s\n", target, met ? "MET" : "MISSED");
    else
        std::printf("  no target\n");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_program = argv[1];
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X display: run it under xvfb-run\n");
        return 1;
    }
    auto display = screen::Display::open();
    if (!display) {
        std::fprintf(stderr, "cannot open the display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    setenv("ORVANE_FRAME_DEBUG", "", 1);
    const fs::path root =
        fs::temp_directory_path() / ("orvane-bench-startup-" + std::to_string(getpid()));
    const fs::path large = root / "large";
    const fs::path small = root / "small";
    std::printf("generating %d entries in %s\n", kLarge, large.c_str());
    bench::generate_folder(large, kLarge);
    bench::generate_folder(small, 2);

    std::printf("%s, a real window on %s\n", g_program, std::getenv("DISPLAY"));
    bench::print_load("before");
    std::vector<double> paint_rss;
    const bench::Comparison c = bench::compare_costs(
        kRounds,
        [&] {
            const Start start = start_once(large, root);
            paint_rss.push_back(static_cast<double>(start.rss_kib) / 1024.0);
            return start.cost;
        },
        [&] { return start_once(small, root).cost; });

    // Resident sizes, mc and ours in turns, after one untimed start of each.
    struct Sizes {
        std::vector<double> on_screen, later, peak, to_screen_ms;
        void add(const Resident& r) {
            on_screen.push_back(r.on_screen_mib);
            later.push_back(r.later_mib);
            peak.push_back(r.peak_mib);
            to_screen_ms.push_back(r.to_screen_ms);
        }
    };
    Sizes ours_large, mc_large, ours_small, mc_small;
    mc_resident(*display, large, root);
    ours_resident(*display, large, root);
    for (int i = 0; i < kMemoryRounds; ++i) {
        mc_large.add(mc_resident(*display, large, root));
        ours_large.add(ours_resident(*display, large, root));
    }
    for (int i = 0; i < kSmallMemoryRounds; ++i) {
        mc_small.add(mc_resident(*display, small, root));
        ours_small.add(ours_resident(*display, small, root));
    }
    bench::print_load("after");

    bool ok = bench::report("start to first paint, 100k folder", "the same, 2 entries", c, 1.3);
    ok &= report_against_mc("resident, rows on screen, 100k", ours_large.on_screen,
                            mc_large.on_screen, kMemoryTarget);
    ok &= report_against_mc("resident 5 s later, 100k", ours_large.later, mc_large.later,
                            kMemoryTarget);
    report_against_mc("resident, rows on screen, 2 entries", ours_small.on_screen,
                      mc_small.on_screen, 0);
    report_against_mc("resident 5 s later, 2 entries", ours_small.later, mc_small.later, 0);
    std::printf(
        "  for context (medians): the rows on screen %.0f ms after the start (mc %.0f ms),\n"
        "  2 entries %.0f ms (mc %.0f ms); resident at the program's own paint line %.1f MiB;\n"
        "  peak by 5 s later %.1f MiB (mc %.1f MiB); %d pairs of 100k starts, %d of 2 entries\n",
        bench::median(ours_large.to_screen_ms), bench::median(mc_large.to_screen_ms),
        bench::median(ours_small.to_screen_ms), bench::median(mc_small.to_screen_ms),
        bench::median(paint_rss), bench::median(ours_large.peak), bench::median(mc_large.peak),
        kMemoryRounds, kSmallMemoryRounds);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 2;
}
