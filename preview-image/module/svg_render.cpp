// librsvg and cairo behind three C entries, built as a module of its own that svg.cpp opens
// on the first SVG: librsvg and the libraries under it (cairo, pango, pixman, libxml2) are
// a few MiB to map and relocate, which a start that shows no SVG never pays.
//
// Threads: a handle is used by one thread at a time, as SvgTree is.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char* take_error(GError* error, const char* fallback) {
    char* text = strdup(error != nullptr && error->message != nullptr ? error->message : fallback);
    if (error != nullptr) g_error_free(error);
    return text;
}

// The size a document shows at 100 %: its width and height in pixels; for a document
// sized in percentages (or not at all) its viewBox scaled by them, else 100 x 100.
void document_size(RsvgHandle* handle, double* width, double* height) {
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, width, height)) return;
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength w{};
    RsvgLength h{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox,
                                         &viewbox);
    if (!has_viewbox) {
        *width = 100.0;
        *height = 100.0;
        return;
    }
    *width = viewbox.width * (has_width && w.unit == RSVG_UNIT_PERCENT ? w.length : 1.0);
    *height = viewbox.height * (has_height && h.unit == RSVG_UNIT_PERCENT ? h.length : 1.0);
}

}  // namespace

// Parses the document without a base file. On failure answers null and sets *error to a
// text the caller frees with free().
extern "C" __attribute__((visibility("default"))) void* orvane_svg_parse(
    const std::uint8_t* data, std::size_t size, double* width, double* height, char** error) {
    static const guint8 kEmpty = 0;
    GError* failure = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(size == 0 ? &kEmpty : data, size, &failure);
    if (handle == nullptr) {
        *error = take_error(failure, "svg parse failed");
        return nullptr;
    }
    if (failure != nullptr) g_error_free(failure);
    document_size(handle, width, height);
    return handle;
}

// Draws the document of doc_width x doc_height scaled into the caller's premultiplied
// native-endian ARGB buffer of width x height (stride width * 4). On failure answers false
// and sets *error (null when there is no text of the renderer's own).
extern "C" __attribute__((visibility("default"))) bool orvane_svg_render(
    void* handle, double doc_width, double doc_height, int width, int height, std::uint8_t* pixels,
    char** error) {
    *error = nullptr;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, width / (doc_width > 1.0 ? doc_width : 1.0),
                height / (doc_height > 1.0 ? doc_height : 1.0));
    GError* failure = nullptr;
    bool drawn = true;
    if (doc_width > 0 && doc_height > 0) {
        const RsvgRectangle viewport{0, 0, doc_width, doc_height};
        drawn =
            rsvg_handle_render_document(static_cast<RsvgHandle*>(handle), cr, &viewport, &failure);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!drawn || status != CAIRO_STATUS_SUCCESS) {
        if (failure != nullptr) *error = take_error(failure, "");
        return false;
    }
    return true;
}

extern "C" __attribute__((visibility("default"))) void orvane_svg_free(void* handle) {
    g_object_unref(static_cast<RsvgHandle*>(handle));
}
