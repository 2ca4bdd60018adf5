// The pictures of a Markdown document: which URLs are read and from where, what is drawn,
// and the budgets of a document.

#include "markdown_pictures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/vfs/testing/unprivileged.hpp"

namespace orvane::preview_markdown {
namespace {

namespace fs = std::filesystem;
using Miss = PictureMiss;

const fs::path kFixtures = ORVANE_MARKDOWN_FIXTURES;

std::string miss_name(Miss miss) {
    switch (miss) {
        case Miss::Remote:
            return "Remote";
        case Miss::Outside:
            return "Outside";
        case Miss::NotFound:
            return "NotFound";
        case Miss::Unreadable:
            return "Unreadable";
        case Miss::Undecodable:
            return "Undecodable";
        case Miss::OverBudget:
            return "OverBudget";
    }
    return "?";
}

std::string outcome(const std::expected<Picture, Miss>& got) {
    if (!got) return miss_name(got.error());
    return "picture " + std::to_string(got->natural.width()) + "x" +
           std::to_string(got->natural.height());
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void write_png(const fs::path& path, int width, int height, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "png")) << path;
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffff;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::string big_endian(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG that says how large it is and holds nothing else: what its decode would cost is
// in its header alone.
void write_png_header(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::string ihdr =
        "IHDR" + big_endian(width) + big_endian(height) + std::string("\x08\x06\0\0\0", 5);
    write_file(path, "\x89PNG\r\n\x1a\n" + big_endian(13) + ihdr + big_endian(crc32(ihdr)) +
                         big_endian(0) + "IDAT" + big_endian(crc32("IDAT")) + big_endian(0) +
                         "IEND" + big_endian(crc32("IEND")));
}

// A file of `size` bytes that are all zero, made without writing them.
void write_sparse(const fs::path& path, std::uint64_t size) {
    write_file(path, "");
    fs::resize_file(path, size);
}

// A folder of the document's, in a tree of its own that every user may enter:
//   root/outside.png
//   root/folder/            the document's folder (link: root/folder-link)
//     logo.png shot.png "my logo.png" sub/dir/shot.png badge.svg two-frames.gif
//     text.png (not a picture), pipe.png (a FIFO)
//     link-in.png -> logo.png, here -> ., link-out.png -> ../outside.png,
//     link-absolute.png -> <root>/folder/logo.png
class PicturesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pictures-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::permissions(root_, fs::perms(0755));
        folder_ = root_ / "folder";
        fs::create_directories(folder_ / "sub" / "dir");
        fs::copy_file(kFixtures / "logo.png", folder_ / "logo.png");
        fs::copy_file(kFixtures / "logo.png", folder_ / "my logo.png");
        fs::copy_file(kFixtures / "shot.png", folder_ / "shot.png");
        fs::copy_file(kFixtures / "shot.png", folder_ / "sub" / "dir" / "shot.png");
        fs::copy_file(kFixtures / "badge.svg", folder_ / "badge.svg");
        fs::copy_file(kFixtures / "two-frames.gif", folder_ / "two-frames.gif");
        fs::copy_file(kFixtures / "logo.png", root_ / "outside.png");
        write_file(folder_ / "text.png", "Not a picture, whatever its name says.\n");
        ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0644), 0);
        fs::create_symlink("logo.png", folder_ / "link-in.png");
        fs::create_directory_symlink(".", folder_ / "here");
        fs::create_symlink("../outside.png", folder_ / "link-out.png");
        fs::create_symlink(folder_ / "logo.png", folder_ / "link-absolute.png");
        fs::create_directory_symlink(folder_, root_ / "folder-link");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
    fs::path folder_;
};

