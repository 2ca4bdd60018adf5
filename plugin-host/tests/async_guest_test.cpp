// Guest-call futures of callback-lifted exports (guests/world_async.c): a call completes when
// the guest gives its results, and the guest's task writes its streams in later runs of the
// loop; a descriptor that comes out of an open stream serves blocking calls.

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"

namespace orvane::plugin_host {
namespace {

namespace gr = vfs::guest_runtime;
using namespace std::chrono_literals;
using component::CopySource;
using component::StepResult;

std::shared_ptr<PluginInner> async_instance(const PluginHost& with = host()) {
    auto made = new_plugin_instance(with, compiled_guest("world_async"));
    if (!made) throw std::runtime_error(made.error().chain());
    return *made;
}

gr::DescriptorRef a_descriptor(PluginInner& p) {
    const auto& rt = p.bindings().filesystem.stat.type().params[0].type->rt;
    return {p.state().table.add_own(rt, 1)};
}

// What a host reader got from one guest stream or future.
struct Reader {
    std::vector<component::Val> items;
    std::string bytes;
    bool finished = false;
    component::Consumer consumer(bool as_bytes) {
        return [this, as_bytes](wasm::Store&, CopySource& from,
                                bool finish) -> std::expected<StepResult, Error> {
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
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(p->instance().consume(bytes.handle, data.consumer(true)));
        ASSERT_TRUE(p->instance().consume(done.handle, term.consumer(false)));
        auto ran = p->instance().run_until([&] { return data.finished && !term.items.empty(); });
        ASSERT_TRUE(ran) << ran.error();
    }
    EXPECT_EQ(data.bytes, "hello");
    ASSERT_EQ(term.items.size(), 1u);
    using Done = std::expected<void, wit::ErrorCode>;
    auto outcome = wit::Wit<Done>::from_val(term.items[0]);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, Done());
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
    ASSERT_TRUE(stat && *stat);
    EXPECT_EQ(std::get<1>(**stat).size, 42u);
    EXPECT_TRUE(p->instance().drop(inner.handle));
}

TEST(GuestCallFuture, ALoopInACallbackTurnIsStoppedByTheBudget) {
    static const PluginHost limited = PluginHost::from_engine(host().engine(), {50ms, 50ms});
    auto p = async_instance(limited);
    p->set_plugin_id("demo.async");
    testing::internal::CaptureStderr();
    auto r = gr::blocking_scan_directories_at(p, a_descriptor(*p), {"/"}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wasm plugin demo.async stopped: call exceeded its time budget of 50 ms\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vfs_types::ErrorCode::other("plugin call exceeded its time budget"));
    EXPECT_EQ(gr::blocking_stat(p, a_descriptor(*p)),
              gr::Outcome<gr::TypedStat>(std::unexpect, vfs_types::ErrorCode::Io));
}

}  // namespace
}  // namespace orvane::plugin_host
