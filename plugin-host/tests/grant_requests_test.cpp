/*
 * Follows guest permissions through the conversion steps that precede a grant check.
 * convert_permissions turns each typed permission into a record with one optional field set,
 * map_grant_requests turns records into requests, and collect_grant_requests keeps only the
 * directory requests, as preopen entries. The first test checks the records alone; the second runs
 * the whole chain and compares the resulting entries.
 */
#include <gtest/gtest.h>

#include "orvane/plugin_host/grant_policy.hpp"

namespace orvane::plugin_host::grant_policy {
namespace {

using Kind = wit::PermissionKind;

wit::Permission permission(Kind kind, bool read, bool write, std::string reason) {
    return {std::move(kind), read, write, std::move(reason)};
}

// An argument of {} leaves its optional empty, whereas "" gives a present but empty string, and
// the comparison tells the two apart.
vfs::RequiredPermission record(std::string reason, std::optional<std::string> path,
                               std::optional<std::string> host, std::optional<std::string> key,
                               std::optional<std::string> command, bool read, bool write) {
    return {std::move(reason),
            std::move(path),
            std::move(host),
            std::move(key),
            std::move(command),
            read,
            write};
}

TEST(GrantRequests, EachPermissionKindFillsItsOwnFieldInOrder) {
    // Read and write differ between the kinds to show that the flags are copied even where no
    // directory is involved.
    std::vector<wit::Permission> asked{
        permission({Kind::PreopenDir{"/data"}}, true, false, "read data"),
        permission({Kind::NetworkHost{"example.org"}}, false, true, "upload"),
        permission({Kind::Credential{"token"}}, true, true, "sign in"),
        permission({Kind::HostExec{"git"}}, false, false, "run git"),
        permission({Kind::PreopenDir{""}}, false, false, ""),
    };
    const std::vector<vfs::RequiredPermission> want{
        record("read data", "/data", {}, {}, {}, true, false),
        record("upload", {}, "example.org", {}, {}, false, true),
        record("sign in", {}, {}, "token", {}, true, true),
        record("run git", {}, {}, {}, "git", false, false),
        // An empty text is still the kind's field, present.
        record("", "", {}, {}, {}, false, false),
    };
    EXPECT_EQ(convert_permissions(std::move(asked)), want);
    EXPECT_TRUE(convert_permissions({}).empty());
}

TEST(GrantRequests, OnlyDirectoryRequestsBecomePreopensAtTheRoot) {
    struct Case {
        const char* label;
        std::vector<wit::Permission> asked;
        std::vector<PreopenEntry> want;
    };
    // The expected read_only is the negation of write and ignores read: /w with read false and
    // write true gives false, /a with read true and write false gives true. Entries keep request
    // order and are not merged, so asking for /a twice yields two.
    const std::vector<Case> cases{
        {"nothing asked", {}, {}},
        {"a network host opens no directory",
         {permission({Kind::NetworkHost{"example.org"}}, true, true, "net")},
         {}},
        {"two directories, both at /, read-only unless written, in order",
         {permission({Kind::PreopenDir{"/b"}}, true, true, "rw"),
          permission({Kind::Credential{"k"}}, true, true, "key"),
          permission({Kind::PreopenDir{"/a"}}, true, false, "ro"),
          permission({Kind::PreopenDir{"/w"}}, false, true, "write only")},
         {{"/b", "/", false}, {"/a", "/", true}, {"/w", "/", false}}},
        {"the same directory twice gives two entries",
         {permission({Kind::PreopenDir{"/a"}}, true, false, "1"),
          permission({Kind::PreopenDir{"/a"}}, true, false, "2")},
         {{"/a", "/", true}, {"/a", "/", true}}},
    };
    for (const Case& c : cases) {
        const auto requests = map_grant_requests(convert_permissions(c.asked));
        // Requests for other kinds still count at this stage; they are dropped only by
        // collect_grant_requests.
        ASSERT_EQ(requests.size(), c.asked.size()) << c.label;
        const auto got = collect_grant_requests(requests);
        // Equal sizes are required before the loop, since it indexes c.want with positions taken
        // from got.
        ASSERT_EQ(got.size(), c.want.size()) << c.label;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].host_path, c.want[i].host_path) << c.label << " #" << i;
            EXPECT_EQ(got[i].guest_path, c.want[i].guest_path) << c.label << " #" << i;
            EXPECT_EQ(got[i].read_only, c.want[i].read_only) << c.label << " #" << i;
        }
    }
}

}  // namespace
}  // namespace orvane::plugin_host::grant_policy
