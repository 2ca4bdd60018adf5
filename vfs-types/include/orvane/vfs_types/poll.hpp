#pragma once

// The poll shape of the asynchronous descriptor interface.
//
// A Future<T> is polled with a Waker until it answers with a value; a Stream<T> is polled
// until it answers ended. An answer of pending promises that the waker given to that poll
// is woken once polling again can make progress. Implementations may finish on the first
// poll (the local disk) or block inside poll (plug-in pumps).
//
// Thread safety: a Waker may be copied, woken and dropped on any thread. A Future or a
// Stream is polled by one thread at a time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::vfs_types {

// Whatever a waker wakes. Implementations must be callable from any thread.
class WakeTarget {
  public:
    virtual ~WakeTarget() = default;
    virtual void wake() = 0;
};

// A copyable handle that tells a poller to poll again. The empty waker is the idle waker:
// waking it does nothing.
class Waker {
  public:
    Waker() = default;
    explicit Waker(std::shared_ptr<WakeTarget> target) : target_(std::move(target)) {}
    static Waker idle() { return Waker(); }
    static Waker from_fn(std::function<void()> fn);

    void wake() const {
        if (target_) target_->wake();
    }
    bool is_idle() const { return !target_; }
    // True when both wake the same target.
    bool will_wake(const Waker& other) const { return target_ == other.target_; }

  private:
    std::shared_ptr<WakeTarget> target_;
};

// One thread's wait flag: wake() marks it notified, wait() sleeps until it is and
// consumes the mark. Each blocking wait makes its own, so waits may nest.
class Notifier : public WakeTarget, public std::enable_shared_from_this<Notifier> {
  public:
    static std::shared_ptr<Notifier> make() { return std::make_shared<Notifier>(); }

    void wake() override;
    // Sleeps until notified and consumes the notification.
    void wait();
    // As wait, giving up after the timeout; true when a notification was consumed.
    bool wait_for(std::chrono::milliseconds timeout);
    Waker waker() { return Waker(shared_from_this()); }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool notified_ = false;
};

// A pending result: poll answers the value once it is there, none while pending.
template <class T>
class Future {
  public:
    using Output = T;
    virtual ~Future() = default;
    // Must not be polled again after it answered a value.
    virtual std::optional<T> poll(const Waker& waker) = 0;
};

template <class T>
using FuturePtr = std::unique_ptr<Future<T>>;

// One answer of Stream::poll_next: pending, ended, or an item.
template <class T>
class StreamPoll {
  public:
    static StreamPoll pending() { return StreamPoll(State::Pending); }
    static StreamPoll ended() { return StreamPoll(State::Ended); }
    static StreamPoll item(T value) { return StreamPoll(std::move(value)); }
    // An item, or ended when there is none.
    static StreamPoll item_or_ended(std::optional<T> value) {
        return value ? item(std::move(*value)) : ended();
    }

    bool is_pending() const { return state_ == State::Pending; }
    bool is_ended() const { return state_ == State::Ended; }
    bool has_item() const { return state_ == State::Item; }
    T& item() & { return *item_; }
    T&& take_item() && { return std::move(*item_); }
    T take_item() & { return std::move(*item_); }

  private:
    enum class State { Pending, Ended, Item };
    explicit StreamPoll(State state) : state_(state) {}
    explicit StreamPoll(T value) : state_(State::Item), item_(std::move(value)) {}

    State state_;
    std::optional<T> item_;
};

// A single-consumer sequence of items, owned by whoever received it.
template <class T>
class Stream {
  public:
    using Item = T;
    virtual ~Stream() = default;
    // Must not be polled again after it answered ended.
    virtual StreamPoll<T> poll_next(const Waker& waker) = 0;
    // How many items are still to come, when the stream knows; a hint for reserving
    // storage, never a promise.
    virtual std::optional<std::size_t> size_hint() const { return std::nullopt; }
};

template <class T>
using StreamPtr = std::unique_ptr<Stream<T>>;

// Blocks the calling thread until the future answers, sleeping while it is pending.
// Each call has its own notifier, so calling it from inside another wait is harmless.
template <class T>
T block_on(Future<T>& future) {
    auto notifier = Notifier::make();
    const Waker waker = notifier->waker();
    for (;;) {
        if (auto value = future.poll(waker)) return std::move(*value);
        notifier->wait();
    }
}

template <class T>
T block_on(FuturePtr<T>&& future) {
    return block_on(*future);
}

// --- Small ready-made futures and streams -------------------------------------------

namespace detail {

template <class T, class F>
class FnFuture final : public Future<T> {
  public:
    explicit FnFuture(F fn) : fn_(std::move(fn)) {}
    std::optional<T> poll(const Waker& waker) override { return fn_(waker); }

  private:
    F fn_;
};

template <class T, class F>
class LazyFuture final : public Future<T> {
  public:
    explicit LazyFuture(F fn) : fn_(std::move(fn)) {}
    std::optional<T> poll(const Waker&) override { return std::optional<T>(fn_()); }

  private:
    F fn_;
};

template <class T, class F>
class FnStream final : public Stream<T> {
  public:
    explicit FnStream(F fn) : fn_(std::move(fn)) {}
    StreamPoll<T> poll_next(const Waker& waker) override { return fn_(waker); }

  private:
    F fn_;
};

template <class T>
class VectorStream final : public Stream<T> {
  public:
    explicit VectorStream(std::vector<T> items) : items_(std::move(items)) {}
    StreamPoll<T> poll_next(const Waker&) override {
        if (next_ == items_.size()) {
            items_ = std::vector<T>();
            next_ = 0;
            return StreamPoll<T>::ended();
        }
        return StreamPoll<T>::item(std::move(items_[next_++]));
    }
    std::optional<std::size_t> size_hint() const override { return items_.size() - next_; }

  private:
    std::vector<T> items_;
    std::size_t next_ = 0;
};

}  // namespace detail

// A future that answers poll with fn(waker), an optional<T>.
template <class T, class F>
FuturePtr<T> fn_future(F fn) {
    return std::make_unique<detail::FnFuture<T, F>>(std::move(fn));
}

// A future that does its work, fn(), on the first poll and is ready at once.
template <class T, class F>
FuturePtr<T> lazy_future(F fn) {
    return std::make_unique<detail::LazyFuture<T, F>>(std::move(fn));
}

// A future that is ready with the value on the first poll.
template <class T>
FuturePtr<T> ready_future(T value) {
    return lazy_future<T>([v = std::move(value)]() mutable { return std::move(v); });
}

// A stream that answers poll_next with fn(waker), a StreamPoll<T>.
template <class T, class F>
StreamPtr<T> fn_stream(F fn) {
    return std::make_unique<detail::FnStream<T, F>>(std::move(fn));
}

// A stream that yields the items in order, then ends; it never answers pending.
template <class T>
StreamPtr<T> vector_stream(std::vector<T> items) {
    return std::make_unique<detail::VectorStream<T>>(std::move(items));
}

}  // namespace orvane::vfs_types
