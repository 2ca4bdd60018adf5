/*
 * Turns numeric user and group ids into account names and remembers the answers. user_name_for and
 * group_name_for both go through cached(), which looks in a map under the mutex and on a miss
 * calls the current lookup, by default one built on getpwuid_r or getgrgid_r. An id without a name
 * is stored as an empty string, so later calls find it in the map. set_account_lookup swaps the
 * lookup and empties both maps under the same mutex.
 */
#include "orvane/vfs/account_names.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs {

namespace {

template <class Entry, class Fn>
std::optional<std::string> lookup_name(std::uint32_t id, Fn fn) {
    std::vector<char> buf(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int rc = fn(id, &entry, buf.data(), buf.size(), &found);
        // ERANGE means the buffer was too small: it grows fourfold, from 1024 to 4096 and so on up
        // to 1048576. ERANGE at that size ends as no name.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (rc != 0 || !found) return std::nullopt;
        if constexpr (std::is_same_v<Entry, passwd>) {
            // pw_name points into buf, so the text is copied before buf is destroyed.
            return std::string(found->pw_name);
        } else {
            return std::string(found->gr_name);
        }
    }
}

std::optional<std::string> system_user(std::uint32_t uid) {
    return lookup_name<passwd>(uid, [](std::uint32_t id, passwd* e, char* b, std::size_t n,
                                       passwd** r) { return getpwuid_r(id, e, b, n, r); });
}

std::optional<std::string> system_group(std::uint32_t gid) {
    return lookup_name<group>(gid, [](std::uint32_t id, group* e, char* b, std::size_t n,
                                      group** r) { return getgrgid_r(id, e, b, n, r); });
}

struct Cache {
    std::mutex mutex;
    AccountLookup lookup{system_user, system_group};
    std::unordered_map<std::uint32_t, std::string> users;
    std::unordered_map<std::uint32_t, std::string> groups;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::string cached(bool user, std::uint32_t id) {
    Cache& c = cache();
    std::unique_lock lock(c.mutex);
    auto& map = user ? c.users : c.groups;
    if (auto it = map.find(id); it != map.end()) return it->second;
    // Copied while locked, because set_account_lookup may replace the lookup during the unlocked
    // call.
    const auto fn = user ? c.lookup.user : c.lookup.group;
    // Looked up without the lock: a slow account service must not stall other threads.
    lock.unlock();
    const std::optional<std::string> raw = fn ? fn(id) : std::nullopt;
    std::string name = raw ? vfs_types::utf8_lossy(*raw) : std::string();
    lock.lock();
    // Another thread may have stored this id meanwhile; try_emplace then keeps that entry, and its
    // name is the one returned.
    return map.try_emplace(id, std::move(name)).first->second;
}

}  // namespace

std::string user_name_for(std::uint32_t uid) {
    return cached(true, uid);
}

std::string group_name_for(std::uint32_t gid) {
    return cached(false, gid);
}

void set_account_lookup(std::optional<AccountLookup> lookup) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.lookup = lookup ? std::move(*lookup) : AccountLookup{system_user, system_group};
    c.users.clear();
    c.groups.clear();
}

}  // namespace orvane::vfs
