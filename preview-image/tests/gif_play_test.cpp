// GIF playback: compositing with the disposal methods, delays, the reduced canvas,
// looping, and fitting a frame into a box.

#include "orvane/preview_image/gif_play.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace orvane::preview_image::testing {
namespace {

using namespace gif_play;
using namespace std::chrono_literals;
using Rgba = std::array<std::uint8_t, 4>;

// The order of this vector gives the index constants below their meaning: entry 2 is QColor(0, 0,
// 255), so kBlue is 2. With four entries, an index of 4 or more has no colour, which one test uses
// with 200.
const std::vector<QColor> kPalette{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                   QColor(255, 255, 255)};
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kGreen = 1;
constexpr std::uint8_t kBlue = 2;
constexpr std::uint8_t kWhite = 3;
const Rgba kRedPx{255, 0, 0, 255};
const Rgba kGreenPx{0, 255, 0, 255};
const Rgba kBluePx{0, 0, 255, 255};
const Rgba kWhitePx{255, 255, 255, 255};
// A canvas pixel that holds nothing: the tests compare all four bytes, so a transparent pixel with
// leftover colour would fail too.
const Rgba kClear{0, 0, 0, 0};

// The caller must keep x and y inside `size`, since the vector is indexed without a bounds check.
Rgba px(const std::vector<std::uint8_t>& picture, PixelSize size, std::uint32_t x,
        std::uint32_t y) {
    // Rows are packed with no padding, four bytes a pixel: (3, 3) on a 4 x 4 canvas is (3 * 4 + 3)
    // * 4 = 60. Widening y first does the arithmetic in std::size_t.
    const std::size_t at = (std::size_t{y} * size.width + x) * 4;
    return {picture[at], picture[at + 1], picture[at + 2], picture[at + 3]};
}

// Used on both sides of a comparison so that a failure shows the colours as numbers;
// std::to_string promotes each byte to int, so none is printed as a character.
std::string str(const Rgba& p) {
    return "RGBA(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
           std::to_string(p[2]) + "," + std::to_string(p[3]) + ")";
}

// Records a failure and gives null when the GIF does not open, because gtest's ASSERT macros can't
// be used in a function that returns a value. Callers must check for null before using it. On
// success the first frame is already composed, so the first decode_gif_frames call moves to frame
// 2.
std::unique_ptr<GifAnimation> open(const Bytes& bytes) {
    auto animation = open_gif(bytes);
    if (!animation) {
        ADD_FAILURE() << animation.error();
        return nullptr;
    }
    return std::move(*animation);
}

// Takes the frame by value, so it can wrap a solid_frame call inside a frame list and pass on the
// changed copy.
GifFrameSpec with_disposal(GifFrameSpec f, int disposal) {
    f.disposal = disposal;
    return f;
}

// Frame 1 paints the 4 x 4 screen red; frame 2 paints a green 2 x 2 square at (0, 0)
// with the disposal under test; frame 3 paints one blue pixel at (3, 3).
TEST(GifPlay, EachDisposalIsSeenAfterTheNextFrame) {
    struct Case {
        std::string name;
        int disposal;
        // The colour expected at (0, 0) and (1, 1) once frame 3 has been drawn, when frame 2's
        // disposal has taken effect.
        Rgba under_square;
    };
    const std::vector<Case> cases{
        {"unspecified", 0, kGreenPx},
        {"keep", 1, kGreenPx},
        {"restore to background", 2, kClear},
        {"restore to previous", 3, kRedPx},
    };
    for (const Case& c : cases) {
        auto a = open(make_gif(4, 4, kPalette,
                               {solid_frame(0, 0, 4, 4, kRed),
                                with_disposal(solid_frame(0, 0, 2, 2, kGreen), c.disposal),
                                solid_frame(3, 3, 1, 1, kBlue)}));
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->animated);
        // The value itself is compared, as false has a meaning of its own: the stream has no
        // further frame.
        ASSERT_EQ(decode_gif_frames(*a), true) << c.name;
        // Green for every disposal: frame 2 must still be shown as painted, and its disposal may
        // only be visible in the picture after it.
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, 0)), str(kGreenPx)) << c.name;
        ASSERT_EQ(decode_gif_frames(*a), true) << c.name;
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, 0)), str(c.under_square)) << c.name;
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 1, 1)), str(c.under_square)) << c.name;
        // This pixel lies outside both the green square and frame 3's pixel, so it must stay red;
        // a restore that cleared the whole canvas would fail here.
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 2, 2)), str(kRedPx)) << c.name;
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 3)), str(kBluePx)) << c.name;
        EXPECT_EQ(decode_gif_frames(*a), false) << c.name;
    }
}

