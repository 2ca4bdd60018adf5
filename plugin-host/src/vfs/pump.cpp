// Wake-ups, term futures and the producer of guest-read byte streams.

#include "orvane/plugin_host/vfs/pump.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::plugin_host::vfs::guest_runtime {

namespace {

[[noreturn]] void fatal(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

// Polling registers no waker: the answer comes straight from the cell's wait(). The first poll
// moves the cell out, which leaves cell_ null, so a second poll ends in fatal() instead of a
// second wait.
template <class Cell, class V>
class CellFuture final : public vfs_types::Future<V> {
  public:
    explicit CellFuture(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
    std::optional<V> poll(const vfs_types::Waker&) override {
        if (!cell_) fatal("term future polled after it completed");
        std::shared_ptr<Cell> cell = std::move(cell_);
        return cell->wait();
    }

  private:
    std::shared_ptr<Cell> cell_;
};

}  // namespace

// An empty waker clears the slot, so a caller can withdraw an earlier registration; a set one
// replaces it.
void Wake::register_waker(Waker waker) {
    auto guard = waker_.lock();
    if (waker)
        *guard = std::move(waker);
    else
        guard->reset();
}

// Wake-ups are one-shot: the waker is moved out and the slot emptied, so a second poke() with no
// register_waker() in between does nothing.
void Wake::poke() {
    auto guard = waker_.lock();
    if (!*guard) return;
    Waker waker = std::move(**guard);
    guard->reset();
    waker();
}

vfs_types::CompletionPtr term_future(std::shared_ptr<SharedTerm> term) {
    return std::make_unique<CellFuture<SharedTerm, TermValue>>(std::move(term));
}

vfs_types::FuturePtr<ReadDirTermValue> read_dir_term_future(
    std::shared_ptr<SharedReadDirTerm> term) {
    return std::make_unique<CellFuture<SharedReadDirTerm, ReadDirTermValue>>(std::move(term));
}

ByteChunkProducer::ByteChunkProducer(vfs_types::StreamPtr<ByteChunk> data, ResultSlot slot,
                                     vfs_types::CompletionPtr completion)
    : data_(std::move(data)), slot_(std::move(slot)), completion_(std::move(completion)) {}

// Reports the outcome at most once. The slot is nulled before the call, so a finishing step after
// a completed stream cannot replace the real term with Interrupted.
void ByteChunkProducer::finish_with(TermValue value) {
    if (!slot_) return;
    ResultSlot slot = std::move(slot_);
    slot_ = nullptr;
    slot(std::move(value));
}

std::expected<component::StepResult, Error> ByteChunkProducer::step(wasm::Store&,
                                                                    component::CopyDest& to,
                                                                    const component::Waker& waker,
                                                                    bool finish) {
    using component::StepResult;
    // The runtime's last call: the guest went before the data's end.
    if (finish) {
        finish_with(std::unexpected(ErrorCode::Interrupted));
        return StepResult::Cancelled;
    }
    // Checked before polling, so no chunk is fetched while there is nowhere to put it.
    if (to.room == 0) return StepResult::Completed;
    // A chunk larger than the room is spread over several steps: 10 bytes into rooms of 4 go out
    // as 4, 4 and 2, with offset_ at 4, 8 and 10; the step after that polls for new data.
    while (offset_ >= chunk_.size()) {
        const vfs_types::Waker wake = vfs_types::Waker::from_fn(waker);
        if (!data_ended_) {
            auto next = data_->poll_next(wake);
            if (next.is_pending()) return StepResult::NotReady;
            if (next.has_item()) {
                // Chunks are never empty; one that is only costs another poll.
                chunk_ = std::move(next).take_item();
                offset_ = 0;
                continue;
            }
            // Kept across steps: the completion may still be pending, and the ended stream must
            // not be polled again.
            data_ended_ = true;
        }
        if (!completion_) {
            finish_with({});
            return StepResult::Dropped;
        }
        auto term = completion_->poll(wake);
        if (!term) return StepResult::NotReady;
        completion_.reset();
        finish_with(std::move(*term));
        return StepResult::Dropped;
    }
    const size_t n = std::min<size_t>(chunk_.size() - offset_, to.room);
    std::memcpy(to.bytes.data(), chunk_.data() + offset_, n);
    auto committed = to.commit(uint32_t(n));
    if (!committed) return std::unexpected(committed.error());
    // Advanced after the commit, so a failed commit leaves these bytes counted as undelivered.
    offset_ += n;
    return StepResult::Completed;
}

// The closure shares ownership, so copies of it all continue from the same chunk and offset.
component::Producer byte_chunk_producer(std::shared_ptr<ByteChunkProducer> producer) {
    return [producer = std::move(producer)](wasm::Store& store, component::CopyDest& to,
                                            const component::Waker& waker, bool finish) {
        return producer->step(store, to, waker, finish);
    };
}

}  // namespace orvane::plugin_host::vfs::guest_runtime
