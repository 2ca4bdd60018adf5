// A descriptor whose last handle goes while its instance's loop runs, inside the guest's
// own call into the host (it drops the data stream of a write, and the stream held the
// descriptor): the guest's side is released at the instance's next lock, not at once,
// which would wait for ever on the lock that this thread holds.

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/plugin_host/vfs/guest_mount.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace ov = ::orvane::vfs;
using vfs_types::block_on;
using vfs_types::ByteChunk;
using vfs_types::Waker;

std::shared_ptr<const vfs_types::Descriptor> open_at(const vfs_types::Descriptor& dir,
                                                     const std::string& path,
                                                     vfs_types::OpenFlags flags = {}) {
    auto stream = dir.open_at(path, flags, {.read = true, .write = true}, std::nullopt);
    auto ready = vfs_types::drive_open(*stream, {}, {});
    if (!ready) throw std::runtime_error("open " + path + ": " + ready.error().debug_string());
    return ready->descriptor;
}

// Data for a write that holds a descriptor until the writer lets it go; it notes whether
// its own drop ran on a thread inside a store.
class HoldingStream final : public vfs_types::Stream<ByteChunk> {
  public:
    HoldingStream(std::shared_ptr<const vfs_types::Descriptor> held, bool* dropped_in_store)
        : held_(std::move(held)), dropped_in_store_(dropped_in_store) {}
    ~HoldingStream() override { *dropped_in_store_ = PluginInner::thread_holds_store(); }

    vfs_types::StreamPoll<ByteChunk> poll_next(const Waker&) override {
        if (sent_ == 2) return vfs_types::StreamPoll<ByteChunk>::ended();
        ++sent_;
        return vfs_types::StreamPoll<ByteChunk>::item(ByteChunk::copy_of(std::string(100, 'h')));
    }

  private:
    std::shared_ptr<const vfs_types::Descriptor> held_;
    bool* dropped_in_store_;
    int sent_ = 0;
};

TEST(GuestDeferredDrop, ADescriptorLetGoInsideTheInstancesLoopGoesAtTheNextLock) {
    auto factory =
        *WasmPluginFactory::make(registered_guest("memfs"), MountSessionRegistry::make());
    auto registry = *ov::MountRegistry::make();
    registry.register_factory(factory);
    auto mount = registry.connect("memfs://one");
    ASSERT_TRUE(mount) << mount.error().to_string();
    const auto root = (*mount)->root();
    const auto& plugin = dynamic_cast<const GuestDescriptor&>(*root).plugin();

    auto held = open_at(*root, "docs/readme.txt");
    const uint32_t handle = dynamic_cast<const GuestDescriptor&>(*held).handle();
    auto target = open_at(*root, "copy.bin", {.create = true});
    bool dropped_in_store = false;
    auto data = std::make_unique<HoldingStream>(std::move(held), &dropped_in_store);
    ASSERT_EQ(plugin->pending_drops(), 0u);

    auto wrote = block_on(target->write_stream(std::move(data), 0));
    ASSERT_TRUE(wrote) << wrote.error().debug_string();
    ASSERT_TRUE(dropped_in_store) << "the data went after the write's loop; nothing was tested";
    EXPECT_EQ(plugin->pending_drops(), 1u);
    // The next call's lock releases it first: the guest's side is gone for that call.
    EXPECT_FALSE(guest_runtime::blocking_stat(plugin, {handle}));
    EXPECT_EQ(plugin->pending_drops(), 0u);
    // The instance goes on serving.
    auto copied = block_on(root->stat_at("copy.bin"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->size, 200u);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
