/*
 * Keeps a list of hung-up children and lets one thread reap them. adopt() adds an entry and starts
 * the thread if there is none; run() checks the list about every 20 ms and sleeps without a
 * timeout while it is empty. mutex_ guards the list, and the waits release it so that adopt() can
 * get in.
 */
#include "reaper.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

namespace orvane::terminal {

ChildReaper& ChildReaper::instance() {
    static ChildReaper reaper;
    return reaper;
}

void ChildReaper::adopt(pid_t pid, std::vector<pid_t> groups) {
    std::lock_guard lock(mutex_);
    children_.push_back({pid, std::move(groups), std::chrono::steady_clock::now() + kGrace});
    if (!thread_.joinable()) {
        try {
            // The new thread blocks on mutex_ until adopt() returns.
            thread_ = std::thread(&ChildReaper::run, this);
            pthread_setname_np(thread_.native_handle(), "terminal-reaper");
        } catch (const std::system_error&) {
            // Without a thread the child is reaped on the next adopt that gets one.
        }
    }
    wake_.notify_all();
}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ChildReaper::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (children_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            pid_t done = ::waitpid(it->pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so the entry goes too.
            if (done == it->pid || (done < 0 && errno == ECHILD)) {
                it = children_.erase(it);
                continue;
            }
            // A reaped child's groups are not signalled, as its entry is gone by now. The killed
            // flag limits SIGKILL to one round, and the entry stays until waitpid collects the
            // child.
            if (!it->killed && now >= it->kill_at) {
                for (pid_t group : it->groups)
                    ::killpg(group, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

}  // namespace orvane::terminal
