/*
 * Chooses the previewer for a file by testing each catalog entry's rules against its name, kind,
 * size and, if a rule asks, its first bytes. The two pick functions differ only in where those
 * bytes come from, a host path or an open descriptor; both wrap the read in a LazyTextTest and
 * hand it to pick_previewer_with(). The file is therefore read at most once per choice, and not at
 * all when no rule gets as far as asking.
 */
#include "orvane/core/preview_match.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::preview {
namespace match_rules {
namespace {

namespace rule = ui_model::preview::rule;

std::size_t head_length(std::uint64_t size) {
    return static_cast<std::size_t>(std::min(size, kTextSniffBytes));
}

// NUL is valid UTF-8 and has to be refused separately. An empty head counts as text.
bool head_looks_like_text(std::span<const std::uint8_t> head) {
    if (std::find(head.begin(), head.end(), 0) != head.end()) return false;
    return vfs_types::is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
}

// The extension of name: none without a "." past its first byte.
std::optional<std::string_view> extension_of(std::string_view name) {
    // The last dot decides: "a.tar.gz" gives "gz", ".bashrc" gives none, and "notes." gives an
    // empty extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Visitor with one overload per rule type; a new alternative in MatchRule does not compile until
// it is handled here.
struct RuleHolds {
    std::string_view name;
    bool is_directory;
    std::uint64_t size;
    // A reference, so that all rules of all specs share one cached answer.
    LazyTextTest& text_test;

    bool operator()(rule::FilesOnly) const { return !is_directory; }
    bool operator()(rule::DirectoriesOnly) const { return is_directory; }
    bool operator()(const rule::ExtensionIn& r) const {
        return extension_in_list(name, r.extensions);
    }
    // Also holds for a name without an extension, such as "Makefile".
    bool operator()(const rule::ExtensionNotIn& r) const {
        return !extension_in_list(name, r.extensions);
    }
    bool operator()(rule::MaxSize r) const { return size <= r.bytes; }
    bool operator()(rule::TextContent) const { return text_test.answer(); }
    bool operator()(rule::Any) const { return true; }
};

}  // namespace

// Runs the test on the first call and keeps the result; without a test the answer is no.
bool LazyTextTest::answer() {
    if (!answer_) answer_ = test_ ? test_() : false;
    return *answer_;
}

// Only the name is lowered, so list entries must be lower case and have no dot: "README.MD" is
// looked up as "md".
bool extension_in_list(std::string_view name, ui_model::preview::ExtensionList list) {
    const auto extension = extension_of(name);
    if (!extension) return false;
    const std::string lower = text::to_ascii_lower(*extension);
    return std::find(list.begin(), list.end(), lower) != list.end();
}

// Stops at the first rule that fails, so a text rule placed after the cheap ones often spares the
// read. An empty rule list matches everything.
bool rules_match(std::span<const MatchRule> rules, std::string_view name, bool is_directory,
                 std::uint64_t size, LazyTextTest& text_test) {
    const RuleHolds holds{name, is_directory, size, text_test};
    return std::all_of(rules.begin(), rules.end(),
                       [&](const MatchRule& r) { return std::visit(holds, r); });
}

// Size 0 counts as text without opening the file; a file that cannot be opened or read does not.
bool host_file_looks_like_text(const std::filesystem::path& path, std::uint64_t size) {
    if (size == 0) return true;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::vector<std::uint8_t> head(head_length(size));
    ssize_t got;
    do {
        got = ::read(fd, head.data(), head.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0) return false;
    // Cuts off the unread tail. Its zero bytes would otherwise count as NULs and make a file that
    // has shrunk look binary.
    head.resize(static_cast<std::size_t>(got));
    return head_looks_like_text(head);
}

bool descriptor_looks_like_text(const vfs_types::Descriptor& descriptor, std::uint64_t size) {
    if (size == 0) return true;
    vfs_types::BlockingRead reader = vfs_types::byte_stream_to_read(descriptor.read_stream(0));
    std::vector<std::uint8_t> head(head_length(size));
    // A read gives at most one chunk of the stream; chunks smaller than the head are
    // joined, so a character split between two chunks is not taken for a cut one.
    std::size_t filled = 0;
    while (filled < head.size()) {
        auto got = reader.read(std::span(head).subspan(filled));
        if (!got) {
            // With no bytes at all there is nothing to judge, so the file is not text.
            if (filled == 0) return false;
            break;  // judge the bytes that came before the failure
        }
        if (*got == 0) break;
        filled += *got;
    }
    // As for host files, the zero-filled rest must not be judged.
    head.resize(filled);
    return head_looks_like_text(head);
}

}  // namespace match_rules

namespace session {

std::optional<std::string_view> pick_previewer_with(std::span<const PreviewerSpec> catalog,
                                                    std::string_view name, bool is_directory,
                                                    std::uint64_t size,
                                                    match_rules::LazyTextTest& text_test) {
    const PreviewerSpec* best = nullptr;
    for (const PreviewerSpec& spec : catalog) {
        if (!match_rules::rules_match(spec.rules, name, is_directory, size, text_test)) continue;
        // Strictly greater, so on a tie the earlier spec wins: priorities 5, 10, 10 pick the
        // second.
        if (!best || spec.priority > best->priority) best = &spec;
    }
    if (!best) return std::nullopt;
    return best->id;
}

std::optional<std::string_view> pick_previewer(std::span<const PreviewerSpec> catalog,
                                               std::string_view name, bool is_directory,
                                               std::uint64_t size,
                                               const std::filesystem::path& host_path) {
    // Capturing by reference is enough, as the test does not outlive this call.
    match_rules::LazyTextTest text_test(
        [&] { return match_rules::host_file_looks_like_text(host_path, size); });
    return pick_previewer_with(catalog, name, is_directory, size, text_test);
}

std::optional<std::string_view> pick_previewer_vfs(std::span<const PreviewerSpec> catalog,
                                                   std::string_view name, bool is_directory,
                                                   std::uint64_t size,
                                                   const vfs_types::Descriptor& descriptor) {
    match_rules::LazyTextTest text_test(
        [&] { return match_rules::descriptor_looks_like_text(descriptor, size); });
    return pick_previewer_with(catalog, name, is_directory, size, text_test);
}

}  // namespace session
}  // namespace orvane::core::preview
