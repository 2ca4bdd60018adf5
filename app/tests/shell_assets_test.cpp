/*
 * Checks the embedded icons, the source that serves them and the renderer that tints them. A path
 * is looked up in the embedded table first and goes on to a second source, the kit, when it is not
 * found there; a listing merges the two. A fake kit records the paths it is asked for, which shows
 * whether a request got past the table. The renderer test draws through the same source without a
 * kit and reads single pixels of the result. Icon counts and some names are written out here, so
 * changing the icon set means changing these numbers too.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "orvane/app/assets.hpp"
#include "orvane/app/icon_renderer.hpp"

namespace {

using namespace orvane::app::assets;

// A kit source that answers from a map and counts what it is asked.
class FakeKit final : public AssetSource {
  public:
    std::map<std::string, std::string> files;
    std::vector<std::string> listing;
    std::optional<AssetError> list_error;
    // Holds the paths exactly as received, including those that were not found.
    std::vector<std::string> loads;

    std::expected<std::optional<AssetBytes>, AssetError> load(std::string_view path) override {
        loads.emplace_back(path);
        auto it = files.find(std::string(path));
        // A missing file is a successful answer without an asset, which keeps "not found" apart
        // from an error.
        if (it == files.end()) return std::optional<AssetBytes>();
        // The bytes point into the string held in the map, so that entry must stay unchanged while
        // the result is in use.
        return std::optional<AssetBytes>(AssetBytes{
            {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()},
            nullptr});
    }
    // Ignores the prefix and returns the whole listing, so a test must put in only paths that fit
    // its request.
    std::expected<std::vector<std::string>, AssetError> list(std::string_view) override {
        if (list_error) return std::unexpected(*list_error);
        return listing;
    }
};

std::vector<std::string> embedded_paths() {
    std::vector<std::string> out;
    for (const EmbeddedAsset& asset : embedded_assets())
        out.emplace_back(asset.path);
    return out;
}

TEST(ShellAssets, TheTableHoldsTheIconSetSortedByteWise) {
    const auto paths = embedded_paths();
    // Stops the test on a mismatch, so front and back below are never called on an empty vector.
    ASSERT_EQ(paths.size(), 46u);
    // Compares as unsigned char, so the order does not depend on whether plain char is signed on
    // the platform.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    }));
    // The underscore sorts before the small letters in ASCII, which puts this name first.
    EXPECT_EQ(paths.front(), "_file-archive.svg");
    EXPECT_EQ(paths.back(), "wordwrap.svg");
    for (std::string_view expected :
         {"buttons/trash.svg", "icons/bookmarks.svg", "modified-marker.svg", "close.svg"})
        EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), std::string(expected)))
            << expected;
}

TEST(ShellAssets, EveryIconIsSquareAndDrawnInTheCurrentColour) {
    // Captures both sides of the view box, and comparing the two captures as text is enough to
    // show that it is square.
    const QRegularExpression view_box(QStringLiteral("viewBox=\"0 0 (\\d+) (\\d+)\""));
    for (const EmbeddedAsset& asset : embedded_assets()) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(asset.bytes.data()),
                                               asset.bytes.size());
        auto match = view_box.match(text);
        ASSERT_TRUE(match.hasMatch()) << asset.path;
        EXPECT_EQ(match.captured(1), match.captured(2)) << asset.path;
        // In SVG, currentColor takes the colour from outside, which is what lets one drawing serve
        // several tints.
        EXPECT_TRUE(text.contains(QStringLiteral("currentColor"))) << asset.path;
    }
}

TEST(ShellAssets, LoadNormalisesBackslashesAndHandsOutTheStaticBytes) {
    auto kit = std::make_shared<FakeKit>();
    EmbeddedSource source(kit);
    auto plain = source.load("buttons/trash.svg");
    auto backslashed = source.load("buttons\\trash.svg");
    ASSERT_TRUE(plain && *plain && backslashed && *backslashed);
    // Equal addresses, not just equal contents: both spellings reach the same table entry and no
    // copy is made.
    EXPECT_EQ((*plain)->bytes.data(), (*backslashed)->bytes.data());
    EXPECT_EQ((*plain)->bytes.data(), find_embedded("buttons/trash.svg")->bytes.data());
    EXPECT_TRUE(kit->loads.empty());
}

TEST(ShellAssets, EmptyPathsLoadNothingAndUnknownOnesGoToTheKitAsGiven) {
    auto kit = std::make_shared<FakeKit>();
    kit->files["icons\\kit.svg"] = "<svg/>";
    EmbeddedSource source(kit);

    // An empty path is answered without an asset or an error, and the kit is not consulted.
    auto empty = source.load("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    EXPECT_TRUE(kit->loads.empty());

    // The backslash reaches the kit unchanged; it is turned into a slash only for the embedded
    // lookup.
    auto from_kit = source.load("icons\\kit.svg");
    ASSERT_TRUE(from_kit && *from_kit);
    EXPECT_EQ((*from_kit)->text(), "<svg/>");
    auto missing = source.load("nowhere.svg");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(kit->loads, (std::vector<std::string>{"icons\\kit.svg", "nowhere.svg"}));
}

TEST(ShellAssets, ListingMergesTheKitsPathsSortedWithoutRepeats) {
    auto kit = std::make_shared<FakeKit>();
    // Out of order on purpose, with one path the table already has. The merged list must be sorted
    // and hold that path once: 11 embedded and 2 new make 13.
    kit->listing = {"buttons/zoom.svg", "buttons/trash.svg", "buttons/alpha.svg"};
    EmbeddedSource source(kit);

    // An empty kit gives the embedded paths alone, which serve as the base for the expected merge.
    auto own = EmbeddedSource(std::make_shared<FakeKit>()).list("buttons/");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 11u);  // bug, clear, ghost, keyboard, move-down/up, panels, play,
                                  // record, stop, trash

    auto merged = source.list("buttons/");
    ASSERT_TRUE(merged);
    std::vector<std::string> expected = *own;
    expected.push_back("buttons/zoom.svg");
    expected.push_back("buttons/alpha.svg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*merged, expected);

    // A null kit is accepted, and an empty prefix lists the whole table.
    auto everything = EmbeddedSource(nullptr).list("");
    ASSERT_TRUE(everything);
    EXPECT_EQ(everything->size(), 46u);
}

TEST(ShellAssets, KitErrorsPassThrough) {
    auto kit = std::make_shared<FakeKit>();
    // An error from the kit fails the whole listing, even though embedded paths under this prefix
    // exist.
    kit->list_error = AssetError{"kit unavailable"};
    auto listed = EmbeddedSource(kit).list("buttons/");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "kit unavailable");
}

TEST(ShellAssets, ATintedRenderHasTheTintsPixels) {
    IconRenderer renderer(std::make_shared<EmbeddedSource>(nullptr));
    const QColor tint(0x38, 0xbd, 0xf8);
    const QImage image = renderer.render("buttons/stop.svg", tint, QSize(24, 24))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    // Building a QColor from a pixel drops its alpha, so this compares the colour only; the next
    // check looks at transparency.
    EXPECT_EQ(QColor(image.pixel(12, 12)), tint);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);  // outside the drawn square

    const QImage red = renderer.render("buttons/stop.svg", Qt::red, QSize(24, 24)).toImage();
    EXPECT_EQ(QColor(red.pixel(12, 12)), QColor(Qt::red));
    // The tint is part of what identifies a cached image: one icon in two colours makes two
    // entries, and repeating the first request adds none.
    EXPECT_EQ(renderer.cached(), 2u);
    renderer.render("buttons/stop.svg", tint, QSize(24, 24));
    EXPECT_EQ(renderer.cached(), 2u);
    // An unknown icon gives a null image instead of an error, so callers can test for it.
    EXPECT_TRUE(renderer.render("missing.svg", tint, QSize(24, 24)).isNull());
}

TEST(ShellAssets, TheEmbeddedThemeAndIconAreThere) {
    // The quotes are part of the search, so the name has to appear as a complete quoted string.
    EXPECT_NE(theme_text().find("\"Orvane Dark\""), std::string_view::npos);
    const auto png = app_icon_png();
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(png.data(), int(png.size()), "PNG"));
    EXPECT_EQ(icon.width(), icon.height());
}

}  // namespace
