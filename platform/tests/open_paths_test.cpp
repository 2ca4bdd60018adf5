#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gio_entries.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::platform {
namespace {

TEST(FileUriForPath, EncodesWhatAUriCannotCarry) {
    struct Case {
        std::string path;
        std::optional<std::string> uri;
    };
    const Case cases[] = {
        {"/tmp/plain.txt", "file:///tmp/plain.txt"},
        {"/tmp/a b#c?.txt", "file:///tmp/a%20b%23c%3F.txt"},
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"},
        // Not UTF-8: the bytes travel as they are, encoded.
        {"/tmp/\xff", "file:///tmp/%FF"},
        {"relative/name", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(file_uri_for_path(c.path), c.uri) << c.path;
}

// The desktop's own conversion is the reference: each byte, alone and beside others, is
// kept or encoded as GIO has it.
TEST(FileUriForPath, EncodesEveryByteAsTheDesktopDoes) {
    const gio::Entries* gio = gio::entries();
    ASSERT_NE(gio, nullptr);
    for (int c = 1; c < 256; ++c) {
        const std::string path = std::string("/tmp/a") + static_cast<char>(c) + "b/c";
        char* theirs = gio->filename_to_uri(path.c_str());
        ASSERT_NE(theirs, nullptr) << c;
        EXPECT_EQ(file_uri_for_path(path), std::string(theirs)) << "byte " << c;
        std::free(theirs);
    }
}

TEST(RecordingOpener, KeepsThePathsInOrder) {
    RecordingOpener opener;
    opener.open_paths("/a");
    opener.open_paths("/b c");
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[1], "/b c");
}

}  // namespace
}  // namespace orvane::platform
