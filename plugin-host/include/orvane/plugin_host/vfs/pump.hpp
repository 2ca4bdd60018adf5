#pragma once

// Stream pumps: the bridge between a plug-in's component-model streams and futures and
// the host's blocking item streams and completion futures.
//
// The runtime drives consumers while some thread runs the instance's event loop:
// `ItemConsumer<T>` takes what the guest writes into a stream, `TermConsumer<T>` and
// `ReadDirListingTermConsumer<T>` the value of the future beside it. Each turns what it
// gets into messages on the stream's queue and pokes the `Wake`. A pump is the host-side
// stream over that queue: with nothing buffered it runs the instance's loop on the calling
// thread (through the `RunLoop` it was given) until its next message arrives, so its poll
// never answers pending. A pump hands the stream's final result to the term future beside
// it through a `SharedTerm` (`SharedReadDirTerm` for listings), once both the stream's end
// and the term have arrived, or at the first failure.
//
// `ByteChunkProducer` goes the other way: it feeds a host byte stream to a guest that reads.
//
// Threads: consumers and producers run on the thread that runs the loop, under the
// instance's store lock. Queues, `Wake`, the stop flag and the term cells may be used from
// any thread. A pump is polled by one thread at a time; it takes a queued message without
// any lock and calls its `RunLoop` only when its queue is empty.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/session.hpp"
#include "orvane/plugin_host/vfs/convert.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/vfs_types/bytes.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/poisonable_mutex.hpp"
#include "orvane/vfs_types/poll.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {

using vfs_types::ByteChunk;
using vfs_types::ErrorCode;

// How a stream ended: success or an error.
using TermValue = vfs_types::FsResult<void>;
// How a listing ended: the directory result for later stats, or an error.
using ReadDirTermValue = vfs_types::FsResult<std::shared_ptr<const vfs_types::ReadDirectoryResult>>;
// What the guest's completion and listing futures carry.
using GuestTerm = std::expected<void, wit::ErrorCode>;
using GuestListing = std::expected<wit::Own<wit::ReadDirectoryResultResource>, wit::ErrorCode>;

// The item type of the write path's completion queue, which carries no items.
struct NoItem {};

// One guest write: a byte stream's batch is a chunk, handed on without another copy.
template <class T>
struct ItemBatch {
    using type = std::vector<T>;
};
template <>
struct ItemBatch<uint8_t> {
    using type = ByteChunk;
};

// A message from a stream's consumers to its pump.
template <class T>
struct PumpMsg {
    struct Items {  // one guest write, never empty
        typename ItemBatch<T>::type items;
    };
    struct End {};  // the guest closed its stream, or the pump's stop flag was seen
    struct Term {   // the completion future's value; dropped unwritten: success
        GuestTerm value;
    };
    struct ReadDir {  // the listing future's value; dropped unwritten: other("listing future
                      // ended")
        GuestListing value;
    };
    std::variant<Items, End, Term, ReadDir> value;
};

// ---- the message queue: unbounded, first in first out, many senders, one receiver

namespace detail {
template <class M>
struct QueueState {
    std::mutex mutex;
    std::deque<M> messages;
    size_t senders = 0;
    bool receiver = true;
};
}  // namespace detail

// What a take found.
template <class M>
struct Taken {
    enum class Kind { Message, Empty, Closed };  // Closed: every sender gone, nothing queued
    Kind kind = Kind::Empty;
    std::optional<M> message;
};

template <class M>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::QueueState<M>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }

    // Queues the message; false when the receiver is gone and the message was dropped.
    bool send(M message) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver) {
            lock.unlock();  // the message goes outside the lock
            return false;
        }
        state_->messages.push_back(std::move(message));
        return true;
    }

  private:
    std::shared_ptr<detail::QueueState<M>> state_;
};

template <class M>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::QueueState<M>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!state_) return;
        std::deque<M> left;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver = false;
            left.swap(state_->messages);
        }
    }

    // Never blocks.
    Taken<M> take() {
        using K = typename Taken<M>::Kind;
        std::lock_guard lock(state_->mutex);
        if (!state_->messages.empty()) {
            Taken<M> got{K::Message, std::move(state_->messages.front())};
            state_->messages.pop_front();
            return got;
        }
        return {state_->senders == 0 ? K::Closed : K::Empty, std::nullopt};
    }

  private:
    std::shared_ptr<detail::QueueState<M>> state_;
};

template <class M>
std::pair<Sender<M>, Receiver<M>> message_queue() {
    auto state = std::make_shared<detail::QueueState<M>>();
    return {Sender<M>(state), Receiver<M>(state)};
}

