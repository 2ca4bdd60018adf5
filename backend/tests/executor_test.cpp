#include "orvane/backend/executor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvane::backend {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundExecutor, RunsTasksByDueTimeOffTheCallersThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    bool other_thread = false;
    {
        BackgroundExecutor executor;
        auto record = [&](int n) {
            return [&, n] {
                std::lock_guard lock(mutex);
                order.push_back(n);
                other_thread = std::this_thread::get_id() != caller;
                if (order.size() == 3) done.set_value();
            };
        };
        // Wide gaps: a loaded machine may pause this thread between the calls, and each
        // delay counts from its own call.
        executor.run_after(1s, record(3));
        executor.run_after(300ms, [] { throw std::runtime_error("a failing task"); });
        executor.run_after(300ms, record(2));
        executor.run_after(0ms, record(1));
        executor.run_after(10min, record(99));  // dropped with the executor
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace orvane::backend
