#pragma once

// A repository shared by every node of a git mount: the discovered git folder and a small
// pool of library repository objects. An operation borrows one object for its duration,
// so no two threads ever use one object and no lock is held across library calls. An
// object knows the packs present when it opened; once they change, idle objects are
// dropped and fresh ones opened.
//
// Thread safety: GitRepository may be shared and borrowed from any thread; the pool is
// guarded by its own mutex, taken only to hand objects out and back. A lease belongs to
// the thread that borrowed it and must end before the GitRepository goes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct git_repository;

namespace orvane::git_plugin {

// Initialises the git library once per process; every entry to the library calls it.
void ensure_git_library();

class GitRepository;

// One borrowed repository object; it goes back to the pool when the lease ends.
class RepositoryLease {
  public:
    RepositoryLease(RepositoryLease&& other) noexcept;
    RepositoryLease& operator=(RepositoryLease&&) = delete;
    ~RepositoryLease();

    git_repository* get() const { return repo_; }

  private:
    friend class GitRepository;
    RepositoryLease(const GitRepository* pool, git_repository* repo, std::uint64_t stamp)
        : pool_(pool), repo_(repo), stamp_(stamp) {}

    const GitRepository* pool_;
    git_repository* repo_;
    std::uint64_t stamp_;  // the packs' stamp when repo_ opened
};

class GitRepository {
  public:
    GitRepository(const GitRepository&) = delete;
    GitRepository& operator=(const GitRepository&) = delete;
    ~GitRepository();

    // The repository's git folder, as the library reports it.
    const std::filesystem::path& git_dir() const { return git_dir_; }
    // The work tree's root; none for a bare repository.
    const std::optional<std::filesystem::path>& work_dir() const { return work_dir_; }

    // An idle object of the pool, else one newly opened on the git folder without
    // searching. Fails with the library's message.
    std::expected<RepositoryLease, std::string> borrow() const;

  private:
    friend class RepositoryLease;
    friend std::expected<std::shared_ptr<const GitRepository>, std::string> discover_repository(
        const std::filesystem::path& dir);

    GitRepository(std::filesystem::path git_dir, std::optional<std::filesystem::path> work_dir,
                  std::string objects_dir, git_repository* first, std::uint64_t stamp);
    void give_back(git_repository* repo, std::uint64_t stamp) const;

    // Objects kept for reuse; more borrowed at once are opened and closed as needed.
    static constexpr std::size_t kMaxIdle = 4;

    std::filesystem::path git_dir_;
    std::optional<std::filesystem::path> work_dir_;
    std::string objects_dir_;
    mutable std::mutex mutex_;
    mutable std::vector<git_repository*> idle_;  // guarded by mutex_
    mutable std::uint64_t stamp_;                // guarded by mutex_: the idle objects' packs
};

// The repository that holds dir, searched upward with the library's default discovery.
// Fails with "discover repository: {library message}".
std::expected<std::shared_ptr<const GitRepository>, std::string> discover_repository(
    const std::filesystem::path& dir);

}  // namespace orvane::git_plugin
