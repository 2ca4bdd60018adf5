/*
 * Builds the specs of the four built-in previewers: image, markdown, text and quicklook. A spec
 * pairs a list of match rules with an id, a name key, a priority and two flags; no file is looked
 * at here. builtin_previewer_specs calls the four builders and returns their specs from priority
 * 30 down to 0. The caller's text_max_bytes reaches the markdown and text specs only, while the
 * image limit is a constant.
 */
#include "orvane/ui_model/preview.hpp"

#include <algorithm>
#include <array>

namespace orvane::ui_model::preview {
namespace {

// The count is part of the type: one name too many fails to compile, but one too few leaves an
// empty entry at the end, so change the number with the list. A name added here belongs in
// kNotTextExtensions as well, or the text previewer's extension rule would let it through.
constexpr std::array<std::string_view, 23> kImageExtensions{
    "png", "jpg", "jpeg", "jpe", "jfif", "gif", "webp", "bmp", "ico", "tif", "tiff", "tga",
    "qoi", "pnm", "ppm",  "pgm", "pbm",  "pam", "hdr",  "ff",  "dds", "svg", "svgz",
};

constexpr std::array<std::string_view, 2> kMarkdownExtensions{"md", "mdx"};

// Files that are not text, whatever their head looks like.
constexpr std::array<std::string_view, 67> kNotTextExtensions{
    "png", "jpg",    "jpeg",  "jpe",  "jfif", "gif",  "webp", "ico", "icns", "bmp",
    "tif", "tiff",   "tga",   "qoi",  "pnm",  "ppm",  "pgm",  "pbm", "pam",  "hdr",
    "ff",  "dds",    "svg",   "svgz", "heic", "heif", "pdf",  "zip", "gz",   "tgz",
    "bz2", "xz",     "7z",    "rar",  "dmg",  "pkg",  "mp3",  "mp4", "m4a",  "mov",
    "avi", "mkv",    "wav",   "flac", "ogg",  "wasm", "exe",  "dll", "so",   "dylib",
    "o",   "a",      "class", "jar",  "pyc",  "pyo",  "ttf",  "otf", "woff", "woff2",
    "eot", "sqlite", "db",    "bin",  "dat",  "deb",  "rpm",
};

// Compares entry by entry in order, so {"md", "mdx"} and {"mdx", "md"} differ.
bool same_list(ExtensionList a, ExtensionList b) {
    return std::ranges::equal(a, b);
}

}  // namespace

namespace rule {
bool operator==(const ExtensionIn& a, const ExtensionIn& b) {
    return same_list(a.extensions, b.extensions);
}
bool operator==(const ExtensionNotIn& a, const ExtensionNotIn& b) {
    return same_list(a.extensions, b.extensions);
}
}  // namespace rule

PreviewerSpec image_previewer_spec() {
    return PreviewerSpec{
        .rules = {rule::FilesOnly{}, rule::ExtensionIn{kImageExtensions},
                  rule::MaxSize{kImageMaxBytes}},
        .id = "image",
        .name_key = "preview.viewer_image",
        .priority = 30,
        .is_default = false,
        .needs_host_file = false,
    };
}

// An md file passes the extension rule here and the one in text_previewer_spec, since md is not in
// kNotTextExtensions; the priorities, 20 and 10, tell the two specs apart.
PreviewerSpec markdown_previewer_spec(std::uint64_t text_max_bytes) {
    return PreviewerSpec{
        .rules = {rule::FilesOnly{}, rule::ExtensionIn{kMarkdownExtensions},
                  rule::MaxSize{text_max_bytes}, rule::TextContent{}},
        .id = "markdown",
        .name_key = "preview.viewer_markdown",
        .priority = 20,
        .is_default = false,
        .needs_host_file = false,
    };
}

PreviewerSpec text_previewer_spec(std::uint64_t text_max_bytes) {
    return PreviewerSpec{
        .rules = {rule::FilesOnly{}, rule::ExtensionNotIn{kNotTextExtensions},
                  rule::MaxSize{text_max_bytes}, rule::TextContent{}},
        .id = "text",
        .name_key = "preview.viewer_editor",
        .priority = 10,
        .is_default = false,
        .needs_host_file = false,
    };
}

PreviewerSpec quicklook_previewer_spec() {
    return PreviewerSpec{
        .rules = {rule::Any{}},
        .id = "quicklook",
        .name_key = "preview.viewer_quick_look",
        .priority = 0,
        .is_default = true,
        .needs_host_file = true,
    };
}

std::vector<PreviewerSpec> builtin_previewer_specs(std::uint64_t text_max_bytes) {
    std::vector<PreviewerSpec> specs;
    specs.reserve(4);
    specs.push_back(image_previewer_spec());
    specs.push_back(markdown_previewer_spec(text_max_bytes));
    specs.push_back(text_previewer_spec(text_max_bytes));
    specs.push_back(quicklook_previewer_spec());
    return specs;
}

}  // namespace orvane::ui_model::preview