TEST(GifPlay, RestoreToPreviousLeavesTheCanvasAsBefore) {
    auto a = open(make_gif(
        3, 2, kPalette,
        {solid_frame(0, 0, 3, 2, kWhite), with_disposal(solid_frame(1, 0, 2, 2, kBlue), 3)}));
    ASSERT_NE(a, nullptr);
    // This must be a copy, because decoding the next frame works on the canvas of the same object.
    const std::vector<std::uint8_t> before = a->canvas;
    ASSERT_EQ(decode_gif_frames(*a), true);
    // The canvas is already back to the white first frame when the call returns, although frame 2
    // was just decoded. The picture to show is therefore read from `frame`, while `canvas` is the
    // base for the next frame.
    EXPECT_EQ(a->canvas, before);
    // The saved copy must be gone as soon as it has been restored, so it is not held between
    // steps.
    EXPECT_FALSE(a->saved_canvas.has_value());
}

TEST(GifPlay, DelayRule) {
    std::vector<GifFrameSpec> frames;
    // GIF delays count hundredths of a second, so 5 becomes 50 ms and 250 becomes 2500 ms. Zero
    // alone is replaced, by 100 ms; a delay of 1 is kept as 10 ms rather than raised.
    for (int delay : {0, 5, 1, 250}) {
        GifFrameSpec f = solid_frame(0, 0, 1, 1, kRed);
        f.delay = delay;
        frames.push_back(f);
    }
    auto a = open(make_gif(1, 1, kPalette, frames));
    ASSERT_NE(a, nullptr);
    // The first frame's delay is available straight after opening, before any step.
    EXPECT_EQ(a->delay, 100ms);
    ASSERT_EQ(decode_gif_frames(*a), true);
    EXPECT_EQ(a->delay, 50ms);
    ASSERT_EQ(decode_gif_frames(*a), true);
    EXPECT_EQ(a->delay, 10ms);
    ASSERT_EQ(decode_gif_frames(*a), true);
    EXPECT_EQ(a->delay, 2500ms);
}

TEST(GifPlay, LargeScreensGetAReducedCanvas) {
    struct Case {
        int width;
        int height;
        PixelSize canvas;
    };
    // The area is what counts, not the side: 2896 x 2896 is 8,386,816 pixels and 52428 x 160 is
    // 8,388,480, both just under 2^23 (8,388,608). The proportions are kept, as 65535 / 200 and
    // 52428 / 160 are both 327.675. The last case already fits and is left alone.
    for (const Case& c : std::vector<Case>{
             {5000, 5000, {2896, 2896}}, {65535, 200, {52428, 160}}, {2896, 2896, {2896, 2896}}}) {
        auto a = open(make_gif(c.width, c.height, kPalette, {solid_frame(0, 0, 10, 10, kGreen)}));
        ASSERT_NE(a, nullptr);
        // The size declared by the file stays available after the canvas has been reduced.
        EXPECT_EQ(a->base_size, (PixelSize{std::uint32_t(c.width), std::uint32_t(c.height)}));
        EXPECT_EQ(a->canvas_size, c.canvas) << c.width << "x" << c.height << " gave "
                                            << a->canvas_size.width << "x" << a->canvas_size.height;
    }
    // Nearest neighbour: canvas x maps to screen floor(x * 5000 / 2896).
    auto a = open(make_gif(5000, 5000, kPalette, {solid_frame(0, 0, 10, 10, kGreen)}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, 0)), str(kGreenPx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 5, 5)), str(kGreenPx));  // screen 8
    // 6 * 5000 / 2896 is 10.36, so column 10 is sampled, one past the frame's last column, 9.
    // Canvas column 5 gives 8.63 and still falls inside.
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 6, 0)), str(kClear));    // screen 10
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 2895, 2895)), str(kClear));
}

TEST(GifPlay, LoopingStartsOnAClearedCanvas) {
    auto a = open(
        make_gif(4, 4, kPalette, {solid_frame(0, 0, 2, 2, kRed), solid_frame(2, 2, 2, 2, kGreen)}));
    ASSERT_NE(a, nullptr);
    // Opening composed frame 1, so this first call shows frame 2.
    ASSERT_TRUE(next_frame_looping(*a).has_value());
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 3)), str(kGreenPx));
    ASSERT_TRUE(next_frame_looping(*a).has_value());  // end of stream: frame 1 again
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, 0)), str(kRedPx));
    // The two squares do not overlap, so the red frame can't hide the green one. Green here would
    // mean that the canvas was carried over from the previous round.
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 3)), str(kClear));
    // The second round must go on to frame 2 as the first did, not stay on frame 1.
    ASSERT_TRUE(next_frame_looping(*a).has_value());
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 3)), str(kGreenPx));
}