TEST_F(PicturesTest, EachUrlIsReadFromTheFolderOrBelowItOrNotAtAll) {
    const std::string logo = "picture 160x60";
    const std::string shot = "picture 320x180";
    const std::string folder = folder_.string();
    const std::string root = root_.string();
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"logo.png", logo},
        {"./logo.png", logo},
        {"  logo.png\t", logo},
        {"sub/dir/shot.png", shot},
        {"sub/dir/../../shot.png", shot},
        {"my%20logo.png", logo},
        {"my logo.png", logo},
        {"logo%2epng", logo},
        {"logo.png?raw=true", logo},
        {"logo.png#gh-dark-mode-only", logo},
        {"logo.png?a=1#b?c", logo},
        {"file:logo.png", logo},
        {"FILE:sub/dir/shot.png", shot},
        {"file://" + folder + "/logo.png", logo},
        {"file://localhost" + folder + "/sub/dir/shot.png", shot},
        {"file:" + folder + "/logo.png", logo},
        {folder + "/logo.png", logo},
        {folder + "//./sub/dir/shot.png", shot},
        {"link-in.png", logo},
        {"here/logo.png", logo},
        {"here/here/sub/dir/shot.png", shot},
        {"two-frames.gif", "picture 4x2"},
        {"badge.svg", "picture 120x20"},
        // Out of the folder, by name or by link.
        {"../outside.png", "Outside"},
        {"sub/../../outside.png", "Outside"},
        {"here/../outside.png", "Outside"},
        {"%2e%2e/outside.png", "Outside"},
        {"link-out.png", "Outside"},
        {"link-absolute.png", "Outside"},
        {root + "/outside.png", "Outside"},
        {"file://" + root + "/outside.png", "Outside"},
        {folder + "/../outside.png", "Outside"},
        {"/etc/passwd", "Outside"},
        // Not there, or nothing to read.
        {"missing.png", "NotFound"},
        {"sub", "NotFound"},
        {"", "NotFound"},
        {"#top", "NotFound"},
        {"?raw=true", "NotFound"},
        {"logo.png%00.svg", "NotFound"},
        {"logo.png/", "NotFound"},
        {"pipe.png", "Unreadable"},
        {"text.png", "Undecodable"},
        // Never touched.
        {"http://example.invalid/logo.png", "Remote"},
        {"https://example.invalid/logo.png", "Remote"},
        {"HTTPS://example.invalid/logo.png", "Remote"},
        {"//example.invalid/logo.png", "Remote"},
        {"data:image/png;base64,iVBORw0KGgo=", "Remote"},
        {"mailto:someone@example.invalid", "Remote"},
        {"ftp://example.invalid/logo.png", "Remote"},
        {"javascript:alert(1)", "Remote"},
        {"file://example.invalid/share/logo.png", "Remote"},
        {"git+ssh://example.invalid/logo.png", "Remote"},
    };
    // Each URL on a loader of its own, so that none is answered from another's cache; the
    // folder as given and reached through a link.
    for (const fs::path& given : {folder_, root_ / "folder-link"}) {
        for (const auto& c : cases) {
            PictureLoader loader(given);
            EXPECT_EQ(outcome(loader.load(c.url)), c.expected)
                << "url \"" << c.url << "\", folder " << given;
        }
    }
}

TEST_F(PicturesTest, AbsolutePathsThroughTheFolderLinkAreInside) {
    PictureLoader loader(root_ / "folder-link");
    EXPECT_EQ(outcome(loader.load((root_ / "folder-link" / "logo.png").string())),
              "picture 160x60");
    EXPECT_EQ(outcome(loader.load((root_ / "folder" / "shot.png").string())), "picture 320x180");
}

TEST_F(PicturesTest, RemoteUrlsAreDecidedWithoutTheDisk) {
    // The folder does not exist: only local URLs find that out.
    PictureLoader loader(root_ / "gone");
    EXPECT_EQ(outcome(loader.load("https://example.invalid/x.png")), "Remote");
    EXPECT_EQ(outcome(loader.load("logo.png")), "NotFound");
    PictureLoader none(std::nullopt);
    EXPECT_EQ(outcome(none.load("logo.png")), "NotFound");
    EXPECT_EQ(outcome(none.load("https://example.invalid/x.png")), "Remote");
    EXPECT_EQ(none.spent().bytes, 0u);
}

TEST_F(PicturesTest, PicturesAreDecodedAsTheImagePreviewerDecodesThem) {
    PictureLoader loader(folder_);
    const auto logo = loader.load("logo.png");
    ASSERT_TRUE(logo) << outcome(logo);
    EXPECT_EQ(logo->image.format(), QImage::Format_ARGB32_Premultiplied);
    const QImage expected = QImage(QString::fromStdString((folder_ / "logo.png").string()))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(logo->image, expected);

    // A GIF shows its first frame: red, then blue.
    const auto gif = loader.load("two-frames.gif");
    ASSERT_TRUE(gif) << outcome(gif);
    EXPECT_EQ(gif->image.size(), QSize(4, 2));
    EXPECT_EQ(QColor(gif->image.pixel(1, 1)), QColor(Qt::red));

    // The SVG drawn by the renderer: green on the left, blue on the right.
    const auto svg = loader.load("badge.svg");
    ASSERT_TRUE(svg) << outcome(svg);
    EXPECT_EQ(svg->image.size(), QSize(120, 20));
    EXPECT_EQ(QColor(svg->image.pixel(10, 10)), QColor(0x44, 0xcc, 0x11));
    EXPECT_EQ(QColor(svg->image.pixel(110, 10)), QColor(0, 0, 255));

    // A GIF weighs its screen and its first frame.
    EXPECT_EQ(loader.spent().pixels, 160u * 60 + (4 * 2 + 4 * 2) + 120 * 20);
    EXPECT_EQ(loader.spent().pictures, 3);
}

