/*
 * Lets a test body run without root's rights, and gives files to the user it will run as. Under
 * root, the target ids come from the "nobody" entry or a fallback; otherwise they are the current
 * ids, and both the drop and the handover do nothing.
 */
#include "orvane/vfs/testing/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "child.hpp"

namespace orvane::vfs::testing {
namespace {

constexpr uid_t kFallbackNobody = 65534;

bool running_as_root() { return ::geteuid() == 0; }

std::string drop_privileges() {
    if (!running_as_root()) return {};
    // The order matters: after setuid the process may no longer change its groups. The id lookups
    // also depend on still being root, since they return the current ids otherwise.
    if (::setgroups(0, nullptr) != 0) return "setgroups failed: " + std::string(std::strerror(errno));
    if (::setgid(unprivileged_gid()) != 0) return "setgid failed: " + std::string(std::strerror(errno));
    if (::setuid(unprivileged_uid()) != 0) return "setuid failed: " + std::string(std::strerror(errno));
    // A setuid(0) that succeeds means root could be regained, so it is reported as an error.
    if (::geteuid() == 0 || ::setuid(0) == 0) return "the child kept root";
    return {};
}

}  // namespace

uid_t unprivileged_uid() {
    if (!running_as_root()) return ::geteuid();
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_uid;
    return kFallbackNobody;
}

gid_t unprivileged_gid() {
    if (!running_as_root()) return ::getegid();
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_gid;
    return kFallbackNobody;
}

void hand_to_unprivileged(const std::filesystem::path& root) {
    if (!running_as_root()) return;
    auto give = [](const std::filesystem::path& p) {
        // lchown changes a symlink itself, not its target.
        if (::lchown(p.c_str(), unprivileged_uid(), unprivileged_gid()) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + p.string());
    };
    give(root);
    std::error_code ec;
    // symlink_status does not follow links, so a root that is a symlink gets no walk.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(root))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        give(it->path());
    }
    // A walk error ends the loop and surfaces here; entries already handed over stay so.
    if (ec) throw std::system_error(ec, "walk " + root.string());
}

::testing::AssertionResult run_unprivileged(const std::function<void()>& body) {
    return run_in_child(drop_privileges, body,
                        "in the child running as uid " + std::to_string(unprivileged_uid()));
}

}  // namespace orvane::vfs::testing
