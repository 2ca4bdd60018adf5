// Probes and UI permission requests on throw-away instances, against guests that answer,
// refuse and trap.

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/vfs/error.hpp"

namespace orvane::plugin_host {
namespace {

using ::orvane::vfs::OpenIntent;
using ::orvane::vfs::OpenRequest;
using ::orvane::vfs::RequiredPermission;

TEST(Probe, TheGuestsAnswerBecomesTheProbeResult) {
    auto plugin = compiled_guest("world_full");
    // The baseline is taken after compilation, so the difference checked at the end comes from the
    // two probes.
    const uint64_t stores = host().engine()->stats().stores_created;
    auto probed = host().probe_open(plugin, "demo", "/data",
                                    OpenRequest{OpenIntent::ContainerFile, "m1", "/a.zip"});
    ASSERT_TRUE(probed) << probed.error();
    // Comparing with a one-element list checks the number of permissions too, and fields not set
    // here must keep their defaults.
    RequiredPermission want;
    want.reason = "browse";
    want.path = "/data";
    want.read = true;
    want.write = true;  // the guest asks to write for a container
    ASSERT_EQ(probed->required_permissions, std::vector<RequiredPermission>{want});
    // A relative path is a successful probe that needs no permission, not an error.
    auto relative = host().probe_open(plugin, "demo", "relative", OpenRequest{});
    ASSERT_TRUE(relative) << relative.error();
    EXPECT_TRUE(relative->required_permissions.empty());
    // Each probe made an instance of its own.
    EXPECT_EQ(host().engine()->stats().stores_created, stores + 2);
}

TEST(Probe, RefusalsAndTrapsFailWithTheirTexts) {
    auto plugin = compiled_guest("world_full");
    // The path is acceptable here, so the id alone causes the failure, and the text repeats the id
    // that was asked for.
    auto unknown = host().probe_open(plugin, "nope", "/x", OpenRequest{});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown proto-id nope");
    // The guest's error-code `invalid`, through ErrorCode, as a file-system error's text.
    auto refused = host().probe_open(plugin, "demo", "", OpenRequest{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              ::orvane::vfs::to_fs_error(vfs_types::ErrorCode::Invalid).to_string());
    // A trap surfaces as its bare reason, without the prefix that instantiation errors carry.
    auto trapped = host().probe_open(compiled_guest("world_traps"), "demo", "/x", OpenRequest{});
    ASSERT_FALSE(trapped);
    EXPECT_EQ(trapped.error().message(), "unreachable");
}

TEST(UiInstance, RequestActivateAnswersRefusesOrTraps) {
    // The guest logs during this request. Capture ends before the assertion, so a failure message
    // still reaches the real stderr; the captured text itself is not checked here.
    testing::internal::CaptureStderr();
    auto asked = new_ui_instance(host(), compiled_guest("world_full"));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(asked) << asked.error();
    // An answer with nothing in it is a success, distinct from the refusal below, whose own text
    // becomes the error message.
    EXPECT_TRUE(asked->empty());
    auto refused = new_ui_instance(host(), compiled_guest("world_refuses"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "activation refused");
    auto trapped = new_ui_instance(host(), compiled_guest("world_traps"));
    ASSERT_FALSE(trapped);
    EXPECT_EQ(trapped.error().message(), "unreachable");
}

// The request needs an instance first, so a guest without the UI interface fails with the
// instantiation error, prefix included, and request_activate is never reached.
TEST(UiInstance, AnInstanceThatCannotBeMadeFailsTheRequest) {
    auto made = new_ui_instance(host(), compiled_guest("world_no_ui"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "instantiate wasm plugin: no exported instance named `orvane:ui/ui-plugin`");
}

}  // namespace
}  // namespace orvane::plugin_host