// ---- wake-ups and the stop flag

// The waker of whoever waited last for a pump's message. A waker that throws poisons it;
// every later use stops the program with "wake".
class Wake {
  public:
    using Waker = std::function<void()>;
    static std::shared_ptr<Wake> make() { return std::make_shared<Wake>(); }
    Wake() : waker_("wake") {}

    // Keeps the waker, dropping an earlier one; an empty waker clears.
    void register_waker(Waker waker);
    // Takes the waker out and calls it while still holding the lock; nothing without one.
    void poke();

  private:
    vfs_types::PoisonableMutex<std::optional<Waker>> waker_;
};

// Set once, when the pump is dropped; its consumer then drops the guest's stream.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
inline StopFlag make_stop_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

// ---- the final state of a stream, handed from its pump to its term future

// A value set by one thread and awaited by others. A thread that fails while holding the
// lock poisons it; later users stop the program with the cell's text.
template <class V>
class TermCell {
  public:
    explicit TermCell(std::string poisoned_text) : text_(std::move(poisoned_text)) {}

    // Replaces any earlier value and wakes every waiter.
    void set(V value) {
        {
            auto lock = lock_checked();
            try {
                value_.reset();
                value_.emplace(std::move(value));
            } catch (...) {
                poisoned_ = true;
                throw;
            }
        }
        cv_.notify_all();
    }

    // Blocks until a value is set and gives a copy of it.
    V wait() {
        auto lock = lock_checked();
        for (;;) {
            if (value_) {
                try {
                    return *value_;
                } catch (...) {
                    poisoned_ = true;
                    throw;
                }
            }
            cv_.wait(lock);
            if (poisoned_) {
                lock.unlock();
                vfs_types::detail::abort_poisoned(text_);
            }
        }
    }

    bool is_set() {
        auto lock = lock_checked();
        return value_.has_value();
    }

  private:
    std::unique_lock<std::mutex> lock_checked() {
        std::unique_lock lock(mutex_);
        if (poisoned_) {
            lock.unlock();
            vfs_types::detail::abort_poisoned(text_);
        }
        return lock;
    }

    std::string text_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool poisoned_ = false;
    std::optional<V> value_;
};

class SharedTerm : public TermCell<TermValue> {
  public:
    SharedTerm() : TermCell("term") {}
};

class SharedReadDirTerm : public TermCell<ReadDirTermValue> {
  public:
    SharedReadDirTerm() : TermCell("read dir term") {}
};

// The completion future beside a byte or entry pump: its first poll blocks until the pump
// publishes the term. Await it only after the stream ended or was dropped.
vfs_types::CompletionPtr term_future(std::shared_ptr<SharedTerm> term);
// The same for a listing's read-dir term.
vfs_types::FuturePtr<ReadDirTermValue> read_dir_term_future(
    std::shared_ptr<SharedReadDirTerm> term);

// ---- consumers: what the runtime calls when the guest writes

template <class T>
class ItemConsumer {
  public:
    ItemConsumer(Sender<PumpMsg<T>> sender, std::shared_ptr<Wake> wake, StopFlag stop)
        : sender_(std::move(sender)), wake_(std::move(wake)), stop_(std::move(stop)) {}

    // One guest write becomes one Items message. The end (the guest closed, or the pump
    // went) becomes End, and the host's end is dropped.
    std::expected<component::StepResult, Error> operator()(wasm::Store&,
                                                           component::CopySource& from,
                                                           bool finish) {
        if (stop_->load() || finish) {
            send(typename PumpMsg<T>::End{});
            return component::StepResult::Dropped;
        }
        if (from.count == 0) return component::StepResult::Completed;
        typename PumpMsg<T>::Items batch;
        if constexpr (std::is_same_v<T, uint8_t>) {
            auto bytes = from.read_bytes(from.count);
            if (!bytes) return std::unexpected(bytes.error());
            batch.items = ByteChunk::copy_of(*bytes);
        } else {
            auto values = from.read(from.count);
            if (!values) return std::unexpected(values.error());
            batch.items.reserve(values->size());
            for (const component::Val& v : *values) {
                auto item = wit::Wit<T>::from_val(v);
                if (!item) return std::unexpected(Error("stream item", item.error()));
                batch.items.push_back(std::move(*item));
            }
        }
        if (!batch.items.empty()) send(std::move(batch));
        return component::StepResult::Completed;
    }

  private:
    template <class Part>
    void send(Part part) {
        sender_.send(PumpMsg<T>{std::move(part)});
        wake_->poke();
    }

