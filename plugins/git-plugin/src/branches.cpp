/*
 * Reads local branches through the git library, but switches branches by running the git program.
 * list_local_branches and local_repo_state each discover the repository, borrow an object and read
 * references from it; the panel state takes its branch list from the former, asked at the work
 * tree's root. checkout_branch goes through run_git, which spawns the program, drains its outputs,
 * waits for its end and hands back the status and error text for checkout_branch to judge.
 */
#include "orvane/git_plugin/branches.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "git_handles.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/utf8.hpp"

// POSIX leaves this declaration to the program; run_git copies the environment from it for the
// child.
extern char** environ;

namespace orvane::git_plugin {

namespace {

using BranchIteratorPtr =
    std::unique_ptr<git_branch_iterator, GitFree<git_branch_iterator, git_branch_iterator_free>>;
using RefdbPtr = std::unique_ptr<git_refdb, GitFree<git_refdb, git_refdb_free>>;

constexpr std::string_view kHeadsPrefix = "refs/heads/";

std::string error_of(std::string_view context) {
    return fmt::format("{}: {}", context, git_error_text());
}

// HEAD's branch, born or unborn, or "HEAD" when detached; none when HEAD cannot be read.
std::optional<std::string> head_branch(git_repository* repo) {
    git_reference* raw = nullptr;
    // Looked up without resolving: the branch of an unborn HEAD does not exist yet, and resolving
    // would fail where the name can still be read.
    if (git_reference_lookup(&raw, repo, "HEAD") < 0) return std::nullopt;
    ReferencePtr head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::string("HEAD");
    std::string_view target = git_reference_symbolic_target(head.get());
    // A target outside refs/heads/ keeps its full name.
    if (target.starts_with(kHeadsPrefix)) target.remove_prefix(kHeadsPrefix.size());
    return vfs_types::utf8_lossy(target);
}

std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    // Text of white space alone ends here; going on with npos would make substr throw.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// Closes the ends still open, so the early returns of run_git leak no descriptor. Whoever closes
// an end before that must set it to -1, or the destructor would close the number again, perhaps
// after another thread got it for a new file.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// The outcome of one git run: its wait status and what it wrote to standard error.
struct GitRun {
    // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS: an exit code of 1 is
    // not stored as 1.
    int status = 0;
    std::string err;
};

// Runs git with args, no shell, standard input from /dev/null, both outputs drained
// together so a full pipe never stalls it. A credential prompt could wait forever, so
// none is allowed. Fails with the system's error text.
std::expected<GitRun, std::string> run_git(const std::vector<std::string>& args) {
    Pipe out, err;
    int fds[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
    // copy of a write end would hold back end of file. The copies that adddup2 makes for the child
    // do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) < 0) return std::unexpected(std::strerror(errno));
    out.read = fds[0], out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) < 0) return std::unexpected(std::strerror(errno));
    err.read = fds[0], err.write = fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    std::vector<std::string> env_text;
    // An inherited value is left out rather than followed by ours, since with two entries of one
    // name it depends on the reader which one counts.
    for (char** e = environ; e && *e; ++e)
        if (!std::string_view(*e).starts_with("GIT_TERMINAL_PROMPT=")) env_text.emplace_back(*e);
    env_text.emplace_back("GIT_TERMINAL_PROMPT=0");
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete: adding a string afterwards could move the
    // others and leave these dangling. The same order holds for argv_text and argv.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{"git"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0) return std::unexpected(std::strerror(spawned));
    ::close(std::exchange(out.write, -1));
    ::close(std::exchange(err.write, -1));

