/*
 * Builds the open, directory and byte streams and the loops that consume them. Ready and failed
 * results are prepared vectors, paired for directories with a completion that is already settled.
 * read_to_byte_stream splits a Reader into a chunk stream and a completion that share one
 * SharedErr, through which the stream reports how it ended. On the consuming side, drive_open and
 * the batch functions poll for items, while BlockingRead offers a byte stream through read calls
 * and asks the completion for the outcome once the stream ends.
 */
#include "orvane/vfs_types/streams.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace orvane::vfs_types {

namespace {

// Longest time drive_open sleeps before it asks again whether to cancel, even if nothing wakes it.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(20);

CompletionPtr ready_completion(FsResult<void> outcome) {
    return ready_future<FsResult<void>>(std::move(outcome));
}

// How a byte stream made from a reader ended, shared by the stream and its completion.
// Each part has its own lock; an outcome is stored err, then done, then the waker is
// taken and woken, so a completion poll that registers its waker and then finds done
// still false is always woken.
class SharedErr {
  public:
    void store(FsResult<void> outcome) {
        {
            std::lock_guard lock(err_mutex_);
            err_ = std::move(outcome);
        }
        // Release pairs with the acquire in done, so whoever sees true also sees the stored
        // outcome.
        done_.store(true, std::memory_order_release);
        Waker waker;
        {
            std::lock_guard lock(waker_mutex_);
            waker = std::exchange(waker_, Waker());
        }
        // Woken outside the lock, so that a wake which polls the completion again can take
        // waker_mutex_ without deadlock.
        waker.wake();
    }

    bool done() const { return done_.load(std::memory_order_acquire); }

    void register_waker(const Waker& waker) {
        std::lock_guard lock(waker_mutex_);
        waker_ = waker;
    }

    // The stored outcome, leaving it unset; unset counts as success.
    FsResult<void> take() {
        std::lock_guard lock(err_mutex_);
        FsResult<void> outcome = err_.value_or(FsResult<void>{});
        err_.reset();
        return outcome;
    }

  private:
    std::mutex err_mutex_;
    std::optional<FsResult<void>> err_;
    std::atomic<bool> done_{false};
    std::mutex waker_mutex_;
    Waker waker_;
};

class ReaderByteStream final : public Stream<ByteChunk> {
  public:
    ReaderByteStream(std::unique_ptr<Reader> reader, std::shared_ptr<SharedErr> err)
        : reader_(std::move(reader)), err_(std::move(err)) {}

    ~ReaderByteStream() override {
        // Dropped before its end: the completion must not stay pending for ever.
        if (reader_)
            err_->store(std::unexpected(ErrorCode::other("byte stream dropped before its end")));
    }

    StreamPoll<ByteChunk> poll_next(const Waker&) override {
        // A null reader_ marks the end; it also keeps the destructor from storing a second
        // outcome.
        if (!reader_) return StreamPoll<ByteChunk>::ended();
        ByteChunk chunk = ByteChunk::for_overwrite(kByteChunkSize);
        for (;;) {
            // The read runs inside the poll, so this stream never answers pending and ignores the
            // waker.
            auto n = reader_->read(std::span(chunk.data(), chunk.size()));
            if (!n && n.error().kind() == IoErrorKind::Interrupted) continue;
            if (!n) {
                // The error goes to the completion only; the consumer of the stream just sees the
                // end.
                finish(std::unexpected(ErrorCode::other(n.error().to_string())));
                return StreamPoll<ByteChunk>::ended();
            }
            if (*n == 0) {
                finish({});
                return StreamPoll<ByteChunk>::ended();
            }
            chunk.resize(*n);
            return StreamPoll<ByteChunk>::item(std::move(chunk));
        }
    }

  private:
    void finish(FsResult<void> outcome) {
        // Destroyed before the outcome is published, so here the reader is gone by the time the
        // completion is woken.
        reader_.reset();
        err_->store(std::move(outcome));
    }

    std::unique_ptr<Reader> reader_;
    std::shared_ptr<SharedErr> err_;
};

class SharedErrCompletion final : public Completion {
  public:
    explicit SharedErrCompletion(std::shared_ptr<SharedErr> err) : err_(std::move(err)) {}

    std::optional<FsResult<void>> poll(const Waker& waker) override {
        if (!err_->done()) {
            // The second check closes the gap where store ran between the first check and the
            // registration; without it that wake would be lost.
            err_->register_waker(waker);
            if (!err_->done()) return std::nullopt;
        }
        // Takes the outcome out, so an error is reported once and a later poll would report
        // success.
        return err_->take();
    }

  private:
    std::shared_ptr<SharedErr> err_;
};

}  // namespace

StreamPtr<OpenStatus> ready_open(OpenStatus status) {
    std::vector<OpenStatus> items;
    items.push_back(std::move(status));
    return vector_stream(std::move(items));
}

StreamPtr<OpenStatus> failed_open(ErrorCode code) {
    return ready_open(OpenStatus{OpenStatus::Failed{std::move(code)}});
}

DirStreamPair dir_entries(std::vector<DirectoryEntry> entries) {
    return {vector_stream(std::move(entries)), ready_completion({})};
}

DirStreamPair failed_dir(ErrorCode code) {
    return {vector_stream<DirectoryEntry>({}), ready_completion(std::unexpected(std::move(code)))};
}

ReadDirectoryPair dir_entries_with_result(std::vector<DirectoryEntry> entries,
                                          std::shared_ptr<const ReadDirectoryResult> result) {
    using R = FsResult<std::shared_ptr<const ReadDirectoryResult>>;
    return {vector_stream(std::move(entries)), ready_future<R>(R(std::move(result)))};
}

