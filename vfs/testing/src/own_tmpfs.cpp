/*
 * Runs a test body in a child whose own mount namespace has a fresh tmpfs at a chosen path. The
 * prepare step enters the namespace, makes its mounts private, then mounts; each stage returns an
 * error text, and an empty string means success.
 */
#include "orvane/vfs/testing/own_tmpfs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child.hpp"

namespace orvane::vfs::testing {
namespace {

std::string failed(const char* step) {
    return std::string(step) + " failed: " + std::strerror(errno);
}

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short write counts as failure, because the kernel takes an id map in a single write.
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

std::string enter_namespace() {
    if (::geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0 ? "" : failed("unshare");
    // Read before unshare: inside a new, unmapped user namespace these calls return the overflow
    // id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare of a user namespace");
    // The kernel refuses an unprivileged gid_map write until setgroups is denied. Uid 1000 yields
    // "1000 1000 1", which maps that one id to itself.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return failed("mapping the user");
    return {};
}

}  // namespace

::testing::AssertionResult run_with_own_tmpfs(const std::filesystem::path& at,
                                              const std::function<void()>& body,
                                              const std::string& options) {
    // Options "size=1m" give "mode=0777,size=1m".
    const std::string data = options.empty() ? "mode=0777" : "mode=0777," + options;
    const auto prepare = [&]() -> std::string {
        if (std::string e = enter_namespace(); !e.empty()) return e;
        // Nothing mounted here reaches the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("making the mounts private");
        if (::mount("orvane-test", at.c_str(), "tmpfs", 0, data.c_str()) != 0)
            return failed("mounting a tmpfs");
        return {};
    };
    return run_in_child(prepare, body, "in the child with a tmpfs on " + at.string());
}

}  // namespace orvane::vfs::testing
