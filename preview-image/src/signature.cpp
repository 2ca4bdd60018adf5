/*
 * Recognises image formats from leading bytes, first against a table of fixed prefixes, then with
 * separate checks for WebP and the PNM family. It also tells gzip data and extracts a path's
 * extension. The functions keep no state and inspect only what they are passed.
 */
#include "signature.hpp"

#include <algorithm>
#include <array>

namespace orvane::preview_image::decode {

namespace {

// The cast matters where char is signed: '\x89' would otherwise be negative and never equal the
// byte 0x89.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_pnm_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Signature {
    // The view carries its length, so zero bytes inside or at the end of a prefix are compared
    // too.
    std::string_view prefix;
    ImageKind kind;
};

using namespace std::string_view_literals;

// Fixed prefixes; the PNM family and WebP are checked by hand below.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, ImageKind::Png},
    Signature{"\xff\xd8\xff"sv, ImageKind::Jpeg},
    Signature{"GIF87a"sv, ImageKind::Gif},
    Signature{"GIF89a"sv, ImageKind::Gif},
    Signature{"BM"sv, ImageKind::Bmp},
    Signature{"\x00\x00\x01\x00"sv, ImageKind::Ico},
    Signature{"II*\x00"sv, ImageKind::Tiff},
    Signature{"MM\x00*"sv, ImageKind::Tiff},
    Signature{"qoif"sv, ImageKind::Qoi},
    Signature{"#?RADIANCE"sv, ImageKind::RadianceHdr},
    Signature{"#?RGBE"sv, ImageKind::RadianceHdr},
    Signature{"farbfeld"sv, ImageKind::Farbfeld},
    Signature{"DDS "sv, ImageKind::Dds},
    Signature{"\x76\x2f\x31\x01"sv, ImageKind::OpenExr},
};

}  // namespace

ImageKind sniff_image_kind(std::span<const std::uint8_t> bytes) {
    for (const auto& signature : kSignatures) {
        if (starts_with(bytes, signature.prefix)) return signature.kind;
    }
    // The four bytes between the two tags hold the RIFF size and are skipped. The length check
    // comes first because subspan(8) needs at least 8 bytes.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes.subspan(8), "WEBP")) {
        return ImageKind::Webp;
    }
    // Requiring white space after the digit keeps ordinary text such as "P40" from matching.
    if (bytes.size() >= 3 && bytes[0] == 'P' && is_pnm_space(bytes[2])) {
        switch (bytes[1]) {
            case '1':
            case '4':
                return ImageKind::Pbm;
            case '2':
            case '5':
                return ImageKind::Pgm;
            case '3':
            case '6':
                return ImageKind::Ppm;
            case '7':
                return ImageKind::Pam;
            default:
                break;
        }
    }
    return ImageKind::Unknown;
}

bool starts_with_gzip_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// "/a/B.PNG/" gives "png" and "x.tar.gz" gives "gz". A name ending in a dot, such as "a.", gives
// an empty string, not nullopt.
std::optional<std::string> lowercase_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Its last dot is not the first character, so without this line ".." would yield an empty
    // extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace orvane::preview_image::decode
