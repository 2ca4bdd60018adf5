/*
 * Checks the text helpers that take URIs, virtual paths and file names apart or put them together,
 * mostly through tables of inputs and expected results. MIME lookup is tested in three layers:
 * hand-picked names, then each usable entry of the generated table, then the stateful MimeLookup
 * compared with the stateless mime_from_name. The last layer relies on the first two, since it
 * takes mime_from_name as the reference.
 */
#include "orvane/vfs/uri.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

// The stat pass's lookup lives beside the table it reads.
#include "../src/mime_lookup.hpp"

namespace orvane::vfs {
namespace {

// The result of make is dereferenced unchecked, so pass only text that it accepts as a path.
VPath vp(std::string_view s) {
    return *VPath::make(s);
}

// Text with no separator counts as a scheme in full, as "archive" shows, while an empty scheme
// gives nullopt. Case is kept, and a lone ":" doesn't split.
TEST(UriScheme, TextBeforeTheFirstSeparator) {
    const struct {
        std::string_view uri;
        std::optional<std::string_view> scheme;
    } cases[] = {
        {"zip://file-0/a.zip", "zip"},
        {"file:///", "file"},
        {"git:///repo:main", "git"},
        {"a://b://c", "a"},
        {"archive", "archive"},
        {"", std::nullopt},
        {"://", std::nullopt},
        {"://x", std::nullopt},
        {"ZIP://x", "ZIP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uri_scheme(c.uri), c.scheme) << "uri: " << c.uri;
}

// Descriptor paths are relative, so the leading slash goes and the root becomes ".". The base name
// of the root stays "/", so it is never empty.
TEST(PathFunctions, DescriptorPathsAndBaseNames) {
    EXPECT_EQ(path_for_descriptor(VPath::root()), ".");
    EXPECT_EQ(path_for_descriptor(vp("/x")), "x");
    EXPECT_EQ(path_for_descriptor(vp("/a/b.zip")), "a/b.zip");
    EXPECT_EQ(basename_from_vpath(VPath::root()), "/");
    EXPECT_EQ(basename_from_vpath(vp("/Users")), "Users");
    EXPECT_EQ(basename_from_vpath(vp("/a/b c")), "b c");
}

TEST(FormatContainerUri, SchemeContainerAndPath) {
    EXPECT_EQ(format_container_uri("zip", "file-0", VPath::root()), "zip://file-0/");
    EXPECT_EQ(format_container_uri("zip", "file-0", vp("/Users/me/a.zip")),
              "zip://file-0/Users/me/a.zip");
    EXPECT_EQ(format_container_uri("zip", "zip-3", vp("/inner/b.zip")), "zip://zip-3/inner/b.zip");
    EXPECT_EQ(format_container_uri("s", "c", vp("/a")), "s://c/a");
}

// The last extension decides, whatever its case: "a.tar.gz" is looked up as gz. Directories get no
// type even with a known extension, and an unknown extension gives nullopt rather than a default
// type.
TEST(MimeFromName, ByExtension) {
    const struct {
        std::string_view name;
        bool is_dir;
        std::optional<std::string> mime;
    } cases[] = {
        {"notes.txt", false, "text/plain"},
        {"photo.JPG", false, "image/jpeg"},
        {"a.tar.gz", false, "application/gzip"},
        {"page.html", false, "text/html"},
        {"x.txt", true, std::nullopt},
        {"README", false, std::nullopt},
        {".profile", false, std::nullopt},
        {".config.json", false, "application/json"},
        {"trailing.", false, std::nullopt},
        {"..", false, std::nullopt},
        {"file.unknownext", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mime_from_name(c.name, c.is_dir), c.mime)
            << "name: " << c.name << " dir: " << c.is_dir;
    }
}

// The table is packed into offsets while compiling: every entry of the generated list must
// come back whole, the first and the last included. An extension holding a "." is left
// out, as no name's last extension is one.
TEST(MimeFromName, EveryEntryOfTheGeneratedTable) {
    // The path comes from a macro that the build has to define.
    std::ifstream in(ORVANE_MIME_TABLE);
    ASSERT_TRUE(in) << ORVANE_MIME_TABLE;
    // Matches table lines of the form {"ext", "type"}, and other lines are skipped. The custom
    // raw-string delimiter is needed because the pattern itself contains )" and would otherwise
    // end early.
    const std::regex entry(R"re(^\{"([^"]*)", "([^"]*)"\},$)re");
    std::size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        const std::string ext = m[1];
        if (ext.find('.') != std::string::npos) continue;
        EXPECT_EQ(mime_from_name("name." + ext, false), m[2].str()) << "extension " << ext;
        ++checked;
    }
    // Guards against an empty pass: if the table's layout changed and no line matched, the loop
    // would check nothing and still succeed.
    EXPECT_GT(checked, 1000u);
}

// The lookup of a stat pass remembers the last extension: each answer must be the plain
// one whatever name came before it.
TEST(MimeLookup, AgreesWithMimeFromNameWhateverCameBefore) {
    // Includes near misses for a remembered "txt": "ftxt" ends in the same letters without a dot,
    // and the extension of "g.xt" is only its tail. Each name is also tried after itself.
    const std::string_view names[] = {
        "notes.txt", "NOTES.TXT", "b.txt", ".txt",     "x/.txt",    "dir/file.txt", "t.txt/",
        "a.tar.gz",  "gz",        ".gz",   "a.gz.txt", "README",    "trailing.",    "..",
        "ftxt",      "f.ext",     "g.xt",  "",         "photo.JPG",
    };
    for (const std::string_view before : names) {
        for (const std::string_view name : names) {
            // A fresh object for each pair, so that the one preceding name is all it can remember.
            MimeLookup lookup;
            (void)lookup(before, false);
            const auto got = lookup(name, false);
            // Copied into an optional string so that both sides of the comparison have the same
            // type.
            EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt,
                      mime_from_name(name, false))
                << "name: " << name << " after: " << before;
        }
    }
}

}  // namespace
}  // namespace orvane::vfs
