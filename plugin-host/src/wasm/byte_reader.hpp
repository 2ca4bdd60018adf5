#pragma once

// A cursor over untrusted WebAssembly bytes. Nothing is read past the end; LEB128 values
// that are overlong or out of range are refused; every failure names its byte offset.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orvane/plugin_host/error.hpp"

namespace orvane::plugin_host::wasm {

class ByteReader {
  public:
    // `base` is the offset of bytes[0] in the whole file, for messages.
    explicit ByteReader(std::span<const uint8_t> bytes, size_t base = 0)
        : bytes_(bytes), base_(base) {}

    size_t offset() const { return base_ + pos_; }  // in the whole file
    size_t position() const { return pos_; }        // in this reader
    size_t remaining() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ == bytes_.size(); }
    std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

    Error error(std::string_view what) const { return error_at(offset(), what); }
    static Error error_at(size_t offset, std::string_view what);

    std::expected<uint8_t, Error> u8();
    std::expected<uint8_t, Error> peek() const;
    std::expected<uint32_t, Error> u32();  // unsigned LEB128, at most 32 bits
    std::expected<uint64_t, Error> u64();  // unsigned LEB128, at most 64 bits
    std::expected<int32_t, Error> s32();   // signed LEB128
    std::expected<int64_t, Error> s64();
    std::expected<int64_t, Error> s33();  // the signed 33-bit block type index
    std::expected<uint32_t, Error> fixed_u32();
    std::expected<uint64_t, Error> fixed_u64();
    std::expected<std::span<const uint8_t>, Error> bytes(size_t count);
    // A length-prefixed UTF-8 name.
    std::expected<std::string_view, Error> name();
    // A count of items each at least `min_item_size` bytes long, checked against the bytes
    // left before anything is allocated for them.
    std::expected<uint32_t, Error> count(size_t min_item_size = 1);
    // A reader over the next `size` bytes; this one moves past them.
    std::expected<ByteReader, Error> sub(size_t size);
    std::expected<void, Error> skip(size_t size);

  private:
    std::expected<uint64_t, Error> leb_unsigned(unsigned bits);
    std::expected<int64_t, Error> leb_signed(unsigned bits);

    std::span<const uint8_t> bytes_;
    size_t base_ = 0;
    size_t pos_ = 0;
};

bool valid_utf8(std::string_view text);

}  // namespace orvane::plugin_host::wasm
