// The texts of the feedback window's attachment tiles and its description count.

#include <gtest/gtest.h>

#include "orvane/app/feedback/feedback.hpp"

namespace {

using namespace orvane::app::feedback;
namespace fs = std::filesystem;

// Pins the exact strings and counts the feedback window shows, through plain functions that need
// no window. The tile's description joins the type label and the size text, which are also tested
// alone.
TEST(FeedbackTexts, SizeTextsSwitchUnitsAtOneKibiAndOneMebibyte) {
    // The unit is chosen from the byte count before rounding: 1'048'575 is one byte short of a
    // mebibyte, so it stays in KB and rounds up to "1024.0 KB".
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},
        {1024, "1.0 KB"},     {1536, "1.5 KB"},        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.0 MB"}, {2'097'152, "2.0 MB"},  {5'242'880, "5.0 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(FeedbackTexts, TileDescriptionsNameTheTypeAndTheSizeWhenKnown) {
    EXPECT_EQ(tile_description("/a/photo.JPG", 2'097'152), "JPG \u00b7 2.0 MB");
    EXPECT_EQ(tile_description("/a/Makefile", 512), "FILE \u00b7 512 B");
    // Without a size the separating dot goes too.
    EXPECT_EQ(tile_description("/a/notes.txt", std::nullopt), "TXT");
    EXPECT_EQ(type_label("/a/archive.tar.gz"), "GZ");
    EXPECT_EQ(type_label("/a/.profile"), "FILE");  // a dot file has no extension
    // An extension that is not valid UTF-8 falls back to the label for none.
    EXPECT_EQ(type_label(fs::path("/a/x.\xff\xfe")), "FILE");
    EXPECT_EQ(type_label("/a/caf\xc3\xa9.\xc3\xa9t\xc3\xa9"), "\xc3\xa9T\xc3\xa9");  // ASCII only
}

TEST(FeedbackTexts, PicturesAreKnownByTheirExtensionInAnyCase) {
    for (const char* name : {"a.png", "a.JPG", "a.jpeg", "a.gif", "a.bmp", "a.Svg", "a.webp",
                             "a.heic", "a.HEIF"})
        EXPECT_TRUE(shows_picture(name)) << name;
    // The last extension decides, and a bare "png" is a name without one.
    for (const char* name : {"a.tiff", "Makefile", "a.png.txt", "png"})
        EXPECT_FALSE(shows_picture(name)) << name;
}

TEST(FeedbackTexts, TheDescriptionCountsCodePointsOfTheUntrimmedText) {
    EXPECT_EQ(char_count(QString()), 0u);
    EXPECT_EQ(char_count(QStringLiteral("  ab  ")), 6u);
    // Each of these takes two UTF-16 units, so QString::size() would give 4 where 2 is wanted.
    EXPECT_EQ(char_count(QString::fromUtf8("\xf0\x9f\x90\x9b\xf0\x9f\x90\x9b")), 2u);  // two bugs
    EXPECT_EQ(char_count(QString::fromUtf8("\xc3\xa9")), 1u);
}

}  // namespace
