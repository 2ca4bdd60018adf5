#include "orvane/git_plugin/repository.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <mutex>
#include <utility>

#include "git_handles.hpp"
#include "object_database.hpp"

namespace orvane::git_plugin {

namespace {

std::atomic<std::thread::id> library_thread;

}  // namespace

void ensure_git_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        library_thread = std::this_thread::get_id();
        git_libgit2_init();
        // Every lazy stat of a listing walks the folder's tree again. The library keeps
        // parsed trees (by object id, so never stale) only up to 4 KiB by default, which
        // re-inflates a large folder's tree once per entry.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, std::size_t{4} << 20);
    });
}

std::optional<std::thread::id> git_library_thread() {
    const std::thread::id id = library_thread;
    if (id == std::thread::id()) return std::nullopt;
    return id;
}

RepositoryLease::RepositoryLease(RepositoryLease&& other) noexcept
    : pool_(other.pool_),
      repo_(std::exchange(other.repo_, nullptr)),
      stamp_(other.stamp_),
      index_read_(other.index_read_) {}

RepositoryLease::~RepositoryLease() {
    if (repo_) pool_->give_back(repo_, stamp_, index_read_);
}

GitRepository::GitRepository(std::filesystem::path git_dir,
                             std::optional<std::filesystem::path> work_dir, std::string objects_dir,
                             git_repository* first, std::uint64_t stamp)
    : git_dir_(std::move(git_dir)),
      work_dir_(std::move(work_dir)),
      objects_dir_(std::move(objects_dir)),
      idle_{Idle{first, {}}},
      stamp_(stamp) {}

GitRepository::~GitRepository() {
    for (const Idle& idle : idle_)
        git_repository_free(idle.repo);
}

std::expected<RepositoryLease, std::string> GitRepository::borrow() const {
    const std::uint64_t stamp = pack_stamp(objects_dir_);
    {
        std::lock_guard lock(mutex_);
        if (stamp != stamp_) {
            for (const Idle& idle : idle_)
                git_repository_free(idle.repo);
            idle_.clear();
            stamp_ = stamp;
        }
        if (!idle_.empty()) {
            const Idle idle = idle_.back();
            idle_.pop_back();
            return RepositoryLease(this, idle.repo, stamp, idle.index_read);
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

void GitRepository::give_back(git_repository* repo, std::uint64_t stamp,
                              const IndexStamp& index_read) const {
    {
        std::lock_guard lock(mutex_);
        if (stamp == stamp_ && idle_.size() < kMaxIdle) {
            idle_.push_back(Idle{repo, index_read});
            return;
        }
    }
    git_repository_free(repo);
}

namespace {

// Whether the library's discovery upward from dir may find a repository: one needs a ".git"
// (folder or file) or a "HEAD" in dir's real path or in a folder above it. The library's
// set-up reads the TLS libraries and every system certificate, some MiB that a process
// browsing outside repositories never needs. A folder that cannot be resolved or looked
// into counts as one that may.
bool repository_may_hold(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(dir, ec);
    if (ec) return true;
    for (;;) {
        for (const char* name : {".git", "HEAD"}) {
            struct stat st {};
            if (::lstat((at / name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
                return true;
        }
        if (at == at.root_path()) return false;
        at = at.parent_path();
    }
}

// The library's discovery upward from dir; the object it opened, its object database
// not yet ours.
std::expected<RepositoryPtr, std::string> open_discovered(const std::filesystem::path& dir) {
    // The library reads C strings: a path holding NUL would name another folder.
    if (dir.native().find('\0') != std::string::npos)
        return std::unexpected(
            fmt::format("{}: {}", "discover repository", "path contains a NUL byte"));
    // In the library's words.
    if (!repository_may_hold(dir))
        return std::unexpected(fmt::format("{}: could not find repository from '{}'",
                                           "discover repository", dir.native()));
    ensure_git_library();
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, dir.c_str(), 0, nullptr) < 0)
        return std::unexpected(fmt::format("{}: {}", "discover repository", git_error_text()));
    return RepositoryPtr(raw);
}

}  // namespace

// A GitRepository around first, a discovered object, which it takes.
std::expected<std::shared_ptr<const GitRepository>, std::string> adopt_repository(
    git_repository* first_raw) {
    RepositoryPtr first(first_raw);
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

std::expected<std::shared_ptr<const GitRepository>, std::string> discover_repository(
    const std::filesystem::path& dir) {
    auto first = open_discovered(dir);
    if (!first) return std::unexpected(std::move(first).error());
    return adopt_repository(first->release());
}

std::expected<std::shared_ptr<const GitRepository>, std::string> discover_kept_repository(
    const std::filesystem::path& dir) {
    struct Kept {
        std::string git_dir;
        std::string work_dir;  // empty for a bare repository
        dev_t device;
        ino_t inode;
        std::string objects_dir;
        std::uint64_t store_stamp;
        std::shared_ptr<const GitRepository> repository;
    };
    // Most recently used first. Never destroyed: a decoration job may still run at exit.
    static std::mutex mutex;
    static std::vector<Kept>& kept = *new std::vector<Kept>;
    constexpr std::size_t kMaxKept = 4;

    auto first = open_discovered(dir);
    if (!first) return std::unexpected(std::move(first).error());
    std::string git_dir = git_repository_path(first->get());
    const char* work = git_repository_workdir(first->get());
    std::string work_dir = work ? work : "";
    // A git folder removed and made again at the same path is another repository.
    struct stat st {};
    if (::stat(git_dir.c_str(), &st) < 0) return adopt_repository(first->release());
    std::optional<Kept> found;
    {
        std::lock_guard lock(mutex);
        auto at = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
            return k.git_dir == git_dir && k.work_dir == work_dir && k.device == st.st_dev &&
                   k.inode == st.st_ino;
        });
        if (at != kept.end()) {
            std::rotate(kept.begin(), at, at + 1);
            found = kept.front();
        }
    }
    // Its objects hold packs open: one rewritten in place needs them opened again.
    if (found && object_store_stamp(found->objects_dir) == found->store_stamp)
        return found->repository;

    auto objects_dir = objects_folder(first->get());
    if (!objects_dir)
        return std::unexpected(fmt::format("{}: {}", "discover repository", objects_dir.error()));
    // Taken before the packs are listed, as pack_stamp is.
    const std::uint64_t store_stamp = object_store_stamp(*objects_dir);
    auto adopted = adopt_repository(first->release());
    if (!adopted) return adopted;
    std::lock_guard lock(mutex);
    std::erase_if(kept, [&](const Kept& k) { return k.git_dir == git_dir; });
    kept.insert(kept.begin(), Kept{std::move(git_dir), std::move(work_dir), st.st_dev, st.st_ino,
                                   std::move(*objects_dir), store_stamp, *adopted});
    if (kept.size() > kMaxKept) kept.pop_back();
    return adopted;
}

}  // namespace orvane::git_plugin
