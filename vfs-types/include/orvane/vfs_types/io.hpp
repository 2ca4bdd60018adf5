#pragma once

// Host reader and writer interfaces, with the usual conveniences built on read and write.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvane/vfs_types/io_error.hpp"

namespace orvane::vfs_types {

template <class T>
using IoResult = std::expected<T, IoError>;

class Reader {
  public:
    virtual ~Reader() = default;

    // Reads up to buf.size() bytes; 0 means the end of the data.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;

    // Appends everything up to the end; answers the count appended. On failure the bytes
    // read so far stay appended.
    IoResult<std::size_t> read_to_end(std::vector<std::uint8_t>& out);
    // As read_to_end into text; fails with InvalidData when the bytes are not UTF-8
    // ("stream did not contain valid UTF-8"), leaving out unchanged.
    IoResult<std::size_t> read_to_string(std::string& out);
    // Fills buf completely; fails with UnexpectedEof ("failed to fill whole buffer") when
    // the data ends first.
    IoResult<void> read_exact(std::span<std::uint8_t> buf);
    // Reads into the first non-empty buffer.
    IoResult<std::size_t> read_vectored(std::span<const std::span<std::uint8_t>> bufs);
};

class Writer {
  public:
    virtual ~Writer() = default;

    // Takes some of bytes; answers how many were taken.
    virtual IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
    virtual IoResult<void> flush() = 0;

    // Writes every byte; fails with WriteZero when the writer takes none.
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);
};

}  // namespace orvane::vfs_types