TEST(GifPlay, OneFrameAndNoFrame) {
    auto one = open(make_gif(2, 1, kPalette, {solid_frame(0, 0, 2, 1, kBlue)}));
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->animated);
    // The box is larger than the 2 x 1 picture, and the pixel at x = 1 is read below as the last
    // one of its row.
    auto fitted = fit_frame(*one, 100, 100);
    ASSERT_TRUE(fitted.has_value()) << fitted.error();
    // Bgra lists blue first, so {255, 0, 0, 255} is opaque blue here, while the same bytes as Rgba
    // are red.
    EXPECT_EQ(to_string(bgra_at(fitted->image.pixels, 1, 0)), to_string(Bgra{255, 0, 0, 255}));
    // With one frame, each step meets the end of the stream and starts again, so the same picture
    // must come back instead of an error.
    ASSERT_TRUE(next_frame_looping(*one).has_value());
    EXPECT_EQ(str(px(one->frame, one->canvas_size, 1, 0)), str(kBluePx));

    // Calls open_gif directly, since open() would record the expected error as a test failure.
    auto none = open_gif(make_gif(2, 1, kPalette, {}));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "Preview export failed: gif decode failed");
}

TEST(GifPlay, InterlacedRowsComeBackInOrder) {
    // GIF stores interlaced rows in four passes, for ten rows in the order 0, 8, 4, 2, 6, 1, 3, 5,
    // 7, 9. A decoder that kept this order would put red row 8 at row 1, where green is expected.
    GifFrameSpec f;
    f.width = 1;
    f.height = 10;
    f.interlaced = true;
    for (int row = 0; row < 10; ++row)
        f.indices.push_back(std::uint8_t(row % 4));
    auto a = open(make_gif(1, 10, kPalette, {f}));
    ASSERT_NE(a, nullptr);
    const Rgba colours[4] = {kRedPx, kGreenPx, kBluePx, kWhitePx};
    for (std::uint32_t row = 0; row < 10; ++row) {
        EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, row)), str(colours[row % 4]))
            << "row " << row;
    }
}

TEST(GifPlay, TransparentAndOutOfMapIndicesLeaveTheCanvas) {
    GifFrameSpec top = solid_frame(0, 0, 3, 1, kGreen);
    // The transparent entry is a palette index, so the one pixel still green, at x = 0, lets the
    // red below show through. Index 200 at x = 2 has no colour and must have the same effect.
    top.transparent = kGreen;
    top.indices[1] = kBlue;
    top.indices[2] = 200;  // past the four-colour map
    auto a = open(make_gif(3, 1, kPalette, {solid_frame(0, 0, 3, 1, kRed), top}));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(decode_gif_frames(*a), true);
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 0, 0)), str(kRedPx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 1, 0)), str(kBluePx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 2, 0)), str(kRedPx));
}

TEST(GifPlay, FramePartlyOffScreenIsClipped) {
    auto a = open(make_gif(4, 4, kPalette,
                           {solid_frame(0, 0, 4, 4, kRed), solid_frame(2, 3, 5, 5, kGreen),
                            solid_frame(9, 9, 2, 2, kBlue)}));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(decode_gif_frames(*a), true);
    // The 5 x 5 frame at (2, 3) covers columns 2 to 6 and rows 3 to 7, so only (2, 3) and (3, 3)
    // are on the screen. This pixel is just left of it, and (3, 2) below is just above it.
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 1, 3)), str(kRedPx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 2, 3)), str(kGreenPx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 3)), str(kGreenPx));
    EXPECT_EQ(str(px(a->frame, a->canvas_size, 3, 2)), str(kRedPx));
    const auto before = a->canvas;
    // A frame with no visible pixel still counts as a step, so the call returns true instead of
    // skipping it or failing.
    ASSERT_EQ(decode_gif_frames(*a), true);  // wholly off screen
    EXPECT_EQ(a->canvas, before);
}

