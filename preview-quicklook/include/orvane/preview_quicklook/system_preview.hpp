#pragma once

// The Qt-free part of the system preview, the previewer with the id "quicklook" that shows
// any file: its description, the facts it shows of a file (name, size, dates), the
// freedesktop thumbnail cache's file names and the rule that tells a current thumbnail
// from a stale one, and the comparison that decides whether a bind shows another file.
//
// Functions that touch the disk say so; run them off the UI thread. Everything else is pure
// and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ui_model/preview.hpp"

namespace orvane::preview_quicklook {

// "quicklook", priority 0, the default, matches anything through a host file.
ui_model::preview::PreviewerSpec system_previewer_spec();

// ---- The file

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileFacts {
    bool found = false;  // the statx call succeeded
    bool is_directory = false;
    bool is_regular = false;
    std::optional<std::uint64_t> size;  // of a file, not of a directory
    std::optional<FileTime> modified;
    std::optional<FileTime> created;  // when the file system records it
};

// One statx call following links; a file that vanished or cannot be reached gives a record
// with `found` false. Touches the disk.
FileFacts read_file_facts(const std::filesystem::path& path);

// ---- Thumbnails

// The cache file name of a file URI: the lower-case hex MD5 of the URI's bytes and ".png".
std::string thumbnail_file_name(std::string_view uri);

// Where a thumbnail of the URI may lie, best first: the "large", "normal", "x-large" and
// "xx-large" folders of $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails when the variable
// is not an absolute path). Reads the environment, touches no file.
std::vector<std::filesystem::path> thumbnail_candidates(std::string_view uri);

// A thumbnail is current when its Thumb::URI text equals the file's URI and its
// Thumb::MTime text is the file's modification time in whole seconds.
bool thumbnail_is_current(std::optional<std::string_view> thumb_uri,
                          std::optional<std::string_view> thumb_mtime, std::string_view uri,
                          std::int64_t mtime_seconds);

// ---- Binding

// Equal as paths, component by component: repeated and trailing separators do not count,
// the bytes of each component do.
bool same_host_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::preview_quicklook
