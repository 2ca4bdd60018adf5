/*
 * Grows and fills an owned byte buffer, keeping the used size apart from the capacity. Growth goes
 * through reserve, which copies only the used bytes into uninitialized storage, so bytes exposed
 * by for_overwrite or resize must be written before they are read.
 */
#include "orvane/vfs_types/bytes.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::vfs_types {

ByteChunk ByteChunk::for_overwrite(std::size_t size) {
    ByteChunk c;
    c.reserve(size);
    c.size_ = size;
    return c;
}

ByteChunk ByteChunk::copy_of(std::span<const std::uint8_t> bytes) {
    ByteChunk c;
    c.append(bytes);
    return c;
}

ByteChunk ByteChunk::copy_of(std::string_view bytes) {
    return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void ByteChunk::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_) std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    capacity_ = capacity;
}

void ByteChunk::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // Doubling keeps repeated appends cheap: at capacity 8 with 8 used, adding 1 byte reserves 16.
    if (size_ + bytes.size() > capacity_) reserve(std::max(size_ + bytes.size(), capacity_ * 2));
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ByteChunk::resize(std::size_t size) {
    reserve(size);
    size_ = size;
}

}  // namespace orvane::vfs_types
