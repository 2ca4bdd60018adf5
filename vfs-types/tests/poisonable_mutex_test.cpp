/*
 * Checks mutual exclusion and the poisoning rule: a guard destroyed by an exception thrown in its
 * own critical section poisons the mutex, and the next lock aborts with the owner's text.
 * Unwinding that began before the lock was taken does not count.
 */
#include "orvane/vfs_types/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::vfs_types {
namespace {

TEST(PoisonableMutex, GuardsItsValueAcrossThreads) {
    PoisonableMutex<std::vector<int>> m("list lock poisoned");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The temporary guard lives until the end of the full expression, so push_back runs under
        // the lock.
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                m.lock()->push_back(i);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(m.lock()->size(), 4000u);
    EXPECT_FALSE(m.is_poisoned());
}

TEST(PoisonableMutex, NormalUnlockDuringOtherUnwindingDoesNotPoison) {
    PoisonableMutex<int> m("x poisoned", 1);
    struct Unwinder {
        PoisonableMutex<int>* m;
        ~Unwinder() {
            // Locked and released entirely inside the unwinding: no failure in the section.
            auto g = m->lock();
            *g = 2;
        }
    };
    try {
        Unwinder u{&m};
        throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_EQ(*m.lock(), 2);
}

TEST(PoisonableMutexDeathTest, LockAfterThrowAbortsWithTheOwnersText) {
    PoisonableMutex<int> m("vfs registry mutex poisoned", 0);
    // The exception is caught inside the thread because one escaping it would call std::terminate.
    std::thread([&] {
        try {
            auto g = m.lock();
            *g = 1;
            throw std::runtime_error("failed while holding the lock");
        } catch (const std::exception&) {
        }
    }).join();
    EXPECT_TRUE(m.is_poisoned());
    // The death test runs the lock in a child process, so the abort leaves the test runner alive.
    EXPECT_DEATH((void)m.lock(), "vfs registry mutex poisoned");
}

}  // namespace
}  // namespace orvane::vfs_types
