/*
 * Header-only fakes that tests plug in where the terminal expects real system services. They keep
 * their state in plain public fields: a test sets the answers beforehand and afterwards reads back
 * what was written, stored, resized or signalled. A scoped helper changes the process environment
 * and puts it back.
 */
#pragma once

// Stand-ins for the pty, the clipboard and the kernel's process services.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/process.hpp"
#include "orvane/terminal/events.hpp"
#include "orvane/terminal/pty.hpp"

namespace orvane::terminal::testing {

// Records every write; can be told to fail.
class CapturingPty final : public Pty {
  public:
    // Held through a shared pointer, so a test can keep its own handle and still read the record
    // or switch on failures after giving the pty away.
    struct Log {
        std::vector<std::string> writes;
        std::vector<PtySize> sizes;
        bool fail_writes = false;
        pid_t child = 0;
        // Joins the writes for tests that care about the bytes and not about how they were split.
        std::string all() const {
            std::string out;
            for (const auto& w : writes)
                out += w;
            return out;
        }
    };

    explicit CapturingPty(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    int raw_fd() const override { return -1; }
    pid_t child_pid() const override { return log_->child; }
    // The failure check comes first, so a refused write leaves no trace in the log.
    std::expected<void, std::string> write_all(std::string_view bytes) override {
        if (log_->fail_writes) return std::unexpected("Input/output error");
        log_->writes.emplace_back(bytes);
        return {};
    }
    void resize(const PtySize& size) override { log_->sizes.push_back(size); }
    // Always an error: there is no descriptor behind this pty to read from.
    std::expected<UniqueFd, std::string> clone_reader() const override {
        return std::unexpected("no reader");
    }

  private:
    std::shared_ptr<Log> log_;
};

class FakeClipboard final : public Clipboard {
  public:
    void store_text(const std::string& text) override { stored.push_back(text); }
    std::optional<std::string> load_text() override { return content; }

    std::vector<std::string> stored;
    std::optional<std::string> content;
};

// Sets or unsets an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change below, because setenv or unsetenv may invalidate
        // the pointer getenv returned. A null value argument means unset.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Not copied, so the name must outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

class FakeProcesses final : public platform::ProcessServices {
  public:
    std::optional<pid_t> foreground_process_group(int) const override { return foreground; }
    // A pid without an entry gives nullopt, as if the process were unknown.
    std::optional<std::string> process_name(pid_t pid) const override {
        auto it = names.find(pid);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> working_directory(pid_t pid) const override {
        auto it = cwds.find(pid);
        if (it == cwds.end()) return std::nullopt;
        return it->second;
    }
    // The attempt is recorded even when it is set to report failure.
    bool signal_process_group(pid_t group, int signal) const override {
        signals.emplace_back(group, signal);
        return signal_succeeds;
    }

    std::optional<pid_t> foreground;
    std::map<pid_t, std::string> names;
    std::map<pid_t, std::string> cwds;
    // Mutable because the interface declares signalling const.
    mutable std::vector<std::pair<pid_t, int>> signals;
    bool signal_succeeds = true;
};

}  // namespace orvane::terminal::testing
