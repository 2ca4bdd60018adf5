#pragma once

// A descriptor of one file whose read stream hands out fixed content in chunks of a
// chosen size, or fails; it counts how often its content is read. Every other operation
// fails with NotSupported, as the file-system library's stub does.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../../vfs/tests/stub_descriptor.hpp"

namespace orvane::core::testing {

using namespace vfs_types;

class FakeFileDescriptor final : public vfs::testing::StubDescriptor {
  public:
    explicit FakeFileDescriptor(std::string content, std::size_t chunk_size = kByteChunkSize)
        : content_(std::move(content)), chunk_size_(chunk_size) {}

    // The stream yields nothing and its completion fails with code.
    void fail_reads(ErrorCode code) { failure_ = code; }
    int reads() const { return reads_; }

    ByteStreamPair read_stream(std::uint64_t offset) const override {
        ++reads_;
        if (failure_) {
            return {vector_stream<ByteChunk>({}),
                    ready_future<FsResult<void>>(std::unexpected(*failure_))};
        }
        std::vector<ByteChunk> chunks;
        for (std::size_t at = std::min<std::size_t>(offset, content_.size()); at < content_.size();
             at += chunk_size_) {
            chunks.push_back(
                ByteChunk::copy_of(std::string_view(content_).substr(at, chunk_size_)));
        }
        return {vector_stream<ByteChunk>(std::move(chunks)),
                ready_future<FsResult<void>>(FsResult<void>())};
    }

  private:
    std::string content_;
    std::size_t chunk_size_;
    std::optional<ErrorCode> failure_;
    mutable int reads_ = 0;
};

}  // namespace orvane::core::testing
