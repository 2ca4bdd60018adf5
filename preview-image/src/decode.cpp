/*
 * Turns the bytes of an image file into a picture ready to show, together with its size and
 * whatever is needed to draw it again. SVG is chosen by extension, GIF by extension or signature,
 * and other formats by signature, with TGA as the fallback by name. SVG and GIF have their own
 * paths; the rest are decoded to one QImage, shrunk, turned and converted. One job reads a file
 * and runs this whole choice, while the other only redraws an SVG at a requested size. Failures
 * come back as values, and the stop token and SVG session are handed down to the drawing code.
 */
#include "orvane/preview_image/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exif_orientation.hpp"
#include "failure.hpp"
#include "gunzip.hpp"
#include "raster_formats.hpp"
#include "signature.hpp"
#include "svg_draw.hpp"

namespace orvane::preview_image::decode {

namespace {

// For bare details, such as those from gunzip_svg or decode_pixels. Errors from draw_svg, gif_play
// and read_local_file are passed on as they are.
std::unexpected<std::string> fail(std::string_view detail) {
    return std::unexpected(export_failed(detail));
}

// Rounded half away from zero, at least 1, saturated to 32 bits.
std::uint32_t whole_pixels(double v) {
    const double r = std::round(v);
    // Written as a negated comparison so that NaN also ends here instead of reaching the cast.
    if (!(r >= 1.0)) return 1;
    // Converting a double beyond the target range is undefined, so huge and infinite values stop
    // here.
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(r);
}

// The size with its longer side brought down to kFitBox; unchanged when already inside.
PixelSize fit_to_box(PixelSize size) {
    const std::uint32_t larger = std::max(size.width, size.height);
    if (larger <= kFitBox) return size;
    // One factor for both sides keeps the proportions; whole_pixels holds the short side of a very
    // thin image at 1 or more.
    const double scale = static_cast<double>(kFitBox) / larger;
    return {whole_pixels(size.width * scale), whole_pixels(size.height * scale)};
}

// The drawing's own size is known only inside draw_svg, so the callback records it as the natural
// size and answers with the fitted size to draw at.
Result<DecodedImage> decode_svg(Bytes document, std::stop_token stop, SvgSession* svg) {
    PixelSize natural;
    auto drawing = draw_svg(
        document,
        [&natural](double width, double height) {
            natural = {whole_pixels(width), whole_pixels(height)};
            return fit_to_box(natural);
        },
        std::move(stop), svg);
    if (!drawing) return std::unexpected(drawing.error());
    DecodedImage out;
    // Moved only after drawing, which reads the document. It is kept so the image can be drawn
    // again at another size.
    out.svg_source = std::move(document);
    out.raster_size = {drawing->raster.width, drawing->raster.height};
    out.image = std::move(drawing->raster.image);
    out.natural_size = natural;
    return out;
}

// Opens the file from its own copy of the bytes, so the animation does not lean on the caller's
// span, and renders a first frame at canvas size.
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes) {
    auto animation = gif_play::open_gif(Bytes(bytes.begin(), bytes.end()));
    if (!animation) return std::unexpected(animation.error());
    const PixelSize canvas = (*animation)->canvas_size;
    auto first = gif_play::fit_frame(**animation, canvas.width, canvas.height);
    if (!first) return std::unexpected(first.error());
    DecodedImage out;
    out.natural_size = (*animation)->base_size;
    // Moved last, after the frame and base size have been taken from it. A GIF that is not
    // animated keeps just the still image.
    if ((*animation)->animated) out.animation = std::move(*animation);
    out.raster_size = {first->width, first->height};
    out.image = std::move(first->image);
    return out;
}

// Returns bare error details, which decode_raster wraps.
Result<QImage> decode_pixels(ImageKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case ImageKind::Png:
            return decode_with_qt(bytes, "png");
        case ImageKind::Jpeg:
            return decode_with_qt(bytes, "jpeg");
        case ImageKind::Bmp:
            return decode_with_qt(bytes, "bmp");
        case ImageKind::Ico:
            return decode_with_qt(bytes, "ico");
        case ImageKind::Pbm:
            return decode_with_qt(bytes, "pbm");
        case ImageKind::Pgm:
            return decode_with_qt(bytes, "pgm");
        case ImageKind::Ppm:
            return decode_with_qt(bytes, "ppm");
        case ImageKind::Tiff:
            return decode_with_qt(bytes, "tiff");
        case ImageKind::Webp:
            return decode_with_qt(bytes, "webp");
        case ImageKind::OpenExr:
            return decode_openexr(bytes);
        case ImageKind::Qoi:
            return decode_qoi(bytes);
        case ImageKind::RadianceHdr:
            return decode_radiance_hdr(bytes);
        case ImageKind::Pam:
            return decode_pam(bytes);
        case ImageKind::Farbfeld:
            return decode_farbfeld(bytes);
        case ImageKind::Dds:
            return decode_dds(bytes);
        // decode_image sends both kinds elsewhere before this point. Listing them instead of using
        // a default label lets compiler warnings reveal a new kind without a case.
        case ImageKind::Gif:
        case ImageKind::Unknown:
            break;
    }
    return std::unexpected(std::string(kUnsupportedFormat));
}