    Sender<PumpMsg<T>> sender_;
    std::shared_ptr<Wake> wake_;
    StopFlag stop_;
};

// The text of a future that ended with the instance's failure.
inline wit::ErrorCode failure_code(const std::optional<Error>& failure) {
    return {wit::ErrorCode::Other{failure->message()}};
}

// Takes a future's value into one message of kind `Kind` (Term or ReadDir). Dropped
// unwritten, `unwritten()`; ended by a trap, the trap's text as Other, so that a failed
// instance never reads as success.
template <class T, class Value, class Kind>
class FutureValueConsumer {
  public:
    FutureValueConsumer(Sender<PumpMsg<T>> sender, std::shared_ptr<Wake> wake,
                        Value (*unwritten)(), const char* what)
        : sender_(std::move(sender)), wake_(std::move(wake)), unwritten_(unwritten), what_(what) {}

    std::expected<component::StepResult, Error> operator()(wasm::Store&,
                                                           component::CopySource& from,
                                                           bool finish) {
        Value value = unwritten_();
        if (finish) {
            if (from.failure) value = std::unexpected(failure_code(from.failure));
        } else {
            if (from.count == 0) return component::StepResult::Completed;
            auto read = from.read(1);
            if (!read) return std::unexpected(read.error());
            auto got = wit::Wit<Value>::from_val(read->at(0));
            if (!got) return std::unexpected(Error(what_, got.error()));
            value = std::move(*got);
        }
        sender_.send(PumpMsg<T>{Kind{std::move(value)}});
        wake_->poke();
        return component::StepResult::Completed;
    }

  private:
    Sender<PumpMsg<T>> sender_;
    std::shared_ptr<Wake> wake_;
    Value (*unwritten_)();
    const char* what_;
};

// A completion future: dropped unwritten it is success.
template <class T>
class TermConsumer : public FutureValueConsumer<T, GuestTerm, typename PumpMsg<T>::Term> {
  public:
    TermConsumer(Sender<PumpMsg<T>> sender, std::shared_ptr<Wake> wake)
        : FutureValueConsumer<T, GuestTerm, typename PumpMsg<T>::Term>(
              std::move(sender), std::move(wake), +[] { return GuestTerm{}; },
              "completion value") {}
};

// The listing future of read-directory-at: dropped unwritten, other("listing future ended").
template <class T>
class ReadDirListingTermConsumer
    : public FutureValueConsumer<T, GuestListing, typename PumpMsg<T>::ReadDir> {
  public:
    ReadDirListingTermConsumer(Sender<PumpMsg<T>> sender, std::shared_ptr<Wake> wake)
        : FutureValueConsumer<T, GuestListing, typename PumpMsg<T>::ReadDir>(
              std::move(sender), std::move(wake),
              +[]() -> GuestListing {
                  return std::unexpected(wit::ErrorCode{wit::ErrorCode::Other{"listing future ended"}});
              },
              "listing value") {}
};

// ---- the producer: a host byte stream read by the guest

class ByteChunkProducer {
  public:
    // Takes the stream's term: the value that the completion beside a guest-read stream
    // resolves with. Called at most once.
    using ResultSlot = std::function<void(TermValue)>;

    // The write path gives neither a result slot nor a completion: the data's end is
    // success. With a completion, its value goes through the slot once the data ended.
    explicit ByteChunkProducer(vfs_types::StreamPtr<ByteChunk> data, ResultSlot slot = {},
                               vfs_types::CompletionPtr completion = {});

    // One guest read: at most the guest's room, from one host chunk straight into the
    // guest's buffer. The rest of a chunk waits for the next read.
    std::expected<component::StepResult, Error> step(wasm::Store& store, component::CopyDest& to,
                                                     const component::Waker& waker, bool finish);
    // Sends the value through the result slot, if it is still there; later values are dropped.
    void finish_with(TermValue value);

  private:
    vfs_types::StreamPtr<ByteChunk> data_;
    ResultSlot slot_;
    vfs_types::CompletionPtr completion_;
    ByteChunk chunk_;
    size_t offset_ = 0;
    bool data_ended_ = false;
};

// The producer as the runtime takes it (Instance::produce).
component::Producer byte_chunk_producer(std::shared_ptr<ByteChunkProducer> producer);

// ---- waiting for a message

// Runs the instance's event loop on the calling thread, under its store lock, until `done`
// holds; `done` is asked between the loop's steps. Fails with Io for a poisoned instance
// and Other with the runtime's text when the run fails (a trap, or a loop that can make no
// further progress). The closure keeps the instance alive for the pump that holds it.
using RunLoop = std::function<vfs_types::FsResult<void>(const std::function<bool()>& done)>;

