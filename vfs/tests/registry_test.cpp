/*
 * Exercises MountRegistry from connect down to the fake protocol that answers the probe and the
 * open. A connect picks a factory by scheme, hands back a mount that is still held for the same
 * URI, and otherwise probes, takes a number for the id and opens. The fixture gives each test a
 * fresh registry with one git factory registered, and the tests keep a pointer to that factory to
 * script its answers and read its call logs. Expected ids such as git-2 therefore depend on the
 * order of the connects within a test.
 */
#include "orvane/vfs/registry.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "orvane/vfs/testing/fake_factory.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;
using testing::FakeFactory;
using testing::FakeProtocol;
using testing::MemoryFs;
using testing::OpenScript;

std::shared_ptr<FakeFactory> git_factory() {
    return FakeFactory::with_protocols("git-plugin", {{"git", {"git"}, {}, true}});
}

// Gives "id uri" for a mount and the debug form for an error, so a missing mount reads "error
// NotFound" here, while to_string gives "not found".
std::string outcome(const FsExpected<std::shared_ptr<const Mount>>& m) {
    return m ? (*m)->id() + " " + (*m)->uri() : "error " + m.error().debug_string();
}

class RegistryTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so registry() can dereference the
    // optional without a check.
    void SetUp() override {
        auto made = MountRegistry::make();
        ASSERT_TRUE(made) << made.error();
        registry_.emplace(std::move(*made));
        git_ = git_factory();
        ASSERT_TRUE(registry_->register_factory(git_));
    }
    MountRegistry& registry() { return *registry_; }

    // Empty until SetUp, since make() can fail and its result has to be moved in.
    std::optional<MountRegistry> registry_;
    std::shared_ptr<FakeFactory> git_;
};

TEST_F(RegistryTest, ConnectReusesAHeldMountAndTakesOneNumber) {
    auto first = registry().connect("git://repo:main");
    ASSERT_EQ(outcome(first), "git-1 git://repo:main");
    auto again = registry().connect("git://repo:main");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    // One probe after two connects shows that the held mount is found before the protocol is
    // asked. The reuse takes no number either, so the next URI gets git-2.
    EXPECT_EQ(git_->proto("git")->probe_calls().size(), 1u);
    EXPECT_EQ(outcome(registry().connect("git://other")), "git-2 git://other");

    const Mount& m = **first;
    EXPECT_EQ(m.plugin_id(), "git-plugin");
    EXPECT_EQ(m.fs_info().kind, FsKind::Virtual);
    const auto probes = git_->proto("git")->probe_calls();
    EXPECT_EQ(probes[0].uri, "git://repo:main");
    EXPECT_EQ(probes[0].request, OpenRequest{});
    const auto opens = git_->proto("git")->open_calls();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].target, (MountTarget{"git-1", "git://repo:main"}));
    ASSERT_TRUE(std::holds_alternative<OpenSource::Uri>(opens[0].source.value));
    EXPECT_EQ(std::get<OpenSource::Uri>(opens[0].source.value).uri, "git://repo:main");
}

TEST_F(RegistryTest, ADroppedMountIsOpenedAfreshUnderANewId) {
    std::string first_id;
    {
        auto first = registry().connect("git://repo");
        ASSERT_TRUE(first) << first.error();
        first_id = (*first)->id();
        EXPECT_EQ(registry().mount_by_id(first_id), *first);
    }
    EXPECT_EQ(registry().mount_by_id(first_id), nullptr);
    auto second = registry().connect("git://repo");
    EXPECT_EQ(outcome(second), "git-2 git://repo");
    EXPECT_EQ(registry().mount_by_id("git-2"), *second);
    // The registry never keeps a mount alive.
    const std::weak_ptr<const Mount> weak = *second;
    // Assigning an error releases the last shared_ptr the test holds, so the weak pointer expires
    // unless the registry holds one too.
    second = std::unexpected(FsError::NotFound);
    EXPECT_TRUE(weak.expired());
}

TEST_F(RegistryTest, SchemesDecideWhichFactoryOpens) {
    // Without "://" the whole text is the scheme.
    EXPECT_EQ(outcome(registry().connect("git")), "git-1 git");
    EXPECT_EQ(git_->proto("git")->probe_calls().back().uri, "git");
    // Connect does not serve the file scheme, although the local mount exists and is found by its
    // id below. The scheme must match in case, and an empty one matches no factory.
    for (const char* uri : {"file:///", "sftp://host", "://x", "", "GIT://repo"}) {
        EXPECT_EQ(outcome(registry().connect(uri)), "error NotFound") << uri;
    }
    EXPECT_EQ(registry().mount_by_id("file-0"), registry().local_mount());
    EXPECT_EQ(registry().local_mount()->uri(), "file:///");
}

TEST_F(RegistryTest, FactoriesRegisterOncePerPluginId) {
    // The twin is a different object with the same plugin id, so the refusal depends on the id and
    // the first factory stays in place.
    auto twin = git_factory();
    EXPECT_FALSE(registry().register_factory(twin));
    ASSERT_EQ(registry().factories().size(), 1u);
    EXPECT_EQ(registry().factories()[0], git_);
    EXPECT_TRUE(registry().is_factory_registered("git-plugin"));
    EXPECT_FALSE(registry().unregister_factory("never-registered"));
    EXPECT_TRUE(registry().register_factory(
        FakeFactory::with_protocols("other", {{"o", {"o"}, {}, true}})));
    EXPECT_TRUE(registry().unregister_factory("git-plugin"));
    EXPECT_FALSE(registry().is_factory_registered("git-plugin"));
    ASSERT_EQ(registry().factories().size(), 1u);
    EXPECT_EQ(registry().factories()[0]->plugin_id(), "other");
    EXPECT_EQ(outcome(registry().connect("git://repo")), "error NotFound");
}

