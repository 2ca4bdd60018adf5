/*
 * Pins how plugin permission requests are checked against the grants a manifest declares. Small
 * builders produce manifests and single-field requests; validate_request then either accepts the
 * whole list or fails with a message quoting the reason of the first uncovered request. One table
 * covers the matching rules for each grant kind, a second covers escaping of the quoted reason.
 * The last test checks that map_grant_requests carries probe records into requests unchanged. The
 * tests share no state, so they can run in any order.
 */
#include "orvane/plugin_host/grant_policy.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_host::grant_policy {
namespace {

using vfs::GrantDeclaration;
using Preopen = GrantDeclaration::Preopen;
using Network = GrantDeclaration::Network;
using Credential = GrantDeclaration::Credential;
using HostExec = GrantDeclaration::HostExec;

// The vector is taken by value and moved into the manifest, so a caller passing a const case table
// entry keeps its own copy intact.
vfs::PluginManifest manifest(std::vector<GrantDeclaration> grants) {
    vfs::PluginManifest m;
    m.id = "p";
    m.required_grants = std::move(grants);
    return m;
}

// Requests are filled by position: reason, path, host, key, command, read, write. Exactly one of
// the four optional fields is set here, which decides the kind of declaration that can cover the
// request. The default reason "dir" is the text that refused("dir") expects, so changing one means
// changing the other.
GrantRequest dir(std::string path, bool read, bool write, std::string reason = "dir") {
    return {
        std::move(reason), std::move(path), std::nullopt, std::nullopt, std::nullopt, read, write};
}
// The fixed reason "net" identifies this kind in the expected message; both access flags stay
// false because the host cases match on name alone.
GrantRequest host(std::string h) {
    return {"net", std::nullopt, std::move(h), std::nullopt, std::nullopt, false, false};
}
GrantRequest key(std::string k) {
    return {"key", std::nullopt, std::nullopt, std::move(k), std::nullopt, false, false};
}
GrantRequest command(std::string c) {
    return {"cmd", std::nullopt, std::nullopt, std::nullopt, std::move(c), false, false};
}

constexpr const char* kOk = "";

TEST(GrantPolicy, RequestsAgainstDeclarations) {
    struct Case {
        const char* label;
        std::vector<GrantDeclaration> grants;
        std::vector<GrantRequest> requests;
        std::string error;  // kOk: covered
    };
    // Builds the full expected message, so refused("net") yields: permission "net" not allowed by
    // manifest.required-grants. The reason is inserted raw, so this suits only reasons that need
    // no escaping.
    const auto refused = [](const char* reason) {
        return std::string("permission \"") + reason + "\" not allowed by manifest.required-grants";
    };
    // Preopen values list the paths, then read, then write. A declaration whose path matches but
    // whose flags fall short does not end the search: for a write to /w, a read-only "*" fails and
    // the next declaration, /w with write, covers it. Inside one declaration the flags apply to
    // every listed path. "*" is a wildcard for absolute paths and hosts, but plain text for
    // credentials and host commands.
    const std::vector<Case> cases = {
        {"no requests, no grants", {}, {}, kOk},
        {"requests, no grants", {}, {host("a"), host("b")}, refused("net")},
        {"equal path", {{Preopen{{"/data"}, true, false, {}}}}, {dir("/data", true, false)}, kOk},
        {"subdirectory of a declared path",
         {{Preopen{{"/data"}, true, true, {}}}},
         {dir("/data/sub", true, false)},
         refused("dir")},
        {"prefix is no match",
         {{Preopen{{"/dat"}, true, true, {}}}},
         {dir("/data", false, false)},
         refused("dir")},
        {"path needs the same bytes",
         {{Preopen{{"/data/"}, true, true, {}}}},
         {dir("/data", false, false)},
         refused("dir")},
        {"star covers any absolute path",
         {{Preopen{{"*"}, true, true, {}}}},
         {dir("/x/y", true, true)},
         kOk},
        {"star read-only refuses write, a later write declaration covers",
         {{Preopen{{"*"}, true, false, {}}}, {Preopen{{"/w"}, true, true, {}}}},
         {dir("/w", false, true)},
         kOk},
        {"star read-only refuses write",
         {{Preopen{{"*"}, true, false, {}}}},
         {dir("/w", false, true)},
         refused("dir")},
        {"same path twice: read-only first, read-write second",
         {{Preopen{{"/d"}, true, false, {}}}, {Preopen{{"/d"}, true, true, {}}}},
         {dir("/d", true, true)},
         kOk},
        {"the first matching path ends the declaration",
         {{Preopen{{"/d", "*"}, false, false, {}}}},
         {dir("/d", true, false)},
         refused("dir")},
        {"later paths are tried until one matches",
         {{Preopen{{"/a", "/d"}, true, false, {}}}},
         {dir("/d", true, false)},
         kOk},
        {"neither flag asked for",
         {{Preopen{{"/d"}, false, false, {}}}},
         {dir("/d", false, false)},
         kOk},
        {"write asked, read-only declared",
         {{Preopen{{"/d"}, true, false, {}}}},
         {dir("/d", false, true)},
         refused("dir")},
        {"relative path, star declared",
         {{Preopen{{"*"}, true, true, {}}}},
         {dir("data", true, false)},
         refused("dir")},
        {"relative path, equal path declared",
         {{Preopen{{"data"}, true, true, {}}}},
         {dir("data", true, false)},
         refused("dir")},
        {"dot path", {{Preopen{{"*"}, true, true, {}}}}, {dir(".", true, false)}, refused("dir")},
        {"empty path", {{Preopen{{"*"}, true, true, {}}}}, {dir("", true, false)}, refused("dir")},
        {"host star", {{Network{{"*"}, {}}}}, {host("example.org"), host("*")}, kOk},
        {"host exact, case-sensitive",
         {{Network{{"Example.org"}, {}}}},
         {host("example.org")},
         refused("net")},
        {"credential star is literal", {{Credential{{"*"}, {}}}}, {key("token")}, refused("key")},
        {"credential literal star", {{Credential{{"*"}, {}}}}, {key("*")}, kOk},
        {"credential exact", {{Credential{{"a", "token"}, {}}}}, {key("token")}, kOk},
        {"host-exec star is literal", {{HostExec{{"*"}, {}}}}, {command("git")}, refused("cmd")},
        {"host-exec exact", {{HostExec{{"git"}, {}}}}, {command("git")}, kOk},
        {"a declaration looks only at its own kind",
         {{Network{{"*"}, {}}}, {HostExec{{"/d"}, {}}}},
         {dir("/d", false, false)},
         refused("dir")},
        {"first uncovered request is named",
         {{Network{{"*"}, {}}}},
         {host("a"), dir("/d", false, false, "second"), key("k")},
         refused("second")},
        {"a request with no field is never covered",
         {{Network{{"*"}, {}}}, {Preopen{{"*"}, true, true, {}}}},
         {{"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false}},
         refused("none")},
    };
    for (const auto& c : cases) {
        auto result = validate_request(manifest(c.grants), c.requests);
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed operands only when the expectation fails, so
            // error() is not called on a successful result.
            EXPECT_TRUE(result) << c.label << ": " << result.error();
        } else {
            // ASSERT leaves the test here, because the next line reads error(), which has meaning
            // only for a refused result. The cases after it are then not run.
            ASSERT_FALSE(result) << c.label;
            EXPECT_EQ(result.error().message(), c.error) << c.label;
        }
    }
}

TEST(GrantPolicy, TheReasonIsQuotedWithEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"say \"hi\"", R"("say \"hi\"")"}, {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"}, {std::string("nul\0x", 5), R"("nul\0x")"},
        {"esc\x1b", R"("esc\u{1b}")"},     {"", R"("")"},
    };
    for (const auto& [reason, quoted] : cases) {
        const std::vector<GrantRequest> requests{
            {reason, "/d", std::nullopt, std::nullopt, std::nullopt, true, false}};
        // With no grants declared, the request is refused whatever its reason, which guarantees a
        // message to compare.
        auto result = validate_request(manifest({}), requests);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "permission " + quoted + " not allowed by manifest.required-grants");
    }
}

