// PAM (P7): a text header of KEY value lines ending in ENDHDR, then binary samples of
// 1 byte (MAXVAL below 256) or 2 big-endian bytes. DEPTH 1 is grey, 2 grey and alpha,
// 3 RGB, 4 RGB and alpha.

#include <algorithm>
#include <charconv>
#include <string_view>

#include "raster_formats.hpp"

namespace orvane::preview_image::decode {

namespace {

struct PamHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint64_t maxval = 0;
    std::size_t data_offset = 0;
};

// Accepts only a complete run of decimal digits: empty text, a sign, trailing characters as in
// "12x" and values beyond 64 bits all give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Walks the header line by line. Unset fields stay 0 and so fail the range check at the end; when
// a key is repeated, the last value wins.
Result<PamHeader> parse_header(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PamHeader header;
    // After "P7\r\n" this lands on the line feed, which reads as an empty line and is skipped. In
    // a shorter input the search finds nothing and the header is refused.
    std::size_t pos = 3;  // after "P7" and its line break
    for (;;) {
        const auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            return std::unexpected(std::string("invalid pam header"));
        const std::string_view line = trim(text.substr(pos, eol - pos));
        // Moved before the line is judged, so that on ENDHDR it already stands on the first sample
        // byte. It is at most the size of the input, which keeps the later subtraction from
        // wrapping.
        pos = eol + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line == "ENDHDR") break;
        const auto split = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, split);
        // A known key with no value yields empty text, which parse_number rejects.
        const std::string_view value =
            split == std::string_view::npos ? std::string_view() : trim(line.substr(split));
        std::uint64_t* field = key == "WIDTH"    ? &header.width
                               : key == "HEIGHT" ? &header.height
                               : key == "DEPTH"  ? &header.depth
                               : key == "MAXVAL" ? &header.maxval
                                                 : nullptr;
        if (field == nullptr) continue;  // TUPLTYPE and the like: the depth decides
        const auto number = parse_number(value);
        if (!number) return std::unexpected(std::string("invalid pam header"));
        *field = *number;
    }
    if (header.width == 0 || header.height == 0 || header.depth < 1 || header.depth > 4 ||
        header.maxval < 1 || header.maxval > 65535) {
        return std::unexpected(std::string("invalid pam header"));
    }
    header.data_offset = pos;
    return header;
}

}  // namespace

Result<QImage> decode_pam(std::span<const std::uint8_t> bytes) {
    auto header = parse_header(bytes);
    if (!header) return std::unexpected(header.error());
    const PamHeader& h = *header;
    // Four bytes a pixel is the size of the RGBA output, whatever the file's depth. Passing this
    // also bounds the product below: at most 4 samples of 2 bytes make it no more than twice
    // kAllocationCap.
    if (!fits_allocation(h.width, h.height, 4)) return std::unexpected(std::string(kImageTooLarge));
    const std::uint64_t sample_bytes = h.maxval > 255 ? 2 : 1;
    const std::uint64_t needed = h.width * h.height * h.depth * sample_bytes;
    // Checked once for the whole image, since the sample reader advances without looking for the
    // end. Bytes left over after the last pixel are ignored.
    if (needed > bytes.size() - h.data_offset) {
        return std::unexpected(std::string("truncated pam data"));
    }
    QImage image(static_cast<int>(h.width), static_cast<int>(h.height), QImage::Format_RGBA8888);
    if (image.isNull()) return std::unexpected(std::string(kImageTooLarge));
    const std::uint8_t* src = bytes.data() + h.data_offset;
    // Takes the next sample and scales it to 0..255, rounding to nearest. With MAXVAL 1000, the
    // bytes 01 2c give 300, and (300 * 255 + 500) / 1000 is 77.
    const auto sample = [&]() -> std::uint8_t {
        std::uint64_t v = *src++;
        if (sample_bytes == 2) v = v << 8 | *src++;
        // A sample may exceed MAXVAL. Unclamped, 200 with MAXVAL 100 would scale to 510 and wrap
        // to 254 in the cast.
        v = std::min(v, h.maxval);
        return static_cast<std::uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
    };
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, out += 4) {
            if (h.depth <= 2) {
                // One read fills all three colour channels; the alpha sample, if present, follows
                // it in the file, so the order of these calls matters.
                out[0] = out[1] = out[2] = sample();
                out[3] = h.depth == 2 ? sample() : 255;
            } else {
                out[0] = sample();
                out[1] = sample();
                out[2] = sample();
                out[3] = h.depth == 4 ? sample() : 255;
            }
        }
    }
    return image;
}

}  // namespace orvane::preview_image::decode
