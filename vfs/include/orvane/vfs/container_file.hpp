#pragma once

// ContainerFile: the file a container protocol is opened on (the host side of the
// plug-in interface's container file). DescriptorFile serves one over a Descriptor.
//
// Thread safety: as the descriptor it wraps; get_type and stat_size block the calling
// thread until the descriptor answers.

#include <cstdint>
#include <memory>

#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::vfs {

using vfs_types::ByteStreamPair;
using vfs_types::Descriptor;
using vfs_types::DescriptorType;
using vfs_types::FsResult;

class ContainerFile {
  public:
    virtual ~ContainerFile() = default;
    // The node's kind; waits for the answer.
    virtual FsResult<DescriptorType> get_type() const = 0;
    // The size in bytes; waits for the answer.
    virtual FsResult<std::uint64_t> stat_size() const = 0;
    // The content from offset on, at once.
    virtual ByteStreamPair read_stream(std::uint64_t offset) const = 0;
};

class DescriptorFile final : public ContainerFile {
  public:
    explicit DescriptorFile(std::shared_ptr<const Descriptor> descriptor)
        : descriptor_(std::move(descriptor)) {}

    // The descriptor's get_type, unchanged.
    FsResult<DescriptorType> get_type() const override;
    // The stat's size; Invalid when the stat has none (a directory).
    FsResult<std::uint64_t> stat_size() const override;
    // The descriptor's read_stream, unchanged.
    ByteStreamPair read_stream(std::uint64_t offset) const override;

    const std::shared_ptr<const Descriptor>& descriptor() const { return descriptor_; }

  private:
    std::shared_ptr<const Descriptor> descriptor_;
};

}  // namespace orvane::vfs