    GitRun run;
    std::array<pollfd, 2> polls{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    std::array<char, 4096> buffer;
    // Counts the pipes not yet at their end. End of file comes only when no write end is left
    // open, which is why ours were closed right after the spawn.
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            // A signal broke off the wait before anything was read, so waiting again loses
            // nothing.
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            // A finished pipe keeps its slot with descriptor -1, which poll passes over. A hang-up
            // sets revents even without data, and the read below then returns 0.
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            const ssize_t n = ::read(polls[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // End of file and a read error both finish this pipe; the other one is still drained.
            if (n <= 0) {
                polls[i].fd = -1;
                --open_pipes;
                continue;
            }
            // Standard output is read only to keep its pipe from filling, and then dropped.
            if (i == 1) run.err.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    // Collects the child, which would otherwise stay behind as a zombie; a signal during the wait
    // only repeats it.
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_local_branches(
    const std::filesystem::path& dir) {
    auto repository = discover_repository(dir);
    if (!repository) return std::unexpected(std::move(repository.error()));
    auto lease = (*repository)->borrow();
    if (!lease) return std::unexpected(fmt::format("{}: {}", "list references", lease.error()));
    git_refdb* refdb_raw = nullptr;
    if (git_repository_refdb(&refdb_raw, lease->get()) < 0)
        return std::unexpected(error_of("list references"));
    RefdbPtr refdb(refdb_raw);
    git_branch_iterator* iter_raw = nullptr;
    if (git_branch_iterator_new(&iter_raw, lease->get(), GIT_BRANCH_LOCAL) < 0)
        return std::unexpected(error_of("list local branches"));
    BranchIteratorPtr iter(iter_raw);

    std::vector<std::string> names;
    for (;;) {
        git_reference* ref_raw = nullptr;
        git_branch_t type{};
        const int rc = git_branch_next(&ref_raw, &type, iter.get());
        // GIT_ITEROVER is negative too, so the end has to be told apart before the test for
        // errors.
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return std::unexpected(error_of("read branch ref"));
        ReferencePtr ref(ref_raw);
        // The view points into ref, which is freed at the end of this turn; names gets a string of
        // its own.
        std::string_view name = git_reference_name(ref.get());
        if (name.starts_with(kHeadsPrefix)) name.remove_prefix(kHeadsPrefix.size());
        names.push_back(vfs_types::utf8_lossy(name));
    }
    // Two names that differ only in invalid bytes can become the same text. Sorting puts them side
    // by side, which unique needs to drop the second.
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// None outside a repository, in a bare one, or when HEAD cannot be read. If only the branch list
// fails, the state still comes back, with branches left as it was built.
std::optional<GitPanelState> local_repo_state(const std::filesystem::path& dir) {
    auto repository = discover_repository(dir);
    if (!repository || !(*repository)->work_dir()) return std::nullopt;
    GitPanelState state;
    std::string root = (*repository)->work_dir()->native();
    // The library reports the work tree with a trailing "/"; the root "/" keeps it.
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Its exact bytes: checkout and browse must reach this very folder.
    state.repo_root = root;

    // Discovery runs again from the root, so HEAD and the branch list are read from the same
    // starting folder that repo_root names.
    auto at_root = discover_repository(root);
    if (!at_root) return std::nullopt;
    auto lease = (*at_root)->borrow();
    if (!lease) return std::nullopt;
    auto branch = head_branch(lease->get());
    if (!branch) return std::nullopt;
    state.branch = std::move(*branch);

    if (auto branches = list_local_branches(root)) state.branches = std::move(*branches);
    return state;
}

// The branch goes to git as one argument with no shell between, and --end-of-options makes a name
// such as "-f" a name, not an option.
std::expected<void, std::string> checkout_branch(const std::filesystem::path& repo_dir,
                                                 std::string_view branch) {
    // switch, not checkout: it never restores a path that happens to share the name,
    // and --no-guess never makes a branch out of a remote one.
    auto run = run_git({"-C", repo_dir.native(), "switch", "--no-guess", "--end-of-options",
                        std::string(branch)});
    // Here git did not start at all, for instance because it is not on the PATH.
    if (!run) return std::unexpected(fmt::format("failed to run git: {}", run.error()));
    // A git killed by a signal has no exit code, so WIFEXITED must be asked first.
    if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
        return std::unexpected(fmt::format("git checkout {} failed: {}", branch,
                                           trim(vfs_types::utf8_lossy(run->err))));
    return {};
}

}  // namespace orvane::git_plugin
