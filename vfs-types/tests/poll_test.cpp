/*
 * Tests blocking on futures, waker identity, a stream made from a vector, and the early-return
 * macro for results. The hand-off future holds its value and its waker under one mutex, so another
 * thread can complete it while block_on sleeps, without losing the wake-up.
 */
#include "orvane/vfs_types/poll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/vfs_types/error_code.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs_types {
namespace {

// A future that stays pending until another thread sets the value and wakes its waker.
class HandOffFuture final : public Future<int> {
  public:
    // Checking the value and storing the waker under one lock leaves no gap in which complete
    // could set the value and miss the waker.
    std::optional<int> poll(const Waker& waker) override {
        std::lock_guard lock(mutex_);
        ++polls_;
        if (value_) return value_;
        waker_ = waker;
        return std::nullopt;
    }
    void complete(int v) {
        Waker w;
        {
            std::lock_guard lock(mutex_);
            value_ = v;
            w = waker_;
        }
        // Waking happens after the lock is released, so a poller that runs at once does not block
        // on mutex_.
        w.wake();
    }
    bool polled() {
        std::lock_guard lock(mutex_);
        return polls_ > 0;
    }

  private:
    std::mutex mutex_;
    std::optional<int> value_;
    Waker waker_;
    int polls_ = 0;
};

TEST(BlockOn, ReturnsAReadyValue) {
    EXPECT_EQ(block_on(ready_future(7)), 7);
}

TEST(BlockOn, IsWokenFromAnotherThread) {
    HandOffFuture f;
    std::thread t([&] {
        // Waiting for the first poll ensures that a waker is registered, so the test covers a real
        // wake-up and not a value that was ready from the start.
        while (!f.polled())
            std::this_thread::yield();
        f.complete(42);
    });
    EXPECT_EQ(block_on(f), 42);
    t.join();
}

TEST(BlockOn, WorksNested) {
    // The outer future blocks inside its poll on an inner wait; each wait has its own
    // notifier, so the inner wake-up cannot be lost to, or stolen from, the outer one.
    HandOffFuture inner;
    std::thread t([&] {
        while (!inner.polled())
            std::this_thread::yield();
        inner.complete(5);
    });
    auto outer =
        fn_future<int>([&](const Waker&) -> std::optional<int> { return block_on(inner) * 2; });
    EXPECT_EQ(block_on(*outer), 10);
    t.join();
}

TEST(IdleWaker, DoesNothing) {
    Waker w;
    EXPECT_TRUE(w.is_idle());
    w.wake();
    Waker copy = w;
    EXPECT_TRUE(copy.will_wake(w));
    int calls = 0;
    Waker real = Waker::from_fn([&] { ++calls; });
    Waker real_copy = real;
    // Waking a copy runs the original's callback, which is why calls reaches 1.
    real_copy.wake();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(real.will_wake(w));
}

TEST(VectorStream, YieldsInOrderThenEnds) {
    auto s = vector_stream<int>({1, 2});
    EXPECT_EQ(s->poll_next({}).take_item(), 1);
    EXPECT_EQ(s->poll_next({}).take_item(), 2);
    EXPECT_TRUE(s->poll_next({}).is_ended());
}

FsResult<int> half(int v) {
    if (v % 2) return std::unexpected(ErrorCode::Invalid);
    return v / 2;
}

FsResult<void> check(bool ok) {
    if (!ok) return std::unexpected(ErrorCode::other("bad"));
    return {};
}

// 8 halves to 4 and then 2. 6 halves to 3, which is odd, so the second step returns Invalid. -4 is
// even but stops at check, before any halving.
FsResult<int> quarter(int v) {
    ORVANE_TRY(check(v >= 0));
    const int h = ORVANE_TRY(half(v));
    return ORVANE_TRY(half(h));
}

TEST(OrvaneTry, PropagatesTheFirstError) {
    EXPECT_EQ(quarter(8), 2);
    EXPECT_EQ(quarter(6), std::unexpected(ErrorCode(ErrorCode::Invalid)));
    EXPECT_EQ(quarter(-4), std::unexpected(ErrorCode::other("bad")));
}

}  // namespace
}  // namespace orvane::vfs_types
