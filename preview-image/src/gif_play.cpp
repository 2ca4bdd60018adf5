/*
 * Plays a GIF by drawing its decoded frames over a lasting canvas and scaling the outcome to a
 * box. open_gif sets up the canvas and decodes the first frame, next_frame_looping moves on by one
 * frame and restarts at the end, and fit_frame turns the current picture into a raster. Two pixel
 * buffers are kept apart: `canvas` is the base for the next frame, while `frame` is the picture to
 * show, copied before disposal changes the canvas. The two job functions take ownership of the
 * animation and return it with their result.
 */
#include "orvane/preview_image/gif_play.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "failure.hpp"
#include "gif_decoder.hpp"

namespace orvane::preview_image::gif_play {

// Defined here, where GifDecoder is a complete type, because destroying the decoder pointer
// requires that.
GifAnimation::GifAnimation() = default;
GifAnimation::~GifAnimation() = default;
GifAnimation::GifAnimation(GifAnimation&&) noexcept = default;
GifAnimation& GifAnimation::operator=(GifAnimation&&) noexcept = default;

namespace {

std::unexpected<std::string> fail(std::string_view detail) {
    return std::unexpected(export_failed(detail));
}

// The logical screen, or a size of the same shape holding at most kCanvasPixelCap pixels.
PixelSize canvas_size_for(PixelSize base) {
    const std::uint64_t w = base.width;
    const std::uint64_t h = base.height;
    if (w * h <= kCanvasPixelCap) return base;
    // The square root spreads the reduction over both sides: a screen with four times the allowed
    // pixels is halved in width and in height.
    const double s = std::sqrt(static_cast<double>(kCanvasPixelCap) / static_cast<double>(w * h));
    std::uint64_t width = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(w * s)));
    std::uint64_t height =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(h * s)));
    // Raising a side to 1 can push a very thin screen back over the cap, so the longer side is
    // trimmed until the product fits.
    while (width * height > kCanvasPixelCap) {
        if (width < 2 || width < height) {
            if (height < 2) break;
            --height;
        } else {
            --width;
        }
    }
    return {static_cast<std::uint32_t>(std::max<std::uint64_t>(width, 1)),
            static_cast<std::uint32_t>(std::max<std::uint64_t>(height, 1))};
}

std::chrono::nanoseconds frame_delay(int centiseconds) {
    // A missing or zero delay becomes 100 ms; a stored 5 becomes 50 ms.
    if (centiseconds <= 0) return std::chrono::milliseconds(100);
    return std::chrono::milliseconds(std::int64_t{centiseconds} * 10);
}

// Calls visit(canvas_index, screen_x, screen_y) for every canvas pixel that shows a screen
// pixel inside the frame's rectangle: one to one on a full-size canvas, nearest neighbour
// on a reduced one.
template <class Visit>
void for_frame_rect(const GifAnimation& a, const GifFrame& f, Visit&& visit) {
    const std::int64_t left = f.left;
    const std::int64_t top = f.top;
    const std::int64_t right = left + f.width;
    const std::int64_t bottom = top + f.height;
    const std::uint64_t cw = a.canvas_size.width;
    const std::uint64_t ch = a.canvas_size.height;
    if (a.canvas_size == a.base_size) {
        // Only the right and bottom edges need clipping, since GIF stores frame offsets as
        // unsigned numbers.
        const std::int64_t y_end = std::min<std::int64_t>(bottom, static_cast<std::int64_t>(ch));
        const std::int64_t x_end = std::min<std::int64_t>(right, static_cast<std::int64_t>(cw));
        for (std::int64_t y = top; y < y_end; ++y) {
            for (std::int64_t x = left; x < x_end; ++x) {
                visit(static_cast<std::size_t>(y) * cw + static_cast<std::size_t>(x), x, y);
            }
        }
        return;
    }
    const std::uint64_t bw = a.base_size.width;
    const std::uint64_t bh = a.base_size.height;
    for (std::uint64_t y = 0; y < ch; ++y) {
        const auto sy = static_cast<std::int64_t>(std::min(y * bh / ch, bh - 1));
        if (sy < top || sy >= bottom) continue;
        for (std::uint64_t x = 0; x < cw; ++x) {
            // Maps a canvas column to a screen column, rounding down. With a screen 1000 wide and
            // a canvas 400 wide, column 3 shows 7 and column 4 shows 10, so a frame covering only
            // columns 8 and 9 changes nothing.
            const auto sx = static_cast<std::int64_t>(std::min(x * bw / cw, bw - 1));
            if (sx < left || sx >= right) continue;
            visit(static_cast<std::size_t>(y * cw + x), sx, sy);
        }
    }
}

