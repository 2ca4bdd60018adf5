/*
 * Puts a gate in front of the in-memory file system so that a test can stop a transfer at a chosen
 * operation and path. Each gated call builds its absolute path, passes OpGate on the calling
 * thread and only then reaches the inner descriptor. Nodes that open_at delivers are wrapped again
 * with the same gate, so the hold reaches down the tree. A test calls hold, starts the work, uses
 * wait_for_waiting to know that it has arrived, and then calls release. The remaining functions
 * build requests and shared state and poll conditions.
 */
#include "transfer_test_mount.hpp"

#include <fnmatch.h>

#include <thread>

#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::transfer::testing {

using namespace vfs_types;

namespace {

// An absolute path for a descriptor path taken relative to the node at base.
std::string absolute(const std::string& base, std::string_view path) {
    // Leading slashes are dropped, so a path is always taken below base: "/a" under "/out" gives
    // "/out/a". Parts such as ".." are not resolved.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty() || path == ".") return base;
    // The root is a special case to avoid a double slash: "/" and "a" give "/a", not "//a", which
    // a pattern for "/a" would miss.
    return base == "/" ? "/" + std::string(path) : base + "/" + std::string(path);
}

// Passes every operation through the gate, then on to the in-memory descriptor; nodes
// opened through it are gated too.
class GatedDescriptor final : public Descriptor {
  public:
    GatedDescriptor(std::shared_ptr<const Descriptor> inner, std::shared_ptr<OpGate> gate,
                    std::string path)
        : inner_(std::move(inner)), gate_(std::move(gate)), path_(std::move(path)) {}

    // Lets rename_at reach the descriptor behind another wrapper.
    const Descriptor& inner() const { return *inner_; }

    // The title and the host path skip the gate, so they can be read while an operation is held.
    ChromeTitle chrome_title() const override { return inner_->chrome_title(); }
    std::optional<std::filesystem::path> host_path() const override { return inner_->host_path(); }
    // As in the other gated methods, a held call blocks right here, before a future exists. The
    // thread that makes the call stops, not the one that later polls the result.
    FuturePtr<FsResult<DescriptorType>> get_type() const override {
        gate_->pass(MemoryOp::GetType, path_);
        return inner_->get_type();
    }
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override {
        gate_->pass(MemoryOp::GetFlags, path_);
        return inner_->get_flags();
    }
    FuturePtr<FsResult<void>> remove(bool recursive, bool trash) const override {
        gate_->pass(MemoryOp::Remove, path_);
        return inner_->remove(recursive, trash);
    }
    FuturePtr<FsResult<DescriptorStat>> stat() const override {
        gate_->pass(MemoryOp::Stat, path_);
        return inner_->stat();
    }
    FuturePtr<FsResult<void>> set_stat(const StatChange& change) const override {
        gate_->pass(MemoryOp::SetStat, path_);
        return inner_->set_stat(change);
    }
    FuturePtr<FsResult<void>> sync() const override {
        gate_->pass(MemoryOp::Sync, path_);
        return inner_->sync();
    }
    // The gate covers the start of the stream only; chunks read from it afterwards are not held.
    ByteStreamPair read_stream(std::uint64_t offset) const override {
        gate_->pass(MemoryOp::ReadStream, path_);
        return inner_->read_stream(offset);
    }
    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> data,
                                           std::uint64_t offset) const override {
        // While the call is held, the data stream has not yet been handed on, so none of it is
        // written.
        gate_->pass(MemoryOp::WriteStream, path_);
        return inner_->write_stream(std::move(data), offset);
    }
    FuturePtr<FsResult<void>> remove_at(std::string_view path, bool recursive,
                                        bool trash) const override {
        gate_->pass(MemoryOp::RemoveAt, absolute(path_, path));
        return inner_->remove_at(path, recursive, trash);
    }
    FuturePtr<FsResult<void>> remove_all(std::span<const std::string> names, bool recursive,
                                         bool trash) const override {
        // Every name passes the gate before anything is removed, so one matching name holds up the
        // whole batch.
        for (const std::string& name : names)
            gate_->pass(MemoryOp::RemoveAll, absolute(path_, name));
        return inner_->remove_all(names, recursive, trash);
    }
    FuturePtr<FsResult<void>> rename_at(std::string_view old_path, const Descriptor& target,
                                        std::string_view new_path) const override {
        // Only the old path is matched; a hold on the new path doesn't stop a rename.
        gate_->pass(MemoryOp::RenameAt, absolute(path_, old_path));
        // A gated target is unwrapped, so the inner descriptor gets its inner counterpart instead
        // of the wrapper. Any other target is passed as it is.
        const auto* gated = dynamic_cast<const GatedDescriptor*>(&target);
        return inner_->rename_at(old_path, gated ? gated->inner() : target, new_path);
    }
    StreamPtr<OpenStatus> open_at(std::string_view path, OpenFlags open_flags,
                                  DescriptorFlags flags,
                                  const std::optional<StatChange>& change) const override {
        std::string opened = absolute(path_, path);
        gate_->pass(MemoryOp::OpenAt, opened);
        StreamPtr<OpenStatus> inner = inner_->open_at(path, open_flags, flags, change);
        // The stream owns the inner stream, a share of the gate and the path, so it doesn't refer
        // back to this descriptor. Polls without an item go through unchanged.
        return fn_stream<OpenStatus>([inner = std::move(inner), gate = gate_,
                                      opened = std::move(opened)](const Waker& waker) mutable {
            StreamPoll<OpenStatus> item = inner->poll_next(waker);
            if (!item.has_item()) return item;
            OpenStatus status = std::move(item).take_item();
            // Only a Ready status carries a node to wrap. Left bare, that node would let later
            // operations on it slip past the gate.
            if (auto* ready = std::get_if<OpenStatus::Ready>(&status.value)) {
                ready->descriptor =
                    std::make_shared<GatedDescriptor>(ready->descriptor, gate, opened);
            }
            return StreamPoll<OpenStatus>::item(std::move(status));
        });
    }
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view path) const override {
        gate_->pass(MemoryOp::StatAt, absolute(path_, path));
        return inner_->stat_at(path);
    }
    FuturePtr<FsResult<void>> set_stat_at(std::string_view path,
                                          const StatChange& change) const override {
        gate_->pass(MemoryOp::SetStatAt, absolute(path_, path));
        return inner_->set_stat_at(path, change);
    }
    FuturePtr<FsResult<void>> create_directory_at(
        std::string_view path, bool recursive,
        const std::optional<StatChange>& change) const override {
        gate_->pass(MemoryOp::CreateDirectoryAt, absolute(path_, path));
        return inner_->create_directory_at(path, recursive, change);
    }
    ReadDirectoryPair read_directory_at(std::string_view path, StatMask mask) const override {
        gate_->pass(MemoryOp::ReadDirectoryAt, absolute(path_, path));
        return inner_->read_directory_at(path, mask);
    }
    DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                      StatMask mask) const override {
        // Works like remove_all: the scan starts only after all the paths have passed.
        for (const std::string& p : paths)
            gate_->pass(MemoryOp::ScanDirectoriesAt, absolute(path_, p));
        return inner_->scan_directories_at(paths, mask);
    }

  private:
    std::shared_ptr<const Descriptor> inner_;
    std::shared_ptr<OpGate> gate_;
    // Absolute path used for matching at the gate; the inner descriptor still gets the caller's
    // relative paths. It is set once, so a node renamed while open keeps matching under its old
    // path.
    std::string path_;
};

}  // namespace

