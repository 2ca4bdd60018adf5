/*
 * Builds and takes apart absolute virtual paths held in normal form: one slash before each
 * segment, no empty, "." or ".." segment, and no slash at the end except for the root "/". Text
 * from outside is checked by make and rewritten only when it is not yet normal; host paths are
 * first turned into such text. join, parent and file_name rely on that form and do not check the
 * stored text again.
 */
#include "orvane/vfs/path.hpp"

#include <algorithm>
#include <ostream>

#include "orvane/vfs_types/debug_quote.hpp"
#include "orvane/vfs_types/try.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs {

namespace {

// Checks text and tells whether it is already in normal form.
FsExpected<bool> check_segments(std::string_view text) {
    if (text.empty()) return std::unexpected(FsError::invalid_path("empty path"));
    if (text.front() != '/') {
        return std::unexpected(
            FsError::invalid_path("path must be absolute: " + std::string(text)));
    }
    // A segment that is not normal does not end the loop, since a later ".." or NUL must still be
    // refused.
    bool normal = true;
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        // A slash at the end leaves start equal to the text's length, which substr accepts. So
        // "/a/" gives a last, empty segment and counts as not normal.
        const std::string_view seg = text.substr(start, end - start);
        if (seg.empty() || seg == ".") {
            // The root's own empty segment is the one allowed.
            if (!(text.size() == 1 && seg.empty())) normal = false;
        } else if (seg == "..") {
            return std::unexpected(FsError::invalid_path("path must not contain '..'"));
        } else if (seg.find('\0') != std::string_view::npos) {
            return std::unexpected(FsError::invalid_path("path contains NUL"));
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return normal;
}

// Expects text that check_segments accepted, as ".." would be copied like any other segment.
// "/a/./b/" becomes "/a/b", while "//" leaves nothing and becomes "/".
std::string normalise(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 1;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view seg = text.substr(start, end - start);
        if (!seg.empty() && seg != ".") {
            out.push_back('/');
            out.append(seg);
        }
        start = end + 1;
    }
    if (out.empty()) out.push_back('/');
    return out;
}

}  // namespace

FsExpected<VPath> VPath::make(std::string_view text) {
    const bool normal = ORVANE_TRY(check_segments(text));
    return VPath(normal ? std::string(text) : normalise(text));
}

FsExpected<VPath> VPath::make(std::string&& text) {
    const bool normal = ORVANE_TRY(check_segments(text));
    if (normal) return VPath(std::move(text));
    return VPath(normalise(text));
}

// A relative path is placed under the root: "a/./b" becomes "/a/b", but "./a" is refused. An empty
// path gives the root.
FsExpected<VPath> VPath::from_host_path(const std::filesystem::path& host_path) {
    const std::string_view s = host_path.native();
    const bool absolute = !s.empty() && s.front() == '/';
    std::string text;
    std::size_t start = 0;
    bool first = true;
    while (start < s.size()) {
        const std::size_t end = std::min(s.find('/', start), s.size());
        const std::string_view seg = s.substr(start, end - start);
        start = end + 1;
        if (seg.empty()) continue;
        const bool leading = first;
        first = false;
        if (seg == ".") {
            // "." counts only as the first component of a relative path.
            if (leading && !absolute && s.front() == '.') {
                return std::unexpected(
                    FsError::invalid_path("host path has unsupported component"));
            }
            continue;
        }
        if (seg == "..") {
            return std::unexpected(FsError::invalid_path("host path has unsupported component"));
        }
        text.push_back('/');
        text += vfs_types::utf8_lossy(seg);
    }
    if (text.empty()) return root();
    // make still has to refuse a NUL, which the loop above does not look for.
    return make(std::move(text));
}

FsExpected<VPath> VPath::join(std::string_view name) const {
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            FsError::invalid_path("invalid name for join: " + vfs_types::quote_debug(name)));
    }
    // The length 2 is needed: built from the literal alone, the view would end at the NUL and hold
    // only the slash.
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::unexpected(FsError::invalid_path("name must be a single segment: " +
                                                     vfs_types::quote_debug(name)));
    }
    std::string text;
    text.reserve(text_.size() + 1 + name.size());
    // The root's text is already a slash, so copying it would turn "/" and "a" into "//a".
    if (!is_root()) text = text_;
    text.push_back('/');
    text.append(name);
    // A normal path and one checked segment make a normal path: nothing to check again.
    return VPath(std::move(text));
}

std::optional<VPath> VPath::parent() const {
    if (is_root()) return std::nullopt;
    const std::size_t slash = text_.rfind('/');
    // A child of the root has its only slash at 0, and cutting there would leave no text at all.
    // For "/a/b" the slash is at 2, which gives "/a".
    if (slash == 0) return root();
    return VPath(text_.substr(0, slash));
}

std::optional<std::string_view> VPath::file_name() const {
    if (is_root()) return std::nullopt;
    // The view points into this path's own text, so it must not outlive the VPath.
    return std::string_view(text_).substr(text_.rfind('/') + 1);
}

std::ostream& operator<<(std::ostream& os, const VPath& path) {
    return os << path.str();
}

}  // namespace orvane::vfs
