/*
 * Checks a catalog of plugins that is looked up by id and keeps its entries in the order they were
 * registered. Registering, removing and the setters return a bool that tells whether they took
 * effect, and the tests pair that result with a look at the entries, so a refused call is also
 * shown to change nothing.
 */
#include "orvane/core/plugin_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::core::plugin_catalog {
namespace {

// The version is fixed, so two manifests made with the same id and name compare equal; the setter
// test relies on that.
vfs::PluginManifest manifest(std::string id, std::string name = "n") {
    vfs::PluginManifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = "1.0.0";
    return m;
}

std::vector<std::string> ids(const PluginCatalog& catalog) {
    std::vector<std::string> out;
    for (const CatalogEntry& e : catalog.entries())
        out.push_back(e.manifest.id);
    return out;
}

TEST(PluginCatalogTest, FirstRegistrationOfAnIdWins) {
    PluginCatalog catalog;
    EXPECT_TRUE(catalog.register_plugin(manifest("git", "first"), false, true, false));
    // Every flag is the opposite of the first call's, so a partial overwrite of the existing entry
    // would show in the checks below. The flags are wasm, enabled and grants_approve_required, in
    // that order.
    EXPECT_FALSE(catalog.register_plugin(manifest("git", "second"), true, false, true));
    ASSERT_EQ(catalog.entries().size(), 1u);
    const CatalogEntry* e = catalog.entry("git");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->manifest.name, "first");
    EXPECT_FALSE(e->wasm);
    EXPECT_TRUE(e->enabled);
    EXPECT_FALSE(e->grants_approve_required);
}

TEST(PluginCatalogTest, IdsAreCaseSensitiveAndExact) {
    PluginCatalog catalog;
    EXPECT_TRUE(catalog.register_plugin(manifest("Zip"), true, false, true));
    EXPECT_TRUE(catalog.register_plugin(manifest("zip"), true, false, true));
    EXPECT_EQ(ids(catalog), (std::vector<std::string>{"Zip", "zip"}));
    EXPECT_FALSE(catalog.contains_id("ZIP"));
    EXPECT_FALSE(catalog.contains_id("zip "));
    EXPECT_FALSE(catalog.contains_id(""));
    // Both entries start disabled, so a lookup that ignored case would enable "Zip", the first
    // one, instead.
    EXPECT_TRUE(catalog.set_enabled("zip", true));
    EXPECT_FALSE(catalog.entry("Zip")->enabled);
    EXPECT_TRUE(catalog.entry("zip")->enabled);
}

TEST(PluginCatalogTest, RemovalKeepsTheOrderOfTheRest) {
    PluginCatalog catalog;
    for (const char* id : {"a", "b", "c"})
        catalog.register_plugin(manifest(id), false, true, false);
    EXPECT_TRUE(catalog.remove("b"));
    EXPECT_EQ(ids(catalog), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(catalog.remove("b"));
    EXPECT_EQ(ids(catalog), (std::vector<std::string>{"a", "c"}));
    // A removed id may be registered again; it goes to the end.
    EXPECT_TRUE(catalog.register_plugin(manifest("b"), true, false, false));
    EXPECT_EQ(ids(catalog), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(PluginCatalogTest, SettersChangeOneFlagOfAKnownEntryOnly) {
    PluginCatalog catalog;
    catalog.register_plugin(manifest("p"), true, false, true);
    // A copy, because the catalog's own entries would change along with any faulty write and the
    // comparison would prove nothing.
    const std::vector<CatalogEntry> before(catalog.entries().begin(), catalog.entries().end());

    EXPECT_FALSE(catalog.set_enabled("q", true));
    EXPECT_FALSE(catalog.set_grants_approve_required("q", false));
    EXPECT_EQ(std::vector<CatalogEntry>(catalog.entries().begin(), catalog.entries().end()),
              before);
    EXPECT_EQ(catalog.entry("q"), nullptr);

    // The entry starts as true, false, true. Each setter flips its own flag, and wasm and the
    // manifest must come through both calls unchanged.
    EXPECT_TRUE(catalog.set_grants_approve_required("p", false));
    EXPECT_TRUE(catalog.set_enabled("p", true));
    const CatalogEntry* e = catalog.entry("p");
    EXPECT_TRUE(e->wasm);
    EXPECT_TRUE(e->enabled);
    EXPECT_FALSE(e->grants_approve_required);
    EXPECT_EQ(e->manifest, manifest("p"));
}

}  // namespace
}  // namespace orvane::core::plugin_catalog
