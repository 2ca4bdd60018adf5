#pragma once

// Channel<T>: an unbounded first-in-first-out queue from any number of senders to one
// receiver. A send never blocks; it fails once the receiver is gone. The receiver only
// polls (try_recv): it sees a value, an empty queue, or a closed channel once every sender
// is gone and nothing is left queued.
//
// Thread safety: senders and the receiver may live on different threads; each end is used
// by one thread at a time. One small mutex inside guards the queue and the end counts.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::core::transfer {

enum class RecvError : std::uint8_t {
    Empty,   // nothing queued; senders remain
    Closed,  // nothing queued and every sender is gone
};

namespace detail {

template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    // An unconnected sender: every send fails.
    Sender() = default;
    Sender(const Sender& other) : core_(other.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (the value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!core_) return false;
        std::lock_guard lock(core_->mutex);
        if (!core_->receiver_alive) return false;
        core_->queue.push_back(std::move(value));
        return true;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        --core_->senders;
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
  public:
    // An unconnected receiver: always closed.
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The oldest queued value, without waiting.
    std::expected<T, RecvError> try_recv() {
        if (!core_) return std::unexpected(RecvError::Closed);
        std::lock_guard lock(core_->mutex);
        if (core_->queue.empty()) {
            return std::unexpected(core_->senders == 0 ? RecvError::Closed : RecvError::Empty);
        }
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (!core_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
        }
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A connected pair: one sender (copy it for more) and the receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace orvane::core::transfer
