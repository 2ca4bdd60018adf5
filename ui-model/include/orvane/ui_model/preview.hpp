#pragma once

// How a previewer describes itself: which files it takes (MatchRule), its priority and
// whether it needs a file on the host, and the four built-in descriptions. The lists and
// the id and key texts are static; a previewer description owns only its array of rules.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::ui_model::preview {

// A static list of static lower-case extensions, without the dot.
using ExtensionList = std::span<const std::string_view>;

namespace rule {

// Holds when the entry is not a directory.
struct FilesOnly {
    friend bool operator==(FilesOnly, FilesOnly) = default;
};
// Holds when the entry is a directory.
struct DirectoriesOnly {
    friend bool operator==(DirectoriesOnly, DirectoriesOnly) = default;
};
// Holds when the entry's ASCII-lower-cased extension is in the list.
struct ExtensionIn {
    ExtensionList extensions;
    friend bool operator==(const ExtensionIn& a, const ExtensionIn& b);
};
// Holds when the entry's extension is not in the list; an entry without one passes.
struct ExtensionNotIn {
    ExtensionList extensions;
    friend bool operator==(const ExtensionNotIn& a, const ExtensionNotIn& b);
};
// Holds when the entry's size is at most `bytes`.
struct MaxSize {
    std::uint64_t bytes = 0;
    friend bool operator==(MaxSize, MaxSize) = default;
};
// Holds when the head of the file looks like text.
struct TextContent {
    friend bool operator==(TextContent, TextContent) = default;
};
// Always holds.
struct Any {
    friend bool operator==(Any, Any) = default;
};

}  // namespace rule

// One rule of a previewer description, in the tag order 0 to 6.
using MatchRule = std::variant<rule::FilesOnly, rule::DirectoriesOnly, rule::ExtensionIn,
                               rule::ExtensionNotIn, rule::MaxSize, rule::TextContent, rule::Any>;

struct PreviewerSpec {
    std::vector<MatchRule> rules;  // a file matches when every rule holds
    std::string_view id;           // static: "text", "image", "markdown", "quicklook" ...
    std::string_view name_key;     // static localisation key of the display name
    std::int32_t priority = 0;     // among matching previewers the highest wins
    bool is_default = false;       // the first such previewer of a catalog starts new tabs
    bool needs_host_file = false;  // files of other mounts are exported to the host first

    friend bool operator==(const PreviewerSpec&, const PreviewerSpec&) = default;
};

// Size limit of the image previewer: 64 MiB.
inline constexpr std::uint64_t kImageMaxBytes = 67'108'864;

// "image", priority 30: files up to 64 MiB with an image extension.
PreviewerSpec image_previewer_spec();
// "markdown", priority 20: md and mdx files up to text_max_bytes whose head is text.
PreviewerSpec markdown_previewer_spec(std::uint64_t text_max_bytes);
// "text", priority 10: files up to text_max_bytes whose extension is not a known binary
// one and whose head is text.
PreviewerSpec text_previewer_spec(std::uint64_t text_max_bytes);
// "quicklook", priority 0, the default: anything, through a host file.
PreviewerSpec quicklook_previewer_spec();

// image, markdown, text, quicklook, in this order.
std::vector<PreviewerSpec> builtin_previewer_specs(std::uint64_t text_max_bytes);

}  // namespace orvane::ui_model::preview
