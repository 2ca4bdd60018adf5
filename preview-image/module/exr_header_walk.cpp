#include "exr_header_walk.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

namespace orvane::preview_image::exr {

namespace {

// Version flags.
constexpr std::uint32_t kTiledFlag = 0x200;
constexpr std::uint32_t kNonImageFlag = 0x800;
constexpr std::uint32_t kMultipartFlag = 0x1000;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::int32_t le32_signed(const std::uint8_t* p) {
    return static_cast<std::int32_t>(le32(p));
}


// A name of at most 255 bytes and its terminating zero, from at and before end, as the
// library reads names.
std::optional<std::string_view> read_name(std::span<const std::uint8_t> bytes, std::size_t& at,
                                          std::size_t end) {
    const std::size_t limit = std::min(end, at + 256);
    for (std::size_t i = at; i < limit; ++i) {
        if (bytes[i] != 0) continue;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data() + at), i - at);
        at = i + 1;
        return text;
    }
    return std::nullopt;
}

// The channels of a channel list that ends exactly at the end of its value: a name and 16
// bytes each, then an empty name. A name given twice keeps the last, as the library's list
// does.
std::optional<std::vector<Channel>> channels_of(std::span<const std::uint8_t> value) {
    std::map<std::string_view, Channel> list;
    std::size_t c = 0;
    for (;;) {
        const auto channel = read_name(value, c, value.size());
        if (!channel) return std::nullopt;
        if (channel->empty()) break;
        if (value.size() - c < 16) return std::nullopt;
        const std::uint8_t* p = value.data() + c;
        list[*channel] =
            Channel{std::string(*channel), le32_signed(p), le32_signed(p + 8), le32_signed(p + 12)};
        c += 16;
    }
    if (c != value.size()) return std::nullopt;
    std::vector<Channel> out;
    for (auto& entry : list)
        out.push_back(std::move(entry.second));
    return out;
}

struct Attribute {
    std::string_view type;
    std::span<const std::uint8_t> value;
};

using Header = std::map<std::string_view, Attribute>;

class HeaderWalk {
  public:
    explicit HeaderWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Every header of the file, up to the end of the last: one for a single-part file, the
    // headers before the empty one for a multi-part file.
    std::optional<std::vector<Header>> headers(bool multipart) {
        std::vector<Header> out;
        at_ = 8;
        for (;;) {
            Header header;
            for (;;) {
                if (at_ >= bytes_.size()) return std::nullopt;
                if (bytes_[at_] == 0) {
                    ++at_;
                    break;
                }
                if (!attribute(header)) return std::nullopt;
            }
            if (multipart && header.empty()) return out;
            out.push_back(std::move(header));
            if (!multipart) return out;
        }
    }

  private:
    // One attribute into header, when the library reads its value as exactly its size.
    bool attribute(Header& header) {
        const std::size_t end = bytes_.size();
        const auto attribute_name = read_name(bytes_, at_, end);
        if (!attribute_name) return false;
        const auto type = read_name(bytes_, at_, end);
        if (!type || end - at_ < 4) return false;
        const std::uint32_t size = le32(bytes_.data() + at_);
        at_ += 4;
        if (size > end - at_) return false;
        const std::span<const std::uint8_t> value = bytes_.subspan(at_, size);
        at_ += size;
        if (!read_as_sized(*type, value)) return false;
        return header.emplace(*attribute_name, Attribute{*type, value}).second;
    }

