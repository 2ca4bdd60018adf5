#pragma once

// DescriptorWriter: a host writer over an opened file's descriptor. Writes collect in
// memory; each flush writes them as one chunk at the running offset. Callers end with
// finish() and check it: a failed final write is an error, never a silent success.
//
// Thread safety: used by one thread at a time.

#include <cstdint>
#include <memory>

#include "orvane/vfs_types/bytes.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/io.hpp"

namespace orvane::vfs {

class DescriptorWriter final : public vfs_types::Writer {
  public:
    explicit DescriptorWriter(std::shared_ptr<const vfs_types::Descriptor> descriptor);
    DescriptorWriter(DescriptorWriter&& other) noexcept;
    DescriptorWriter& operator=(DescriptorWriter&&) = delete;
    // Flushes what is left as a best effort; a failure is written as one line on stderr.
    ~DescriptorWriter() override;

    // Takes all the bytes into the buffer; nothing reaches the file yet.
    vfs_types::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
    // Writes the buffer at the offset and advances it. A failure (kind Other, the code's
    // text) loses the buffered bytes and sticks: every later call answers it again.
    vfs_types::IoResult<void> flush() override;
    // The final flush, reported.
    vfs_types::IoResult<void> finish();

    // Bytes written to the file so far.
    std::uint64_t offset() const { return offset_; }

  private:
    std::shared_ptr<const vfs_types::Descriptor> descriptor_;
    vfs_types::ByteChunk buffer_;
    std::uint64_t offset_ = 0;
    std::optional<vfs_types::IoError> failed_;
};

}  // namespace orvane::vfs
