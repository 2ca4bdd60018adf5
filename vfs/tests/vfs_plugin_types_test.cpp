/*
 * Checks how a protocol's declared extensions are matched against a file name.
 */
#include "orvane/vfs/vfs_plugin_types.hpp"

#include <gtest/gtest.h>

namespace {

using orvane::vfs::ProtocolDecl;

// Declared extensions are tidied first: surrounding white space and leading dots go, and ASCII
// letters lose their case. The name must then end in a dot plus the extension, so "..zip" matches
// "a.zip" but "zip" alone doesn't match. Entries left empty by the tidying match nothing, not even
// "a.", and one matching entry in the list is enough.
TEST(ProtocolDecl, MatchesFileNameByExtension) {
    struct Case {
        std::vector<std::string> extensions;
        std::string_view name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {{"ZIP"}, "a.Zip", true},
        {{"zip"}, "a.zip.part", false},
        {{"..zip"}, "a.zip", true},
        {{"zip"}, "zip", false},
        {{"zip"}, ".zip", true},
        {{".tar.gz"}, "Backup.TAR.GZ", true},
        {{"tar.gz"}, "Backup.TAR.GZ", true},
        {{" GZ\t"}, "Backup.TAR.GZ", true},
        {{"\xE3\x80\x80gz\xC2\xA0"}, "a.gz", true},  // ideographic and no-break spaces
        {{".", " ", ""}, "a.", false},
        {{}, "a.zip", false},
        {{"rar", "zip"}, "a.zip", true},
        {{"zip"}, " a.zip ", false},  // the name is not trimmed
        {{"ÄR"}, "x.är", false},      // only ASCII letters are lower-cased
        {{"är"}, "x.är", true},
    };
    for (const auto& c : cases) {
        ProtocolDecl decl;
        decl.file_extensions = c.extensions;
        EXPECT_EQ(decl.matches_file_name(c.name), c.matches)
            << "name '" << c.name << "', first extension '"
            << (c.extensions.empty() ? "" : c.extensions.front()) << "'";
    }
}

}  // namespace
