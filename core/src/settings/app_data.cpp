/*
 * Works out where the application keeps its data and which executable is running. The paths build
 * on each other: home_dir() feeds data_dir(), that feeds profile_dir(), and the file paths hang
 * below it, so a missing home without a usable XDG_DATA_HOME makes them all empty unless
 * overridden. Nothing is created on disk. The two system lookups can be replaced by installed
 * queries, guarded by one mutex.
 */
#include "orvane/core/settings/app_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use, so the setters work even during static
// initialisation.
std::mutex& query_mutex() {
    static std::mutex m;
    return m;
}
PathQuery& user_database_query() {
    static PathQuery q;
    return q;
}
PathQuery& executable_query() {
    static PathQuery q;
    return q;
}

std::optional<fs::path> system_user_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 4096 is then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The entry did not fit: double the buffer, 4096 to 8192 and so on. Once it has reached 1
        // MiB, ERANGE ends the search with no result.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::nullopt;
        // Copies the string, since pw_dir points into the local buffer.
        return fs::path(found->pw_dir);
    }
}

std::optional<fs::path> system_executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

// The query runs on a copy after the lock is released, so it may call the setters itself without a
// deadlock.
std::optional<fs::path> call(PathQuery& query, std::optional<fs::path> (*fallback)()) {
    PathQuery copy;
    {
        std::lock_guard lock(query_mutex());
        copy = query;
    }
    return copy ? copy() : fallback();
}

std::optional<fs::path> in_profile(const std::optional<fs::path>& override_path, const char* name) {
    if (override_path) return *override_path;
    auto dir = profile_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home);
    auto home = call(user_database_query(), system_user_database_home);
    if (!home || home->empty()) return std::nullopt;
    return home;
}

std::optional<fs::path> data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
        fs::path base(xdg);
        // A relative or empty XDG_DATA_HOME is ignored, and the path falls back to .local/share
        // under the home directory.
        if (base.is_absolute()) return base / "Orvane";
    }
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "Orvane";
}

std::optional<fs::path> profile_dir() {
    auto data = data_dir();
    if (!data) return std::nullopt;
    return *data / "profiles" / "default";
}

std::optional<fs::path> history_path(const std::optional<fs::path>& override_path) {
    return in_profile(override_path, "history.json");
}
std::optional<fs::path> keymap_path(const std::optional<fs::path>& override_path) {
    return in_profile(override_path, "keymap.json");
}
std::optional<fs::path> layout_path(const std::optional<fs::path>& override_path) {
    return in_profile(override_path, "layout.json");
}
std::optional<fs::path> bookmarks_path(const std::optional<fs::path>& override_path) {
    return in_profile(override_path, "bookmarks.yml");
}
std::optional<fs::path> settings_path() {
    return in_profile(std::nullopt, "settings.json");
}

// Consulted only when HOME is unset or empty; an empty query brings the system lookup back.
void set_user_database_home_query(PathQuery query) {
    std::lock_guard lock(query_mutex());
    user_database_query() = std::move(query);
}

void set_executable_path_query(PathQuery query) {
    std::lock_guard lock(query_mutex());
    executable_query() = std::move(query);
}

std::optional<fs::path> executable_path() {
    return call(executable_query(), system_executable_path);
}

}  // namespace orvane::core
