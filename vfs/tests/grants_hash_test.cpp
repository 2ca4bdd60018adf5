/*
 * Fixes the exact text behind the hash of a plug-in's grants. The expected values come from
 * hashing handwritten JSON with OpenSSL, so a change in key order, spacing, sorting or escaping
 * shows up as a different hash. Reasons and the order of the grants must not affect the result,
 * while everything that widens or narrows a grant must.
 */
#include "orvane/vfs/grants_hash.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "orvane/vfs/json_write.hpp"

namespace {

using orvane::vfs::GrantDeclaration;
using orvane::vfs::grants_manifest_hash;
using Grants = std::vector<GrantDeclaration>;

// Computes the expected value independently of the code under test. The buffer of 3 holds two hex
// digits and the terminating zero, and "%02x" keeps the leading zero of small bytes, so 32 bytes
// always give 64 digits.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

GrantDeclaration preopen(std::vector<std::string> paths, bool read, bool write,
                         std::optional<std::string> reason = std::nullopt) {
    return {GrantDeclaration::Preopen{std::move(paths), read, write, std::move(reason)}};
}
GrantDeclaration network(std::vector<std::string> hosts,
                         std::optional<std::string> reason = std::nullopt) {
    return {GrantDeclaration::Network{std::move(hosts), std::move(reason)}};
}
GrantDeclaration credential(std::vector<std::string> keys) {
    return {GrantDeclaration::Credential{std::move(keys), std::nullopt}};
}
GrantDeclaration host_exec(std::vector<std::string> commands,
                           std::optional<std::string> reason = std::nullopt) {
    return {GrantDeclaration::HostExec{std::move(commands), std::move(reason)}};
}

// The grants go in as preopen, network, host-exec and are hashed as host-exec, network, preopen.
// Both reasons are left out, and the paths stay in the order given.
TEST(GrantsHash, WorkedExampleHashesTheSortedCompactText) {
    const Grants grants = {preopen({"/tmp", "/opt"}, true, false, "read temp"),
                           network({"*"}, "talk"), host_exec({"git"})};
    EXPECT_EQ(
        grants_manifest_hash(grants),
        sha256_hex(R"([{"kind":"host-exec","commands":["git"]},{"kind":"network","hosts":["*"]},)"
                   R"({"kind":"preopen","paths":["/tmp","/opt"],"read":true,"write":false}])"));
    EXPECT_EQ(grants_manifest_hash(Grants{}), sha256_hex("[]"));
    // A literal digest for the empty list, so that a mistake shared by the helper and the code
    // cannot go unnoticed.
    EXPECT_EQ(grants_manifest_hash(Grants{}),
              "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

// Every entry's text begins with its kind, so sorting the texts sorts by kind first. The keys "k"
// and "a" stay unsorted, since only whole entries are ordered.
TEST(GrantsHash, KindsSortAsTheirTexts) {
    const Grants grants = {preopen({"/a"}, false, true), credential({"k", "a"}), network({"h"}),
                           host_exec({"ls"})};
    EXPECT_EQ(
        grants_manifest_hash(grants),
        sha256_hex(
            R"([{"kind":"credential","keys":["k","a"]},{"kind":"host-exec","commands":["ls"]},)"
            R"({"kind":"network","hosts":["h"]},{"kind":"preopen","paths":["/a"],"read":false,"write":true}])"));
}

// The two network grants share a kind, so their hosts decide the order. That makes "b","a" and
// "a","b" hash alike.
TEST(GrantsHash, OrderAndReasonsDoNotCount) {
    const Grants a = {preopen({"/tmp"}, true, false, "x"), network({"b"}), network({"a"}),
                      host_exec({"git"})};
    const Grants b = {host_exec({"git"}, "why"), network({"a"}, "y"),
                      preopen({"/tmp"}, true, false), network({"b"})};
    EXPECT_EQ(grants_manifest_hash(a), grants_manifest_hash(b));
}

TEST(GrantsHash, WhatIsGrantedCounts) {
    const Grants base = {preopen({"/tmp", "/opt"}, true, false), network({"h"})};
    // Each row changes one thing in the base: the order of the paths, write, read, a repeated
    // host, a repeated grant, the kind, and a grant left out. Repeats count because nothing
    // removes duplicates before hashing.
    const std::vector<Grants> changed = {
        {preopen({"/opt", "/tmp"}, true, false), network({"h"})},
        {preopen({"/tmp", "/opt"}, true, true), network({"h"})},
        {preopen({"/tmp", "/opt"}, false, false), network({"h"})},
        {preopen({"/tmp", "/opt"}, true, false), network({"h", "h"})},
        {preopen({"/tmp", "/opt"}, true, false), network({"h"}), network({"h"})},
        {preopen({"/tmp", "/opt"}, true, false), credential({"h"})},
        {preopen({"/tmp", "/opt"}, true, false)},
    };
    const std::string hash = grants_manifest_hash(base);
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_NE(grants_manifest_hash(changed[i]), hash) << "change " << i;
}

TEST(GrantsHash, TextsAreEscapedAsSpecified) {
    const std::string odd = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9";
    EXPECT_EQ(
        grants_manifest_hash(Grants{preopen({odd}, true, false)}),
        sha256_hex("[{\"kind\":\"preopen\",\"paths\":[\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f"
                   "\x7f\xC3\xA9\"],\"read\":true,\"write\":false}]"));
    // Tests the writer directly as well, because a hash mismatch alone does not show which
    // character went wrong. The writer adds the surrounding quotes itself.
    std::string out;
    orvane::vfs::json::append_json_string(out, odd);
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
}

TEST(GrantsHash, IsAlways64LowerCaseHexDigits) {
    // Includes an empty list, a grant without hosts and a path outside ASCII, none of which may
    // change the shape of the result.
    for (const Grants& g : {Grants{}, Grants{network({})}, Grants{preopen({"é"}, true, true)}}) {
        const std::string h = grants_manifest_hash(g);
        EXPECT_EQ(h.size(), 64u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    }
}

}  // namespace
