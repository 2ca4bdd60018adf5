/*
 * Extracts the plug-in manifest from a WebAssembly binary without compiling it. The path reader
 * loads the whole file and hands it to the byte reader, which walks the sections of the binary and
 * of those nested in it, collects the custom sections that bear the manifest name, and parses the
 * payload if exactly one distinct one turns up. The walk works on views into the input and an
 * explicit stack of frames, so the input must stay alive and unchanged until the payload has been
 * copied into the bundle.
 */
#include "orvane/plugin_host/manifest_bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "orvane/vfs_types/io_error.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::plugin_host {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kMagic[] = {0x00, 'a', 's', 'm'};
constexpr std::uint8_t kModuleVersion[] = {0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kComponentVersion[] = {0x0d, 0x00, 0x01, 0x00};
constexpr std::string_view kManifestName = "manifest";

// The highest section ids of each layout.
constexpr std::uint8_t kLastModuleSection = 13;     // tag
constexpr std::uint8_t kLastComponentSection = 12;  // value
constexpr std::uint8_t kCustomSection = 0;
// These two ids denote nested binaries only in the component layout. A core module uses 1 and 4
// for its type and table sections, so the layout must be tested together with the id.
constexpr std::uint8_t kCoreModuleSection = 1;
constexpr std::uint8_t kComponentSection = 4;

enum class Layout { Module, Component };

// One binary being walked; `base` is its offset in the whole input, for messages.
struct Frame {
    // Positions are relative to these bytes, and base + pos gives the offset in the whole input:
    // position 8 of a binary nested at 0x40 is reported as 0x48.
    Bytes bytes;
    std::size_t base = 0;
    std::size_t pos = 0;
    Layout layout = Layout::Module;
};

Error malformed(std::string_view what, std::size_t offset) {
    return Error(fmt::format("{} (at offset 0x{:x})", what, offset));
}

// Decodes an unsigned LEB128 number, seven bits to a byte with the lowest group first, and leaves
// pos just after it. The bytes E5 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 624485.
std::expected<std::uint32_t, Error> read_u32(const Frame& f, std::size_t& pos) {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        if (pos >= f.bytes.size())
            return std::unexpected(malformed("unexpected end-of-file", f.base + pos));
        const std::uint8_t b = f.bytes[pos++];
        // The fifth byte lands at bit 28, where only four bits still fit. Its top bit would
        // announce a sixth byte, and the other high bits a value beyond 32 bits. Refusing both
        // ends the loop after five bytes at the latest.
        if (shift == 28 && (b & 0xF0) != 0) {
            return std::unexpected(
                malformed((b & 0x80) != 0 ? "invalid var_u32: integer representation too long"
                                          : "invalid var_u32: integer too large",
                          f.base + pos - 1));
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return static_cast<std::uint32_t>(value);
    }
}

// Checks the eight-byte preamble of a binary that must have `layout`.
std::expected<void, Error> check_preamble(const Frame& f, std::optional<Layout>* found) {
    if (f.bytes.size() < 8)
        return std::unexpected(malformed("unexpected end-of-file", f.base + f.bytes.size()));
    if (!std::equal(std::begin(kMagic), std::end(kMagic), f.bytes.begin()))
        return std::unexpected(malformed("magic header not detected: bad magic number", f.base));
    // Either layout is accepted and reported through found, which is written only on success; the
    // caller decides whether it is the one it needs.
    const Bytes version = f.bytes.subspan(4, 4);
    if (std::equal(version.begin(), version.end(), std::begin(kModuleVersion))) {
        *found = Layout::Module;
    } else if (std::equal(version.begin(), version.end(), std::begin(kComponentVersion))) {
        *found = Layout::Component;
    } else {
        return std::unexpected(malformed(
            fmt::format(
                "unknown binary version and encoding combination: 0x{:02x}{:02x}{:02x}{:02x}",
                version[0], version[1], version[2], version[3]),
            f.base + 4));
    }
    return {};
}

// The distinct "manifest" payloads, views into the input. Ordered rather than hashed: each
// section then costs a few comparisons whatever the file holds, where the contents of a
// hostile file could be chosen to collide under a fixed hash.
using Payloads = std::set<std::string_view>;

// Borrows the bytes without copying, so the view lasts only as long as the input.
std::string_view as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Walks the binary and every binary nested in it, in file order, without recursion: a
// nested module or component is walked before the sections after it.
std::expected<Payloads, Error> manifest_sections(Bytes input) {
    Payloads found;
    std::vector<Frame> stack;
    {
        Frame root{input, 0, 0, Layout::Module};
        std::optional<Layout> layout;
        if (auto ok = check_preamble(root, &layout); !ok) return std::unexpected(ok.error());
        root.layout = *layout;
        root.pos = 8;
        stack.push_back(root);
    }
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Equality is enough, since pos cannot pass the end: the size check below bounds each
        // section by what is left of its frame.
        if (f.pos == f.bytes.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t section_offset = f.base + f.pos;
        const std::uint8_t id = f.bytes[f.pos++];
        const std::uint8_t last =
            f.layout == Layout::Module ? kLastModuleSection : kLastComponentSection;
        if (id > last) {
            return std::unexpected(
                malformed(fmt::format("{}: {}",
                                      f.layout == Layout::Module ? "malformed section id"
                                                                 : "unknown component section",
                                      id),
                          section_offset));
        }
        auto size = read_u32(f, f.pos);
        if (!size) return std::unexpected(size.error());
        const std::size_t start = f.pos;
        const bool nested =
            f.layout == Layout::Component && (id == kCoreModuleSection || id == kComponentSection);
        // Compares with the remaining length instead of adding start and size, so a huge declared
        // size cannot wrap around. read_u32 stops at the end of the bytes, which keeps the
        // subtraction from going below zero.
        if (*size > f.bytes.size() - start) {
            if (nested) {
                return std::unexpected(Error(id == kCoreModuleSection
                                                 ? "module section range out of bounds"
                                                 : "component section range out of bounds"));
            }
            return std::unexpected(malformed("unexpected end-of-file", f.base + f.bytes.size()));
        }
        const Bytes content = f.bytes.subspan(start, *size);
        // The parent moves past the section before a nested frame is pushed, so it resumes with
        // the following section once the inner frame is popped.
        f.pos = start + *size;

        if (id == kCustomSection) {
            Frame section{content, f.base + start, 0, f.layout};
            // The content opens with the length of the name, then the name, and the rest is
            // payload. If the content is the byte 08, the text manifest and the text {}, eleven
            // bytes in all, the name starts at 1 and the payload at 9.
            auto name_size = read_u32(section, section.pos);
            if (!name_size) return std::unexpected(name_size.error());
            if (*name_size > content.size() - section.pos)
                return std::unexpected(
                    malformed("unexpected end-of-file", section.base + content.size()));
            const std::string_view name(reinterpret_cast<const char*>(content.data() + section.pos),
                                        *name_size);
            if (!vfs_types::is_valid_utf8(name))
                return std::unexpected(
                    malformed("malformed UTF-8 encoding", section.base + section.pos));
            if (name == kManifestName)
                found.insert(as_text(content.subspan(section.pos + *name_size)));
        } else if (nested) {
            // The position starts after the preamble. check_preamble refuses anything shorter than
            // eight bytes, so it lies within the content, or at its end, by the time the frame is
            // pushed.
            Frame inner{content, f.base + start, 8, Layout::Module};
            std::optional<Layout> layout;
            if (auto ok = check_preamble(inner, &layout); !ok) return std::unexpected(ok.error());
            const Layout wanted = id == kCoreModuleSection ? Layout::Module : Layout::Component;
            if (*layout != wanted) {
                return std::unexpected(malformed(wanted == Layout::Module
                                                     ? "expected a core module, found a component"
                                                     : "expected a component, found a core module",
                                                 inner.base + 4));
            }
            inner.layout = wanted;
            stack.push_back(inner);  // invalidates f
        }
    }
    return found;
}

}  // namespace

