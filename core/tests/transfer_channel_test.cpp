/*
 * Exercises a queue with copyable senders and one receiver: values come out in sending order, and
 * a drained queue reads as Empty while a sender lives and as Closed once the last is gone. drain()
 * reads until the first error, so one call shows both the values and the state. A side is dropped
 * by moving it into a local that dies at the closing brace.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "orvane/core/transfer/channel.hpp"

namespace orvane::core::transfer {
namespace {

// Everything queued, then the status that ended the draining.
template <class T>
std::pair<std::vector<T>, RecvError> drain(Receiver<T>& rx) {
    std::vector<T> got;
    for (;;) {
        auto v = rx.try_recv();
        if (!v) return {got, v.error()};
        got.push_back(*v);
    }
}

TEST(transfer_channel, KeepsOrderAndReportsEmptyWhileSendersRemain) {
    auto [tx, rx] = make_channel<int>();
    for (int i : {3, 1, 2})
        EXPECT_TRUE(tx.send(i));
    auto [got, end] = drain(rx);
    EXPECT_EQ(got, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(end, RecvError::Empty);
}

TEST(transfer_channel, ClosesWhenTheLastSenderGoesAfterTheQueueIsRead) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> copy(tx);
        EXPECT_TRUE(copy.send(7));
        { Sender<int> gone = std::move(tx); }
        EXPECT_EQ(drain(rx), (std::pair{std::vector<int>{7}, RecvError::Empty}))
            << "a copy of the sender is still alive";
        EXPECT_TRUE(copy.send(8));
    }
    // What was sent before the close is still handed out first.
    EXPECT_EQ(drain(rx), (std::pair{std::vector<int>{8}, RecvError::Closed}));
}

TEST(transfer_channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
    EXPECT_FALSE(Sender<int>().send(3)) << "an unconnected sender";
    Receiver<int> unconnected;
    EXPECT_EQ(unconnected.try_recv().error(), RecvError::Closed);
}

TEST(transfer_channel, SendersOnManyThreadsKeepTheirOwnOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The capture gives each thread a sender of its own, so with the original dropped below,
        // the channel closes only after the last thread is done.
        threads.emplace_back([t, tx = tx] {
            for (int i = 0; i < kEach; ++i)
                tx.send({t, i});
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(kThreads, 0);
    int received = 0;
    for (;;) {
        auto v = rx.try_recv();
        if (!v) {
            // Closed comes only after the queue has been read out, so no value is lost by leaving
            // here.
            if (v.error() == RecvError::Closed) break;
            std::this_thread::yield();
            continue;
        }
        // Threads interleave freely, so only the order within one sender is checked.
        ASSERT_EQ(v->second, next[v->first]) << "sender " << v->first;
        ++next[v->first];
        ++received;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(received, kThreads * kEach);
}

}  // namespace
}  // namespace orvane::core::transfer
