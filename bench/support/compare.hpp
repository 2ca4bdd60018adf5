#pragma once

// What the benches share: a side-by-side measure of our code and its reference, run in
// turns so that both meet the same machine (the reference first in even rounds, ours first
// in odd ones, so that neither side always runs in the other's wake), after one unmeasured
// run of each; reported as each side's median with its spread and the medians over all
// rounds of the pairwise wall and processor-time ratios with theirs; a line per target
// that says MET or MISSED (wall and processor time both, where both have a target); the
// load average; and the peak resident memory of one job run in a fresh process.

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

// The lowest and highest of a side's rounds: a row whose rounds fall into two groups
// shows it here, where the median alone would hide it.
struct Spread {
    double low = 0;
    double high = 0;
};

inline Spread spread_of(const std::vector<double>& v) {
    if (v.empty()) return {};
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return {*low, *high};
}

// Medians of each side's wall and processor time with their spread, and of the pairwise
// ratios, with the lowest and highest of those ratios.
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
    Spread ours_spread;
    Spread reference_spread;
    Spread ours_cpu_spread;
    Spread reference_cpu_spread;
};

// Each pair's ratio, ours over the reference's, the reference floored so that a round
// that took no measurable time does not divide by zero.
inline std::vector<double> pairwise_ratios(const std::vector<double>& ours,
                                           const std::vector<double>& reference, double floor) {
    std::vector<double> q;
    for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i)
        q.push_back(ours[i] / std::max(reference[i], floor));
    return q;
}

// The comparison of rounds measured elsewhere: each side's wall and processor times, one
// entry per round, paired by position (the processor reference's in reference_cpu).
inline Comparison summarize(const std::vector<double>& ours_wall,
                            const std::vector<double>& reference_wall,
                            const std::vector<double>& ours_cpu,
                            const std::vector<double>& reference_cpu) {
    const std::vector<double> q = pairwise_ratios(ours_wall, reference_wall, 1e-6);
    const std::vector<double> qc = pairwise_ratios(ours_cpu, reference_cpu, 1e-3);
    const Spread wall_ratios = spread_of(q), cpu_ratios = spread_of(qc);
    Comparison c;
    c.ours_ms = median(ours_wall);
    c.reference_ms = median(reference_wall);
    c.ratio = median(q);
    c.ratio_low = wall_ratios.low;
    c.ratio_high = wall_ratios.high;
    c.ours_cpu_ms = median(ours_cpu);
    c.reference_cpu_ms = median(reference_cpu);
    c.cpu_ratio = median(qc);
    c.cpu_low = cpu_ratios.low;
    c.cpu_high = cpu_ratios.high;
    c.ours_spread = spread_of(ours_wall);
    c.reference_spread = spread_of(reference_wall);
    c.ours_cpu_spread = spread_of(ours_cpu);
    c.reference_cpu_spread = spread_of(reference_cpu);
    return c;
}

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

// rounds rounds of runs that measure themselves, after one unmeasured run of each side;
// prepare, when given, runs unmeasured before every run, the warm-up ones included. The
// reference goes first in even rounds and ours in odd ones. With a processor reference
// (say the wall reference plus the work it leaves out), each round runs it too, beside the
// reference, and the processor ratio is taken against it instead.
inline Comparison compare_costs(int rounds, const Measured& ours, const Measured& reference,
                                const std::function<void()>& prepare = {},
                                const Measured& cpu_reference = {}) {
    const auto run = [&](const Measured& side) {
        if (prepare) prepare();
        return side();
    };
    (void)run(reference);
    if (cpu_reference) (void)run(cpu_reference);
    (void)run(ours);
    std::vector<double> o, r, oc, rc;
    for (int i = 0; i < rounds; ++i) {
        Cost us, ref, cpu_ref;
        if (i % 2 == 0) {
            ref = run(reference);
            if (cpu_reference) cpu_ref = run(cpu_reference);
            us = run(ours);
        } else {
            us = run(ours);
            if (cpu_reference) cpu_ref = run(cpu_reference);
            ref = run(reference);
        }
        if (!cpu_reference) cpu_ref = ref;
        o.push_back(us.wall_ms);
        r.push_back(ref.wall_ms);
        oc.push_back(us.cpu_ms);
        rc.push_back(cpu_ref.cpu_ms);
    }
    return summarize(o, r, oc, rc);
}

// rounds rounds of measured runs, in alternating order (see compare_costs).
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

// Prints the comparison, wall and processor time, each side's median with the lowest and
// highest of its rounds, against its targets; true when both are met (the processor one
// only where it is given).
inline bool report(const char* what, const char* reference, const Comparison& c,
                   double target, double cpu_target = kNoCpuTarget) {
    const bool wall_met = c.ratio <= target;
    const bool cpu_met = cpu_target == kNoCpuTarget || c.cpu_ratio <= cpu_target;
    const auto side = [](double ms, const Spread& s) {
        char text[64];
        std::snprintf(text, sizeof text, "%9.2f ms [%.2f..%.2f]", ms, s.low, s.high);
        return std::string(text);
    };
    std::printf("%-34s %-30s %-26s %-30s wall %.2fx (%.2f..%.2f) target <= %.2fx\n", what,
                side(c.ours_ms, c.ours_spread).c_str(), reference,
                side(c.reference_ms, c.reference_spread).c_str(), c.ratio, c.ratio_low,
                c.ratio_high, target);
    const std::string ours_cpu = side(c.ours_cpu_ms, c.ours_cpu_spread);
    const std::string reference_cpu = side(c.reference_cpu_ms, c.reference_cpu_spread);
    if (cpu_target == kNoCpuTarget) {
        std::printf("%-34s %-30s %-26s %-30s cpu  %.2fx (%.2f..%.2f) no target  %s\n", "",
                    ours_cpu.c_str(), "", reference_cpu.c_str(), c.cpu_ratio, c.cpu_low, c.cpu_high,
                    wall_met ? "MET" : "MISSED");
    } else {
        std::printf("%-34s %-30s %-26s %-30s cpu  %.2fx (%.2f..%.2f) target <= %.2fx  %s\n", "",
                    ours_cpu.c_str(), "", reference_cpu.c_str(), c.cpu_ratio, c.cpu_low, c.cpu_high,
                    cpu_target, wall_met && cpu_met ? "MET" : "MISSED");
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

// Runs program (a path) as `program args...` and returns what it prints.
inline std::string run_for_output(const std::string& program,
                                  const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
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

// Runs this program again as `self args...` and returns what it prints.
inline std::string run_self_for_output(const std::vector<std::string>& args) {
    return run_for_output("/proc/self/exe", args);
}

// The last number in text, -1 when it holds none.
inline long last_number(const std::string& text) {
    const std::size_t last = text.find_last_of("0123456789");
    if (last == std::string::npos) return -1;
    const std::size_t first = text.find_last_not_of("0123456789", last);
    return std::atol(text.c_str() + (first == std::string::npos ? 0 : first + 1));
}

// The number the program run again as `self args...` prints last: a job that measures its
// own peak in a process of its own, so no earlier work counts.
inline long run_self_for_number(const std::vector<std::string>& args) {
    return last_number(run_self_for_output(args));
}

// The same for another program, say a reference in plain C.
inline long run_for_number(const std::string& program, const std::vector<std::string>& args) {
    return last_number(run_for_output(program, args));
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