TEST_F(RegistryTest, EvictionForgetsOnlyTheExactScheme) {
    // The scheme gitx begins with git, so an eviction that matched by prefix would wrongly drop
    // this mount as well.
    ASSERT_TRUE(registry().register_factory(
        FakeFactory::with_protocols("gitx-plugin", {{"gx", {"gitx"}, {}, true}})));
    auto git = registry().connect("git://a");
    auto gitx = registry().connect("gitx://b");
    ASSERT_TRUE(git && gitx);
    registry().evict_live_mounts_for_scheme("git");
    EXPECT_EQ(registry().mount_by_id((*git)->id()), nullptr);
    EXPECT_EQ(registry().mount_by_id((*gitx)->id()), *gitx);
    auto reopened = registry().connect("git://a");
    ASSERT_TRUE(reopened);
    // The old mount is still held, so its address cannot have been reused and different pointers
    // really mean a new open. The factory itself stays registered through the eviction.
    EXPECT_NE(reopened->get(), git->get());
    EXPECT_EQ(registry().connect("gitx://b")->get(), gitx->get());
    // The evicted mount stays usable by its holder.
    EXPECT_TRUE((*git)->exists(VPath::root()).value_or(false));
}

TEST_F(RegistryTest, OpenFailuresBecomeFsErrors) {
    auto proto = git_->proto("git");
    struct Case {
        std::function<void()> script;
        std::string expected;
    };
    // The first case stops at the probe; the other five get as far as an open stream and differ in
    // how it ends.
    const Case cases[] = {
        {[&] { proto->refuse_probes(ErrorCode::Access); }, "permission denied"},
        {[&] { proto->script_open(OpenScript::failed(ErrorCode::NoEntry)); }, "not found"},
        {[&] { proto->script_open(OpenScript::failed(ErrorCode::other("repo locked"))); },
         "repo locked"},
        {[&] { proto->script_open(OpenScript::cancelled()); }, "Interrupted"},
        {[&] { proto->script_open(OpenScript::ended()); }, "open stream ended"},
        {[&] { proto->script_open(OpenScript::ready_without_fs_info()); },
         "invalid argument: mount open missing fs-info"},
    };
    for (const Case& c : cases) {
        // Undoes the refusal of the first case, without which the later cases would never reach
        // their open scripts.
        proto->accept_probes();
        c.script();
        auto m = registry().connect("git://repo");
        // A connect that succeeds by mistake yields "ok" and the id, so it shows up as a mismatch
        // instead of dereferencing a missing error.
        EXPECT_EQ(m ? "ok " + (*m)->id() : m.error().to_string(), c.expected);
    }
    // A refused probe takes no number; each failed open took one.
    proto->accept_probes();
    // The five failed opens used git-1 to git-5, so this one gets git-6. It also adds the sixth
    // dropped stream: streams are released after success as well as after failure.
    proto->script_open(OpenScript::ready());
    EXPECT_EQ(outcome(registry().connect("git://repo")), "git-6 git://repo");
    EXPECT_EQ(proto->streams_dropped(), 6u);
}

TEST_F(RegistryTest, AWithheldProtocolIsNotFound) {
    // The factory is still registered for the scheme, but no protocol comes from it, and connect
    // reports that just like an unknown scheme.
    git_->withhold_proto("git");
    EXPECT_EQ(outcome(registry().connect("git://repo")), "error NotFound");
}

TEST_F(RegistryTest, OpenWaitsThroughPendingAnswersAndIgnoresProgress) {
    MemoryFs repo;
    repo.add_file("/README", "hi");
    OpenScript script = OpenScript::ready(repo.root());
    script.progress = {{0.5f, "cloning"}, {0.9f, std::nullopt}};
    script.pending_before_each = true;
    git_->proto("git")->script_open(script);
    auto m = registry().connect("git://repo");
    ASSERT_TRUE(m) << m.error();
    // Size 2 is the length of "hi", which shows that the mount serves the scripted root and not
    // some default tree.
    EXPECT_EQ((*m)->stat(*VPath::make("/README"))->size, 2u);
}

TEST_F(RegistryTest, TwoThreadsConnectingOneUriEndWithOneStoredMount) {
    // Each probe waits for the other, so both threads are past the lookup for a held mount before
    // either can store one. This also needs connect to run probes without a lock that shuts out
    // the second thread; otherwise the test would hang.
    std::latch both_probing(2);
    git_->proto("git")->on_probe([&] { both_probing.arrive_and_wait(); });
    // Both start as errors, because a default result would count as a success holding a null
    // pointer. Each is written by one thread and read only after the joins.
    FsExpected<std::shared_ptr<const Mount>> a = std::unexpected(FsError::NotFound);
    FsExpected<std::shared_ptr<const Mount>> b = std::unexpected(FsError::NotFound);
    std::thread ta([&] { a = registry().connect("git://shared"); });
    std::thread tb([&] { b = registry().connect("git://shared"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    // Both opens succeed, but the thread that stores second must give up its own mount and return
    // the stored one.
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(git_->proto("git")->open_calls().size(), 2u);
    // Both opens took a number; only the stored mount is found.
    const std::string loser = (*a)->id() == "git-1" ? "git-2" : "git-1";
    EXPECT_EQ(registry().mount_by_id((*a)->id()), *a);
    EXPECT_EQ(registry().mount_by_id(loser), nullptr);
    // The latch is used up, and a third arrival would take its count below zero, which is
    // undefined. Clearing the hook keeps later probes away from it.
    git_->proto("git")->on_probe({});
    EXPECT_EQ(registry().connect("git://shared")->get(), a->get());
}

}  // namespace
}  // namespace orvane::vfs
