// The pumps' waits on a real plug-in instance: the loop runs under the instance's store
// lock, a queued message is taken while another thread holds that lock, and a poisoned
// instance or a nested wait fails without entering the guest.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {
namespace {

using vfs_types::Waker;

std::shared_ptr<PluginInner> memfs() {
    auto made = new_plugin_instance(host(), compiled_guest("memfs"));
    if (!made) throw std::runtime_error(made.error().chain());
    return *made;
}

// Holds the instance's store on a thread of its own until released.
class StoreHolder {
  public:
    explicit StoreHolder(std::shared_ptr<PluginInner> plugin)
        : thread_([this, plugin] {
              auto guard = plugin->acquire_store();
              std::unique_lock lock(mutex_);
              held_ = true;
              cv_.notify_all();
              cv_.wait(lock, [&] { return released_; });
          }) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return held_; });
    }
    ~StoreHolder() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
    std::thread thread_;
};

// The statuses of an open of uri, each message waited for through the instance's loop.
std::vector<vfs_types::OpenStatus> open_statuses(const std::shared_ptr<PluginInner>& plugin,
                                                 const std::string& uri) {
    std::optional<ProtoHandle> proto;
    {
        auto guard = plugin->lock_store();
        EXPECT_TRUE(guard);
        auto got = finish_get_proto(run_get_proto(*guard, "memfs"));
        EXPECT_TRUE(got && *got);
        proto = **got;
    }
    auto stream =
        blocking_proto_open(plugin, {proto->handle}, {wit::OpenSource::Uri{uri}}, {"m1", uri});
    EXPECT_TRUE(stream);
    vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>> pump =
        std::unexpected(ErrorCode::Io);
    {
        auto guard = plugin->acquire_store();
        pump = start_open_pump(
            plugin->instance(), *stream, pump_loop(plugin),
            [](wit::Own<wit::FsDescriptorResource>, std::shared_ptr<MountSession>) {
                return std::shared_ptr<const vfs_types::Descriptor>();
            },
            nullptr, nullptr);
    }
    EXPECT_TRUE(pump);
    std::vector<vfs_types::OpenStatus> out;
    for (auto next = (*pump)->poll_next(Waker::idle()); next.has_item();
         next = (*pump)->poll_next(Waker::idle()))
        out.push_back(std::move(next).take_item());
    return out;
}

TEST(PumpWaits, AnOpenStreamIsReadThroughTheInstancesLoop) {
    auto plugin = memfs();
    auto ok = open_statuses(plugin, "memfs://one");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<vfs_types::OpenStatus::InProgress>(ok[0].value));
    EXPECT_TRUE(std::holds_alternative<vfs_types::OpenStatus::Ready>(ok[1].value));

    auto failed = open_statuses(plugin, "memfs://fail-open");
    ASSERT_EQ(failed.size(), 2u);
    auto* f = std::get_if<vfs_types::OpenStatus::Failed>(&failed[1].value);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, ErrorCode::NoEntry);
}

TEST(PumpWaits, AQueuedMessageIsTakenWhileAnotherThreadHoldsTheStore) {
    auto plugin = memfs();
    auto [sender, receiver] = message_queue<PumpMsg<wit::DirectoryEntry>>();
    auto wake = Wake::make();
    auto stop = make_stop_flag();
    sender.send({PumpMsg<wit::DirectoryEntry>::End{}});
    StoreHolder holder(plugin);
    auto got = blocking_next_dir_message(plugin, receiver, *wake, stop.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, Taken<PumpMsg<wit::DirectoryEntry>>::Kind::Message);
    // With every sender gone, the end too needs no lock.
    { auto gone = std::move(sender); }
    auto closed = blocking_next_dir_message(plugin, receiver, *wake, stop.get());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, Taken<PumpMsg<wit::DirectoryEntry>>::Kind::Closed);
}

TEST(PumpWaits, AnEmptyQueueOfAPoisonedOrHeldInstanceFailsWithoutRunningTheGuest) {
    auto plugin = memfs();
    auto [sender, receiver] = message_queue<PumpMsg<uint8_t>>();
    auto wake = Wake::make();
    {
        // This thread holds the store: the wait would nest in its own call.
        auto guard = plugin->acquire_store();
        ASSERT_TRUE(guard);
        auto nested = blocking_next_byte_message(plugin, receiver, *wake, nullptr);
        ASSERT_FALSE(nested);
        EXPECT_EQ(nested.error(), ErrorCode::other("nested plug-in call refused"));
    }
    plugin->mark_poisoned();
    auto poisoned = blocking_next_byte_message(plugin, receiver, *wake, nullptr);
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), ErrorCode::Io);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs::guest_runtime
