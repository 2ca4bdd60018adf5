#include "job_support.hpp"

#include "orvane/vfs/uri.hpp"

namespace orvane::core::panel {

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
