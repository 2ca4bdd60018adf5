#pragma once

// A descriptor of one file whose read stream hands out fixed content in chunks of a
// chosen size, or fails; it counts how often its content is read. Every other operation
// fails with NotSupported.

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::core::testing {

using namespace vfs_types;

class FakeFileDescriptor final : public Descriptor {
  public:
    explicit FakeFileDescriptor(std::string content, std::size_t chunk_size = kByteChunkSize)
        : content_(std::move(content)), chunk_size_(chunk_size) {}

    // The stream yields nothing and its completion fails with code.
    void fail_reads(ErrorCode code) { failure_ = code; }
    int reads() const { return reads_; }

    ByteStreamPair read_stream(std::uint64_t offset) const override {
        ++reads_;
        if (failure_) return {vector_stream<ByteChunk>({}), fail<void>(*failure_)};
        std::vector<ByteChunk> chunks;
        for (std::size_t at = std::min<std::size_t>(offset, content_.size()); at < content_.size();
             at += chunk_size_) {
            chunks.push_back(
                ByteChunk::copy_of(std::string_view(content_).substr(at, chunk_size_)));
        }
        return {vector_stream<ByteChunk>(std::move(chunks)),
                ready_future<FsResult<void>>(FsResult<void>())};
    }

    ChromeTitle chrome_title() const override { return {"fake", std::nullopt}; }
    FuturePtr<FsResult<DescriptorType>> get_type() const override { return fail<DescriptorType>(); }
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override {
        return fail<DescriptorFlags>();
    }
    FuturePtr<FsResult<void>> remove(bool, bool) const override { return fail<void>(); }
    FuturePtr<FsResult<DescriptorStat>> stat() const override { return fail<DescriptorStat>(); }
    FuturePtr<FsResult<void>> set_stat(const StatChange&) const override { return fail<void>(); }
    FuturePtr<FsResult<void>> sync() const override { return fail<void>(); }
    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk>, std::uint64_t) const override {
        return fail<void>();
    }
    FuturePtr<FsResult<void>> remove_at(std::string_view, bool, bool) const override {
        return fail<void>();
    }
    FuturePtr<FsResult<void>> remove_all(std::span<const std::string>, bool, bool) const override {
        return fail<void>();
    }
    FuturePtr<FsResult<void>> rename_at(std::string_view, const Descriptor&,
                                        std::string_view) const override {
        return fail<void>();
    }
    StreamPtr<OpenStatus> open_at(std::string_view, OpenFlags, DescriptorFlags,
                                  const std::optional<StatChange>&) const override {
        return failed_open(ErrorCode::NotSupported);
    }
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view) const override {
        return fail<DescriptorStat>();
    }
    FuturePtr<FsResult<void>> set_stat_at(std::string_view, const StatChange&) const override {
        return fail<void>();
    }
    FuturePtr<FsResult<void>> create_directory_at(std::string_view, bool,
                                                  const std::optional<StatChange>&) const override {
        return fail<void>();
    }
    ReadDirectoryPair read_directory_at(std::string_view, StatMask) const override {
        return failed_read_dir(ErrorCode::NotSupported);
    }
    DirStreamPair scan_directories_at(std::span<const std::string>, StatMask) const override {
        return failed_dir(ErrorCode::NotSupported);
    }

  private:
    template <class T>
    static FuturePtr<FsResult<T>> fail(ErrorCode code = ErrorCode::NotSupported) {
        return ready_future<FsResult<T>>(std::unexpected(code));
    }

    std::string content_;
    std::size_t chunk_size_;
    std::optional<ErrorCode> failure_;
    mutable int reads_ = 0;
};

}  // namespace orvane::core::testing
