/*
 * Checks that MountSessionRegistry finds sessions by URI without owning them. Sessions are built
 * on runtimes from a RuntimePool, registered, and then released in a chosen order, while weak
 * pointers and lookups show what is still alive. The caller must keep the shared_ptr of a session
 * for as long as it should be found.
 */
#include "orvane/plugin_host/session.hpp"

#include <gtest/gtest.h>

#include "guest_files.hpp"

namespace orvane::plugin_host {
namespace {

// Asks with no preopens, so all sessions of a test share one instance while any of them lives.
std::shared_ptr<PooledRuntime> runtime(RuntimePool& pool) {
    auto got = get_or_create_runtime(pool, {});
    if (!got) throw std::runtime_error(got.error());
    return *got;
}

TEST(MountSessionRegistry, RecordsSessionsWeaklyByUriAndASecondOneReplacesTheFirst) {
    RuntimePool pool(PluginHost::from_engine(host().engine()), compiled_guest("world_full"),
                     "demo");
    auto registry = MountSessionRegistry::make();
    EXPECT_EQ(registry->find("demo://a"), nullptr);

    auto first = std::make_shared<MountSession>(MountSession{"demo://a", runtime(pool)});
    registry->register_session(first);
    EXPECT_EQ(registry->find("demo://a"), first);

    auto other = std::make_shared<MountSession>(MountSession{"demo://b", runtime(pool)});
    registry->register_session(other);
    auto second = std::make_shared<MountSession>(MountSession{"demo://a", runtime(pool)});
    registry->register_session(second);
    EXPECT_EQ(registry->find("demo://a"), second);
    EXPECT_EQ(registry->find("demo://b"), other);

    // The replaced entry is gone: the first session lives on with its holder alone.
    second.reset();
    // The lookup does not fall back to the first session, although that one is still alive under
    // the same URI.
    EXPECT_EQ(registry->find("demo://a"), nullptr);
    EXPECT_EQ(first->uri, "demo://a");
    ASSERT_TRUE(first->runtime);

    // The registry keeps no session, and no instance, alive.
    std::weak_ptr<PooledRuntime> served = first->runtime;
    // Both remaining sessions hold the same runtime, so it expires only after the second reset.
    first.reset();
    other.reset();
    EXPECT_EQ(registry->find("demo://b"), nullptr);
    EXPECT_TRUE(served.expired());
}

TEST(MountSessionRegistry, ASessionHandedOverAloneIsOnlyRecordedAndGoesAtOnce) {
    RuntimePool pool(PluginHost::from_engine(host().engine()), compiled_guest("world_full"),
                     "demo");
    auto registry = MountSessionRegistry::make();
    auto session = std::make_shared<MountSession>(MountSession{"demo://a", runtime(pool)});
    std::weak_ptr<MountSession> watched = session;
    // Moving hands over the last reference, so the session ends with this call.
    registry->register_session(std::move(session));
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(registry->find("demo://a"), nullptr);
}

}  // namespace
}  // namespace orvane::plugin_host
