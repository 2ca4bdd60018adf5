/*
 * Decodes the integers, byte runs and names of the WebAssembly binary format from a span, moving
 * pos_ forward as it goes. The fixed-width integers and names take their bytes through bytes(),
 * and the LEB128 readers share one loop for unsigned and one for signed values. Results that are
 * spans or views point into the caller's bytes, which must outlive them. After a failed read the
 * cursor may already have moved, so a caller should give up rather than try again.
 */
#include "wasm/byte_reader.hpp"

#include <fmt/format.h>

namespace orvane::plugin_host::wasm {

Error ByteReader::error_at(size_t offset, std::string_view what) {
    return Error(fmt::format("{} (at offset 0x{:x})", what, offset));
}

std::expected<uint8_t, Error> ByteReader::u8() {
    if (pos_ >= bytes_.size()) return std::unexpected(error("unexpected end"));
    return bytes_[pos_++];
}

std::expected<uint8_t, Error> ByteReader::peek() const {
    if (pos_ >= bytes_.size()) return std::unexpected(error("unexpected end"));
    return bytes_[pos_];
}

// Each byte adds seven bits, lowest first, and its top bit says that another follows: 0x80 0x01
// gives 0 | 1 << 7 = 128. Errors name the first byte of the number, not the one that broke it.
std::expected<uint64_t, Error> ByteReader::leb_unsigned(unsigned bits) {
    const size_t start = offset();
    uint64_t result = 0;
    unsigned shift = 0;
    while (true) {
        if (pos_ >= bytes_.size()) return std::unexpected(error_at(start, "unexpected end"));
        const uint8_t byte = bytes_[pos_++];
        const unsigned left = bits - shift;  // bits still allowed, > 0
        // The last byte allowed may carry fewer than seven useful bits. With 32 bits the fifth
        // byte has left = 4, so 0x0f passes and 0x10 is refused.
        if (left < 7 && (byte & 0x7f) >> left) {
            return std::unexpected(error_at(start, "integer too large"));
        }
        result |= uint64_t(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80)) return result;
        if (shift >= bits)
            return std::unexpected(error_at(start, "integer representation too long"));
    }
}

std::expected<int64_t, Error> ByteReader::leb_signed(unsigned bits) {
    const size_t start = offset();
    int64_t result = 0;
    unsigned shift = 0;
    while (true) {
        if (pos_ >= bytes_.size()) return std::unexpected(error_at(start, "unexpected end"));
        const uint8_t byte = bytes_[pos_++];
        const unsigned left = bits - shift;
        if (left < 7) {
            // The unused high bits must all equal the sign bit.
            const int sign_and_unused = (byte & 0x7f) >> (left - 1);
            const int all = (1 << (8 - left)) - 1;
            // For 32 bits the fifth byte has left = 4, so its sign bit and three unused bits are
            // compared with 0 or 15: 0x7f passes, 0x08 is refused.
            if (sign_and_unused != 0 && sign_and_unused != all) {
                return std::unexpected(error_at(start, "integer too large"));
            }
        }
        result |= int64_t(uint64_t(byte & 0x7f) << shift);
        shift += 7;
        if (!(byte & 0x80)) {
            // Bit 0x40 of the last byte is the sign, copied into all higher bits: a lone 0x7f
            // gives 127 | ~0 << 7 = -1. A tenth byte brings shift to 70, where shifting would be
            // undefined and bit 63 is already set.
            if (shift < 64 && (byte & 0x40)) result |= int64_t(~uint64_t(0) << shift);
            return result;
        }
        if (shift >= bits)
            return std::unexpected(error_at(start, "integer representation too long"));
    }
}

std::expected<uint32_t, Error> ByteReader::u32() {
    auto v = leb_unsigned(32);
    if (!v) return std::unexpected(v.error());
    return uint32_t(*v);
}
std::expected<uint64_t, Error> ByteReader::u64() {
    return leb_unsigned(64);
}
std::expected<int32_t, Error> ByteReader::s32() {
    auto v = leb_signed(32);
    if (!v) return std::unexpected(v.error());
    return int32_t(*v);
}
std::expected<int64_t, Error> ByteReader::s64() {
    return leb_signed(64);
}
std::expected<int64_t, Error> ByteReader::s33() {
    return leb_signed(33);
}

std::expected<uint32_t, Error> ByteReader::fixed_u32() {
    auto b = bytes(4);
    if (!b) return std::unexpected(b.error());
    // Little-endian; the casts keep the top byte from being shifted into the sign of an int.
    return uint32_t((*b)[0]) | uint32_t((*b)[1]) << 8 | uint32_t((*b)[2]) << 16 |
           uint32_t((*b)[3]) << 24;
}

std::expected<uint64_t, Error> ByteReader::fixed_u64() {
    auto lo = fixed_u32();
    if (!lo) return std::unexpected(lo.error());
    auto hi = fixed_u32();
    if (!hi) return std::unexpected(hi.error());
    return uint64_t(*lo) | uint64_t(*hi) << 32;
}

std::expected<std::span<const uint8_t>, Error> ByteReader::bytes(size_t count) {
    // Comparing with what is left, rather than adding count to pos_, cannot overflow.
    if (count > remaining()) return std::unexpected(error("unexpected end"));
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
}

std::expected<std::string_view, Error> ByteReader::name() {
    const size_t start = offset();
    auto len = u32();
    if (!len) return std::unexpected(len.error());
    auto b = bytes(*len);
    if (!b) return std::unexpected(b.error());
    std::string_view text(reinterpret_cast<const char*>(b->data()), b->size());
    // This error points at the length prefix, where the name starts.
    if (!valid_utf8(text)) return std::unexpected(error_at(start, "malformed UTF-8 encoding"));
    return text;
}

std::expected<uint32_t, Error> ByteReader::count(size_t min_item_size) {
    const size_t start = offset();
    auto n = u32();
    if (!n) return std::unexpected(n.error());
    // Dividing avoids an overflowing product: with 10 bytes left and items of 3, a count of 3
    // passes and 4 is refused. A minimum of 0 turns the check off.
    if (min_item_size > 0 && *n > remaining() / min_item_size) {
        return std::unexpected(error_at(start, "count exceeds the bytes left"));
    }
    return *n;
}

std::expected<ByteReader, Error> ByteReader::sub(size_t size) {
    if (size > remaining()) return std::unexpected(error("unexpected end"));
    // The current offset becomes the new reader's base, so its errors still name places in the
    // whole file.
    ByteReader out(bytes_.subspan(pos_, size), offset());
    pos_ += size;
    return out;
}

std::expected<void, Error> ByteReader::skip(size_t size) {
    if (size > remaining()) return std::unexpected(error("unexpected end"));
    pos_ += size;
    return {};
}

bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0, n = text.size();
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3f);
        }
        // Refuses code points written longer than needed, surrogates and values past 0x10ffff. The
        // bytes c0 80 decode to 0, which is below 0x80 and so fails.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace orvane::plugin_host::wasm
