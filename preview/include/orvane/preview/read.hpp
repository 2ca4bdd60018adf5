#pragma once
// Reading a previewed file's whole content as text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::preview::read {

// Reads a local file (symbolic links followed) as UTF-8 text of at most
// max_bytes bytes. Fails with the finished user message, "Preview export
// failed: " around one detail: "file too large" (by the metadata length, or
// when more bytes arrive than the cap, even after the length was within it),
// "binary content" (a NUL byte anywhere), "invalid UTF-8", or the system's
// error text of the metadata query, the open or a read. The checks run in that
// order. Blocks: run it off the UI thread.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes);

}  // namespace orvane::preview::read