// One operation and pattern can be held at a time, and a second hold replaces the first. Calls
// already waiting stay until release, because they wait for the release count and not for these
// fields.
void OpGate::hold(MemoryOp op, std::string path) {
    std::lock_guard lock(mutex_);
    op_ = op;
    path_ = std::move(path);
}

void OpGate::release() {
    std::lock_guard lock(mutex_);
    op_.reset();
    // Waiting calls compare this count with the one they saw on arrival. A hold placed right after
    // release therefore can't catch them again: a call that saw 0 finds 1 and leaves.
    ++releases_;
    changed_.notify_all();
}

bool OpGate::wait_for_waiting(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ >= n; });
}

// Just after release this may still count calls that were let go, since each one lowers the number
// only when its thread wakes.
std::size_t OpGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void OpGate::pass(MemoryOp op, std::string_view path) {
    std::unique_lock lock(mutex_);
    if (op_ != op || ::fnmatch(path_.c_str(), std::string(path).c_str(), 0) != 0) return;
    const std::uint64_t seen = releases_;
    ++waiting_;
    // Wakes wait_for_waiting. Other held calls wake too, but they go back to waiting because the
    // release count is unchanged.
    changed_.notify_all();
    changed_.wait(lock, [&] { return releases_ != seen; });
    --waiting_;
}

TestMount::TestMount(std::string id, std::string uri) : id_(std::move(id)), uri_(std::move(uri)) {}

void TestMount::set_capabilities(vfs_types::FsCapabilities capabilities) {
    fs_.set_capabilities(capabilities);
}

// Every call wraps the root anew over the same file system and gate, so all mounts from one
// TestMount see the same files and are stopped by the same hold.
std::shared_ptr<const vfs::Mount> TestMount::mount() const {
    auto root = std::make_shared<GatedDescriptor>(fs_.root(), gate_, "/");
    return std::make_shared<vfs::Mount>(id_, uri_, std::move(root), fs_.fs_info(), host_root_);
}

SharedState make_shared_state(TransferKind kind) {
    SharedInner inner;
    inner.kind = kind;
    // True for Move and Delete, which take entries away from the source; a copy leaves it as it
    // was.
    inner.reload_source = kind != TransferKind::Copy;
    return std::make_shared<vfs_types::PoisonableMutex<SharedInner>>(
        std::string(kSharedStatePoisoned), std::move(inner));
}

// The mount ids are fixed to "mem-1" and not read from m, so they fit only a TestMount that kept
// its default id.
TransferRequest delete_request(const TestMount& m, std::vector<vfs::VPath> sources,
                               bool permanent) {
    TransferRequest r;
    r.kind = TransferKind::Delete;
    r.sources = std::move(sources);
    r.destination = vp("/");
    r.source_dir = vp("/");
    r.source_mount_id = "mem-1";
    r.destination_mount_id = "mem-1";
    r.destination_label = permanent ? "permanently" : "Trash";
    r.src_fs = m.mount();
    r.delete_permanent = permanent;
    return r;
}

vfs::VPath vp(std::string_view text) {
    return vfs::VPath::make(text).value();
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout
// and returns without sleeping if it already holds. The timeout can't interrupt a condition that
// itself blocks.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orvane::core::transfer::testing
