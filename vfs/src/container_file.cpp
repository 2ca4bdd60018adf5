/*
 * Serves file queries by waiting with block_on for the descriptor's answers, while read_stream
 * hands its result on without waiting.
 */
#include "orvane/vfs/container_file.hpp"

namespace orvane::vfs {

using namespace vfs_types;

FsResult<DescriptorType> DescriptorFile::get_type() const {
    return block_on(*descriptor_->get_type());
}

FsResult<std::uint64_t> DescriptorFile::stat_size() const {
    auto stat = block_on(*descriptor_->stat());
    if (!stat) return std::unexpected(std::move(stat).error());
    // A successful stat that carries no size still counts as a failure here.
    if (!stat->size) return std::unexpected(ErrorCode::Invalid);
    return *stat->size;
}

ByteStreamPair DescriptorFile::read_stream(std::uint64_t offset) const {
    return descriptor_->read_stream(offset);
}

}  // namespace orvane::vfs
