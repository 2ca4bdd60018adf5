/*
 * Turns a file's byte stream into preview text, all or nothing: the caller gets the whole content
 * as valid UTF-8, or an error message.
 */
#include "orvane/core/preview/read.hpp"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/i18n/messages.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::preview::read {

namespace {

constexpr std::size_t kChunk = 65'536;
// The head that must look like text, as the previewer choice judged it.
constexpr std::size_t kHead = 65'536;

std::unexpected<std::string> failure(std::string_view detail) {
    return std::unexpected(i18n::messages::preview_export_failed(detail));
}

}  // namespace

std::expected<std::string, std::string> read_utf8_preview_descriptor(
    std::shared_ptr<const vfs_types::Descriptor> descriptor, std::uint64_t limit) {
    vfs_types::BlockingRead reader = vfs_types::byte_stream_to_read(descriptor->read_stream(0));
    descriptor.reset();

    std::string text;
    std::vector<std::uint8_t> chunk(kChunk);
    for (;;) {
        auto got = reader.read(chunk);
        if (!got) return failure(got.error().to_string());
        if (*got == 0) break;
        // Tested before the append, so text never grows past limit, while exactly limit bytes
        // still pass. With a limit of 100000, a first read of 65536 fits and a second of 34465
        // fails at 100001.
        if (text.size() + *got > limit) return failure("file too large");
        text.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
    // An empty file is a valid, empty preview.
    if (text.empty()) return text;

    const std::string_view head = std::string_view(text).substr(0, kHead);
    // NUL is valid UTF-8, so it needs a search of its own.
    if (std::memchr(head.data(), '\0', head.size()) != nullptr || !vfs_types::is_valid_utf8(head))
        return failure("binary content");
    if (!vfs_types::is_valid_utf8(text)) return failure("invalid UTF-8");
    return text;
}

}  // namespace orvane::core::preview::read
