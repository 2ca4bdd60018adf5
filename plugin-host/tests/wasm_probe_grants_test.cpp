// A probe whose answer asks for a permission that the plug-in's manifest does not grant:
// refused, and not cached, so the next probe asks the guest again; with the grant in the
// manifest, the same probe passes and is cached.

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace ov = ::orvane::vfs;
using vfs_types::ErrorCode;

// memfs asks for the network host "memfs.example" when the probed path holds "ask-host".
constexpr const char* kAsking = "memfs://ask-host";

std::shared_ptr<RegisteredPlugin> memfs_plugin(bool grant_the_host) {
    return registered_guest("memfs", [&](ov::PluginManifest& manifest) {
        if (grant_the_host)
            manifest.required_grants.push_back(
                {ov::GrantDeclaration::Network{{"memfs.example"}, "sync"}});
    });
}

uint64_t stores_created() {
    return host().engine()->stats().stores_created;
}

TEST(WasmProbeGrants, AnUngrantedPermissionRefusesTheProbeEveryTime) {
    auto sessions = MountSessionRegistry::make();
    auto factory = *WasmPluginFactory::make(memfs_plugin(false), sessions);
    auto proto = factory->get_proto("memfs");
    ASSERT_TRUE(proto);
    const ErrorCode refused = ErrorCode::other(
        "plugin permission request rejected: permission \"sync\" not allowed by "
        "manifest.required-grants");

    auto first = proto->probe_open(kAsking, {});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), refused);
    EXPECT_EQ(factory->cached_probes(), 0u);
    // Not cached: the same probe runs the guest again, on a throw-away instance.
    const uint64_t stores = stores_created();
    auto second = proto->probe_open(kAsking, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refused);
    EXPECT_EQ(stores_created(), stores + 1);
    EXPECT_EQ(factory->cached_probes(), 0u);

    // A mount of it fails with the refusal and registers no session.
    auto registry = *ov::MountRegistry::make();
    registry.register_factory(factory);
    auto mount = registry.connect(kAsking);
    ASSERT_FALSE(mount);
    EXPECT_EQ(ov::to_error_code(mount.error()), refused);
    EXPECT_EQ(sessions->find(kAsking), nullptr);
    EXPECT_EQ(factory->cached_probes(), 0u);
    // A probe that asks for nothing passes beside it.
    EXPECT_TRUE(proto->probe_open("memfs://plain", {}));
    EXPECT_EQ(factory->cached_probes(), 1u);
}

TEST(WasmProbeGrants, TheGrantInTheManifestLetsTheProbePassAndBeCached) {
    auto sessions = MountSessionRegistry::make();
    auto factory = *WasmPluginFactory::make(memfs_plugin(true), sessions);
    auto proto = factory->get_proto("memfs");
    ASSERT_TRUE(proto);
    auto probed = proto->probe_open(kAsking, {});
    ASSERT_TRUE(probed) << probed.error().debug_string();
    ASSERT_EQ(probed->required_permissions.size(), 1u);
    EXPECT_EQ(probed->required_permissions[0].host, std::optional<std::string>("memfs.example"));
    EXPECT_EQ(factory->cached_probes(), 1u);
    const uint64_t stores = stores_created();
    auto again = proto->probe_open(kAsking, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *probed);
    EXPECT_EQ(stores_created(), stores) << "a cache hit calls no guest";

    auto registry = *ov::MountRegistry::make();
    registry.register_factory(factory);
    auto mount = registry.connect(kAsking);
    ASSERT_TRUE(mount) << mount.error().to_string();
    EXPECT_NE(sessions->find(kAsking), nullptr);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