    static bool read_as_sized(std::string_view type, std::span<const std::uint8_t> value) {
        const std::size_t size = value.size();
        if (const auto fixed = fixed_value_size(type)) return size == *fixed;
        if (type == "chlist") return channels_of(value).has_value();
        if (type == "stringvector") {
            // Each string is its length, then its bytes, to the end of the value.
            for (std::size_t c = 0; c < size;) {
                if (size - c < 4) return false;
                const std::uint32_t length = le32(value.data() + c);
                c += 4;
                if (length > size - c) return false;
                c += length;
            }
            return true;
        }
        if (type == "floatvector") return size % 4 == 0;
        if (type == "preview") {
            if (size < 8) return false;
            const std::uint64_t pixels =
                std::uint64_t{le32(value.data())} * le32(value.data() + 4);
            return pixels <= (size - 8) / 4 && pixels * 4 == size - 8;
        }
        // The library reads the 8 bytes of its uncompressed size, then its size less 4.
        if (type == "idmanifest") return false;
        return true;  // read as size bytes: strings, and types the library does not know
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The value of the attribute of that name when it has that type.
std::optional<std::span<const std::uint8_t>> value_of(const Header& header, std::string_view name,
                                                      std::string_view type) {
    const auto found = header.find(name);
    if (found == header.end() || found->second.type != type) return std::nullopt;
    return found->second.value;
}

std::optional<Storage> storage_named(std::span<const std::uint8_t> type) {
    const std::string_view text(reinterpret_cast<const char*>(type.data()), type.size());
    if (text == "scanlineimage") return Storage::scan_lines;
    if (text == "tiledimage") return Storage::tiles;
    if (text == "deepscanline") return Storage::deep_scan_lines;
    if (text == "deeptile") return Storage::deep_tiles;
    return std::nullopt;
}

std::optional<PartHeader> part_of(const Header& header, std::uint32_t flags) {
    PartHeader part;
    // A single-part image file is told by its flags, whatever its "type" says: the library
    // puts the flags' type in its place.
    if ((flags & (kMultipartFlag | kNonImageFlag)) == 0) {
        part.storage = (flags & kTiledFlag) != 0 ? Storage::tiles : Storage::scan_lines;
    } else {
        const auto type = value_of(header, "type", "string");
        const auto storage = type ? storage_named(*type) : std::nullopt;
        if (!storage) return std::nullopt;
        part.storage = *storage;
    }
    if (const auto window = value_of(header, "dataWindow", "box2i")) {
        const std::uint8_t* p = window->data();
        part.data_window = {le32_signed(p), le32_signed(p + 4), le32_signed(p + 8),
                            le32_signed(p + 12)};
    }
    if (const auto compression = value_of(header, "compression", "compression"))
        part.compression = (*compression)[0];
    if (const auto channels = value_of(header, "channels", "chlist"))
        part.channels = *channels_of(*channels);
    if (const auto tiles = value_of(header, "tiles", "tiledesc")) {
        const std::uint8_t* p = tiles->data();
        part.tiles = TileShape{le32(p), le32(p + 4), static_cast<std::uint8_t>(p[8] & 0x0f),
                               static_cast<std::uint8_t>(p[8] >> 4)};
    }
    return part;
}

}  // namespace

std::optional<std::vector<PartHeader>> read_headers_as_library(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::vector<PartHeader>{};
    const std::uint32_t flags = le32(bytes.data() + 4);
    const auto headers = HeaderWalk(bytes).headers((flags & kMultipartFlag) != 0);
    if (!headers) return std::nullopt;
    std::vector<PartHeader> parts;
    for (const Header& header : *headers) {
        auto part = part_of(header, flags);
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
    }
    return parts;
}

int lines_per_chunk(std::uint8_t compression) {
    static constexpr int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression < std::size(kLines) ? kLines[compression] : 0;
}

std::optional<std::uint32_t> fixed_value_size(std::string_view type) {
    static constexpr std::pair<std::string_view, std::uint32_t> kSizes[] = {
        {"box2f", 16},      {"box2i", 16},    {"chromaticities", 32},
        {"compression", 1}, {"double", 8},    {"deepImageState", 1},
        {"envmap", 1},      {"float", 4},     {"int", 4},
        {"keycode", 28},    {"lineOrder", 1}, {"m33d", 72},
        {"m33f", 36},       {"m44d", 128},    {"m44f", 64},
        {"rational", 8},    {"tiledesc", 9},  {"timecode", 8},
        {"v2d", 16},        {"v2f", 8},       {"v2i", 8},
        {"v3d", 24},        {"v3f", 12},      {"v3i", 12},
    };
    for (const auto& [name, size] : kSizes)
        if (name == type) return size;
    return std::nullopt;
}

}  // namespace orvane::preview_image::exr
