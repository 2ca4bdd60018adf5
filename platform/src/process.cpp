/*
 * Answers questions about processes from the terminal and /proc, and signals process groups. A
 * process can end between two calls, so lookups give no value instead of an error, and an answer
 * may be out of date once returned. The implementation holds no state, so one shared object serves
 * every caller.
 */
#include "orvane/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace orvane::platform {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<std::string> read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal arriving before any data was read is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // comm is at most 16 bytes; anything far longer is not a name.
        if (out.size() > 4096) break;
    }
    ::close(fd);
    return out;
}

class LinuxProcessServices final : public ProcessServices {
  public:
    std::optional<pid_t> foreground_process_group(int fd) const override {
        pid_t group = ::tcgetpgrp(fd);
        // tcgetpgrp gives -1 when fd is not the caller's controlling terminal; only a positive
        // number can be a group.
        if (group <= 0) return std::nullopt;
        return group;
    }

    std::optional<std::string> process_name(pid_t pid) const override {
        if (pid <= 0) return std::nullopt;
        auto content = read_small_file("/proc/" + std::to_string(pid) + "/comm");
        if (!content) return std::nullopt;
        std::string_view line(*content);
        // The kernel ends comm with a newline: "bash\n" gives "bash". Without a newline, find
        // gives npos and the whole text is kept.
        line = line.substr(0, line.find('\n'));
        while (!line.empty() && is_space(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && is_space(line.back()))
            line.remove_suffix(1);
        if (line.empty()) return std::nullopt;
        return std::string(line);
    }

    std::optional<std::string> working_directory(pid_t pid) const override {
        if (pid <= 0) return std::nullopt;
        const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
        std::string target(4096, '\0');
        for (;;) {
            const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            // readlink cuts a long target silently and adds no terminating zero. A result that
            // fills the buffer may thus be incomplete, so it is read again with double the size:
            // 4096 bytes full leads to a try with 8192.
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            // Ends the doubling at 1 MiB, so the loop cannot grow the buffer without bound.
            if (target.size() >= (1u << 20)) return std::nullopt;
            target.resize(target.size() * 2);
        }
        if (target.empty()) return std::nullopt;
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.ends_with(kDeleted)) {
            // The kernel marks a removed directory so; a real name ending so is a directory.
            struct stat st {};
            if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        }
        return target;
    }

    bool signal_process_group(pid_t group, int signal) const override {
        return group > 0 && ::kill(-group, signal) == 0;
    }
};

}  // namespace

std::shared_ptr<const ProcessServices> system_process_services() {
    // Built at the first call, once even with several threads calling, and then shared.
    static const auto services = std::make_shared<const LinuxProcessServices>();
    return services;
}

}  // namespace orvane::platform
