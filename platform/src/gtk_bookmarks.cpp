/*
 * Turns a GTK bookmarks file into display names and local paths. The file is read whole, then
 * parsed line by line, with each URI converted by the GIO module; a line without a local path or a
 * name is dropped. An unreadable file or a missing module gives an empty list.
 */
#include "orvane/platform/gtk_bookmarks.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "gio_entries.hpp"

namespace orvane::platform {

namespace {

// The module's texts come from malloc, so they must go back through free and not delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

std::string valid_utf8(const gio::Entries& gio, std::string_view bytes) {
    Text made(gio.utf8_make_valid(bytes.data(), bytes.size()));
    return made ? std::string(made.get()) : std::string();
}

// The absolute local path of a file URI, or none.
std::optional<std::string> local_path_of(const gio::Entries& gio, const std::string& uri) {
    // GLib accepts the scheme in any case; only the exact form counts here.
    if (uri.rfind("file:", 0) != 0) return std::nullopt;
    char* host = nullptr;
    Text path(gio.filename_from_uri(uri.c_str(), &host));
    // Takes ownership before the first return below, so the host is freed on each way out.
    Text host_owner(host);
    if (!path) return std::nullopt;
    if (host != nullptr && *host != '\0' && std::string_view(host) != "localhost")
        return std::nullopt;
    std::string text(path.get());
    if (text.empty() || text.front() != '/') return std::nullopt;
    return text;
}

// Trailing slashes are cut first: "/home/docs/" gives "docs". The root "/" gives an empty text,
// and its bookmark is then dropped unless it has a label.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<GtkBookmark> parse_gtk_bookmarks(std::string_view text) {
    std::vector<GtkBookmark> out;
    const gio::Entries* gio = gio::entries();
    if (!gio) return out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::size_t space = line.find(' ');
        const std::string uri(line.substr(0, space));
        const std::string_view label =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (uri.empty()) continue;

        auto path = local_path_of(*gio, uri);
        if (!path) continue;
        std::string_view name = label.empty() ? last_component(*path) : label;
        if (name.empty()) continue;
        // Only the name is repaired to valid UTF-8; the path keeps its exact bytes, or it would no
        // longer name the same file.
        out.push_back(GtkBookmark{valid_utf8(*gio, name), std::filesystem::path(*path)});
    }
    return out;
}

std::filesystem::path gtk_bookmarks_file(const std::filesystem::path& config_home) {
    return config_home / "gtk-3.0" / "bookmarks";
}

std::vector<GtkBookmark> read_gtk_bookmarks(const std::filesystem::path& config_home) {
    std::ifstream in(gtk_bookmarks_file(config_home), std::ios::binary);
    if (!in) return {};
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return {};
    return parse_gtk_bookmarks(text);
}

}  // namespace orvane::platform
