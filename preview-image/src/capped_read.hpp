#pragma once

// The reading loop shared by the host reader and the stream reader.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "failure.hpp"
#include "orvane/preview_image/decode.hpp"

namespace orvane::preview_image::decode {

// Calls read_some(buffer, capacity) -> expected<size_t, detail> until it gives 0, through
// one reused chunk buffer. Every byte past kFileCap, including one found by the extra read
// at exactly the cap, fails with "file too large": a cut image is never shown as whole.
// `expected_size` only sizes the first allocation.
template <class ReadSome>
Result<Bytes> read_capped(ReadSome&& read_some, std::size_t expected_size = 0) {
    std::vector<std::uint8_t> chunk(kReadChunk, 0);
    Bytes out;
    out.reserve(std::min(expected_size, kFileCap));
    for (;;) {
        auto got = read_some(chunk.data(), chunk.size());
        if (!got) return std::unexpected(export_failed(got.error()));
        const std::size_t n = *got;
        if (n == 0) return out;
        if (n > kFileCap - out.size()) return std::unexpected(export_failed(kFileTooLarge));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace orvane::preview_image::decode
