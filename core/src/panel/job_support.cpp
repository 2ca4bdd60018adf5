#include "job_support.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>

#include "orvane/vfs/uri.hpp"

namespace orvane::core::panel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Below this, the faults of a buffer cost little and a huge page would mostly hold nothing.
constexpr std::size_t kHugeFrom = 2 * kHugePage;

}  // namespace

std::size_t huge_page_capacity(std::size_t n, std::size_t size) {
    if (size == 0 || n * size < kHugeFrom) return n;
    // An allocation this large is a mapping of its own, its header in front: a request
    // 32 bytes short of whole huge pages maps exactly those pages, which the system then
    // places on a huge page boundary.
    const std::size_t pages = (n * size + 32 + kHugePage - 1) / kHugePage;
    return std::max(n, (pages * kHugePage - 32) / size);
}

void prefer_huge_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugeFrom) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = at & ~(kSmallPage - 1);
    const std::uintptr_t end = (at + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0) return;
#if defined(MADV_COLLAPSE)
    // The first huge page already holds the allocator's header, so it would fault in small
    // pages: made huge now, at once.
    if ((begin & (kHugePage - 1)) == 0 && end - begin >= kHugePage)
        (void)::madvise(reinterpret_cast<void*>(begin), kHugePage, MADV_COLLAPSE);
#endif
#endif
}

MimeText MimeMemo::for_name(std::string_view name, bool is_dir) {
    if (is_dir) return MimeText();
    const std::size_t dot = name.rfind('.');
    // Only a plain suffix of a one-segment name stands for the whole name; anything else
    // (no dot, a leading dot, a "/" in a faulty name) is looked up as it is.
    if (dot == std::string_view::npos || dot == 0 || name[dot - 1] == '/' ||
        name.find('/', dot) != std::string_view::npos) {
        return MimeText::from(vfs::mime_from_name(name, false));
    }
    const std::string_view suffix = name.substr(dot);
    if (have_last_suffix_ && suffix == last_suffix_) return last_suffix_mime_;
    MimeText mime;
    if (auto it = by_suffix_.find(std::string(suffix)); it != by_suffix_.end()) {
        mime = it->second;
    } else {
        mime = MimeText::from(vfs::mime_from_name(name, false));
        by_suffix_.emplace(std::string(suffix), mime);
    }
    last_suffix_.assign(suffix);
    last_suffix_mime_ = mime;
    have_last_suffix_ = true;
    return mime;
}

MimeText MimeMemo::for_text(std::string_view text) {
    if (last_text_mime_ && text == last_text_) return last_text_mime_;
    last_text_mime_ = MimeText::intern(text);
    last_text_.assign(text);
    return last_text_mime_;
}

}  // namespace orvane::core::panel
