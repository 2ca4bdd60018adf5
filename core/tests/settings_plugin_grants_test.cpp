/*
 * Checks when a plugin's declared grants need approval, by setting the hash kept from an earlier
 * approval against the manifest's present grants. The manifests differ only in their grants, so
 * nothing else can sway the outcome.
 */
#include <gtest/gtest.h>

#include "orvane/core/settings/plugin_grants.hpp"

namespace {

using namespace orvane::core;
using orvane::vfs::GrantDeclaration;
using orvane::vfs::PluginManifest;

PluginManifest with_grants(std::vector<GrantDeclaration> grants) {
    PluginManifest manifest;
    manifest.id = "x";
    manifest.required_grants = std::move(grants);
    return manifest;
}

TEST(SettingsPluginGrants, ApprovalIsNeededUntilTheHashMatches) {
    const auto none = with_grants({});
    const auto net =
        with_grants({GrantDeclaration{GrantDeclaration::Network{{"a.example"}, "why"}}});
    const auto more =
        with_grants({GrantDeclaration{GrantDeclaration::Network{{"a.example", "b"}, {}}}});
    const std::string hash = wasm_grants_hash(net);
    ASSERT_EQ(hash.size(), 64u);

    // Without grants there is nothing to approve, so neither a missing hash nor a stale one
    // matters.
    EXPECT_FALSE(wasm_grants_need_approval(none, std::nullopt));
    EXPECT_FALSE(wasm_grants_need_approval(none, "old-hash"));
    EXPECT_TRUE(wasm_grants_need_approval(net, std::nullopt));
    EXPECT_FALSE(wasm_grants_need_approval(net, hash));
    EXPECT_TRUE(wasm_grants_need_approval(more, hash)) << "grants changed since the approval";
    // Upper-casing alters the text only if the hash holds a letter, which the last expectation
    // relies on.
    std::string upper = hash;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(wasm_grants_need_approval(net, upper)) << "compared byte for byte";
}

}  // namespace