TEST(GifPlay, FitFrameBoxes) {
    struct Case {
        std::uint32_t box_width;
        std::uint32_t box_height;
        PixelSize out;
    };
    // The canvas is 4 x 2.
    const std::vector<Case> cases{
        {0, 0, {4, 2}}, {0, 5, {4, 2}},   {100, 100, {4, 2}},
        {4, 2, {4, 2}}, {2, 2, {2, 1}},   {3, 100, {3, 2}},  // factor 0.75: 1.5 rounds up
        {1, 1, {1, 1}}, {100, 1, {2, 1}},
    };
    auto a = open(make_gif(4, 2, kPalette, {solid_frame(0, 0, 4, 2, kWhite)}));
    ASSERT_NE(a, nullptr);
    // One animation serves all the boxes, so fitting must not alter its frame: after the 1 x 1
    // box, the 100 x 1 box still gives 2 x 1. The smaller ratio of box to canvas decides and is
    // never above 1; here it is min(25, 0.5) = 0.5. A zero on either side means the canvas size.
    for (const Case& c : cases) {
        auto fitted = fit_frame(*a, c.box_width, c.box_height);
        ASSERT_TRUE(fitted.has_value()) << fitted.error();
        EXPECT_EQ((PixelSize{fitted->width, fitted->height}), c.out)
            << "box " << c.box_width << "x" << c.box_height << " gave " << fitted->width << "x"
            << fitted->height;
        EXPECT_EQ(fitted->image.pixels.size(), QSize(int(c.out.width), int(c.out.height)));
        EXPECT_EQ(fitted->image.pixels.format(), QImage::Format_ARGB32);
        EXPECT_EQ(to_string(bgra_at(fitted->image.pixels, 0, 0)),
                  to_string(Bgra{255, 255, 255, 255}));
    }
    // Fitting is not a step, so the delay of the current frame stays as it was.
    EXPECT_EQ(a->delay, 100ms);
}

// A 5000 x 5000 frame needs 100 MB of RGBA, past the 64 MiB limit.
TEST(GifPlay, FramePastTheMemoryLimitFails) {
    auto opened = open_gif(make_gif(5000, 5000, kPalette, {solid_frame(0, 0, 5000, 5000, kRed)}));
    // It is the frame that is too large, not the screen: a 5000 x 5000 screen with a 10 x 10 frame
    // opens in the reduced canvas test.
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Preview export failed: gif frame too large");
}

TEST(GifPlay, CorruptFrameGivesTheDecoderText) {
    Bytes bytes =
        make_gif(2, 2, kPalette, {solid_frame(0, 0, 2, 2, kRed), solid_frame(0, 0, 2, 2, kGreen)});
    // Cut inside the second frame's data: the header pass already fails on it.
    bytes.erase(bytes.end() - 3, bytes.end());
    // The first frame is whole, yet opening fails: a file cut short is reported here and not in
    // the middle of playback.
    auto opened = open_gif(bytes);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Preview export failed: Failed to read from given file");
}

// Every cut of a GIF, each in a buffer of exactly its size so that ASan sees a read past
// it: opening, stepping round the loop and fitting succeed or fail with a finished text.
TEST(GifPlay, CutFilesFailWithATextAndNeverReadPastTheirEnd) {
    // Together the frames take the cuts through interlacing, restoring the previous canvas,
    // transparency and clipping.
    GifFrameSpec interlaced = solid_frame(1, 0, 3, 4, kBlue);
    interlaced.interlaced = true;
    interlaced.disposal = 3;
    GifFrameSpec off_screen = solid_frame(2, 2, 4, 4, kWhite);
    off_screen.transparent = kWhite;
    const Bytes full =
        make_gif(4, 4, kPalette, {solid_frame(0, 0, 4, 4, kRed), interlaced, off_screen});
    const std::string prefix = "Preview export failed: ";
    auto is_text = [&](const std::string& error) {
        // The prefix alone is not enough: a reason must follow it.
        return error.starts_with(prefix) && error.size() > prefix.size();
    };
    // Starts with an empty buffer and ends one byte short of the whole file.
    for (std::size_t n = 0; n < full.size(); ++n) {
        auto opened = open_gif(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
        if (!opened) {
            EXPECT_TRUE(is_text(opened.error())) << "cut at " << n << ": " << opened.error();
            // Opening failed with a proper text, so there is no animation to step through for this
            // cut.
            continue;
        }
        GifAnimation& animation = **opened;
        // When all three frames are there, four steps show frames 2, 3, 1 and 2, so the restart of
        // the loop is covered as well.
        for (int step = 0; step < 4; ++step) {
            auto next = next_frame_looping(animation);
            if (!next) {
                EXPECT_TRUE(is_text(next.error())) << "cut at " << n << ": " << next.error();
                // The animation is not used again after a failed step; the next cut opens its own.
                break;
            }
            // A 3 x 3 box is smaller than the 4 x 4 canvas, so the frame really has to be scaled.
            auto fitted = fit_frame(animation, 3, 3);
            if (!fitted) {
                EXPECT_TRUE(is_text(fitted.error())) << "cut at " << n;
            }
        }
    }
}

}  // namespace
}  // namespace orvane::preview_image::testing
