// The pool jobs run on another thread, take their inputs by move and hand one result back.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures.hpp"
#include "orvane/preview_image/decode.hpp"
#include "stream_descriptor.hpp"

namespace orvane::preview_image::testing {
namespace {

using namespace std::chrono_literals;

// Index 0 is red and 1 is green, so the colour of a pixel tells which frame of two_frame_gif is
// shown.
const std::vector<QColor> kPalette{QColor(255, 0, 0), QColor(0, 255, 0)};

Bytes two_frame_gif() {
    return make_gif(8, 4, kPalette, {solid_frame(0, 0, 8, 4, 0), solid_frame(0, 0, 8, 4, 1)});
}

// Runs the job on a new thread and waits for its result. The job is moved into a mutable lambda,
// so it may own move-only inputs such as an animation and move them on when it is called.
template <class F>
auto on_another_thread(F&& job) {
    // Must be read before the launch, as inside the lambda get_id() would name the new thread.
    const auto caller = std::this_thread::get_id();
    return std::async(std::launch::async,
                      [caller, job = std::forward<F>(job)]() mutable {
                          EXPECT_TRUE(std::this_thread::get_id() != caller)
                              << "ran on the calling thread";
                          return job();
                      })
        .get();
}

TEST(DecodeJobs, StreamJobDecodesAPluginFile) {
    const Bytes png = encode_with_qt(quadrants(6, 4), "png");
    // Shared with the descriptor, so the flag can still be read after the descriptor is gone.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto file = std::make_shared<StreamDescriptor>(std::vector<std::size_t>{10, png.size() - 10},
                                                   vfs_types::FsResult<void>{}, dropped, png);
    // The test gives up its only pointer here, so the job holds the last one and the flag must be
    // set once it has finished.
    auto decoded = on_another_thread([file = std::move(file)]() mutable {
        return decode::load_stream_job(std::move(file), "/mnt/pic.png");
    });
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->raster_size, (PixelSize{6, 4}));
    EXPECT_TRUE(*dropped);
}

TEST(DecodeJobs, SvgRasterJob) {
    const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    auto raster = on_another_thread([doc] { return decode::svg_raster_job(bytes_of(doc), 12, 3); });
    ASSERT_TRUE(raster.has_value()) << raster.error();
    // The 4 x 4 drawing comes out at exactly the 12 x 3 asked for, without keeping its
    // proportions.
    EXPECT_EQ(raster->image.pixels.size(), QSize(12, 3));
}

TEST(DecodeJobs, GifStepAndRefitHandTheAnimationBack) {
    auto decoded = decode::decode_image("a.gif", two_frame_gif());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_NE(decoded->animation, nullptr);
    EXPECT_EQ(to_string(bgra_at(decoded->image.pixels, 0, 0)), to_string(Bgra{0, 0, 255, 255}));

    // The animation has one owner at a time: it moves into the job and comes back in the result,
    // ready for the next one.
    auto step = on_another_thread([a = std::move(decoded->animation)]() mutable {
        return gif_play::gif_step_job(std::move(a), {4, 4});
    });
    ASSERT_TRUE(step.has_value()) << step.error();
    ASSERT_NE(step->animation, nullptr);
    // The 8 x 4 frame in a 4 x 4 box is scaled by min(0.5, 1), giving 4 x 2.
    EXPECT_EQ(step->raster.width, 4u);
    EXPECT_EQ(step->raster.height, 2u);
    EXPECT_EQ(to_string(bgra_at(step->raster.image.pixels, 0, 0)), to_string(Bgra{0, 255, 0, 255}));

    auto refit = on_another_thread([a = std::move(step->animation)]() mutable {
        return gif_play::gif_refit_job(std::move(a), {0, 0});
    });
    // The animation stands beside the raster's own result, so it can be returned even when the
    // refit fails. A step instead wraps both in one result.
    ASSERT_NE(refit.animation, nullptr);
    ASSERT_TRUE(refit.raster.has_value()) << refit.raster.error();
    EXPECT_EQ(refit.raster->image.pixels.size(), QSize(8, 4));
}

// The header pass only walks the frames, so a garbled second frame fails when stepped to.
TEST(DecodeJobs, FailedStepReleasesTheAnimation) {
    Bytes bytes = two_frame_gif();
    // The second frame's data: code size, block length, data..., 0, then the trailer.
    const std::size_t block = bytes.size() - 2;
    std::size_t start = block;
    // Walks back until a 0x00 and the code size 0x02 stand just before `start`, which then points
    // at the block length.
    while (bytes[start - 1] != 0x02 || bytes[start - 2] != 0x00)
        --start;  // after code size 2
    // Starts after the length byte and stops before the closing zero, so the block structure stays
    // valid and only the compressed data is spoiled.
    for (std::size_t i = start + 1; i < block; ++i)
        bytes[i] = 0xff;
    auto animation = gif_play::open_gif(bytes);
    ASSERT_TRUE(animation.has_value()) << animation.error();

    auto step = on_another_thread([a = std::move(*animation)]() mutable {
        return gif_play::gif_step_job(std::move(a), {8, 4});
    });
    // A failed step returns only an error, and the job owned the animation, so the caller has
    // nothing left to step.
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), "Preview export failed: Image is defective, decoding aborted");
}

}  // namespace
}  // namespace orvane::preview_image::testing
