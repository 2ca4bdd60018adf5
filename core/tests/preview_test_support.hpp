#pragma once

// Test support for previews: an in-memory mount (no host paths) whose file reads can be
// held at a gate after a number of chunks, panels over a directory with the cursor on a
// named row, and a wait with a generous timeout so tests never rely on fixed sleeps.
//
// Threads: the gate is waited on by export threads and opened from the test thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "forwarding_descriptor.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::preview::testing {

using namespace vfs_types;
using core::testing::ForwardingDescriptor;

// Holds file reads before chunk number `after` (0-based) while closed. Closing it again
// further on lets a held read go up to the new place.
class ReadGate {
  public:
    void close(std::size_t after) {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            after_ = after;
        }
        changed_.notify_all();
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    // Called by a gated stream before it hands out chunk `index`.
    void pass(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (closed_ && index >= after_) ++waiting_;
        changed_.wait(lock, [&] { return !closed_ || index < after_; });
        changed_.notify_all();
    }
    // Whether a read has reached the closed gate.
    bool reached() const { return held() > 0; }
    // How many times a read has stopped at the closed gate.
    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::size_t after_ = 0;
    std::size_t waiting_ = 0;
};

// A file whose read stream passes the gate before every chunk.
class GatedFile final : public ForwardingDescriptor {
  public:
    GatedFile(std::shared_ptr<const Descriptor> inner, std::shared_ptr<ReadGate> gate)
        : ForwardingDescriptor(std::move(inner)), gate_(std::move(gate)) {}
    ByteStreamPair read_stream(std::uint64_t offset) const override {
        ByteStreamPair pair = inner_->read_stream(offset);
        pair.stream = fn_stream<ByteChunk>([inner = std::move(pair.stream), gate = gate_,
                                            index = std::size_t{0}](const Waker& waker) mutable {
            StreamPoll<ByteChunk> item = inner->poll_next(waker);
            if (item.has_item()) gate->pass(index++);
            return item;
        });
        return pair;
    }

  private:
    std::shared_ptr<ReadGate> gate_;
};

// The root: nodes opened through it are gated files.
class GatedRoot final : public ForwardingDescriptor {
  public:
    GatedRoot(std::shared_ptr<const Descriptor> inner, std::shared_ptr<ReadGate> gate)
        : ForwardingDescriptor(std::move(inner)), gate_(std::move(gate)) {}
    StreamPtr<OpenStatus> open_at(std::string_view p, OpenFlags of, DescriptorFlags f,
                                  const std::optional<StatChange>& c) const override {
        return fn_stream<OpenStatus>(
            [inner = inner_->open_at(p, of, f, c), gate = gate_](const Waker& waker) mutable {
                StreamPoll<OpenStatus> item = inner->poll_next(waker);
                if (!item.has_item()) return item;
                OpenStatus status = std::move(item).take_item();
                if (auto* ready = std::get_if<OpenStatus::Ready>(&status.value))
                    ready->descriptor = std::make_shared<GatedFile>(ready->descriptor, gate);
                return StreamPoll<OpenStatus>::item(std::move(status));
            });
    }

  private:
    std::shared_ptr<ReadGate> gate_;
};

// An in-memory file system of a plug-in, without host paths.
struct PluginFs {
    vfs::testing::MemoryFs fs;
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();

    panel::MountRef mount(std::string id = "mem-1") const {
        return std::make_shared<vfs::Mount>(std::move(id), "mem://test",
                                            std::make_shared<GatedRoot>(fs.root(), gate),
                                            fs.fs_info());
    }
};

inline vfs::VPath vp(std::string_view text) {
    return *vfs::VPath::make(text);
}

// Puts the cursor on the row named name; false when there is none.
inline bool put_cursor(panel::PanelState& panel, std::string_view name) {
    for (std::size_t i = 0; i < panel.entries.size(); ++i) {
        if (panel.entries[i].name == name) {
            panel.cursor = i;
            return true;
        }
    }
    return false;
}

// A panel over the directory with the cursor on the named row (the first row when empty).
inline panel::PanelState panel_at(panel::MountRef mount, std::string_view dir,
                                  std::string_view name = {}) {
    panel::PanelState p = panel::PanelState::open(std::move(mount), vp(dir), {}, 0);
    if (!name.empty()) put_cursor(p, name);
    return p;
}

// Polls until the condition holds; false after the timeout.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orvane::core::preview::testing
