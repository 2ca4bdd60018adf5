/*
 * Checks how file icons are looked up and cached, and how an entry's MIME type is chosen. A lookup
 * with a path asks the provider for that file's own icon; without a path, or when the provider has
 * none, it uses the icon of the entry's kind. The two results are kept under separate keys, the
 * path or a string built from the entry. A counting provider paints path icons red and kind icons
 * blue, so a test can tell from the colour where an image came from and from the counters whether
 * the cache answered.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/app/panel/file_icons.hpp"

namespace orvane::app::assets::file_icons {
namespace {

// Gives a fresh image for every path that exists and for every kind, and counts the calls.
class CountingProvider final : public IconProvider {
  public:
    int path_calls = 0;
    int kind_calls = 0;
    // When false, icon_for_path still counts the call but returns nothing, which drives the
    // fallback to the kind.
    bool path_icons = true;

    std::optional<QImage> icon_for_path(const std::string&, int size) override {
        ++path_calls;
        if (!path_icons) return std::nullopt;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    QImage icon_for_kind(const EntryDescription&, int size) override {
        ++kind_calls;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::blue);
        return image;
    }
};

class FileIcons : public ::testing::Test {
  protected:
    // Writes a real one-byte file in the temporary directory, which is removed with the fixture,
    // and returns its full path.
    std::string make_file(const std::string& name) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << "x";
        return path;
    }
    // Declared before cache_, which is built from it; members are initialised in declaration
    // order. Sharing the pointer lets the tests read the counters while the cache uses the
    // provider.
    std::shared_ptr<CountingProvider> provider_ = std::make_shared<CountingProvider>();
    FileIconCache cache_{provider_};
    QTemporaryDir dir_;
};

TEST_F(FileIcons, KindKeysSeparateDirectoriesFromFiles) {
    // The key is the directory flag, the name and the MIME type joined by colons. A missing type
    // leaves the last part empty but keeps its colon.
    EXPECT_EQ(kind_key({"a", std::nullopt, true}), "true:a:");
    EXPECT_EQ(kind_key({"a.txt", std::string("text/plain"), false}), "false:a.txt:text/plain");
}

TEST_F(FileIcons, APathIsCachedByPathAndAskedOnce) {
    const std::string path = make_file("a.txt");
    const QImage first = file_icon(cache_, path, {"a.txt", std::nullopt, false});
    const QImage again = file_icon(cache_, path, {"a.txt", std::nullopt, false});
    EXPECT_EQ(first.pixelColor(0, 0), QColor(Qt::red));
    // Equal images alone would not prove a hit, since the provider paints each path icon alike;
    // the single path call does.
    EXPECT_EQ(again, first);
    EXPECT_EQ(provider_->path_calls, 1);
    EXPECT_EQ(provider_->kind_calls, 0);
    EXPECT_TRUE(cache_.holds_path(path));
}

TEST_F(FileIcons, AMissingPathGetsItsKindCachedUnderTheKindKey) {
    // A gone path has no resolved path: the kind decides.
    const QImage image = file_icon(cache_, std::nullopt, {"gone.txt", std::nullopt, false});
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(provider_->path_calls, 0);
    EXPECT_EQ(cache_.path_entries(), 0u);
    EXPECT_TRUE(cache_.holds_kind("false:gone.txt:"));

    // A provider without an icon for an existing path falls back to the kind too.
    provider_->path_icons = false;
    // The file exists, so only the provider's refusal can lead to the kind. The refusal leaves no
    // path entry behind.
    const std::string path = make_file("b.txt");
    file_icon(cache_, path, {"b.txt", std::nullopt, false});
    EXPECT_FALSE(cache_.holds_path(path));
    EXPECT_TRUE(cache_.holds_kind("false:b.txt:"));
}

TEST_F(FileIcons, SameKindsShareOneEntryAndDirectoriesDoNot) {
    file_icon(cache_, std::nullopt, {"notes", std::nullopt, false});
    file_icon(cache_, std::nullopt, {"notes", std::nullopt, false});
    EXPECT_EQ(provider_->kind_calls, 1);
    // Same name, but the key is now "true:notes:" instead of "false:notes:", so the provider is
    // asked again and a second entry appears.
    file_icon(cache_, std::nullopt, {"notes", std::nullopt, true});
    EXPECT_EQ(provider_->kind_calls, 2);
    EXPECT_EQ(cache_.kind_entries(), 2u);
}

TEST_F(FileIcons, TheOldestInsertionGoesAtTheLimitEvenWhenRecentlyHit) {
    std::vector<std::string> names;
    // Fills the cache exactly to its limit with f0, f1 and so on, each a kind of its own.
    for (std::size_t i = 0; i < kCacheLimit; ++i)
        names.push_back("f" + std::to_string(i));
    for (const std::string& n : names)
        file_icon(cache_, std::nullopt, {n, std::nullopt, false});
    EXPECT_EQ(cache_.kind_entries(), kCacheLimit);
    // A hit does not refresh the first entry.
    file_icon(cache_, std::nullopt, {names[0], std::nullopt, false});
    // The count has not grown, so the repeated f0 was answered from the cache.
    EXPECT_EQ(provider_->kind_calls, int(kCacheLimit));

    file_icon(cache_, std::nullopt, {"one-more", std::nullopt, false});
    EXPECT_EQ(cache_.kind_entries(), kCacheLimit);
    // Eviction follows insertion order, not use: f0 goes although it was the last one hit, and f1
    // stays.
    EXPECT_FALSE(cache_.holds_kind("false:f0:"));
    EXPECT_TRUE(cache_.holds_kind("false:f1:"));
    EXPECT_TRUE(cache_.holds_kind("false:one-more:"));
}

TEST(KindMimeType, DirectoryThenMimeThenLastExtensionThenGeneric) {
    struct Case {
        EntryDescription entry;
        std::string type;
    };
    // A directory wins over the rest. An unknown MIME type such as "not/a-type" is ignored in
    // favour of the extension. Only the last extension counts, so archive.tar.gz is gzip, and an
    // empty one after a trailing dot gives the generic type.
    const Case cases[] = {
        {{"photos", std::nullopt, true}, "inode/directory"},
        {{"x.txt", std::string("image/png"), false}, "image/png"},
        {{"x.txt", std::string("not/a-type"), false}, "text/plain"},
        {{"archive.tar.gz", std::nullopt, false}, "application/gzip"},
        {{"dir/sub/readme.md", std::nullopt, false}, "text/markdown"},
        {{"README", std::nullopt, false}, "application/octet-stream"},
        {{"trailing.", std::nullopt, false}, "application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kind_mime_type(c.entry), c.type) << c.entry.name;
}

TEST(SystemIcons, EveryKindGetsASixteenPixelImage) {
    // Built without the counting provider, so the images come from the cache's default source.
    FileIconCache cache;
    for (const EntryDescription& e : {EntryDescription{"docs", std::nullopt, true},
                                      EntryDescription{"x.zzz-unknown", {}, false}}) {
        const QImage image = file_icon(cache, std::nullopt, e);
        // Stops the test on a null image, whose size would say nothing useful.
        ASSERT_FALSE(image.isNull()) << e.name;
        EXPECT_EQ(image.size(), QSize(kIconSize, kIconSize)) << e.name;
    }
}

}  // namespace
}  // namespace orvane::app::assets::file_icons