// Oriented by EXIF, then fitted to kFitBox. The shrink runs before the turn, on the
// unturned axes, so a large photo is never held twice at full size; the result is the
// same as turning first.
Result<DecodedImage> decode_raster(ImageKind kind, std::span<const std::uint8_t> bytes, bool tga) {
    // A TGA arrives with kind Unknown, which decode_pixels would refuse, so the flag bypasses it.
    auto pixels = tga ? decode_with_qt(bytes, "tga") : decode_pixels(kind, bytes);
    if (!pixels) return fail(pixels.error());
    QImage image = std::move(*pixels);
    if (image.isNull()) return fail(kImageTooLarge);
    // Orientation 1 means the pixels are already upright, which is assumed when no value is found.
    const int orientation = exif_orientation(kind, bytes).value_or(1);
    const bool swap = orientation_swaps_axes(orientation);

    const PixelSize stored{static_cast<std::uint32_t>(image.width()),
                           static_cast<std::uint32_t>(image.height())};
    const PixelSize shown = swap ? PixelSize{stored.height, stored.width} : stored;
    const PixelSize fitted = fit_to_box(shown);
    if (fitted != shown) {
        // Fitting is decided on the displayed axes, then swapped back for the unturned pixels. A
        // stored 4000x3000 photo needing a quarter turn is fitted as 3000x4000, but scaled still
        // needs the longer side as its width.
        const PixelSize target = swap ? PixelSize{fitted.height, fitted.width} : fitted;
        image = image.scaled(static_cast<int>(target.width), static_cast<int>(target.height),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    image = apply_orientation(image, orientation);
    // Scaling and conversion report failed allocation through a null image, so the result is
    // tested before its size is used.
    if (image.isNull()) return fail(kImageTooLarge);

    DecodedImage out;
    out.raster_size = {static_cast<std::uint32_t>(image.width()),
                       static_cast<std::uint32_t>(image.height())};
    // For rasters the natural size is the size after fitting and turning, whereas decode_svg
    // reports the size before fitting. Both are read before the image is moved away.
    out.natural_size = out.raster_size;
    out.image = make_render_image(std::move(image));
    return out;
}

}  // namespace

// The order of the tests matters: SVG is settled by name before any signature is examined, and
// elsewhere a recognised signature outranks the extension, so a PNG named .jpg is read as PNG. A
// path without an extension matches none of the names.
Result<DecodedImage> decode_image(std::string_view path, std::span<const std::uint8_t> bytes,
                                  std::stop_token stop, SvgSession* svg) {
    const std::optional<std::string> ext = lowercase_extension(path);
    if (ext == "svgz") {
        auto document = gunzip_svg(bytes);
        if (!document) return fail(document.error());
        return decode_svg(std::move(*document), std::move(stop), svg);
    }
    if (ext == "svg") {
        // Applies to the bytes as stored, before they are copied or inflated.
        if (bytes.size() > kSvgInputCap) return fail(kSvgTooLarge);
        // A compressed drawing named .svg is inflated with the same caps as .svgz.
        if (starts_with_gzip_magic(bytes)) {
            auto document = gunzip_svg(bytes);
            if (!document) return fail(document.error());
            return decode_svg(std::move(*document), std::move(stop), svg);
        }
        return decode_svg(Bytes(bytes.begin(), bytes.end()), std::move(stop), svg);
    }
    const ImageKind kind = sniff_image_kind(bytes);
    // The name alone is enough here: a file called .gif takes this path whatever its signature.
    if (ext == "gif" || kind == ImageKind::Gif) return decode_gif(bytes);
    // TGA has no signature: its extension decides, but only when no signature matched.
    if (kind == ImageKind::Unknown) {
        if (ext == "tga") return decode_raster(kind, bytes, true);
        return fail(kUnsupportedFormat);
    }
    return decode_raster(kind, bytes, false);
}

// Arguments are taken by value so the job owns them while it runs; the shared pointer keeps the
// session alive while decode_image uses the raw one. host_path is what gets read, and path only
// supplies the extension.
Result<DecodedImage> load_host_file_job(std::string host_path, std::string path,
                                        std::stop_token stop, std::shared_ptr<SvgSession> svg) {
    auto bytes = read_local_file(host_path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Bytes data = std::move(*bytes);
    return decode_image(path, data, std::move(stop), svg.get());
}

// Redraws at exactly the requested size: the callback ignores the drawing's own dimensions, so
// neither its proportions nor kFitBox are applied here.
Result<Raster> svg_raster_job(Bytes svg, std::uint32_t width, std::uint32_t height,
                              std::stop_token stop, std::shared_ptr<SvgSession> session) {
    auto drawing = draw_svg(
        svg, [width, height](double, double) { return PixelSize{width, height}; },
        std::move(stop), session.get());
    if (!drawing) return std::unexpected(std::move(drawing.error()));
    return std::move(drawing->raster);
}

}  // namespace orvane::preview_image::decode