TEST_F(PicturesTest, LargePicturesAreScaledToTheSideKeepingTheirShape) {
    write_png(folder_ / "wide.png", 4096, 1024);
    write_png(folder_ / "tall.png", 100, 5000);
    write_png(folder_ / "edge.png", kPictureSide, kPictureSide);
    write_file(folder_ / "wide.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='8000' height='2000'>"
               "<rect width='8000' height='2000' fill='#f00'/></svg>");
    struct Case {
        std::string url;
        QSize natural;
        QSize image;
    };
    const std::vector<Case> cases{
        {"wide.png", {4096, 1024}, {kPictureSide, kPictureSide / 4}},
        {"tall.png", {100, 5000}, {41, kPictureSide}},
        {"edge.png", {kPictureSide, kPictureSide}, {kPictureSide, kPictureSide}},
        {"wide.svg", {8000, 2000}, {kPictureSide, kPictureSide / 4}},
    };
    PictureLoader loader(folder_);
    for (const auto& c : cases) {
        const auto got = loader.load(c.url);
        ASSERT_TRUE(got) << c.url << ": " << outcome(got);
        EXPECT_EQ(got->natural, c.natural) << c.url;
        EXPECT_EQ(got->image.size(), c.image) << c.url;
        EXPECT_EQ(got->image.pixelColor(got->image.width() / 2, got->image.height() / 2),
                  c.url.ends_with(".svg") ? QColor(Qt::red) : QColor(Qt::darkCyan))
            << c.url;
    }
}

TEST_F(PicturesTest, APictureAskedAgainCostsNothingMore) {
    PictureLoader loader(folder_);
    const std::vector<std::string> names{"logo.png",
                                         "logo.png",
                                         "./logo.png",
                                         "link-in.png",
                                         "here/logo.png",
                                         "logo.png?v=2",
                                         (folder_ / "logo.png").string()};
    for (const auto& name : names) {
        EXPECT_EQ(outcome(loader.load(name)), "picture 160x60") << name;
    }
    EXPECT_EQ(loader.spent().pictures, 1);
    EXPECT_EQ(loader.spent().bytes, fs::file_size(folder_ / "logo.png"));
    EXPECT_EQ(loader.spent().pixels, 160u * 60);
}

TEST_F(PicturesTest, TheCountOfPicturesIsBounded) {
    for (int i = 0; i <= kPictureCount; ++i) {
        fs::copy_file(kFixtures / "logo.png", folder_ / ("p" + std::to_string(i) + ".png"));
    }
    PictureLoader loader(folder_);
    for (int i = 0; i <= kPictureCount; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        EXPECT_EQ(outcome(loader.load(name)), i < kPictureCount ? "picture 160x60" : "OverBudget")
            << name;
    }
    EXPECT_EQ(loader.spent().pictures, kPictureCount);
    const std::uint64_t read = loader.spent().bytes;
    EXPECT_EQ(read, kPictureCount * fs::file_size(kFixtures / "logo.png"));
    // Over budget without being read; those decoded still answer.
    EXPECT_EQ(outcome(loader.load("badge.svg")), "OverBudget");
    EXPECT_EQ(outcome(loader.load("p0.png")), "picture 160x60");
    EXPECT_EQ(loader.spent().bytes, read);
}

TEST_F(PicturesTest, TheBytesReadAreBounded) {
    // One file past the cap of one is not read; files within it are read until the bytes of
    // the document would run out.
    write_sparse(folder_ / "huge.png", kPictureFileBytes + 1);
    const std::uint64_t size = kPictureFileBytes - 1024 * 1024;
    const int fit = int(kPictureBytes / size);
    for (int i = 0; i <= fit; ++i)
        write_sparse(folder_ / ("z" + std::to_string(i) + ".png"), size);

    PictureLoader loader(folder_);
    EXPECT_EQ(outcome(loader.load("huge.png")), "OverBudget");
    EXPECT_EQ(loader.spent().bytes, 0u);
    for (int i = 0; i <= fit; ++i) {
        const std::string name = "z" + std::to_string(i) + ".png";
        EXPECT_EQ(outcome(loader.load(name)), i < fit ? "Undecodable" : "OverBudget") << name;
    }
    EXPECT_EQ(loader.spent().bytes, fit * size);
    EXPECT_EQ(outcome(loader.load("logo.png")), "picture 160x60");  // what is left is enough
}