// One stream's wait for its next message, polled inside the loop.
template <class M>
class MessageWait {
  public:
    // stop: the pump's stop flag; null for the write path's completion wait.
    MessageWait(Receiver<M>& receiver, Wake& wake, const std::atomic<bool>* stop)
        : receiver_(receiver), wake_(wake), stop_(stop) {}

    // A message or Closed once there is one; none while still waiting, with the waker kept
    // in the Wake. The second take after registering catches a message sent in between.
    std::optional<Taken<M>> poll(const Wake::Waker& waker) {
        using K = typename Taken<M>::Kind;
        if (stop_ && stop_->load()) return Taken<M>{K::Closed, std::nullopt};
        Taken<M> got = receiver_.take();
        if (got.kind != K::Empty) return got;
        wake_.register_waker(waker);
        got = receiver_.take();
        if (got.kind != K::Empty) return got;
        return std::nullopt;
    }

  private:
    Receiver<M>& receiver_;
    Wake& wake_;
    const std::atomic<bool>* stop_;
};

// The next message of a pump, or Closed: a queued one is taken without running the loop.
template <class M>
vfs_types::FsResult<Taken<M>> next_message(Receiver<M>& receiver, Wake& wake,
                                           const std::atomic<bool>* stop, const RunLoop& run) {
    Taken<M> first = receiver.take();
    if (first.kind != Taken<M>::Kind::Empty) return first;
    MessageWait<M> wait(receiver, wake, stop);
    std::optional<Taken<M>> got;
    // The consumers run on the loop's own thread, and the loop asks `done` after every
    // step: it needs no waker to notice their messages.
    auto ran = run([&] {
        if (!got) got = wait.poll(Wake::Waker());
        return got.has_value();
    });
    if (!ran) return std::unexpected(ran.error());
    if (!got) return std::unexpected(ErrorCode::other("event loop returned before the message"));
    return std::move(*got);
}

// ---- the pumps

template <class T>
struct PumpOutput;
template <>
struct PumpOutput<uint8_t> {
    using type = ByteChunk;
};
template <>
struct PumpOutput<wit::DirectoryEntry> {
    using type = vfs_types::DirectoryEntry;
};

// A byte stream (T = uint8_t: BytePump) or entry stream (DirPump) with a completion
// future. Its term is published once both the stream's end and the future's value came,
// in either order, or at the first failure or closure. Dropped before that, it publishes
// the term value it already holds, else Interrupted.
template <class T>
class ItemPump final : public vfs_types::Stream<typename PumpOutput<T>::type> {
  public:
    using Out = typename PumpOutput<T>::type;
    ItemPump(Receiver<PumpMsg<T>> receiver, std::shared_ptr<Wake> wake, StopFlag stop,
             std::shared_ptr<SharedTerm> term, RunLoop run);
    ~ItemPump() override;
    ItemPump(const ItemPump&) = delete;
    ItemPump& operator=(const ItemPump&) = delete;

    // Blocks until an item or the end; never pending.
    vfs_types::StreamPoll<Out> poll_next(const vfs_types::Waker& waker) override;

  private:
    vfs_types::StreamPoll<Out> finish();

    Receiver<PumpMsg<T>> receiver_;
    std::deque<Out> items_;
    std::optional<TermValue> pending_;
    std::shared_ptr<Wake> wake_;
    StopFlag stop_;
    std::shared_ptr<SharedTerm> term_;
    RunLoop run_;
    bool ended_ = false;
    bool finished_ = false;
};

using BytePump = ItemPump<uint8_t>;
using DirPump = ItemPump<wit::DirectoryEntry>;

// Wraps a guest's listing result for later stats (the plug-in's read-directory-result).
using ReadDirResultFn = std::function<std::shared_ptr<const vfs_types::ReadDirectoryResult>(
    wit::Own<wit::ReadDirectoryResultResource> result)>;

// The entries of a listing with its listing-result future. An error in place of the
// result ends the listing at once; a stream that ends without either publishes
// Other("listing stream ended without result").
class ReadDirPump final : public vfs_types::Stream<vfs_types::DirectoryEntry> {
  public:
    ReadDirPump(Receiver<PumpMsg<wit::DirectoryEntry>> receiver, std::shared_ptr<Wake> wake,
                StopFlag stop, std::shared_ptr<SharedReadDirTerm> term, RunLoop run,
                ReadDirResultFn wrap_result);
    ~ReadDirPump() override;
    ReadDirPump(const ReadDirPump&) = delete;
    ReadDirPump& operator=(const ReadDirPump&) = delete;

