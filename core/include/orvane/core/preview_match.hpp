#pragma once

// Which previewer suits a file: the evaluation of a previewer's match rules, the test
// that sniffs the head of a file for text, and the choice over a catalog of previewers. The
// choice reads at most 65,536 bytes of the file, once, and only when some previewer's rules
// reach TextContent; unreadable files only answer no to the text test.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "orvane/ui_model/preview.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::preview {

using ui_model::preview::MatchRule;
using ui_model::preview::PreviewerSpec;

namespace match_rules {

// The most a text test reads from the start of a file.
inline constexpr std::uint64_t kTextSniffBytes = 65'536;

// A text test answered at most once: the first ask runs the test, later asks reuse it.
class LazyTextTest {
  public:
    explicit LazyTextTest(std::function<bool()> test) : test_(std::move(test)) {}

    bool answer();

  private:
    std::function<bool()> test_;
    std::optional<bool> answer_;
};

// Whether the extension of name (after its last ".", ASCII-lower-cased) is in list. A
// name without "." or whose only "." leads it has none and is in no list; a trailing
// "." gives the empty extension.
bool extension_in_list(std::string_view name, ui_model::preview::ExtensionList list);

// Whether every rule holds, taken in order up to the first that fails; an empty list
// holds. TextContent asks text_test.
bool rules_match(std::span<const MatchRule> rules, std::string_view name, bool is_directory,
                 std::uint64_t size, LazyTextTest& text_test);

// Whether the first min(size, 65,536) bytes of the host file hold no NUL and are valid
// UTF-8 as a whole (a character cut at the end fails). Size 0 is text without reading;
// a file that cannot be opened or read is not.
bool host_file_looks_like_text(const std::filesystem::path& path, std::uint64_t size);

// The same test over the descriptor's read stream from offset 0.
bool descriptor_looks_like_text(const vfs_types::Descriptor& descriptor, std::uint64_t size);

}  // namespace match_rules

namespace session {

// The id of the matching previewer of highest priority, the earliest on equal priority; none
// when no previewer matches. The text test is asked of text_test at most once.
std::optional<std::string_view> pick_previewer_with(std::span<const PreviewerSpec> catalog,
                                                    std::string_view name, bool is_directory,
                                                    std::uint64_t size,
                                                    match_rules::LazyTextTest& text_test);

// The choice for a file with a host path; size from the host's metadata.
std::optional<std::string_view> pick_previewer(std::span<const PreviewerSpec> catalog,
                                               std::string_view name, bool is_directory,
                                               std::uint64_t size,
                                               const std::filesystem::path& host_path);

// The choice for a file of another mount, read through its open descriptor.
std::optional<std::string_view> pick_previewer_vfs(std::span<const PreviewerSpec> catalog,
                                                   std::string_view name, bool is_directory,
                                                   std::uint64_t size,
                                                   const vfs_types::Descriptor& descriptor);

}  // namespace session
}  // namespace orvane::core::preview
