#pragma once

// A mount for transfer tests: the in-memory file system (links, faults per operation and
// path, a call log) behind a descriptor that can hold a chosen operation until the test
// lets it go, with switchable capabilities, mount id and host root. Also small helpers
// that poll a condition with a generous timeout, so tests never rely on fixed sleeps.
//
// Threads: the gate is called on worker threads and driven from the test thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::core::transfer::testing {

using vfs::testing::MemoryFs;
using vfs::testing::MemoryOp;

// Holds calls of one operation until released: those at the absolute paths that a shell
// pattern matches ("*" for all, "/out/.orvane-partial-*" for the partial copies in /out).
class OpGate {
  public:
    // From now on, matching calls wait at the gate.
    void hold(MemoryOp op, std::string path = "*");
    // Lets every waiting call go and stops holding.
    void release();
    // Waits until at least n calls wait at the gate; false after the timeout.
    bool wait_for_waiting(std::size_t n = 1,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t waiting() const;

    // Called by the gated descriptor before it starts an operation.
    void pass(MemoryOp op, std::string_view path);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<MemoryOp> op_;
    std::string path_;
    std::size_t waiting_ = 0;
    std::uint64_t releases_ = 0;
};

class TestMount {
  public:
    explicit TestMount(std::string id = "mem-1", std::string uri = "mem://test");

    MemoryFs& fs() { return fs_; }
    OpGate& gate() { return *gate_; }

    // Take effect for the mounts made after them.
    void set_capabilities(vfs_types::FsCapabilities capabilities);
    void set_id(std::string id) { id_ = std::move(id); }
    void set_host_root(std::optional<std::filesystem::path> root) { host_root_ = std::move(root); }

    // A mount over the gated root with the current settings.
    std::shared_ptr<const vfs::Mount> mount() const;

  private:
    MemoryFs fs_;
    std::shared_ptr<OpGate> gate_ = std::make_shared<OpGate>();
    std::string id_;
    std::string uri_;
    std::optional<std::filesystem::path> host_root_;
};

// A fresh shared state as spawn_worker makes it for a request of this kind.
SharedState make_shared_state(TransferKind kind = TransferKind::Copy);

// A delete of sources on the mount "mem-1" that m serves, from its root: permanent, or
// to the trash.
TransferRequest delete_request(const TestMount& m, std::vector<vfs::VPath> sources, bool permanent);

// A VPath from text that must be valid.
vfs::VPath vp(std::string_view text);

// Polls cond every millisecond until it holds; false after the timeout.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvane::core::transfer::testing
