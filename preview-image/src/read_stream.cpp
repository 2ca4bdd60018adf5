/*
 * Reads a descriptor's stream through blocking calls and, for a load job, passes the collected
 * bytes on to decode_image. A failed read ends the job with its error before any decoding.
 */
#include "capped_read.hpp"
#include "orvane/vfs_types/descriptor.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::preview_image::decode {

Result<Bytes> read_stream(std::shared_ptr<vfs_types::Descriptor> file) {
    if (!file) return std::unexpected(export_failed("no file to read"));
    vfs_types::BlockingRead reader = vfs_types::byte_stream_to_read(file->read_stream(0));
    // Gives up this function's share of the descriptor before the reading starts; from here on it
    // works through the reader alone.
    file.reset();
    // The reader, and with it the stream, is dropped on return, whatever the outcome.
    return read_capped(
        [&](std::uint8_t* buffer, std::size_t capacity) -> std::expected<std::size_t, std::string> {
            auto n = reader.read(std::span<std::uint8_t>(buffer, capacity));
            if (!n) return std::unexpected(n.error().to_string());
            return *n;
        });
}

// The arguments are owned by the job, so the path and the SVG session, passed on as a raw pointer,
// outlive the decode call.
Result<DecodedImage> load_stream_job(std::shared_ptr<vfs_types::Descriptor> file,
                                     std::string path, std::stop_token stop,
                                     std::shared_ptr<SvgSession> svg) {
    auto bytes = read_stream(std::move(file));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Bytes data = std::move(*bytes);
    return decode_image(path, data, std::move(stop), svg.get());
}

}  // namespace orvane::preview_image::decode
