/*
 * Builds whole-buffer reads and writes on top of the single-call read and write of Reader and
 * Writer. The loops retry Interrupted, pass other errors on and treat a count of 0 as the end of
 * input or, when bytes are still owed, as a failure. Bytes moved before a failure are not rolled
 * back, except that read_to_string leaves its output untouched.
 */
#include "orvane/vfs_types/io.hpp"

#include <algorithm>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs_types {

namespace {
constexpr std::size_t kReadStep = 64 * 1024;
}

IoResult<std::size_t> Reader::read_to_end(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    for (;;) {
        const std::size_t at = out.size();
        // Room is added first and trimmed to what arrived: with 10 bytes present and 100 read, the
        // size goes 10, 65546, 110.
        out.resize(at + kReadStep);
        auto n = read(std::span(out.data() + at, kReadStep));
        if (!n) {
            out.resize(at);
            if (n.error().kind() == IoErrorKind::Interrupted) continue;
            return std::unexpected(std::move(n).error());
        }
        out.resize(at + *n);
        if (*n == 0) return out.size() - start;
    }
}

IoResult<std::size_t> Reader::read_to_string(std::string& out) {
    std::vector<std::uint8_t> bytes;
    auto n = read_to_end(bytes);
    if (!n) return n;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Checked after the whole stream is gathered, since a character may be split between two
    // reads.
    if (!is_valid_utf8(text)) {
        return std::unexpected(
            IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    out.append(text);
    return *n;
}

IoResult<void> Reader::read_exact(std::span<std::uint8_t> buf) {
    while (!buf.empty()) {
        auto n = read(buf);
        if (!n) {
            if (n.error().kind() == IoErrorKind::Interrupted) continue;
            return std::unexpected(std::move(n).error());
        }
        if (*n == 0) {
            return std::unexpected(
                IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        }
        buf = buf.subspan(*n);
    }
    return {};
}

IoResult<std::size_t> Reader::read_vectored(std::span<const std::span<std::uint8_t>> bufs) {
    // Fills at most the first non-empty buffer, so callers must go by the returned count.
    for (const auto& b : bufs) {
        if (!b.empty()) return read(b);
    }
    return read({});
}

IoResult<void> Writer::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) {
            if (n.error().kind() == IoErrorKind::Interrupted) continue;
            return std::unexpected(std::move(n).error());
        }
        if (*n == 0) {
            return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes = bytes.subspan(*n);
    }
    return {};
}

}  // namespace orvane::vfs_types
