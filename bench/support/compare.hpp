#pragma once

// What the benches share: a side-by-side timing of our code and its reference, run in
// turns (reference, ours, reference, ours, ...) so that both meet the same machine, and
// reported as the median of the pairwise ratios with their spread; a line per target that
// says MET or MISSED; and the peak resident memory of one job run in a fresh process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::bench {

// The quickest of `rounds` runs of f, in seconds: for costs too small to pair with a reference.
template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

struct Comparison {
    double ours_ms = 0;       // median
    double reference_ms = 0;  // median
    double ratio = 0;         // median of ours / reference, pair by pair
    double ratio_low = 0;     // lowest and highest pairwise ratio
    double ratio_high = 0;
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double time_ms(const std::function<void()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
        .count();
}

// rounds pairs of runs that time themselves (each answers its milliseconds), after one
// warm-up of each side unless prepare is given; prepare runs, untimed, before every run.
inline Comparison compare_measured(int rounds, const std::function<double()>& ours,
                                   const std::function<double()>& reference,
                                   const std::function<void()>& prepare = {}) {
    if (!prepare) {
        reference();
        ours();
    }
    std::vector<double> o, r, q;
    for (int i = 0; i < rounds; ++i) {
        if (prepare) prepare();
        r.push_back(reference());
        if (prepare) prepare();
        o.push_back(ours());
        q.push_back(o.back() / r.back());
    }
    Comparison c;
    c.ours_ms = median(o);
    c.reference_ms = median(r);
    c.ratio = median(q);
    c.ratio_low = *std::min_element(q.begin(), q.end());
    c.ratio_high = *std::max_element(q.begin(), q.end());
    return c;
}

// rounds pairs of timed runs, reference first in each (see compare_measured).
inline Comparison compare(int rounds, const std::function<void()>& ours,
                          const std::function<void()>& reference,
                          const std::function<void()>& prepare = {}) {
    return compare_measured(
        rounds, [&] { return time_ms(ours); }, [&] { return time_ms(reference); }, prepare);
}

// Prints the comparison against its target (ratio at most target); true when met.
inline bool report(const char* what, const char* reference, const Comparison& c, double target) {
    const bool met = c.ratio <= target;
    std::printf("%-34s %9.2f ms  %-26s %9.2f ms  ratio %.2fx (%.2f..%.2f)  target <= %.2fx  %s\n",
                what, c.ours_ms, reference, c.reference_ms, c.ratio, c.ratio_low, c.ratio_high,
                target, met ? "MET" : "MISSED");
    return met;
}

// A line for a figure that has a target of its own.
inline bool report_value(const char* what, double value, const char* unit, double target) {
    const bool met = value <= target;
    std::printf("%-34s %9.2f %s  target <= %.2f  %s\n", what, value, unit, target,
                met ? "MET" : "MISSED");
    return met;
}

// One KiB figure of this process's /proc/self/status, by its scanf pattern.
inline long status_kib(const char* pattern) {
    long kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, pattern, &kib) == 1) break;
        }
        std::fclose(f);
    }
    return kib;
}

// The peak resident size of this process so far, in KiB.
inline long peak_rss_kib() { return status_kib("VmHWM: %ld kB"); }

// The resident size of this process now, in KiB.
inline long rss_kib() { return status_kib("VmRSS: %ld kB"); }

// Runs this program again as `self args...` and reads the number it prints last: a job
// that measures its own peak in a process of its own, so no earlier work counts.
inline long run_self_for_number(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    static std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::size_t last = text.find_last_of("0123456789");
    if (last == std::string::npos) return -1;
    const std::size_t first = text.find_last_not_of("0123456789", last);
    return std::atol(text.c_str() + (first == std::string::npos ? 0 : first + 1));
}

// A command run directly, without a shell; stops the bench when it fails.
inline void run_command(const std::vector<std::string>& args, bool quiet = true) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

}  // namespace orvane::bench
