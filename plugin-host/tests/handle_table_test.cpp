/*
 * Drives HandleTable directly with made-up resource types, so no guest runs. A handle is an index
 * that the table maps to a rep, and lookups name the resource type they expect. Lending an owned
 * handle or adding a borrow ties it to a CallScope, and end_call settles that scope. Failures come
 * back as error values, whose exact text the tests compare.
 */
#include "orvane/plugin_host/component/handle_table.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_host::component {
namespace {

std::shared_ptr<const ResourceType> resource(const char* name, bool host = false,
                                             std::function<void(uint32_t)> destructor = {}) {
    auto t = std::make_shared<ResourceType>();
    t->name = name;
    t->host_defined = host;
    t->host_destructor = std::move(destructor);
    return t;
}

TEST(HandleTable, OwnHandlesComeAndGoAndIndicesAreReused) {
    HandleTable table;
    auto r = resource("r");
    const uint32_t a = table.add_own(r, 10), b = table.add_own(r, 20);
    EXPECT_EQ(a, 1u) << "index 0 is never used";
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(*table.rep(r, b), 20u);
    auto dropped = table.drop(r, a);
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->own);
    EXPECT_EQ(dropped->rep, 10u);
    EXPECT_EQ(table.add_own(r, 30), a) << "a freed index is reused";
    // Taking ownership hands out the rep and empties the index, so the lookup of 2 below fails
    // like one never issued.
    EXPECT_EQ(*table.take_own(r, b), 20u);
    EXPECT_EQ(table.rep(r, b).error().message(), "unknown handle index 2");
}

TEST(HandleTable, HandlesAreChecked) {
    HandleTable table;
    auto r = resource("r"), other = resource("other");
    const uint32_t h = table.add_own(r, 1);
    struct Case {
        const char* label;
        std::expected<uint32_t, Error> got;
        std::string text;
    };
    // Only index 1 is live here, so the wrong-type case finds an entry and fails on its type,
    // while the others find none.
    const std::vector<Case> cases = {
        {"index 0", table.rep(r, 0), "unknown handle index 0"},
        {"past the end", table.rep(r, 9), "unknown handle index 9"},
        {"another resource type", table.rep(other, h),
         "handle index 1 used with the wrong type, expected guest-defined resource but found a "
         "different guest-defined resource"},
        {"max index", table.rep(r, UINT32_MAX), "unknown handle index 4294967295"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.got) << c.label;
        EXPECT_EQ(c.got.error().message(), c.text) << c.label;
    }
}

TEST(HandleTable, ALentOwnHandleCannotGoAwayUntilTheCallEnds) {
    HandleTable table;
    auto r = resource("r");
    const uint32_t h = table.add_own(r, 5);
    CallScope call;
    EXPECT_EQ(*table.lend(r, h, call), 5u);
    // A refused drop or take must leave the entry in place: the same handle is dropped
    // successfully once end_call has ended the loan.
    EXPECT_EQ(table.drop(r, h).error().message(), "cannot remove owned resource while borrowed");
    EXPECT_EQ(table.take_own(r, h).error().message(),
              "cannot remove owned resource while borrowed");
    ASSERT_TRUE(table.end_call(call));
    EXPECT_TRUE(table.drop(r, h));
}

TEST(HandleTable, BorrowsLentToACallMustBeDroppedBeforeItReturns) {
    HandleTable table;
    auto r = resource("r");
    CallScope call;
    const uint32_t b = table.add_borrow(r, 7, call);
    EXPECT_EQ(*table.rep(r, b), 7u);
    // Borrows are counted per scope: the one left in this scope fails its end_call, yet the first
    // scope still ends cleanly after its own borrow is dropped.
    CallScope kept;
    table.add_borrow(r, 8, kept);
    EXPECT_EQ(table.end_call(kept).error().message(),
              "borrow handles still remain at the end of the call");
    auto dropped = table.drop(r, b);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->own) << "dropping a borrow runs no destructor";
    EXPECT_TRUE(table.end_call(call));
}

TEST(HandleTable, HostResourcesStillOwnedAreReleasedWithTheTable) {
    std::vector<uint32_t> released;
    auto host = resource("file", true, [&](uint32_t rep) { released.push_back(rep); });
    auto guest = resource("guest");
    {
        // The inner block destroys the table before the check. Rep 2 was taken out, so its release
        // is no longer the table's job, and guest rep 3 has no host destructor, which leaves only
        // 1.
        HandleTable table;
        table.add_own(host, 1);
        const uint32_t gone = table.add_own(host, 2);
        table.add_own(guest, 3);
        ASSERT_TRUE(table.take_own(host, gone));
    }
    EXPECT_EQ(released, (std::vector<uint32_t>{1}));
}

}  // namespace
}  // namespace orvane::plugin_host::component
