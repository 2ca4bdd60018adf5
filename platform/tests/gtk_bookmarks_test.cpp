/*
 * Table tests for the bookmark parser and the XDG folder lookups. The parsers are given text in
 * memory, so no file is needed; only ConfigHome changes the process environment, and it puts the
 * variable back at the end.
 */
#include "orvane/platform/gtk_bookmarks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "orvane/platform/xdg_dirs.hpp"

namespace orvane::platform {
namespace {

// Flattens the bookmarks to "label=path" lines, so one string comparison covers their number,
// order, labels and paths. An empty string means that no bookmark was accepted.
std::string show(const std::vector<GtkBookmark>& marks) {
    std::string out;
    for (const GtkBookmark& m : marks)
        out += m.label + "=" + m.path.native() + "\n";
    return out;
}

TEST(GtkBookmarks, LinesTable) {
    struct Case {
        std::string text, want;
    };
    // Without a label the last path component is shown. For raw%FF the path keeps the byte 0xFF
    // while the label carries U+FFFD, the bytes EF BF BD. An encoded slash, another host and an
    // upper-case scheme each drop the line.
    const Case cases[] = {
        {"file:///home/me/Projects\n", "Projects=/home/me/Projects\n"},
        {"file:///home/me/Projects Work stuff\n", "Work stuff=/home/me/Projects\n"},
        {"file:///srv/My%20Files/\n", "My Files=/srv/My Files/\n"},
        {"file:///srv/caf%C3%A9 \n", "café=/srv/café\n"},
        {"file:///srv/raw%FF\n", "raw\xef\xbf\xbd=/srv/raw\xff\n"},
        {"file://localhost/srv/x\n", "x=/srv/x\n"},
        {"file:/// Root\r\n", "Root=/\n"},
        {"file:///\n", ""},  // no label and no last component
        {"sftp://host/srv Remote\n", ""},
        {"smb://server/share\n", ""},
        {"FILE:///srv/upper\n", ""},
        {"file://otherhost/srv/x\n", ""},
        {"file:relative\n", ""},
        {"file:///a%2Fb\n", ""},
        {"\n\n   \nfile:///a\nfile:///b B", "a=/a\nB=/b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(parse_gtk_bookmarks(c.text)), c.want) << "text: " << c.text;
}

TEST(XdgDirs, UserDirsTable) {
    // The desktop key appears twice so that the later line must win, and the documents key also
    // stands in a comment that must not count. The public share line has blanks around its parts
    // and escaped quotes inside its value.
    const std::string text =
        "# comment XDG_DOCUMENTS_DIR=\"/nope\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n"
        "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
        "XDG_MUSIC_DIR=\"$HOME\"\n"
        "XDG_VIDEOS_DIR=relative\n"
        "XDG_PICTURES_DIR=\"Pictures\"\n"
        "XDG_TEMPLATES_DIR=\"$HOMEWORK\"\n"
        "  XDG_PUBLICSHARE_DIR = \"/pub/\\\"q\\\"\"  \n"
        "XDG_DESKTOP_DIR=\"$HOME/Later\"\n";
    const std::filesystem::path home = "/home/me";
    // Unquoted values, quoted relative ones and "$HOMEWORK" all give nullopt, the same as a key
    // that is absent.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"XDG_DESKTOP_DIR", "/home/me/Later"}, {"XDG_DOWNLOAD_DIR", "/home/me/Down loads"},
        {"XDG_DOCUMENTS_DIR", "/data/docs"},   {"XDG_MUSIC_DIR", "/home/me"},
        {"XDG_VIDEOS_DIR", std::nullopt},      {"XDG_PICTURES_DIR", std::nullopt},
        {"XDG_TEMPLATES_DIR", std::nullopt},   {"XDG_PUBLICSHARE_DIR", "/pub/\"q\""},
        {"XDG_MISSING_DIR", std::nullopt},
    };
    for (const auto& [key, want] : cases) {
        auto got = parse_xdg_user_dir(text, key, home);
        EXPECT_EQ(got ? std::optional(got->native()) : std::nullopt, want) << key;
    }
}

TEST(XdgDirs, ConfigHome) {
    const char* saved = ::getenv("XDG_CONFIG_HOME");
    // The value is copied because the setenv calls below may invalidate the pointer from getenv.
    const std::optional<std::string> keep =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(xdg_config_home(std::filesystem::path("/home/me")), std::filesystem::path("/cfg"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative value is ignored, so the answer falls back to .config under home.
    EXPECT_EQ(xdg_config_home(std::filesystem::path("/home/me")),
              std::filesystem::path("/home/me/.config"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(xdg_config_home(std::nullopt), std::nullopt);
    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (keep) ::setenv("XDG_CONFIG_HOME", keep->c_str(), 1);
}

}  // namespace
}  // namespace orvane::platform
