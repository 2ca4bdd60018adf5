/*
 * Brings pixels to 32-bit ARGB, converting only when needed, and pairs them with a process-wide
 * id.
 */
#include "orvane/preview_image/render_image.hpp"

#include <atomic>
#include <utility>

namespace orvane::preview_image {

namespace {
std::atomic<std::uint64_t> g_image_ids{0};
}

// Ids start at 1. Relaxed order suffices, as only uniqueness matters.
std::uint64_t next_image_id() {
    return g_image_ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

RenderImage make_render_image(QImage pixels) {
    if (pixels.format() != QImage::Format_ARGB32) {
        pixels = pixels.convertToFormat(QImage::Format_ARGB32);
    }
    return RenderImage{std::move(pixels), next_image_id()};
}

}  // namespace orvane::preview_image
