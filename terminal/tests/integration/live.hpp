#pragma once

// Helpers for tests with real shells: a scratch HOME, a view whose wake hook the test waits
// on, and deadline-bound polling.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/platform/process.hpp"
#include "orvane/terminal/terminal.hpp"
#include "fakes.hpp"

namespace orvane::terminal::testing {

using namespace std::chrono_literals;

class ScratchHome {
  public:
    ScratchHome() {
        char tmpl[] = "/tmp/orvane-terminal-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~ScratchHome() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Polls until pred holds; false at the deadline.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) out.push_back(name);
    }
    return out;
}

inline bool has_thread(const std::string& name) {
    for (const auto& n : thread_names()) {
        if (n == name) return true;
    }
    return false;
}

// Live processes whose session id is sid (the shell's pid for a shell on its own pty). Zombies
// are left out: orphans are reaped by init, on its own schedule.
inline std::vector<pid_t> processes_in_session(pid_t sid) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp session ...
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) !=
            4) {
            continue;
        }
        if (session == sid && state != 'Z') out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

inline bool process_exists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// A view with real shells; the wake hook releases pump_until.
class LiveView {
  public:
    explicit LiveView(std::string spawn_dir, TerminalSettings settings = {}) {
        SessionDeps deps{clipboard, platform::system_process_services()};
        TerminalHooks hooks;
        hooks.wake = [this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            wake_.notify_all();
        };
        hooks.emit_event = [this](TerminalEvent e) { events.push_back(e); };
        terminal = std::make_unique<Terminal>(std::move(spawn_dir), settings, deps, hooks);
    }

    // Pumps output as it arrives until pred holds; false at the deadline.
    bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            terminal->pump();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 50ms),
                             [this] { return woken_; });
            woken_ = false;
        }
    }

    // The visible text of the active session, rows joined by newlines.
    std::string screen() const {
        Session* s = terminal->active_session();
        if (!s) return {};
        auto snap = s->grid().snapshot();
        std::string out;
        int32_t row = -1;
        for (const auto& c : snap.cells) {
            int32_t r = c.point.line + snap.display_offset;
            if (r != row) {
                if (row >= 0) out.push_back('\n');
                row = r;
            }
            if (c.cell.flags & kWideCharSpacer) continue;
            out.push_back(c.cell.c < 0x80 ? static_cast<char>(c.cell.c) : '?');
        }
        return out;
    }

    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::vector<TerminalEvent> events;
    std::unique_ptr<Terminal> terminal;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

}  // namespace orvane::terminal::testing
