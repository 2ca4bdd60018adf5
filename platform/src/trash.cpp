/*
 * Moves one item to the trash through the GIO module. The path is made absolute and its parent
 * resolved before the module is asked for, so a missing parent folder is reported with the
 * system's own error text whether or not the module opens.
 */
#include "orvane/platform/trash.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gio_entries.hpp"

namespace orvane::platform {

namespace {

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r may return a static text and leave buf untouched, so only the returned
    // pointer is read.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

// The absolute path with its parent resolved and its final name kept.
std::expected<std::string, std::string> trash_target(const std::filesystem::path& path) {
    std::string abs = path.native();
    if (abs.empty() || abs.front() != '/') {
        std::error_code ec;
        abs = std::filesystem::absolute(path, ec).native();
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    // Trailing slashes would leave an empty final name: "/a/b//" becomes "/a/b", while "/" keeps
    // its one slash.
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    const std::size_t slash = abs.rfind('/');
    const std::string name = abs.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        // No final name to keep: the whole path is resolved.
        std::unique_ptr<char, decltype(&std::free)> real(realpath(abs.c_str(), nullptr),
                                                         &std::free);
        if (!real) return std::unexpected(os_error_text(errno));
        return std::string(real.get());
    }
    // Only the parent goes through realpath; resolving the whole path would trash a link's target
    // instead of the link.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return std::unexpected(os_error_text(errno));
    std::string target = real.get();
    if (target != "/") target.push_back('/');
    return target + name;
}

}  // namespace

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    auto target = trash_target(path);
    if (!target) return std::unexpected(std::move(target).error());
    const gio::Module& gio = gio::module();
    if (!gio.entries) return std::unexpected(gio.failure);
    char* failure = gio.entries->trash(target->c_str());
    if (!failure) return {};
    // The text is copied before its buffer, which this caller must release, is freed.
    std::string message(failure);
    std::free(failure);
    return std::unexpected(std::move(message));
}

}  // namespace orvane::platform
