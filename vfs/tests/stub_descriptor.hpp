/*
 * Supplies a ready-made body for a descriptor's operations, so that a test's subclass writes just
 * the ones it exercises. Operations that return a single future go through the shared fail helper,
 * while those that return streams or pairs build the same NotSupported error in the shape their
 * signature needs. No state is kept and the arguments are ignored, so the outcome doesn't depend
 * on earlier calls.
 */
#pragma once

// A descriptor whose every operation fails with NotSupported; tests override what they use.

#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::vfs::testing {

using namespace vfs_types;

class StubDescriptor : public Descriptor {
  public:
    // The exception to the failing rule: it returns a plain value with no result wrapper, so it
    // has no way to carry an error.
    ChromeTitle chrome_title() const override { return {"stub", std::nullopt}; }
    FuturePtr<FsResult<DescriptorType>> get_type() const override { return fail<DescriptorType>(); }
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override {
        return fail<DescriptorFlags>();
    }
    FuturePtr<FsResult<void>> remove(bool, bool) const override { return fail<void>(); }
    FuturePtr<FsResult<DescriptorStat>> stat() const override { return fail<DescriptorStat>(); }
    FuturePtr<FsResult<void>> set_stat(const StatChange&) const override { return fail<void>(); }
    FuturePtr<FsResult<void>> sync() const override { return fail<void>(); }
    // The stream half is built from an empty list and the error sits in the future half. A caller
    // has to look at the future to tell this failure from an empty file.
    ByteStreamPair read_stream(std::uint64_t) const override {
        return {vector_stream<ByteChunk>({}),
                ready_future<FsResult<void>>(std::unexpected(ErrorCode::NotSupported))};
    }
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
    // The return type is a stream of statuses, so the error has to be delivered through the stream
    // and fail can't be used.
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

    // T is the success type and must be named by the caller, as there is no argument to deduce it
    // from. The same body serves void and value results, because std::unexpected carries just the
    // error code. Being public and static, it can also be called without an object.
    template <class T>
    static FuturePtr<FsResult<T>> fail() {
        return ready_future<FsResult<T>>(std::unexpected(ErrorCode::NotSupported));
    }
};

}  // namespace orvane::vfs::testing