TEST(GrantPolicy, ProbePermissionsMapFieldForFieldInOrder) {
    // The reasons run "b", "a", "", "c", so sorting or dropping an empty reason would show up.
    // Each record sets a different optional field, and together the flags take all four
    // combinations, including write on a host, which must pass through untouched.
    const std::vector<vfs::RequiredPermission> records = {
        {"b", "/x", std::nullopt, std::nullopt, std::nullopt, true, false},
        {"a", std::nullopt, "h", std::nullopt, std::nullopt, false, true},
        {"", std::nullopt, std::nullopt, "k", std::nullopt, false, false},
        {"c", std::nullopt, std::nullopt, std::nullopt, "git", true, true},
    };
    const auto requests = map_grant_requests(records);
    const std::vector<GrantRequest> want = {
        {"b", "/x", std::nullopt, std::nullopt, std::nullopt, true, false},
        {"a", std::nullopt, "h", std::nullopt, std::nullopt, false, true},
        {"", std::nullopt, std::nullopt, "k", std::nullopt, false, false},
        {"c", std::nullopt, std::nullopt, std::nullopt, "git", true, true},
    };
    EXPECT_EQ(requests, want);
    EXPECT_TRUE(map_grant_requests({}).empty());
}

}  // namespace
}  // namespace orvane::plugin_host::grant_policy
