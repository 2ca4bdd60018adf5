#pragma once

// VPath: a node inside one mount, an absolute "/"-separated path whose root is "/", normalised
// to "/" or "/seg/seg..." with no empty, "." or ".." segment, no trailing "/" and no NUL. A
// segment is an exact name: UTF-8, or the bytes of a host name that is not. No mount known.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs/error.hpp"

namespace orvane::vfs {

class VPath {
  public:
    // Validates and normalises text. Empty and "." segments are dropped. Fails with
    // InvalidPath: "empty path", "path must be absolute: {text}", "path must not contain
    // '..'" or "path contains NUL" (the leftmost offending segment decides).
    static FsExpected<VPath> make(std::string_view text);
    static FsExpected<VPath> make(std::string&& text);
    static FsExpected<VPath> make(const char* text) { return make(std::string_view(text)); }

    // A host path as a VPath: a relative host path is rooted (a/b gives /a/b); names that
    // are not UTF-8 get U+FFFD. Fails with InvalidPath "host path has unsupported
    // component" for "..", or "." at the start of a relative path.
    static FsExpected<VPath> from_host_path(const std::filesystem::path& host_path);

    // The root "/".
    static VPath root() { return VPath(std::string(1, '/')); }

    // This path with one more segment. Fails with InvalidPath "invalid name for join: {}"
    // for an empty, "." or ".." name and "name must be a single segment: {}" for a name
    // with "/" or NUL; {} is the name in quoted form.
    FsExpected<VPath> join(std::string_view name) const;

    // None for the root; otherwise the path without its last segment.
    std::optional<VPath> parent() const;
    // None for the root; otherwise the last segment, a view into this path's text.
    std::optional<std::string_view> file_name() const;

    bool is_root() const { return text_.size() == 1; }
    const std::string& str() const { return text_; }
    std::string_view as_str() const { return text_; }
    std::string to_string() const { return text_; }

    friend bool operator==(const VPath&, const VPath&) = default;

  private:
    explicit VPath(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

std::ostream& operator<<(std::ostream& os, const VPath& path);

}  // namespace orvane::vfs

template <>
struct std::hash<orvane::vfs::VPath> {
    std::size_t operator()(const orvane::vfs::VPath& p) const noexcept {
        return std::hash<std::string_view>{}(p.as_str());
    }
};
