// Builds a 20,000-file work tree with the git program (200 folders of 100 files, one folder
// of 50 entries four levels down), commits it, touches a few files, then times in one run:
//   - decorations_for_cwd for the deep folder's 50 entries,
//   - decorations_for_cwd at the root for its entries.
//   - the same call for an empty folder, the cost every call pays whatever it walks
//     (discovery, and loading the repository's index of 20,000 entries).
// Target: the deep call takes at most a tenth of the root one, in wall and processor time.
// The calls take turns (root, deep, root, deep, ...) after a warm-up, and the ratios are the
// medians of the pairwise ratios over all rounds (bench/support/compare.hpp), so both meet
// the same machine; each side's median wall and processor time is printed, and the load
// before and after. Without a target, also printed: each call as the first of a fresh
// process (the repository found and its index read once), and the deep call just after a
// file was staged (the index read again). The tree lives under the temporary folder and is
// removed afterwards.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/git_plugin/decor.hpp"

namespace fs = std::filesystem;

namespace {

void git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", dir.native()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("git", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "git %s failed\n", args[3].c_str());
        std::exit(1);
    }
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The one call of a fresh process: this program run again as `--first-call dir names...`,
// which prints its wall and processor time.
orvane::bench::Cost first_call(const fs::path& dir, const std::vector<std::string>& names) {
    std::vector<std::string> args{"--first-call", dir.native()};
    args.insert(args.end(), names.begin(), names.end());
    const std::string text = orvane::bench::run_self_for_output(args);
    orvane::bench::Cost cost;
    if (std::sscanf(text.c_str(), "%lf %lf", &cost.wall_ms, &cost.cpu_ms) != 2) std::exit(1);
    return cost;
}

struct Medians {
    double wall_ms = 0;
    double cpu_ms = 0;
};

Medians medians_of(const std::vector<orvane::bench::Cost>& costs) {
    std::vector<double> wall, cpu;
    for (const orvane::bench::Cost& c : costs) {
        wall.push_back(c.wall_ms);
        cpu.push_back(c.cpu_ms);
    }
    return {orvane::bench::median(wall), orvane::bench::median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--first-call") {
        const std::vector<std::string_view> names(argv + 3, argv + argc);
        const orvane::bench::Cost c = orvane::bench::cost_of(
            [&] { (void)orvane::git_plugin::decorations_for_cwd(argv[2], names); });
        std::printf("%.3f %.3f\n", c.wall_ms, c.cpu_ms);
        return 0;
    }
    std::string templ = (fs::temp_directory_path() / "orvane-git-bench-XXXXXX").native();
    if (!mkdtemp(templ.data())) return 1;
    const fs::path root = templ;
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("HOME", root.c_str(), 1);
    setenv("GIT_AUTHOR_NAME", "Bench", 1);
    setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    setenv("GIT_COMMITTER_NAME", "Bench", 1);
    setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
    // No background gc deleting objects under the clean-up.
    setenv("GIT_CONFIG_COUNT", "1", 1);
    setenv("GIT_CONFIG_KEY_0", "gc.auto", 1);
    setenv("GIT_CONFIG_VALUE_0", "0", 1);
    const fs::path tree = root / "tree";
    std::printf("building a 20,000-file work tree in %s\n", tree.c_str());
    for (int d = 0; d < 199; ++d)
        for (int f = 0; f < 100; ++f)
            write(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                  std::to_string(d * 100 + f) + "\n");
    const fs::path deep = tree / "a" / "b" / "c" / "deep";
    std::vector<std::string> deep_names;
    for (int f = 0; f < 50; ++f) {
        deep_names.push_back("e" + std::to_string(f) + ".txt");
        write(deep / deep_names.back(), "deep\n");
    }
    git(tree, {"init", "-q", "-b", "main"});
    git(tree, {"add", "-A"});
    git(tree, {"commit", "-q", "-m", "tree"});
    for (int d = 0; d < 199; d += 20) write(tree / ("d" + std::to_string(d)) / "f0.txt", "x\n");
    write(deep / "e0.txt", "changed\n");
    write(deep / "new.txt", "new\n");
    deep_names.push_back("new.txt");

    const fs::path empty = tree / "a" / "b" / "c" / "empty";
    fs::create_directories(empty);

    std::vector<std::string> root_names{"a"};
    for (int d = 0; d < 199; ++d) root_names.push_back("d" + std::to_string(d));

    constexpr int kRounds = 9;
    std::size_t deep_tones = 0, root_tones = 0, empty_tones = 0;
    const auto call = [](const fs::path& dir, std::span<const std::string_view> names,
                         std::size_t& tones) {
        tones = orvane::git_plugin::decorations_for_cwd(dir.native(), names).size();
    };
    // The names as a panel hands them over: views of names kept elsewhere.
    const std::vector<std::string_view> deep_views(deep_names.begin(), deep_names.end());
    const std::vector<std::string_view> root_views(root_names.begin(), root_names.end());
    const std::vector<std::string_view> nothing{"nothing"};
    orvane::bench::print_load("before");
    const orvane::bench::Comparison c = orvane::bench::compare(
        kRounds, [&] { call(deep, deep_views, deep_tones); },
        [&] { call(tree, root_views, root_tones); });
    const orvane::bench::Comparison e = orvane::bench::compare(
        kRounds, [&] { call(empty, nothing, empty_tones); },
        [&] { call(tree, root_views, root_tones); });
    // Fresh processes in turns too: root, deep, root, deep, ...
    std::vector<orvane::bench::Cost> first_deep, first_root;
    for (int i = 0; i < kRounds; ++i) {
        first_root.push_back(first_call(tree, root_names));
        first_deep.push_back(first_call(deep, deep_names));
    }
    // Each round stages another text, so the index differs from the one the last call read.
    std::vector<orvane::bench::Cost> after_staging;
    std::size_t staged_tones = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::string text = std::to_string(i);
        text += " staged\n";
        write(deep / "e1.txt", text);
        git(tree, {"add", "a/b/c/deep/e1.txt"});
        after_staging.push_back(
            orvane::bench::cost_of([&] { call(deep, deep_views, staged_tones); }));
    }
    orvane::bench::print_load("after");
    std::printf("medians of %d rounds run in turns with the root call\n", kRounds);
    std::printf("deep folder: %zu tones, root: %zu tones\n", deep_tones, root_tones);
    std::printf("empty folder: %.2f ms wall %.2f ms cpu, %.3fx / %.3fx the root (the part of "
                "each call that no narrowing removes)\n",
                e.ours_ms, e.ours_cpu_ms, e.ratio, e.cpu_ratio);
    const Medians fd = medians_of(first_deep), fr = medians_of(first_root);
    std::printf("first call of a fresh process: deep folder %.2f ms wall %.2f ms cpu, root %.2f "
                "ms wall %.2f ms cpu (no target)\n",
                fd.wall_ms, fd.cpu_ms, fr.wall_ms, fr.cpu_ms);
    const Medians st = medians_of(after_staging);
    std::printf("deep folder just after a file was staged: %zu tones, %.2f ms wall %.2f ms cpu "
                "(no target)\n",
                staged_tones, st.wall_ms, st.cpu_ms);
    const bool ok =
        orvane::bench::report("deep folder, 50 entries", "work tree root", c, 0.1, 0.1);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 2;
}
