// The SVG renderer: librsvg and cairo in a program of their own, which the image decoder
// starts for each drawing (src/svg.cpp), so that whatever a drawing asks of librsvg ends
// it and not the window. It takes no arguments and reads nothing but its standard input:
// a document, then the sizes to draw it at, each answered on its standard output
// (src/svg_protocol.hpp). It bounds and confines itself before it reads a byte
// (src/svg_confine.hpp); its standard error goes nowhere.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "svg_confine.hpp"
#include "svg_protocol.hpp"

namespace proto = orvane::preview_image::svg_protocol;

namespace {

// fontconfig opens its configuration a file at a time and maps the fonts it uses.
constexpr rlim_t kOpenFiles = 32;

bool read_exactly(void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(STDIN_FILENO, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_exactly(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void reply_failure(const std::string& text) {
    proto::Reply reply;
    reply.failed = 1;
    reply.text_size =
        static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), proto::kTextCap));
    if (write_exactly(&reply, sizeof reply)) write_exactly(text.data(), reply.text_size);
}

std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return text;
}

// What the process maps now: the program, its libraries and, under the address sanitizer,
// the terabytes it reserves at start.
rlim_t mapped_bytes() {
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// The address space: what is mapped at start, the work room and the pixels of the draw
// under way, up to the largest draw (svg_protocol::address_space). The sanitizer's heap
// lives in space it reserved at start, where this limit does not see it grow; there the
// decoder's watch on resident memory is the bound.
rlim_t g_mapped_at_start = 0;
proto::AddressSpace g_started_with{};

// Lowers a limit to soft and hard, or keeps the lower one it was started with.
void lower(int resource, rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (::getrlimit(resource, &now) != 0) return;
    const rlim_t max = std::min(hard, now.rlim_max);
    const rlimit wanted{std::min({soft, max, now.rlim_cur}), max};
    ::setrlimit(resource, &wanted);
}

void limit_memory(std::uint64_t pixel_bytes) {
    if (proto::kSanitized || g_mapped_at_start == 0) return;
    const proto::AddressSpace space =
        proto::address_space(g_mapped_at_start, pixel_bytes, g_started_with);
    const rlimit wanted{space.soft, space.hard};
    ::setrlimit(RLIMIT_AS, &wanted);
}

void limit_self() {
    // Ends with the decoder's thread that waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing here writes files: a write fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    lower(RLIMIT_FSIZE, 0, 0);
    lower(RLIMIT_CORE, 0, 0);
    lower(RLIMIT_NOFILE, kOpenFiles, kOpenFiles);
    lower(RLIMIT_CPU, proto::kCpuSeconds, proto::kCpuSeconds + 1);
    // One thread of work whatever the machine's cores, so that the processor time bounds
    // the wall time; and one malloc arena, which the address space limit sees whole.
    ::setenv("RAYON_NUM_THREADS", "1", 1);
    ::mallopt(M_ARENA_MAX, 1);
    g_mapped_at_start = mapped_bytes();
    rlimit started{};
    if (::getrlimit(RLIMIT_AS, &started) == 0) g_started_with = {started.rlim_cur, started.rlim_max};
    limit_memory(0);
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

// Draws the document of doc_width x doc_height scaled into a transparent premultiplied
// native-endian ARGB buffer of width x height (stride width * 4). On failure answers false
// with librsvg's text, empty when it has none.
bool draw(RsvgHandle* handle, double doc_width, double doc_height, int width, int height,
          unsigned char* pixels, std::string& error) {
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
        drawn = rsvg_handle_render_document(handle, cr, &viewport, &failure);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!drawn || status != CAIRO_STATUS_SUCCESS) {
        error = take_error(failure);
        return false;
    }
    if (failure != nullptr) g_error_free(failure);
    return true;
}

}  // namespace

// The sanitizer's allocator answers a request it cannot meet with null, as malloc does under
// the address space limit of a release build: cairo then reports it instead of the process
// dying. The largest block is one the work room and the largest pixel buffer could hold.
static_assert((proto::kWorkRoom + proto::kPixelCap) >> 20 == 1536);
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1536";
}

// _exit throughout: nothing is left to flush, and the leak checker of a sanitized build
// would only report what fontconfig keeps for the process's life.
int main() {
    limit_self();
    if (std::string failure; !orvane::preview_image::confine_svg_renderer(failure)) {
        reply_failure("renderer not confined: " + failure);
        ::_exit(1);
    }
    proto::Document document;
    if (!read_exactly(&document, sizeof document) || document.size > proto::kDocumentCap)
        ::_exit(1);
    std::string bytes(document.size, '\0');
    if (!read_exactly(bytes.data(), bytes.size())) ::_exit(1);

    // Without a base file librsvg refuses every reference to another file or URL.
    static const guint8 kEmpty = 0;
    GError* failure = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(
        bytes.empty() ? &kEmpty : reinterpret_cast<const guint8*>(bytes.data()), bytes.size(),
        &failure);
    if (handle == nullptr) {
        const std::string text = take_error(failure);
        reply_failure(text.empty() ? "svg parse failed" : text);
        ::_exit(0);
    }
    if (failure != nullptr) g_error_free(failure);
    std::string().swap(bytes);
    proto::Reply size;
    document_size(handle, &size.width, &size.height);
    if (!write_exactly(&size, sizeof size)) ::_exit(1);

    for (proto::Draw wanted; read_exactly(&wanted, sizeof wanted);) {
        const std::uint64_t pixel_bytes = std::uint64_t{wanted.width} * wanted.height * 4;
        if (wanted.width == 0 || wanted.height == 0 || pixel_bytes > proto::kPixelCap) {
            reply_failure("");
            continue;
        }
        limit_memory(pixel_bytes);
        auto* pixels = static_cast<unsigned char*>(std::calloc(pixel_bytes, 1));
        std::string error;
        if (pixels == nullptr ||
            !draw(handle, size.width, size.height, static_cast<int>(wanted.width),
                  static_cast<int>(wanted.height), pixels, error)) {
            std::free(pixels);
            reply_failure(error);
            continue;
        }
        proto::Reply drawn;
        drawn.pixel_width = wanted.width;
        drawn.pixel_height = wanted.height;
        const bool sent = write_exactly(&drawn, sizeof drawn) && write_exactly(pixels, pixel_bytes);
        std::free(pixels);
        if (!sent) ::_exit(1);
    }
    ::_exit(0);
}
