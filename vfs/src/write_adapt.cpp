/*
 * Gathers written bytes in memory and sends them to a descriptor as one chunk per flush, at a
 * running offset. A failed flush is remembered and returned by later calls. The destructor flushes
 * what is left but can only print an error, so callers that need the outcome must call finish.
 */
#include "orvane/vfs/write_adapt.hpp"

#include <cstdio>

#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs {

using namespace vfs_types;

DescriptorWriter::DescriptorWriter(std::shared_ptr<const Descriptor> descriptor)
    : descriptor_(std::move(descriptor)) {}

// The moved-from writer is left with a null descriptor, so its destructor returns without
// flushing.
DescriptorWriter::DescriptorWriter(DescriptorWriter&& other) noexcept
    : descriptor_(std::move(other.descriptor_)),
      buffer_(std::move(other.buffer_)),
      offset_(other.offset_),
      failed_(std::move(other.failed_)) {}

DescriptorWriter::~DescriptorWriter() {
    if (!descriptor_ || buffer_.empty() || failed_) return;
    if (auto r = flush(); !r) {
        std::fprintf(stderr, "file write lost at close: %s\n", r.error().to_string().c_str());
    }
}

IoResult<std::size_t> DescriptorWriter::write(std::span<const std::uint8_t> bytes) {
    if (failed_) return std::unexpected(*failed_);
    buffer_.append(bytes);
    return bytes.size();
}

IoResult<void> DescriptorWriter::flush() {
    if (failed_) return std::unexpected(*failed_);
    if (buffer_.empty()) return {};
    // Read before the move empties the buffer; offset_ advances by it only on success.
    const std::uint64_t length = buffer_.size();
    std::vector<ByteChunk> one;
    one.push_back(std::move(buffer_));
    buffer_ = ByteChunk();
    FsResult<void> r = block_on(*descriptor_->write_stream(vector_stream(std::move(one)), offset_));
    if (!r) {
        // The bytes have left the buffer, so they cannot be sent again from here.
        failed_ = IoError(IoErrorKind::Other, r.error().to_string());
        return std::unexpected(*failed_);
    }
    offset_ += length;
    return {};
}

IoResult<void> DescriptorWriter::finish() {
    return flush();
}

}  // namespace orvane::vfs
