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

class ContainerFile {
  public:
    virtual ~ContainerFile() = default;
    // The node's kind; waits for the answer.
    virtual vfs_types::FsResult<vfs_types::DescriptorType> get_type() const = 0;
    // The size in bytes; waits for the answer.
    virtual vfs_types::FsResult<std::uint64_t> stat_size() const = 0;
    // The content from offset on, at once.
    virtual vfs_types::ByteStreamPair read_stream(std::uint64_t offset) const = 0;
};

class DescriptorFile final : public ContainerFile {
  public:
    explicit DescriptorFile(std::shared_ptr<const vfs_types::Descriptor> descriptor)
        : descriptor_(std::move(descriptor)) {}

    // The descriptor's get_type, unchanged.
    vfs_types::FsResult<vfs_types::DescriptorType> get_type() const override;
    // The stat's size; Invalid when the stat has none (a directory).
    vfs_types::FsResult<std::uint64_t> stat_size() const override;
    // The descriptor's read_stream, unchanged.
    vfs_types::ByteStreamPair read_stream(std::uint64_t offset) const override;

    const std::shared_ptr<const vfs_types::Descriptor>& descriptor() const { return descriptor_; }

  private:
    std::shared_ptr<const vfs_types::Descriptor> descriptor_;
};

}  // namespace orvane::vfs
