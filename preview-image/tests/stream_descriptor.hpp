/*
 * Scripts a file read for tests: the constructor takes the chunk sizes, the end result and the
 * bytes to serve, and read_stream hands them to a new stream with a ready future for the end. The
 * stream has its own sizes and position and shares the content and the drop flag, so it needs
 * nothing from the descriptor once made and may outlive it. The flag belongs to the caller as
 * well, who can still read it when both are gone. Calls outside reading and the title go to fail
 * or a vfs_types failure helper.
 */
#pragma once

// A plug-in file whose byte stream yields chunks of given sizes (cut from `content`, or
// filler bytes past its end), then the given end. Every other operation fails with
// NotSupported. It records when the stream it handed out is gone.

#include <atomic>
#include <memory>
#include <vector>

#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::preview_image::testing {

class StreamDescriptor final : public vfs_types::Descriptor {
  public:
    using ErrorCode = vfs_types::ErrorCode;
    template <class T>
    using Fut = vfs_types::FuturePtr<vfs_types::FsResult<T>>;

    // `stream_dropped` must not be null, as a stream's destructor writes through it. With
    // `content` left out, every byte served is filler.
    StreamDescriptor(std::vector<std::size_t> chunk_sizes, vfs_types::FsResult<void> end,
                     std::shared_ptr<std::atomic<bool>> stream_dropped,
                     std::vector<std::uint8_t> content = {})
        : chunk_sizes_(std::move(chunk_sizes)),
          end_(std::move(end)),
          stream_dropped_(std::move(stream_dropped)),
          content_(std::make_shared<const std::vector<std::uint8_t>>(std::move(content))) {}

    // The offset is ignored: each call starts again at the first chunk.
    vfs_types::ByteStreamPair read_stream(std::uint64_t) const override {
        struct Chunks final : vfs_types::Stream<vfs_types::ByteChunk> {
            std::vector<std::size_t> sizes;
            // `next` counts the chunks handed out and `offset` the bytes, which is where the next
            // chunk starts in `content`.
            std::size_t next = 0;
            std::size_t offset = 0;
            std::shared_ptr<std::atomic<bool>> dropped;
            std::shared_ptr<const std::vector<std::uint8_t>> content;
            // Streams of one descriptor share this flag, so it turns true when the first of them
            // is destroyed and stays so.
            ~Chunks() override { *dropped = true; }
            vfs_types::StreamPoll<vfs_types::ByteChunk> poll_next(
                const vfs_types::Waker&) override {
                // `next` stays at the end, so polling again gives ended again. No poll is ever
                // pending, which is why the waker goes unused.
                if (next == sizes.size())
                    return vfs_types::StreamPoll<vfs_types::ByteChunk>::ended();
                // A size of 0 gives an empty chunk, not the end of the stream.
                std::vector<std::uint8_t> bytes(sizes[next++], 0x5a);
                // Sizes {3, 4} with 5 bytes of content: the first chunk takes bytes 0 to 2, the
                // second bytes 3 and 4 and then two of filler. Content beyond the sum of the sizes
                // is never served.
                for (std::size_t i = 0; i < bytes.size() && offset + i < content->size(); ++i) {
                    bytes[i] = (*content)[offset + i];
                }
                offset += bytes.size();
                return vfs_types::StreamPoll<vfs_types::ByteChunk>::item(
                    vfs_types::ByteChunk::copy_of(bytes));
            }
        };
        auto chunks = std::make_unique<Chunks>();
        chunks->sizes = chunk_sizes_;
        chunks->dropped = stream_dropped_;
        chunks->content = content_;
        // The end is copied, so later calls get it too, and its future is ready before any chunk
        // has been polled; a failing end does not cut the chunks short.
        return {std::move(chunks), vfs_types::ready_future<vfs_types::FsResult<void>>(end_)};
    }

    vfs_types::ChromeTitle chrome_title() const override { return {"stream", std::nullopt}; }
    Fut<vfs_types::DescriptorType> get_type() const override {
        return fail<vfs_types::DescriptorType>();
    }
    Fut<vfs_types::DescriptorFlags> get_flags() const override {
        return fail<vfs_types::DescriptorFlags>();
    }
    Fut<void> remove(bool, bool) const override { return fail<void>(); }
    Fut<vfs_types::DescriptorStat> stat() const override {
        return fail<vfs_types::DescriptorStat>();
    }
    Fut<void> set_stat(const vfs_types::StatChange&) const override { return fail<void>(); }
    Fut<void> sync() const override { return fail<void>(); }
    Fut<void> write_stream(vfs_types::StreamPtr<vfs_types::ByteChunk>,
                           std::uint64_t) const override {
        return fail<void>();
    }
    Fut<void> remove_at(std::string_view, bool, bool) const override { return fail<void>(); }
    Fut<void> remove_all(std::span<const std::string>, bool, bool) const override {
        return fail<void>();
    }
    Fut<void> rename_at(std::string_view, const Descriptor&, std::string_view) const override {
        return fail<void>();
    }
    vfs_types::StreamPtr<vfs_types::OpenStatus> open_at(
        std::string_view, vfs_types::OpenFlags, vfs_types::DescriptorFlags,
        const std::optional<vfs_types::StatChange>&) const override {
        return vfs_types::failed_open(ErrorCode::NotSupported);
    }
    Fut<vfs_types::DescriptorStat> stat_at(std::string_view) const override {
        return fail<vfs_types::DescriptorStat>();
    }
    Fut<void> set_stat_at(std::string_view, const vfs_types::StatChange&) const override {
        return fail<void>();
    }
    Fut<void> create_directory_at(std::string_view, bool,
                                  const std::optional<vfs_types::StatChange>&) const override {
        return fail<void>();
    }
    vfs_types::ReadDirectoryPair read_directory_at(std::string_view,
                                                   vfs_types::StatMask) const override {
        return vfs_types::failed_read_dir(ErrorCode::NotSupported);
    }
    vfs_types::DirStreamPair scan_directories_at(std::span<const std::string>,
                                                 vfs_types::StatMask) const override {
        return vfs_types::failed_dir(ErrorCode::NotSupported);
    }

  private:
    // T appears in no parameter, so callers must name it, and it has to match the result type of
    // the override.
    template <class T>
    static Fut<T> fail() {
        return vfs_types::ready_future<vfs_types::FsResult<T>>(
            std::unexpected(ErrorCode::NotSupported));
    }

    std::vector<std::size_t> chunk_sizes_;
    vfs_types::FsResult<void> end_;
    std::shared_ptr<std::atomic<bool>> stream_dropped_;
    // Shared and const, so streams read the same bytes without a copy each.
    std::shared_ptr<const std::vector<std::uint8_t>> content_;
};

}  // namespace orvane::preview_image::testing
