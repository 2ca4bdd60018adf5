#pragma once

// Loose objects read by a checked reader of ours in front of the library's own. The
// library (1.5) inflates a loose object in a loop that never ends on a truncated zlib
// stream, so one damaged file would pin a core for ever; ours reads the file through to
// the end of its stream, checks the header and the length, and fails otherwise.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvane::git_plugin {

enum class LooseKind { Commit, Tree, Blob, Tag };

// The kind and size that a loose object's header declares.
struct LooseHeader {
    LooseKind kind = LooseKind::Blob;
    std::size_t size = 0;
};

// One loose object taken apart.
struct LooseObject {
    LooseKind kind = LooseKind::Blob;
    std::vector<std::uint8_t> data;
};

// The object in a loose file's bytes: one complete zlib stream and nothing after it,
// inflating to "kind size\0" and exactly size bytes. Fails with what is wrong.
std::expected<LooseObject, std::string> parse_loose_object(std::span<const std::uint8_t> file);

// The header from the start of a loose file (its first 64 KiB hold it); file_size, the
// length of the whole file, bounds the size it may claim. Fails with what is wrong.
std::expected<LooseHeader, std::string> parse_loose_header(std::span<const std::uint8_t> start,
                                                           std::uint64_t file_size);

}  // namespace orvane::git_plugin
