// Guest-call futures of callback-lifted exports (guests/world_async.c): a call completes when
// the guest gives its results, and the guest's task writes its streams in later runs of the
// loop; a descriptor that comes out of an open stream serves blocking calls.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"

namespace orvane::plugin_host {
namespace {

namespace gr = vfs::guest_runtime;
using namespace std::chrono_literals;
using component::CopySource;
using component::StepResult;

// Throws when instantiation fails, so the test ends there with the error chain as its message and
// no later line dereferences an empty result.
std::shared_ptr<PluginInner> async_instance(const PluginHost& with = host()) {
    auto made = new_plugin_instance(with, compiled_guest("world_async"));
    if (!made) throw std::runtime_error(made.error().chain());
    return *made;
}

// No guest call makes this descriptor: the entry goes straight into the host's handle table. Its
// resource type is read from the first parameter of the bound stat function, so it matches what a
// call taking a descriptor expects.
gr::DescriptorRef a_descriptor(PluginInner& p) {
    const auto& rt = p.bindings().filesystem.stat.type().params[0].type->rt;
    return {p.state().table.add_own(rt, 1)};
}

// What a host reader got from one guest stream or future.
struct Reader {
    // Filled only by a consumer made with as_bytes false; one made with true appends to bytes
    // instead.
    std::vector<component::Val> items;
    std::string bytes;
    bool finished = false;
    // The callback holds a plain pointer to this Reader, so the Reader must stay in place for as
    // long as the instance may call it.
    component::Consumer consumer(bool as_bytes) {
        return [this, as_bytes](wasm::Store&, CopySource& from,
                                bool finish) -> std::expected<StepResult, Error> {
            // Tested before any read: a finishing call takes nothing from the source and only
            // raises the flag that the run_until conditions poll.
            if (finish) {
                finished = true;
                return StepResult::Completed;
            }
            if (as_bytes) {
                auto got = from.read_bytes(from.count);
                if (!got) return std::unexpected(got.error());
                bytes.append(got->begin(), got->end());
                return StepResult::Completed;
            }
            auto got = from.read(from.count);
            if (!got) return std::unexpected(got.error());
            items.insert(items.end(), got->begin(), got->end());
            return StepResult::Completed;
        };
    }
};

TEST(GuestCallFuture, ReadStreamCompletesWithItsHandlesBeforeAnyByte) {
    auto p = async_instance();
    const auto d = a_descriptor(*p);
    auto r = gr::blocking_read_stream(p, d, 0);
    ASSERT_TRUE(r) << r.error();
    // The guest's task lives on: its bytes come in a later run of the loop.
    EXPECT_EQ(p->instance().tasks(), 1u);
    auto [bytes, done] = *r;
    Reader data, term;
    {
        // The lock covers both consume calls and the run of the loop, and ends with the block.
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(p->instance().consume(bytes.handle, data.consumer(true)));
        ASSERT_TRUE(p->instance().consume(done.handle, term.consumer(false)));
        // The end of the byte stream and the value of the future are separate events, so the loop
        // runs until both have come; stopping at the first could leave the other unread.
        auto ran = p->instance().run_until([&] { return data.finished && !term.items.empty(); });
        ASSERT_TRUE(ran) << ran.error();
    }
    EXPECT_EQ(data.bytes, "hello");
    ASSERT_EQ(term.items.size(), 1u);
    using Done = std::expected<void, wit::ErrorCode>;
    // Two layers of expected: the outer one says whether the Val could be converted, the inner one
    // is the result the guest reported.
    auto outcome = wit::Wit<Done>::from_val(term.items[0]);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Done());
    // The task counted above has written both ends and is gone.
    EXPECT_EQ(p->instance().tasks(), 0u);
}

TEST(GuestCallFuture, ADescriptorReadFromTheOpenStreamServesBlockingCalls) {
    auto p = async_instance();
    auto opened = gr::blocking_open_at(p, a_descriptor(*p), "inner", {}, {}, {});
    ASSERT_TRUE(opened) << opened.error();
    Reader statuses;
    {
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(p->instance().consume(opened->handle, statuses.consumer(false)));
        // Waits for the end of the stream, not its first item, so the size check below would also
        // notice a second status.
        auto ran = p->instance().run_until([&] { return statuses.finished; });
        ASSERT_TRUE(ran) << ran.error();
    }
    ASSERT_EQ(statuses.items.size(), 1u);
    auto status = wit::Wit<wit::OpenStatus>::from_val(statuses.items[0]);
    ASSERT_TRUE(status) << status.error();
    const auto* ready = std::get_if<wit::OpenStatus::Ready>(&status->value);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->value.fs_info, std::nullopt);
    // The descriptor's own handle is the host's now; calls on it reach the guest.
    const gr::DescriptorRef inner{ready->value.descriptor.handle};
    auto stat = gr::blocking_stat(p, inner);
    // Both layers must hold a value before the tuple is read through **stat.
    ASSERT_TRUE(stat && *stat);
    EXPECT_EQ(std::get<1>(**stat).size, 42u);
    // The host owns this handle since reading it from the stream, so the host has to drop it.
    EXPECT_TRUE(p->instance().drop(inner.handle));
}