void draw_frame(GifAnimation& a, const GifFrame& f) {
    for_frame_rect(a, f, [&](std::size_t at, std::int64_t sx, std::int64_t sy) {
        const std::size_t src = (static_cast<std::size_t>(sy - f.top) * std::size_t(f.width) +
                                 static_cast<std::size_t>(sx - f.left)) *
                                4;
        if (src + 4 > f.rgba.size()) return;  // beyond the frame's pixel data
        // A transparent pixel leaves what earlier frames drew there.
        if (f.rgba[src + 3] == 0) return;
        std::copy_n(f.rgba.begin() + static_cast<std::ptrdiff_t>(src), 4,
                    a.canvas.begin() + static_cast<std::ptrdiff_t>(at * 4));
    });
}

void clear_frame_rect(GifAnimation& a, const GifFrame& f) {
    if (f.width == 0 || f.height == 0) return;
    for_frame_rect(a, f, [&](std::size_t at, std::int64_t, std::int64_t) {
        // The area becomes fully transparent; the GIF's background colour is not used.
        std::fill_n(a.canvas.begin() + static_cast<std::ptrdiff_t>(at * 4), 4, std::uint8_t{0});
    });
}

std::uint32_t saturate_u32(double v) {
    // The negated comparison also catches NaN, and both limits come before the cast because
    // converting an out-of-range double is undefined.
    if (!(v >= 1.0)) return 1;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

Result<std::unique_ptr<GifAnimation>> open_gif(std::vector<std::uint8_t> bytes) {
    // Runs while the bytes are still here, as the next step moves them into the decoder. Damage
    // found up to the second frame makes opening fail.
    auto animated = GifDecoder::has_second_frame(bytes);
    if (!animated) return fail(animated.error());
    auto decoder = GifDecoder::open(std::move(bytes));
    if (!decoder) return fail(decoder.error());

    auto animation = std::make_unique<GifAnimation>();
    animation->animated = *animated;
    // A stored screen side of 0 is raised to 1, so that the later divisions and the canvas have a
    // usable size.
    animation->base_size = {static_cast<std::uint32_t>(std::max((*decoder)->screen_width(), 1)),
                            static_cast<std::uint32_t>(std::max((*decoder)->screen_height(), 1))};
    animation->decoder = std::move(*decoder);
    animation->canvas_size = canvas_size_for(animation->base_size);
    animation->canvas.assign(
        std::size_t{animation->canvas_size.width} * animation->canvas_size.height * 4, 0);
    auto first = decode_gif_frames(*animation);
    if (!first) return std::unexpected(first.error());
    // A stream that ends without any image has nothing to show and counts as a failure.
    if (!*first) return fail(kGifDecodeFailed);
    return animation;
}

Result<bool> decode_gif_frames(GifAnimation& a) {
    if (!a.decoder) return fail(kGifDecodeFailed);
    auto next = a.decoder->next_frame();
    if (!next) return fail(next.error());
    if (!*next) return false;
    const GifFrame& f = **next;

    // Saved before drawing, because this disposal mode must bring back the canvas as it was
    // without this frame.
    if (f.disposal == DISPOSE_PREVIOUS) a.saved_canvas = a.canvas;
    draw_frame(a, f);
    // Copied before the disposal below, which prepares the canvas for the next frame and would
    // otherwise erase part of this one.
    a.frame = a.canvas;
    if (f.disposal == DISPOSE_BACKGROUND) {
        clear_frame_rect(a, f);
    } else if (f.disposal == DISPOSE_PREVIOUS && a.saved_canvas) {
        a.canvas = std::move(*a.saved_canvas);
        a.saved_canvas.reset();
    }
    a.delay = frame_delay(f.delay_centiseconds);
    return true;
}

Result<void> next_frame_looping(GifAnimation& a) {
    auto next = decode_gif_frames(a);
    if (!next) return std::unexpected(next.error());
    if (*next) return {};

    if (!a.decoder) return fail(kGifDecodeFailed);
    // The same buffer travels from the old decoder to the new one, so looping does not copy the
    // file. If reopening fails, the decoder stays empty and later calls report a failure.
    std::vector<std::uint8_t> bytes = std::move(*a.decoder).take_bytes();
    a.decoder.reset();
    auto reopened = GifDecoder::open(std::move(bytes));
    if (!reopened) return fail(reopened.error());
    a.decoder = std::move(*reopened);

    // A new round starts from a blank canvas, without remains of the last frame.
    std::fill(a.canvas.begin(), a.canvas.end(), std::uint8_t{0});
    a.saved_canvas.reset();
    auto first = decode_gif_frames(a);
    if (!first) return std::unexpected(first.error());
    if (!*first) return fail(kGifDecodeFailed);
    return {};
}

Result<Raster> fit_frame(const GifAnimation& a, std::uint32_t box_width, std::uint32_t box_height) {
    const std::uint32_t w = std::max<std::uint32_t>(a.canvas_size.width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(a.canvas_size.height, 1);
    PixelSize target{w, h};
    // A box with either side 0 sets no limit, and the canvas size is kept.
    if (box_width != 0 && box_height != 0) {
        double factor = std::min(double(box_width) / w, double(box_height) / h);
        if (std::isnan(factor)) factor = double(box_width) / w;
        // Capping at 1 prevents enlarging. An 800x600 canvas in a 400x400 box has factors 0.5 and
        // 0.667; the smaller gives 400x300.
        factor = std::min(factor, 1.0);
        target = {saturate_u32(std::round(w * factor)), saturate_u32(std::round(h * factor))};
    }

    const std::size_t needed = std::size_t{w} * h * 4;
    if (a.frame.size() < needed || a.frame.empty()) return fail(kGifDecodeFailed);
    // This image only borrows the frame's memory, hence the size test before it. Converting or
    // scaling then produces separate pixels, so the result does not depend on the animation
    // staying alive.
    const QImage picture(a.frame.data(), static_cast<int>(w), static_cast<int>(h),
                         static_cast<qsizetype>(w) * 4, QImage::Format_RGBA8888);
    QImage out =
        target == a.canvas_size
            ? picture.convertToFormat(QImage::Format_ARGB32)
            : picture.scaled(static_cast<int>(target.width), static_cast<int>(target.height),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull() || static_cast<std::uint32_t>(out.width()) != target.width ||
        static_cast<std::uint32_t>(out.height()) != target.height) {
        return fail(kGifDecodeFailed);
    }
    return Raster{make_render_image(std::move(out)), target.width, target.height};
}

Result<GifStepDone> gif_step_job(std::unique_ptr<GifAnimation> animation, FitBox box) {
    if (!animation) return fail(kGifDecodeFailed);
    // On an error here or in the fitting below, the animation is destroyed with this call and only
    // the text is returned.
    if (auto step = next_frame_looping(*animation); !step) return std::unexpected(step.error());
    auto raster = fit_frame(*animation, box.width, box.height);
    if (!raster) return std::unexpected(raster.error());
    return GifStepDone{std::move(animation), std::move(*raster)};
}

// Scales the current frame again without advancing. Unlike a step, a failed fit still hands the
// animation back, next to the error.
GifRefitDone gif_refit_job(std::unique_ptr<GifAnimation> animation, FitBox box) {
    if (!animation) return GifRefitDone{nullptr, fail(kGifDecodeFailed)};
    auto raster = fit_frame(*animation, box.width, box.height);
    return GifRefitDone{std::move(animation), std::move(raster)};
}

}  // namespace orvane::preview_image::gif_play