TEST_F(PicturesTest, ThePixelsDecodedAreBounded) {
    // Stored larger than the budget allows: refused from its header, never decoded.
    write_png_header(folder_ / "vast.png", 8192, 8192);
    write_png(folder_ / "p0.png", 2000, 2000);
    const std::uint64_t each = 2000 * 2000;
    const int fit = int(kPicturePixels / each);
    for (int i = 1; i <= fit; ++i) {
        fs::copy_file(folder_ / "p0.png", folder_ / ("p" + std::to_string(i) + ".png"));
    }
    PictureLoader loader(folder_);
    EXPECT_EQ(outcome(loader.load("vast.png")), "OverBudget");
    EXPECT_EQ(loader.spent().pictures, 0);
    for (int i = 0; i <= fit; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        EXPECT_EQ(outcome(loader.load(name)), i < fit ? "picture 2000x2000" : "OverBudget") << name;
    }
    EXPECT_EQ(loader.spent().pixels, fit * each);
    // What is left still takes what fits in it: a drawing is weighed once drawn.
    ASSERT_GE(kPicturePixels - fit * each, 160u * 60 + 120 * 20);
    EXPECT_EQ(outcome(loader.load("logo.png")), "picture 160x60");
    EXPECT_EQ(outcome(loader.load("badge.svg")), "picture 120x20");
    EXPECT_EQ(loader.spent().pixels, fit * each + 160 * 60 + 120 * 20);
    write_png(folder_ / "rest.png", 1000, 1000);
    EXPECT_EQ(outcome(loader.load("rest.png")), "OverBudget");
}

TEST_F(PicturesTest, AStopEndsTheWork) {
    // On the heap: g++ 12 takes a stop source on the stack for one used uninitialised.
    const auto stop = std::make_unique<std::stop_source>();
    PictureLoader loader(folder_, stop->get_token());
    EXPECT_EQ(outcome(loader.load("logo.png")), "picture 160x60");
    stop->request_stop();
    EXPECT_EQ(outcome(loader.load("shot.png")), "OverBudget");
    EXPECT_EQ(outcome(loader.load("logo.png")), "picture 160x60");
    EXPECT_EQ(loader.spent().bytes, fs::file_size(folder_ / "logo.png"));
}

// A drawing that takes the renderer seconds: blurs of the whole canvas, one over another.
std::string slow_svg() {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='4096' height='4096'>"
        "<filter id='b'><feGaussianBlur stdDeviation='300'/></filter>";
    for (int i = 0; i < 400; ++i) {
        svg += "<rect width='4096' height='4096' fill='#" + std::to_string(100000 + i) +
               "' filter='url(#b)'/>";
    }
    return svg + "</svg>";
}

TEST_F(PicturesTest, SvgDrawingStopsAtItsTimeAndAtTheStop) {
    write_file(folder_ / "slow.svg", slow_svg());
    fs::copy_file(folder_ / "slow.svg", folder_ / "slow-too.svg");
    {
        PictureLoader loader(folder_);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(loader.load("slow.svg")), "OverBudget");
        // The drawing ends at its time, well before the renderer's own bounds (a guard, not
        // a timing).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_GE(loader.spent().svg_time, kPictureSvgTime);
        // The time is spent: no other drawing starts.
        EXPECT_EQ(outcome(loader.load("badge.svg")), "OverBudget");
        EXPECT_EQ(loader.spent().pictures, 1);
        // Pictures not drawn by the renderer still come.
        EXPECT_EQ(outcome(loader.load("logo.png")), "picture 160x60");
    }
    {
        // A stop, unlike the time, ends the document's pictures: none comes after it.
        const auto stop = std::make_unique<std::stop_source>();
        PictureLoader loader(folder_, stop->get_token());
        std::jthread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop->request_stop();
        });
        EXPECT_EQ(outcome(loader.load("slow-too.svg")), "OverBudget");
        stopper.join();
        EXPECT_EQ(outcome(loader.load("logo.png")), "OverBudget");
        // The slow drawing, unless the stop came before it started.
        EXPECT_LE(loader.spent().pictures, 1);
    }
}

// Run by a user the permissions bind (CI runs as root): a picture no one but root may read,
// and one in a folder no one but root may enter, are unreadable; one beside them is read.
TEST_F(PicturesTest, APictureThatMayNotBeReadIsUnreadable) {
    fs::copy_file(kFixtures / "logo.png", folder_ / "secret.png");
    fs::create_directory(folder_ / "locked");
    fs::copy_file(kFixtures / "logo.png", folder_ / "locked" / "logo.png");
    vfs::testing::hand_to_unprivileged(root_);
    fs::permissions(folder_ / "secret.png", fs::perms::none);
    fs::permissions(folder_ / "locked", fs::perms::none);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"secret.png", "Unreadable"},
        {"locked/logo.png", "Unreadable"},
        {"logo.png", "picture 160x60"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_TRUE(vfs::testing::run_unprivileged([&, url = url, expected = expected] {
            PictureLoader loader(folder_);
            EXPECT_EQ(outcome(loader.load(url)), expected) << "url \"" << url << "\"";
        }));
    }
    // Left for the fixture to remove, whoever runs the tests.
    fs::permissions(folder_ / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace orvane::preview_markdown
