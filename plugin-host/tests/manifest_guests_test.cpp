// The embedded-manifest reader on components made by the toolchain.
#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"

namespace orvane::plugin_host {
namespace {

std::string file_text(const std::string& relative) {
    // A file that cannot be opened reads as an empty string, without an error; the caller has to
    // check for that.
    std::ifstream in(std::string(ORVANE_GUESTS_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManifestGuests, FoundAtTopLevelAndInsideTheNestedModule) {
    const std::string a = file_text("manifests/a.json");
    // Without this check, a missing JSON file would show up only as a confusing mismatch below.
    ASSERT_FALSE(a.empty());
    for (const char* guest : {"manifest_top", "manifest_nested", "manifest_both"}) {
        auto bundle = read_manifest_bundle_from_wasm_path(guest_path(guest));
        ASSERT_TRUE(bundle) << guest << ": " << bundle.error().chain();
        EXPECT_EQ(bundle->manifest.id, "manifest-test") << guest;
        EXPECT_EQ(bundle->manifest.version, "1.0.0") << guest;
        // The section is compared byte for byte with the JSON file, so whitespace and key order
        // count too.
        EXPECT_EQ(std::string(bundle->manifest_json->begin(), bundle->manifest_json->end()), a)
            << guest;
    }
}

TEST(ManifestGuests, DifferingAndMisnamedSections) {
    auto differ = read_manifest_bundle_from_wasm_path(guest_path("manifest_differ"));
    ASSERT_FALSE(differ);
    // Two manifests that differ are refused rather than one being picked, and a section under
    // another name counts as none at all.
    EXPECT_EQ(differ.error().message(),
              "ambiguous manifest: found 2 distinct custom sections named manifest");
    auto renamed = read_manifest_bundle_from_wasm_path(guest_path("manifest_renamed"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(), "no custom section named manifest");
}

TEST(ManifestGuests, GrantsOfAToolchainBuiltManifest) {
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path("manifest_nested"));
    ASSERT_TRUE(bundle) << bundle.error().chain();
    using grant_policy::GrantRequest;
    // Builds a request for one host directory; only the path and the final write flag vary between
    // the checks.
    auto dir = [](const char* path, bool write) {
        return GrantRequest{"data", path, std::nullopt, std::nullopt, std::nullopt, true, write};
    };
    // Writing is granted for /srv/data itself but not for /srv/data/x below it, so a grant on a
    // directory does not carry over to its children here. Reading is granted for an arbitrary
    // absolute path, yet the relative "srv" is refused even for reading.
    EXPECT_TRUE(
        grant_policy::validate_request(bundle->manifest, std::vector{dir("/srv/data", true)}));
    EXPECT_TRUE(
        grant_policy::validate_request(bundle->manifest, std::vector{dir("/anything", false)}));
    EXPECT_FALSE(
        grant_policy::validate_request(bundle->manifest, std::vector{dir("/srv/data/x", true)}));
    EXPECT_FALSE(grant_policy::validate_request(bundle->manifest, std::vector{dir("srv", false)}));
}

}  // namespace
}  // namespace orvane::plugin_host