    vfs_types::StreamPoll<vfs_types::DirectoryEntry> poll_next(
        const vfs_types::Waker& waker) override;

  private:
    vfs_types::StreamPoll<vfs_types::DirectoryEntry> finish();

    Receiver<PumpMsg<wit::DirectoryEntry>> receiver_;
    std::deque<vfs_types::DirectoryEntry> items_;
    std::optional<ErrorCode> pending_error_;
    std::shared_ptr<const vfs_types::ReadDirectoryResult> listing_;
    std::shared_ptr<Wake> wake_;
    StopFlag stop_;
    std::shared_ptr<SharedReadDirTerm> term_;
    RunLoop run_;
    ReadDirResultFn wrap_result_;
    bool ended_ = false;
    bool finished_ = false;
};

// Makes the host's node for the descriptor of a ready open status. `session` is the
// mount's session for the first ready status, null for any other.
using OpenDescriptorFn = std::function<std::shared_ptr<const vfs_types::Descriptor>(
    wit::Own<wit::FsDescriptorResource> descriptor, std::shared_ptr<MountSession> session)>;

// The statuses of an open. A failure of the run comes as one Failed status, then the end.
// The mount session, when given, is registered once, with the first ready status.
class OpenPump final : public vfs_types::Stream<vfs_types::OpenStatus> {
  public:
    OpenPump(Receiver<PumpMsg<wit::OpenStatus>> receiver, std::shared_ptr<Wake> wake, StopFlag stop,
             RunLoop run, OpenDescriptorFn make_descriptor,
             std::shared_ptr<MountSessionRegistry> sessions, std::shared_ptr<MountSession> session);
    ~OpenPump() override;
    OpenPump(const OpenPump&) = delete;
    OpenPump& operator=(const OpenPump&) = delete;

    vfs_types::StreamPoll<vfs_types::OpenStatus> poll_next(const vfs_types::Waker& waker) override;

  private:
    Receiver<PumpMsg<wit::OpenStatus>> receiver_;
    std::deque<vfs_types::OpenStatus> items_;
    std::shared_ptr<Wake> wake_;
    StopFlag stop_;
    RunLoop run_;
    OpenDescriptorFn make_descriptor_;
    std::shared_ptr<MountSessionRegistry> sessions_;
    std::shared_ptr<MountSession> session_;
    bool done_ = false;
};

// Hands the guest stream of directory entries with the handle (in the caller's store) to
// the runtime with an ItemConsumer of the pump's parts. Neither locks nor runs the loop;
// gives the runtime's refusal as its text.
std::expected<void, std::string> pipe_guest_stream(component::Instance& instance, uint32_t handle,
                                                   Sender<PumpMsg<wit::DirectoryEntry>> sender,
                                                   std::shared_ptr<Wake> wake, StopFlag stop);

// ---- stream set-up, with the instance's store locked by the caller
//
// Each hands the guest's handles (in the instance's host table) to the runtime with their
// consumers and gives the pump. A refusal of the runtime fails with Other and its text,
// leaves no pump behind, and drops the handles it did not hand over.

vfs_types::FsResult<vfs_types::ByteStreamPair> start_byte_pump(component::Instance& instance,
                                                               wit::Stream<uint8_t> stream,
                                                               wit::Future<GuestTerm> done,
                                                               RunLoop run);
vfs_types::FsResult<vfs_types::DirStreamPair> start_dir_pump(
    component::Instance& instance, wit::Stream<wit::DirectoryEntry> stream,
    wit::Future<GuestTerm> done, RunLoop run);
vfs_types::FsResult<vfs_types::ReadDirectoryPair> start_read_dir_pump(
    component::Instance& instance, wit::Stream<wit::DirectoryEntry> stream,
    wit::Future<GuestListing> listing, RunLoop run, ReadDirResultFn wrap_result);
vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>> start_open_pump(
    component::Instance& instance, wit::Stream<wit::OpenStatus> stream, RunLoop run,
    OpenDescriptorFn make_descriptor, std::shared_ptr<MountSessionRegistry> sessions,
    std::shared_ptr<MountSession> session);

// Runs the instance's loop (its store locked by the caller) until the guest's write
// completion has its value: success, the guest's error, or success when the future went
// unwritten. A failed run gives Other with its text.
vfs_types::FsResult<void> await_write_completion(component::Instance& instance,
                                                 wit::Future<GuestTerm> done);

}  // namespace orvane::plugin_host::vfs::guest_runtime
