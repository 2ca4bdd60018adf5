// What goes on the clipboard for files: URIs percent-encoded byte for byte, the paths as
// they are.

#include <gtest/gtest.h>

#include "orvane/platform/desktop_services.hpp"

namespace orvane::platform {
namespace {

// Each payload is compared whole, in three texts: URIs each ended by CRLF, a "copy" line followed
// by the URIs with no newline at the end, and the plain paths joined by newlines. A relative path
// must be missing from all three.
TEST(FilesClipboard, PayloadForOneAndSeveralPaths) {
    struct Case {
        const char* what;
        std::vector<std::filesystem::path> paths;
        FilesClipboard payload;
    };
    // A lone 0xE9 is not a complete UTF-8 sequence; it must become %E9 in the URIs and stay a raw
    // byte in the plain text.
    const std::string odd = std::string("/tmp/caf") + char(0xE9) + ".txt";  // not UTF-8
    for (const Case& c : {
             Case{"one", {"/home/u/a.txt"},
                  {"file:///home/u/a.txt\r\n", "copy\nfile:///home/u/a.txt", "/home/u/a.txt"}},
             Case{"blanks and percent", {"/home/u/my file.txt", "/home/u/100%.txt"},
                  {"file:///home/u/my%20file.txt\r\nfile:///home/u/100%25.txt\r\n",
                   "copy\nfile:///home/u/my%20file.txt\nfile:///home/u/100%25.txt",
                   "/home/u/my file.txt\n/home/u/100%.txt"}},
             Case{"not UTF-8", {odd},
                  {"file:///tmp/caf%E9.txt\r\n", "copy\nfile:///tmp/caf%E9.txt", odd}},
             Case{"relative paths are left out", {"rel.txt", "/a"},
                  {"file:///a\r\n", "copy\nfile:///a", "/a"}},
         })
        EXPECT_EQ(files_clipboard_payload(c.paths), c.payload) << c.what;
}

}  // namespace
}  // namespace orvane::platform