ReadDirectoryPair failed_read_dir(ErrorCode code) {
    using R = FsResult<std::shared_ptr<const ReadDirectoryResult>>;
    return {vector_stream<DirectoryEntry>({}), ready_future<R>(std::unexpected(std::move(code)))};
}

ByteStreamPair read_to_byte_stream(std::unique_ptr<Reader> reader) {
    auto err = std::make_shared<SharedErr>();
    // Both halves hold err, so either can be dropped first.
    return {std::make_unique<ReaderByteStream>(std::move(reader), err),
            std::make_unique<SharedErrCompletion>(err)};
}

FsResult<OpenStatus::Ready> drive_open(Stream<OpenStatus>& stream, const OpenProgressFn& progress,
                                       const CancelFn& cancelled) {
    const auto is_cancelled = [&] { return cancelled && cancelled(); };
    // Asked before the first poll, so an open cancelled in advance never touches the stream.
    if (is_cancelled()) return std::unexpected(ErrorCode::Interrupted);
    auto notifier = Notifier::make();
    const Waker waker = notifier->waker();
    for (;;) {
        StreamPoll<OpenStatus> answer = stream.poll_next(waker);
        if (answer.is_pending()) {
            if (is_cancelled()) return std::unexpected(ErrorCode::Interrupted);
            // A wake that came since the poll is remembered by the notifier and ends this wait at
            // once.
            notifier->wait_for(kCancelCheckInterval);
            continue;
        }
        if (answer.is_ended()) return std::unexpected(ErrorCode::other("open stream ended"));
        OpenStatus status = std::move(answer).take_item();
        if (auto* p = std::get_if<OpenStatus::InProgress>(&status.value)) {
            // The progress callback may be empty; cancellation is checked after it, so the
            // callback can request a stop.
            if (progress) progress(*p);
            if (is_cancelled()) return std::unexpected(ErrorCode::Interrupted);
            continue;
        }
        if (auto* r = std::get_if<OpenStatus::Ready>(&status.value)) return std::move(*r);
        if (auto* f = std::get_if<OpenStatus::Failed>(&status.value)) {
            return std::unexpected(std::move(f->code));
        }
        return std::unexpected(ErrorCode::Interrupted);
    }
}

// Polls once with an empty waker, so the caller must poll again by itself when the answer is
// pending.
StreamPoll<OpenStatus> poll_open(Stream<OpenStatus>& stream) {
    return stream.poll_next(Waker());
}

namespace {

void reserve_batch(std::vector<DirectoryEntry>& batch, const Stream<DirectoryEntry>& stream,
                   std::size_t max) {
    // The hint is capped by max: 5000 entries left and max 256 reserve 256.
    if (const auto hint = stream.size_hint()) batch.reserve(std::min(max, *hint));
}

}  // namespace

// Never waits: it stops at the first answer without an item, so an empty batch can mean pending as
// well as ended.
FsResult<std::vector<DirectoryEntry>> next_dir_batch(Stream<DirectoryEntry>& stream,
                                                     std::size_t max) {
    std::vector<DirectoryEntry> batch;
    if (max == 0) return batch;
    reserve_batch(batch, stream, max);
    const Waker idle;
    while (batch.size() < max) {
        StreamPoll<DirectoryEntry> answer = stream.poll_next(idle);
        if (!answer.has_item()) break;
        batch.push_back(std::move(answer).take_item());
    }
    return batch;
}

// Blocks until max items or the end, so for a non-zero max an empty batch means the stream has
// ended.
FsResult<std::vector<DirectoryEntry>> next_dir_batch_waiting(Stream<DirectoryEntry>& stream,
                                                             std::size_t max) {
    std::vector<DirectoryEntry> batch;
    if (max == 0) return batch;
    reserve_batch(batch, stream, max);
    auto notifier = Notifier::make();
    const Waker waker = notifier->waker();
    while (batch.size() < max) {
        StreamPoll<DirectoryEntry> answer = stream.poll_next(waker);
        if (answer.is_ended()) break;
        if (answer.is_pending()) {
            notifier->wait();
            continue;
        }
        batch.push_back(std::move(answer).take_item());
    }
    return batch;
}

BlockingRead::BlockingRead(StreamPtr<ByteChunk> stream, CompletionPtr completion)
    : stream_(std::move(stream)), completion_(std::move(completion)) {}

// Serves bytes from the current chunk and polls for another only when it is used up: a 10-byte
// chunk read through a 4-byte buffer gives 4, 4 and 2. Pending becomes WouldBlock and leaves the
// read position unchanged, so the call can be repeated.
IoResult<std::size_t> BlockingRead::read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    if (pos_ == chunk_.size()) {
        if (finished_) return 0;
        StreamPoll<ByteChunk> answer = stream_->poll_next(Waker());
        if (answer.is_pending())
            return std::unexpected(IoError(IoErrorKind::WouldBlock, "pending"));
        if (answer.is_ended()) {
            // Set before the completion is consulted, so a failure is reported once and later
            // reads return 0.
            finished_ = true;
            stream_.reset();
            FsResult<void> outcome = block_on(*completion_);
            completion_.reset();
            if (!outcome)
                return std::unexpected(IoError(IoErrorKind::Other, outcome.error().to_string()));
            return 0;
        }
        chunk_ = std::move(answer).take_item();
        pos_ = 0;
        if (chunk_.empty()) {
            finished_ = true;
            return 0;
        }
    }
    const std::size_t n = std::min(buf.size(), chunk_.size() - pos_);
    std::memcpy(buf.data(), chunk_.data() + pos_, n);
    pos_ += n;
    return n;
}

BlockingRead byte_stream_to_read(ByteStreamPair pair) {
    return BlockingRead(std::move(pair.stream), std::move(pair.completion));
}

}  // namespace orvane::vfs_types
