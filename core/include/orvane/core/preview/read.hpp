#pragma once

// Reading a previewed file of any mount as UTF-8 text, for the text and Markdown
// previewers. Blocks its caller until the whole file is read or refused: run it off the
// UI thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::preview::read {

// The file's content from offset 0 as text, read in chunks of at most 65,536 bytes, with
// at most limit bytes plus one chunk held. Fails with the finished message "Preview export
// failed: {detail}": "file too large" as soon as more than limit bytes arrived, "binary
// content" when the first 65,536 bytes hold a NUL or are not UTF-8 as a whole (a
// character cut at their end counts), "invalid UTF-8" when later bytes are not, or the
// read error's text. NUL bytes after the first 65,536 stay in the text.
std::expected<std::string, std::string> read_utf8_preview_descriptor(
    std::shared_ptr<const vfs_types::Descriptor> descriptor, std::uint64_t limit);

}  // namespace orvane::core::preview::read
