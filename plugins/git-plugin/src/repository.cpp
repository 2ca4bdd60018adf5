#include "orvane/git_plugin/repository.hpp"

#include <fmt/format.h>

#include <utility>

#include "git_handles.hpp"
#include "loose_objects.hpp"

namespace orvane::git_plugin {

void ensure_git_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        set_object_reader_order();
        // Every lazy stat of a listing walks the folder's tree again. The library keeps
        // parsed trees (by object id, so never stale) only up to 4 KiB by default, which
        // re-inflates a large folder's tree once per entry.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, std::size_t{4} << 20);
    });
}

RepositoryLease::RepositoryLease(RepositoryLease&& other) noexcept
    : pool_(other.pool_), repo_(std::exchange(other.repo_, nullptr)) {}

RepositoryLease::~RepositoryLease() {
    if (repo_) pool_->give_back(repo_);
}

GitRepository::GitRepository(std::filesystem::path git_dir,
                             std::optional<std::filesystem::path> work_dir, git_repository* first)
    : git_dir_(std::move(git_dir)), work_dir_(std::move(work_dir)), idle_{first} {}

GitRepository::~GitRepository() {
    for (git_repository* repo : idle_)
        git_repository_free(repo);
}

std::expected<RepositoryLease, std::string> GitRepository::borrow() const {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            git_repository* repo = idle_.back();
            idle_.pop_back();
            return RepositoryLease(this, repo);
        }
    }
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, git_dir_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return std::unexpected(git_error_text());
    RepositoryPtr repo(raw);
    if (auto checked = check_loose_objects(repo.get()); !checked)
        return std::unexpected(std::move(checked).error());
    return RepositoryLease(this, repo.release());
}

void GitRepository::give_back(git_repository* repo) const {
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(repo);
            return;
        }
    }
    git_repository_free(repo);
}

std::expected<std::shared_ptr<const GitRepository>, std::string> discover_repository(
    const std::filesystem::path& dir) {
    ensure_git_library();
    // The library reads C strings: a path holding NUL would name another folder.
    if (dir.native().find('\0') != std::string::npos)
        return std::unexpected(
            fmt::format("{}: {}", "discover repository", "path contains a NUL byte"));
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, dir.c_str(), 0, nullptr) < 0)
        return std::unexpected(fmt::format("{}: {}", "discover repository", git_error_text()));
    RepositoryPtr first(raw);
    if (auto checked = check_loose_objects(first.get()); !checked)
        return std::unexpected(fmt::format("{}: {}", "discover repository", checked.error()));
    std::filesystem::path git_dir = git_repository_path(first.get());
    std::optional<std::filesystem::path> work_dir;
    if (const char* work = git_repository_workdir(first.get())) work_dir = work;
    std::shared_ptr<const GitRepository> shared(
        new GitRepository(std::move(git_dir), std::move(work_dir), first.get()));
    first.release();
    return shared;
}

}  // namespace orvane::git_plugin
