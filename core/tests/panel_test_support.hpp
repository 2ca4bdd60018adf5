#pragma once

// Test support for the panel model: an in-memory mount whose deferred stats can pause
// ("pending") between entries and whose stat completion can fail, and small helpers that
// show rows and run the jobs the way the views do.

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forwarding_descriptor.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::panel::testing {

using namespace vfs_types;

// How the stat stream of a listing behaves.
struct StatScript {
    // Answer pending before every entry (waking at once), as a plug-in pump may.
    std::atomic<bool> pending_between = false;
    // The completion fails with this code after the stream ended.
    std::atomic<bool> fail_completion = false;
    // How many stat streams were started.
    std::atomic<int> streams_started = 0;
};

class PausingStream final : public Stream<DirectoryEntry> {
  public:
    PausingStream(StreamPtr<DirectoryEntry> inner, std::shared_ptr<StatScript> script)
        : inner_(std::move(inner)), script_(std::move(script)) {}
    StreamPoll<DirectoryEntry> poll_next(const Waker& waker) override {
        if (script_->pending_between && !paused_) {
            paused_ = true;
            waker.wake();
            return StreamPoll<DirectoryEntry>::pending();
        }
        paused_ = false;
        return inner_->poll_next(waker);
    }

  private:
    StreamPtr<DirectoryEntry> inner_;
    std::shared_ptr<StatScript> script_;
    bool paused_ = false;
};

class ScriptedResult final : public ReadDirectoryResult {
  public:
    ScriptedResult(std::shared_ptr<const ReadDirectoryResult> inner,
                   std::shared_ptr<StatScript> script)
        : inner_(std::move(inner)), script_(std::move(script)) {}
    DirStreamPair read_stat_all(StatMask mask) const override {
        ++script_->streams_started;
        DirStreamPair pair = inner_->read_stat_all(mask);
        if (script_->fail_completion)
            pair.completion = ready_future<FsResult<void>>(std::unexpected(ErrorCode::Io));
        return {std::make_unique<PausingStream>(std::move(pair.stream), script_),
                std::move(pair.completion)};
    }

  private:
    std::shared_ptr<const ReadDirectoryResult> inner_;
    std::shared_ptr<StatScript> script_;
};

// Forwards every operation to the in-memory root; listings get a scripted stat source.
class ScriptedRoot final : public core::testing::ForwardingDescriptor {
  public:
    ScriptedRoot(std::shared_ptr<const Descriptor> inner, std::shared_ptr<StatScript> script)
        : ForwardingDescriptor(std::move(inner)), script_(std::move(script)) {}
    ReadDirectoryPair read_directory_at(std::string_view p, StatMask m) const override {
        ReadDirectoryPair pair = inner_->read_directory_at(p, m);
        auto script = script_;
        auto result = std::move(pair.result);
        using R = FsResult<std::shared_ptr<const ReadDirectoryResult>>;
        pair.result = lazy_future<R>([result = std::move(result), script]() mutable -> R {
            R r = block_on(*result);
            if (!r) return r;
            return std::shared_ptr<const ReadDirectoryResult>(
                std::make_shared<ScriptedResult>(std::move(*r), script));
        });
        return pair;
    }

  private:
    std::shared_ptr<StatScript> script_;
};

// An in-memory file system with its scripted mount.
struct TestFs {
    vfs::testing::MemoryFs fs;
    std::shared_ptr<StatScript> script = std::make_shared<StatScript>();

    MountRef mount(std::string id = "mem-1", std::string uri = "mem://test") const {
        return std::make_shared<vfs::Mount>(std::move(id), std::move(uri),
                                            std::make_shared<ScriptedRoot>(fs.root(), script),
                                            fs.fs_info());
    }
};

inline vfs::VPath vp(std::string_view text) {
    return *vfs::VPath::make(text);
}

// The row names joined by spaces, a directory marked with a trailing "/".
inline std::string row_names(const std::vector<EntryLite>& rows) {
    std::string out;
    for (const EntryLite& r : rows) {
        if (!out.empty()) out += ' ';
        out += r.name;
        if (r.is_dir && !r.is_parent) out += '/';
    }
    return out;
}

inline std::string indices(const Selection& s) {
    std::string out;
    s.for_each([&](std::size_t i) { out += (out.empty() ? "" : ",") + std::to_string(i); });
    return out;
}

// Runs the panel's stat pass the way the views do, on the calling thread.
inline bool run_stat_pass(PanelState& p) {
    if (!p.stat_source) return false;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(flag);
    const std::uint64_t gen = p.stat_generation;
    auto outcome = listing_stat::ListingStatContext::run(
        listing_stat::ListingStatContext(std::exchange(p.stat_source, nullptr), flag));
    return p.apply_listing_stat_outcome(gen, std::move(outcome));
}

// Runs the job for the rows waiting for metadata the way the views do, on the calling
// thread; false when no rows wait.
inline bool run_row_meta(PanelState& p) {
    auto work = p.take_row_meta_work();
    if (!work) return false;
    return p.apply_row_meta_outcome(listing_stat::RowMetaWork::run(std::move(*work)));
}

// Runs a background load the way the views do, on the calling thread.
inline bool run_background_load(PanelState& p) {
    const std::uint64_t gen = p.listing_generation;
    return p.apply_listing_outcome(gen,
                                   listing_load::ListingLoadContext::run(p.listing_load_context()));
}

}  // namespace orvane::core::panel::testing
