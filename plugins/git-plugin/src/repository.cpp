#include "orvane/git_plugin/repository.hpp"

#include <fmt/format.h>

#include <utility>

#include "git_handles.hpp"
#include "object_database.hpp"

namespace orvane::git_plugin {

void ensure_git_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Every lazy stat of a listing walks the folder's tree again. The library keeps
        // parsed trees (by object id, so never stale) only up to 4 KiB by default, which
        // re-inflates a large folder's tree once per entry.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, std::size_t{4} << 20);
    });
}

RepositoryLease::RepositoryLease(RepositoryLease&& other) noexcept
    : pool_(other.pool_), repo_(std::exchange(other.repo_, nullptr)), stamp_(other.stamp_) {}

RepositoryLease::~RepositoryLease() {
    if (repo_) pool_->give_back(repo_, stamp_);
}

GitRepository::GitRepository(std::filesystem::path git_dir,
                             std::optional<std::filesystem::path> work_dir, std::string objects_dir,
                             git_repository* first, std::uint64_t stamp)
    : git_dir_(std::move(git_dir)),
      work_dir_(std::move(work_dir)),
      objects_dir_(std::move(objects_dir)),
      idle_{first},
      stamp_(stamp) {}

GitRepository::~GitRepository() {
    for (git_repository* repo : idle_)
        git_repository_free(repo);
}

std::expected<RepositoryLease, std::string> GitRepository::borrow() const {
    const std::uint64_t stamp = pack_stamp(objects_dir_);
    {
        std::lock_guard lock(mutex_);
        if (stamp != stamp_) {
            for (git_repository* repo : idle_)
                git_repository_free(repo);
            idle_.clear();
            stamp_ = stamp;
        }
        if (!idle_.empty()) {
            git_repository* repo = idle_.back();
            idle_.pop_back();
            return RepositoryLease(this, repo, stamp);
        }
    }
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, git_dir_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return std::unexpected(git_error_text());
    RepositoryPtr repo(raw);
    if (auto installed = install_object_database(repo.get(), objects_dir_); !installed)
        return std::unexpected(std::move(installed).error());
    return RepositoryLease(this, repo.release(), stamp);
}

void GitRepository::give_back(git_repository* repo, std::uint64_t stamp) const {
    {
        std::lock_guard lock(mutex_);
        if (stamp == stamp_ && idle_.size() < kMaxIdle) {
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
    auto objects_dir = objects_folder(first.get());
    if (!objects_dir)
        return std::unexpected(fmt::format("{}: {}", "discover repository", objects_dir.error()));
    // Stamped before the packs are listed: a pack that comes meanwhile changes the stamp.
    const std::uint64_t stamp = pack_stamp(*objects_dir);
    if (auto installed = install_object_database(first.get(), *objects_dir); !installed)
        return std::unexpected(fmt::format("{}: {}", "discover repository", installed.error()));
    std::filesystem::path git_dir = git_repository_path(first.get());
    std::optional<std::filesystem::path> work_dir;
    if (const char* work = git_repository_workdir(first.get())) work_dir = work;
    std::shared_ptr<const GitRepository> shared(new GitRepository(
        std::move(git_dir), std::move(work_dir), std::move(*objects_dir), first.get(), stamp));
    first.release();
    return shared;
}

}  // namespace orvane::git_plugin
