#pragma once

// User and group names by numeric id, from the system's account databases, cached for the
// whole process. A name that is not UTF-8 gets U+FFFD; an id without an account has the
// empty name.
//
// Thread safety: every function may be called from any thread; the cache is guarded by
// one mutex.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::vfs {

std::string user_name_for(std::uint32_t uid);
std::string group_name_for(std::uint32_t gid);

// Where names come from: raw name bytes for an id, none when there is no account.
struct AccountLookup {
    std::function<std::optional<std::string>(std::uint32_t)> user;
    std::function<std::optional<std::string>(std::uint32_t)> group;
};

// Replaces the lookup (for tests) and empties the cache; none restores the system's.
void set_account_lookup(std::optional<AccountLookup> lookup);

}  // namespace orvane::vfs
