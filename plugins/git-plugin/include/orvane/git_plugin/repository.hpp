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
#include <thread>
#include <vector>

struct git_repository;

namespace orvane::git_plugin {

// Initialises the git library once per process; every entry to the library calls it. The
// set-up loads the TLS libraries and certificates from disk: not for the UI thread.
void ensure_git_library();
// The thread that initialised the library; none before.
std::optional<std::thread::id> git_library_thread();

class GitRepository;

// What stat said of a file, to tell a rewrite: equal stamps are taken for equal content.
struct IndexStamp {
    bool known = false;  // never taken
    bool present = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const IndexStamp&) const = default;
};

// One borrowed repository object; it goes back to the pool when the lease ends.
class RepositoryLease {
  public:
    RepositoryLease(RepositoryLease&& other) noexcept;
    RepositoryLease& operator=(RepositoryLease&&) = delete;
    ~RepositoryLease();

    git_repository* get() const { return repo_; }

    // The index file as this object last read it, for the caller that reads it to keep;
    // it stays with the object in the pool.
    IndexStamp& index_read() { return index_read_; }

  private:
    friend class GitRepository;
    RepositoryLease(const GitRepository* pool, git_repository* repo, std::uint64_t stamp,
                    IndexStamp index_read = {})
        : pool_(pool), repo_(repo), stamp_(stamp), index_read_(index_read) {}

    const GitRepository* pool_;
    git_repository* repo_;
    std::uint64_t stamp_;  // the packs' stamp when repo_ opened
    IndexStamp index_read_;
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
    friend std::expected<std::shared_ptr<const GitRepository>, std::string> adopt_repository(
        git_repository* first);

    GitRepository(std::filesystem::path git_dir, std::optional<std::filesystem::path> work_dir,
                  std::string objects_dir, git_repository* first, std::uint64_t stamp);
    void give_back(git_repository* repo, std::uint64_t stamp, const IndexStamp& index_read) const;

    // Objects kept for reuse; more borrowed at once are opened and closed as needed.
    static constexpr std::size_t kMaxIdle = 4;

    std::filesystem::path git_dir_;
    std::optional<std::filesystem::path> work_dir_;
    std::string objects_dir_;
    mutable std::mutex mutex_;
    struct Idle {
        git_repository* repo;
        IndexStamp index_read;
    };
    mutable std::vector<Idle> idle_;  // guarded by mutex_
    mutable std::uint64_t stamp_;     // guarded by mutex_: the idle objects' packs
};

// The repository that holds dir, searched upward with the library's default discovery.
// Fails with "discover repository: {library message}".
std::expected<std::shared_ptr<const GitRepository>, std::string> discover_repository(
    const std::filesystem::path& dir);

// What discover_repository(dir) finds, kept between calls: while dir's discovery names the
// same git folder (path and inode) and work tree, the same GitRepository comes back, and
// with it the idle objects' loaded index and parsed objects. The last few repositories
// met are kept; one whose packs or alternates changed on disk in any way is opened
// again. What else an object read from the folder may since have changed (the index, the
// ignore rules) the caller brings up to date.
std::expected<std::shared_ptr<const GitRepository>, std::string> discover_kept_repository(
    const std::filesystem::path& dir);

}  // namespace orvane::git_plugin
