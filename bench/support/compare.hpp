#pragma once

// What the benches share: a side-by-side measure of our code and its reference, run in
// turns (reference, ours, reference, ours, ...) so that both meet the same machine, and
// reported as the medians over all rounds of the pairwise wall and processor-time ratios
// with their spread; a line per target that says MET or MISSED (wall and processor time
// both, where both have a target); the load average; and the peak resident memory of one
// job run in a fresh process.

#include <fcntl.h>
#include <sys/resource.h>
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

// What a run cost: wall time, and processor time (user and system) of every thread of
// this process and of the children it waited for during the run.
struct Cost {
    double wall_ms = 0;
    double cpu_ms = 0;
};

inline double processor_ms() {
    double ms = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        for (const timeval& t : {u.ru_utime, u.ru_stime})
            ms += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    }
    return ms;
}

inline Cost cost_of(const std::function<void()>& fn) {
    const double cpu0 = processor_ms();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    Cost c;
    c.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    c.cpu_ms = processor_ms() - cpu0;
    return c;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Medians of each side's wall and processor time, and of the pairwise ratios, with the
// lowest and highest of those ratios.
struct Comparison {
    double ours_ms = 0;
    double reference_ms = 0;
    double ratio = 0;
    double ratio_low = 0;
    double ratio_high = 0;
    double ours_cpu_ms = 0;
    double reference_cpu_ms = 0;  // the processor reference's, where it has one of its own
    double cpu_ratio = 0;
    double cpu_low = 0;
    double cpu_high = 0;
};

inline double time_ms(const std::function<void()>& fn) { return cost_of(fn).wall_ms; }

using Measured = std::function<Cost()>;

// The medians of `rounds` runs of f, wall and processor time, in seconds: for costs too
// small to pair with a reference.
struct Seconds {
    double wall = 0;
    double cpu = 0;
};

template <class F>
Seconds median_cost(int rounds, F&& f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < rounds; ++i) {
        const Cost c = cost_of(f);
        wall.push_back(c.wall_ms / 1e3);
        cpu.push_back(c.cpu_ms / 1e3);
    }
    return {median(std::move(wall)), median(std::move(cpu))};
}

// rounds rounds of runs that measure themselves, the reference first in each, after one
// warm-up of each side unless prepare is given; prepare runs, unmeasured, before every run.
// With a processor reference (say the wall reference plus the work it leaves out), each
// round runs it too and the processor ratio is taken against it instead.
inline Comparison compare_costs(int rounds, const Measured& ours, const Measured& reference,
                                const std::function<void()>& prepare = {},
                                const Measured& cpu_reference = {}) {
    if (!prepare) {
        reference();
        if (cpu_reference) cpu_reference();
        ours();
    }
    std::vector<double> o, r, q, oc, rc, qc;
    for (int i = 0; i < rounds; ++i) {
        if (prepare) prepare();
        const Cost ref = reference();
        Cost cpu_ref = ref;
        if (cpu_reference) {
            if (prepare) prepare();
            cpu_ref = cpu_reference();
        }
        if (prepare) prepare();
        const Cost us = ours();
        o.push_back(us.wall_ms);
        r.push_back(ref.wall_ms);
        q.push_back(us.wall_ms / ref.wall_ms);
        oc.push_back(us.cpu_ms);
        rc.push_back(cpu_ref.cpu_ms);
        qc.push_back(us.cpu_ms / std::max(cpu_ref.cpu_ms, 1e-3));
    }
    Comparison c;
    c.ours_ms = median(o);
    c.reference_ms = median(r);
    c.ratio = median(q);
    c.ratio_low = *std::min_element(q.begin(), q.end());
    c.ratio_high = *std::max_element(q.begin(), q.end());
    c.ours_cpu_ms = median(oc);
    c.reference_cpu_ms = median(rc);
    c.cpu_ratio = median(qc);
    c.cpu_low = *std::min_element(qc.begin(), qc.end());
    c.cpu_high = *std::max_element(qc.begin(), qc.end());
    return c;
}

// rounds rounds of measured runs, reference first in each (see compare_costs).
inline Comparison compare(int rounds, const std::function<void()>& ours,
                          const std::function<void()>& reference,
                          const std::function<void()>& prepare = {},
                          const std::function<void()>& cpu_reference = {}) {
    Measured cpu_ref;
    if (cpu_reference) cpu_ref = [&] { return cost_of(cpu_reference); };
    return compare_costs(
        rounds, [&] { return cost_of(ours); }, [&] { return cost_of(reference); }, prepare,
        cpu_ref);
}

// No processor target: the row is judged by its wall ratio alone.
constexpr double kNoCpuTarget = 0;

// Prints the comparison, wall and processor time, against its targets; true when both are
// met (the processor one only where it is given).
inline bool report(const char* what, const char* reference, const Comparison& c,
                   double target, double cpu_target = kNoCpuTarget) {
    const bool wall_met = c.ratio <= target;
    const bool cpu_met = cpu_target == kNoCpuTarget || c.cpu_ratio <= cpu_target;
    std::printf("%-34s %9.2f ms  %-26s %9.2f ms  wall %.2fx (%.2f..%.2f) target <= %.2fx\n",
                what, c.ours_ms, reference, c.reference_ms, c.ratio, c.ratio_low, c.ratio_high,
                target);
    if (cpu_target == kNoCpuTarget) {
        std::printf("%-34s %9.2f ms  %-26s %9.2f ms  cpu  %.2fx (%.2f..%.2f) no target  %s\n",
                    "", c.ours_cpu_ms, "", c.reference_cpu_ms, c.cpu_ratio, c.cpu_low,
                    c.cpu_high, wall_met ? "MET" : "MISSED");
    } else {
        std::printf("%-34s %9.2f ms  %-26s %9.2f ms  cpu  %.2fx (%.2f..%.2f) target <= %.2fx  %s\n",
                    "", c.ours_cpu_ms, "", c.reference_cpu_ms, c.cpu_ratio, c.cpu_low,
                    c.cpu_high, cpu_target, wall_met && cpu_met ? "MET" : "MISSED");
    }
    return wall_met && cpu_met;
}

// A line for a figure that has a target of its own.
inline bool report_value(const char* what, double value, const char* unit, double target) {
    const bool met = value <= target;
    std::printf("%-34s %9.2f %s  target <= %.2f  %s\n", what, value, unit, target,
                met ? "MET" : "MISSED");
    return met;
}

// The load averages over 1, 5 and 15 minutes, as a line of their own.
inline void print_load(const char* when) {
    char text[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    double one = 0, five = 0, fifteen = 0;
    if (std::sscanf(text, "%lf %lf %lf", &one, &five, &fifteen) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
    else
        std::printf("load average %s: unknown\n", when);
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

// Runs this program again as `self args...` and returns what it prints.
inline std::string run_self_for_output(const std::vector<std::string>& args) {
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
    return text;
}

// The number the program run again as `self args...` prints last: a job that measures its
// own peak in a process of its own, so no earlier work counts.
inline long run_self_for_number(const std::vector<std::string>& args) {
    const std::string text = run_self_for_output(args);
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