std::expected<ManifestBundle, Error> read_manifest_bundle_from_wasm_bytes(Bytes bytes) {
    auto sections = manifest_sections(bytes);
    if (!sections) return std::unexpected(sections.error());
    if (sections->empty()) return std::unexpected(Error("no custom section named manifest"));
    // The set has already merged equal payloads, so one manifest repeated in several nested
    // modules counts once. Payloads that differ by even a byte are refused, as nothing here gives
    // one precedence over another.
    if (sections->size() > 1) {
        return std::unexpected(Error(
            fmt::format("ambiguous manifest: found {} distinct custom sections named manifest",
                        sections->size())));
    }
    const std::string_view payload = *sections->begin();
    // The payload is a view into the caller's bytes, which may be gone while the bundle is still
    // in use, so the bundle owns a copy.
    auto json = std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end());
    auto manifest = vfs::parse_plugin_manifest_json(
        std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    if (!manifest) return std::unexpected(Error("manifest JSON: " + manifest.error().message));
    return ManifestBundle{std::move(*manifest), std::move(json)};
}

std::expected<ManifestBundle, Error> read_manifest_bundle_from_wasm_path(
    const std::filesystem::path& path) {
    auto fail = [&](int errnum) {
        return std::unexpected(Error("read wasm plugin " + vfs_types::utf8_lossy(path.native()),
                                     Error(vfs_types::IoError::from_errno(errnum).to_string())));
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(errno);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        // A short count means end of file or a read error, which ferror tells apart below. A file
        // of 70000 bytes takes two reads, of 65536 and 4464; one of exactly 65536 needs a second
        // read that returns 0.
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int errnum = errno;
    std::fclose(file);
    if (failed) return fail(errnum);
    return read_manifest_bundle_from_wasm_bytes(bytes);
}

}  // namespace orvane::plugin_host
