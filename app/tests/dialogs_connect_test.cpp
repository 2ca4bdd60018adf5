// The connect dialog's decisions without a window: the URI it connects for a picked scheme
// and a typed text, and the schemes it offers from the registered file-system plug-ins.

#include <gtest/gtest.h>

#include "orvane/app/dialogs/connect_dialog.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"

namespace {

using orvane::app::dialogs::connect::compose_connect_uri;
using orvane::app::dialogs::connect::connect_schemes;
using orvane::vfs::MountRegistry;
using orvane::vfs::testing::FakeFactory;

TEST(ComposeConnectUri, EachStepOfTheComposition) {
    const struct {
        const char* scheme;
        const char* text;
        const char* want;
    } cases[] = {
        // A relative text gets its leading "/".
        {"git", "repo:main", "git:///repo:main"},
        // An absolute one is kept as it is.
        {"sftp", "/srv/data", "sftp:///srv/data"},
        // White space at either end goes first, Unicode white space too.
        {"s", "  dir \t", "s:///dir"},
        {"s", "/dir", "s:///dir"},
        {"s", "\u00a0\u2003dir\u3000", "s:///dir"},
        {"s", " /a b/ ", "s:///a b/"},
        // Anything holding "://" is the URI, whatever the scheme.
        {"s", "a/b://c", "a/b://c"},
        {"git", "  memfs://box/x  ", "memfs://box/x"},
        {"s", "://", "://"},
        // Only the first "/" is added; a text of slashes is kept.
        {"s", "//host", "s:////host"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose_connect_uri(c.scheme, c.text), c.want)
            << c.scheme << " + '" << c.text << "'";
}

TEST(ConnectSchemes, EachPlugInsFirstSchemeInRegistrationOrderWithoutFile) {
    MountRegistry registry = *MountRegistry::make();
    EXPECT_TRUE(connect_schemes(registry).empty());

    ASSERT_TRUE(registry.register_factory(
        FakeFactory::with_protocols("zeta", {{"z", {"zeta"}, {}, true}})));
    // A plug-in that calls itself "file" is never offered: that is the local disk's.
    ASSERT_TRUE(registry.register_factory(
        FakeFactory::with_protocols("file", {{"f", {"files"}, {}, true}})));
    ASSERT_TRUE(registry.register_factory(
        FakeFactory::with_protocols("alpha", {{"a", {"alpha"}, {}, true}})));
    // An id that is not a scheme of the plug-in is not offered: a URI on it reaches nothing.
    ASSERT_TRUE(registry.register_factory(FakeFactory::with_protocols(
        "org.example.boxes", {{"box", {"box", "boxes"}, {}, true}})));
    // Without a scheme listed, the id stands in.
    ASSERT_TRUE(registry.register_factory(
        FakeFactory::with_protocols("archives", {{"zip", {}, {"zip"}, false}})));
    const std::vector<std::string> want{"zeta", "alpha", "box", "archives"};
    EXPECT_EQ(connect_schemes(registry), want);
    ASSERT_TRUE(registry.connect("box://shelf"));

    // Through the state, under its registry lock.
    auto state = orvane::core::app::AppState::with_registries(std::move(registry), {}, {});
    EXPECT_EQ(connect_schemes(*state), want);
}

}  // namespace
