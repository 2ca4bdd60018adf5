/*
 * Runs the git program for the fixtures in a child process, without a shell, and turns the way it
 * ended into a number. The fixed environment is set before the first run and inherited by each
 * child. The aborting form rests on the one that returns the status, and a new repository is made
 * through it, so a fixture that cannot be built ends the test process at once.
 */
#include "integration/git_cli.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "integration/git_fixture.hpp"

namespace orvane::git_plugin::testing {

namespace {

void set_git_environment() {
    static const bool done = [] {
        (void)make_temp_dir("env");  // HOME and the configuration paths of the scratch folder
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_AUTHOR_NAME", "Fixture", 1);
        setenv("GIT_AUTHOR_EMAIL", "fixture@example.invalid", 1);
        setenv("GIT_COMMITTER_NAME", "Fixture", 1);
        setenv("GIT_COMMITTER_EMAIL", "fixture@example.invalid", 1);
        return true;
    }();
    (void)done;
}

}  // namespace

int git_status_of(const std::filesystem::path& dir, std::initializer_list<std::string_view> args) {
    set_git_environment();
    std::vector<std::string> text{"git", "-C", dir.native()};
    for (std::string_view a : args) text.emplace_back(a);
    std::vector<char*> argv;
    // The pointers refer into text, which must not grow or change from here on.
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child inherits unwritten stdio buffers; reopening its stdout would write them a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Fixture chatter stays out of the test log.
        freopen("/dev/null", "w", stdout);
        execvp("git", argv.data());
        // Reached only when git could not be started. _exit skips the exit handlers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and counts as 128, a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void git(const std::filesystem::path& dir, std::initializer_list<std::string_view> args) {
    if (git_status_of(dir, args) == 0) return;
    std::string line;
    for (std::string_view a : args) (line += ' ') += a;
    std::fprintf(stderr, "fixture git%s failed in %s\n", line.c_str(), dir.c_str());
    std::abort();
}

void write_file(const std::filesystem::path& dir, const std::string& relative,
                std::string_view text) {
    const std::filesystem::path path = dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::filesystem::path init_repo(
    const char* stem, std::initializer_list<std::pair<std::string, std::string_view>> files) {
    const std::filesystem::path dir = make_temp_dir(stem);
    git(dir, {"init", "-q", "-b", "main"});
    for (const auto& [name, text] : files) write_file(dir, name, text);
    git(dir, {"add", "-A"});
    // The option lets a repository without files have its first commit too.
    git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
    return dir;
}

}  // namespace orvane::git_plugin::testing
