#pragma once

// Waits for shells that were hung up, without blocking the caller: a background thread polls
// them with waitpid(WNOHANG) and sends SIGKILL to their groups once the grace period is over.
//
// Thread safety: adopt() may be called from any thread; the thread is started on first use and
// joined when the process ends.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::terminal {

class ChildReaper {
  public:
    static constexpr std::chrono::milliseconds kGrace{2000};

    static ChildReaper& instance();

    // Takes over the child; groups are signalled with SIGKILL when it outlives the grace period.
    void adopt(pid_t pid, std::vector<pid_t> groups);

    ~ChildReaper();

  private:
    struct Child {
        pid_t pid;
        std::vector<pid_t> groups;
        std::chrono::steady_clock::time_point kill_at;
        bool killed = false;
    };

    ChildReaper() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Child> children_;  // guarded by mutex_
    bool stop_ = false;            // guarded by mutex_
    std::thread thread_;
};

}  // namespace orvane::terminal
