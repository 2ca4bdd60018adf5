#pragma once

// Ready-made streams that descriptor implementations return, and the functions with which
// blocking callers consume streams without an asynchronous runtime.
//
// Thread safety: a byte stream of read_to_byte_stream and its completion may be polled
// from different threads; everything else here is used by one thread at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/io.hpp"

namespace orvane::vfs_types {

// --- Producers: each returns at once and never answers pending -----------------------

// An open-status stream that yields status once, then ends.
StreamPtr<OpenStatus> ready_open(OpenStatus status);
// An open-status stream that yields one Failed item with code, then ends.
StreamPtr<OpenStatus> failed_open(ErrorCode code);
// The entries in order, then the end; the completion is success.
DirStreamPair dir_entries(std::vector<DirectoryEntry> entries);
// A stream that ends at once; the completion is code.
DirStreamPair failed_dir(ErrorCode code);
// The entries and a completion ready with result.
ReadDirectoryPair dir_entries_with_result(std::vector<DirectoryEntry> entries,
                                          std::shared_ptr<const ReadDirectoryResult> result);
// An empty stream and a completion that fails with code.
ReadDirectoryPair failed_read_dir(ErrorCode code);
// The reader's content as a byte stream: each poll makes one read of up to 65,536 bytes.
// A read error ends the stream and arrives through the completion as Other with the
// error's text, after the bytes read before it. The reader is released at the end.
ByteStreamPair read_to_byte_stream(std::unique_ptr<Reader> reader);

// --- Consumers ------------------------------------------------------------------------

inline constexpr std::size_t kByteChunkSize = 65536;

using OpenProgressFn = std::function<void(const OpenStatus::InProgress&)>;
using CancelFn = std::function<bool()>;

// Drives an open to its end and answers the Ready payload. Fails with the code of a
// Failed item, Interrupted for a Cancelled item or when cancelled() answers true (checked
// before the first poll and between polls), and Other "open stream ended" when the stream
// ends without a final item. Waits on a real waker while the stream is pending, waking at
// short intervals to check cancelled. progress and cancelled may be empty.
FsResult<OpenStatus::Ready> drive_open(Stream<OpenStatus>& stream, const OpenProgressFn& progress,
                                       const CancelFn& cancelled);

// One poll with the idle waker, the answer unchanged.
StreamPoll<OpenStatus> poll_open(Stream<OpenStatus>& stream);

// Up to max entries, polling with the idle waker; a pending answer ends the batch early,
// so an empty batch is not a reliable end for a stream that can be pending. max 0 gives
// an empty list without polling.
FsResult<std::vector<DirectoryEntry>> next_dir_batch(Stream<DirectoryEntry>& stream,
                                                     std::size_t max);

// Up to max entries, waiting while the stream is pending: an empty batch means the end.
FsResult<std::vector<DirectoryEntry>> next_dir_batch_waiting(Stream<DirectoryEntry>& stream,
                                                             std::size_t max);

// A blocking reader over a byte stream and its completion. At the end of the stream the
// completion is awaited, and its error becomes the read error (kind Other, the code's
// display text). After the end or a failure every read answers 0 without touching the
// stream. A stream that answers pending fails that read with WouldBlock "pending"; a
// later read polls again.
class BlockingRead final : public Reader {
  public:
    BlockingRead(StreamPtr<ByteChunk> stream, CompletionPtr completion);

    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

  private:
    ByteChunk chunk_;
    std::size_t pos_ = 0;
    StreamPtr<ByteChunk> stream_;
    CompletionPtr completion_;
    bool finished_ = false;
};

BlockingRead byte_stream_to_read(ByteStreamPair pair);

}  // namespace orvane::vfs_types
