#pragma once

// The sidebar bookmarks of the GTK file chooser and file managers, kept one per line in
// <config home>/gtk-3.0/bookmarks: a URI, optionally followed by a space and a label.
// Only local folders are taken. Nothing here fails: what cannot be used is skipped (all of
// it when GIO cannot be opened).
// Keeps no state; may be called from any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct GtkBookmark {
    // The line's label, or else the last component of the path; valid UTF-8 (invalid
    // bytes replaced).
    std::string label;
    // The absolute host path, percent-decoded.
    std::filesystem::path path;

    friend bool operator==(const GtkBookmark&, const GtkBookmark&) = default;
};

// The bookmarks of the file's text, in file order. A line is skipped when its URI's scheme
// is not exactly "file", when it names another host than this one, when it does not decode
// to an absolute path, or when it has no label and its path has no last component ("/").
std::vector<GtkBookmark> parse_gtk_bookmarks(std::string_view text);

// <config_home>/gtk-3.0/bookmarks.
std::filesystem::path gtk_bookmarks_file(const std::filesystem::path& config_home);

// parse_gtk_bookmarks of that file; empty when it is missing or cannot be read.
std::vector<GtkBookmark> read_gtk_bookmarks(const std::filesystem::path& config_home);

}  // namespace orvane::platform