// The guest reads the host's stream inside the call; the host has nothing for several
// budgets' time, and that wait is the host's, so the call goes through.
TEST(GuestCallFuture, AGuestWaitingOnAHostProducerIsNotStopped) {
    // Static, so it outlives the instance made from it.
    static const PluginHost limited = PluginHost::from_engine(host().engine(), {50ms, 50ms});
    auto p = async_instance(limited);
    // Shared by the producer callback, the poker thread and the test body; the mutex guards the
    // flags that the callback and the thread both touch.
    struct Feed {
        std::mutex m;
        bool poked = false, sent = false;
        std::thread poker;
    };
    auto feed = std::make_shared<Feed>();
    uint32_t data = 0;
    {
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        auto made = p->instance().produce(
            component::ValueType::stream(component::ValueType::primitive(component::TypeKind::U8)),
            [feed](wasm::Store&, component::CopyDest& to, const component::Waker& wake,
                   bool finish) -> std::expected<StepResult, Error> {
                if (finish) return StepResult::Completed;
                std::lock_guard lock(feed->m);
                // Once "abc" has gone out, the next call ends the stream.
                if (feed->sent) return StepResult::Dropped;
                if (!feed->poked) {
                    // A default-constructed thread is not joinable, so only the first call starts
                    // one. Assigning over a running thread would terminate the process.
                    if (!feed->poker.joinable()) {
                        feed->poker = std::thread([feed, wake] {
                            // Six times the 50 ms limit.
                            std::this_thread::sleep_for(300ms);
                            {
                                // The flag is set before wake() and the lock released by then.
                                // Waking first could let the producer find poked still false and
                                // answer NotReady again, with no second wake to come.
                                std::lock_guard lock(feed->m);
                                feed->poked = true;
                            }
                            wake();
                        });
                    }
                    return StepResult::NotReady;
                }
                std::copy_n("abc", 3, to.bytes.begin());
                feed->sent = true;
                auto committed = to.commit(3);
                if (!committed) return std::unexpected(committed.error());
                return StepResult::Completed;
            });
        ASSERT_TRUE(made) << made.error();
        data = *made;
    }
    // A budget stop prints a line to stderr, as the next test expects, so an empty capture shows
    // there was none.
    testing::internal::CaptureStderr();
    auto r = gr::blocking_write_stream(p, a_descriptor(*p), {data}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Comes before the ASSERT, which may leave the test early: destroying a Feed whose thread is
    // still joinable would terminate the process.
    feed->poker.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(feed->sent);
    EXPECT_FALSE(p->poisoned());
    Reader written;
    {
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(p->instance().consume(r->handle, written.consumer(false)));
        auto ran = p->instance().run_until([&] { return !written.items.empty(); });
        ASSERT_TRUE(ran) << ran.error();
    }
    EXPECT_EQ(written.items.size(), 1u);
}

// Here the time is spent by the guest itself and not by a host producer, so the same 50 ms limit
// does end the call.
TEST(GuestCallFuture, ALoopInACallbackTurnIsStoppedByTheBudget) {
    static const PluginHost limited = PluginHost::from_engine(host().engine(), {50ms, 50ms});
    auto p = async_instance(limited);
    // Set before the call because the expected stderr line names the plugin.
    p->set_plugin_id("demo.async");
    testing::internal::CaptureStderr();
    auto r = gr::blocking_scan_directories_at(p, a_descriptor(*p), {"/"}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wasm plugin demo.async stopped: call exceeded its time budget of 50 ms\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vfs_types::ErrorCode::other("plugin call exceeded its time budget"));
    // The instance stays unusable after the stop: a later call gets plain Io, not the budget text
    // again.
    EXPECT_EQ(gr::blocking_stat(p, a_descriptor(*p)),
              gr::Outcome<gr::TypedStat>(std::unexpect, vfs_types::ErrorCode::Io));
}

}  // namespace
}  // namespace orvane::plugin_host
