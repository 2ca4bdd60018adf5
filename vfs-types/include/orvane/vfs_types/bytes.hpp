#pragma once

// ByteChunk: one owned run of bytes, the item of a byte stream. Move-only; grows without
// zero-filling, so a read can go straight into fresh storage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace orvane::vfs_types {

class ByteChunk {
  public:
    ByteChunk() = default;
    ByteChunk(ByteChunk&& other) noexcept
        : data_(std::move(other.data_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteChunk& operator=(ByteChunk&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    // size bytes of uninitialised storage, to be filled through data() and cut with resize().
    static ByteChunk for_overwrite(std::size_t size);
    static ByteChunk copy_of(std::span<const std::uint8_t> bytes);
    static ByteChunk copy_of(std::string_view bytes);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::string_view as_string_view() const {
        return {reinterpret_cast<const char*>(data_.get()), size_};
    }
    const std::uint8_t* begin() const { return data_.get(); }
    const std::uint8_t* end() const { return data_.get() + size_; }

    // Appends bytes, growing geometrically.
    void append(std::span<const std::uint8_t> bytes);
    // Shrinks to size (new bytes on growth are uninitialised).
    void resize(std::size_t size);
    void clear() { size_ = 0; }

  private:
    void reserve(std::size_t capacity);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orvane::vfs_types
