// The SVG renderer: librsvg and cairo in a program of their own, which the image decoder
// starts (src/svg_renderer.hpp) and keeps for the drawings of a preview session, so that
// whatever a drawing asks of librsvg ends it and not the window. It takes no arguments and
// reads nothing but its standard input: documents, and the sizes to draw each at, every
// request answered on its standard output (src/svg_protocol.hpp). It loads what drawing
// would load on demand, then bounds and confines itself before it reads a byte
// (src/svg_confine.hpp), and its standard error goes where the decoder sends it: nowhere,
// but in the fuzzer.

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "svg_confine.hpp"
#include "svg_measure.hpp"
#include "svg_protocol.hpp"

namespace proto = orvane::preview_image::svg_protocol;

namespace {

// fontconfig opens its configuration a file at a time and maps the fonts it uses.
constexpr rlim_t kOpenFiles = 32;

// The next request, and the descriptor that came with it (-1 when none did). False at the
// end of the input.
bool receive(proto::Request& request, int& fd) {
    fd = -1;
    auto* at = reinterpret_cast<char*>(&request);
    std::size_t left = sizeof request;
    while (left > 0) {
        iovec part{at, left};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
            if (fd >= 0) ::close(fd);
            fd = passed;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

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

// A reply and what follows it in one write where the socket takes it, so that the decoder
// wakes once for both.
bool write_exactly(const void* data, std::size_t size, const void* more = nullptr,
                   std::size_t more_size = 0) {
    std::array<iovec, 2> parts{iovec{const_cast<void*>(data), size},
                               iovec{const_cast<void*>(more), more_size}};
    std::size_t first = 0;
    while (first < parts.size()) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t n = ::writev(STDOUT_FILENO, parts.data() + first,
                                   static_cast<int>(parts.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            const std::size_t step = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
            parts[first].iov_len -= step;
            left -= step;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    return true;
}

void reply_failure(const std::string& text) {
    proto::Reply reply;
    reply.failed = 1;
    reply.text_size =
        static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), proto::kTextCap));
    write_exactly(&reply, sizeof reply, text.data(), reply.text_size);
}

std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return text;
}

// What the process maps now: the program, its libraries and, under the address sanitizer,
// the terabytes it reserves at start. Read again for every document, from a descriptor
// opened once.
rlim_t mapped_bytes() {
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char text[64] = {};
    const ssize_t n = statm < 0 ? -1 : ::pread(statm, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    const unsigned long long pages = std::strtoull(text, nullptr, 10);
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// What the process mapped once it had loaded what it runs, under which the address space
// is set for its life (svg_protocol::address_space), and at the start of the document under
// way. The sanitizer's heap lives in space it reserved at start, which no such limit could
// leave room for; there the decoder's watch on resident memory is the bound.
rlim_t g_mapped_at_start = 0;
rlim_t g_mapped_for_document = 0;

// The shared memory kept from the last draw that came with memory of at most kKeptPixels
// (svg_protocol.hpp): the draws after it that come without draw into it.
struct Kept {
    unsigned char* data = nullptr;
    std::uint64_t size = 0;
};
Kept g_kept;

void drop_kept() {
    if (g_kept.data != nullptr) ::munmap(g_kept.data, g_kept.size);
    g_kept = {};
}

// What is mapped for the documents' work: all but the kept pixels, which the address space
// holds as it would a draw's.
rlim_t mapped_for_work() {
    const rlim_t mapped = mapped_bytes();
    return mapped > g_kept.size ? mapped - g_kept.size : 0;
}

// Lowers a limit to soft and hard, or keeps the lower one it was started with.
void lower(int resource, rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (::getrlimit(resource, &now) != 0) return;
    const rlim_t max = std::min(hard, now.rlim_max);
    const rlimit wanted{std::min({soft, max, now.rlim_cur}), max};
    ::setrlimit(resource, &wanted);
}

// Processor time so far, all threads, in whole seconds rounded up: what the limit counts.
rlim_t processor_seconds() {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const auto micros = [](const timeval& t) {
        return static_cast<rlim_t>(t.tv_sec) * 1000000 + static_cast<rlim_t>(t.tv_usec);
    };
    return (micros(used.ru_utime) + micros(used.ru_stime) + 999999) / 1000000;
}

// A document's bounds: the processor time the renderer has left, which is at least the
// document's own in a renderer the decoder kept (a lower one asked for is set here, for
// good), and the address space set at start, less what the renderer has come to map since.
// True when no document should follow this one: it did not get all its time, its bound was
// lowered, or the renderer maps much more than it did; the decoder then replaces it after
// this one. (Whether one that gave this document all its time has enough left for the
// next, the decoder tells by the processor time it has used.)
bool begin_document(unsigned cpu_seconds) {
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    const rlim_t used = processor_seconds();
    const rlim_t allowed = std::min<rlim_t>(cpu_seconds, proto::kCpuSeconds);
    bool worn = used + allowed > cpu.rlim_cur;
    if (allowed < proto::kCpuSeconds && !worn) {
        const rlimit bound{used + allowed, used + allowed};
        ::setrlimit(RLIMIT_CPU, &bound);
        worn = true;
    }
    g_mapped_for_document = std::max(mapped_for_work(), g_mapped_at_start);
    // What the heap kept of the documents before goes back first, when it is much (pango's
    // threads alone map some 64 MiB of stacks).
    if (g_mapped_for_document > g_mapped_at_start + proto::kMappedGrowth / 2) {
        ::malloc_trim(0);
        g_mapped_for_document = std::max(mapped_for_work(), g_mapped_at_start);
    }
    return worn || g_mapped_for_document > g_mapped_at_start + proto::kMappedGrowth / 4 * 3;
}

void limit_self() {
    // Ends with the decoder's thread that waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing here writes files: a write fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    lower(RLIMIT_FSIZE, 0, 0);
    lower(RLIMIT_CORE, 0, 0);
    lower(RLIMIT_NOFILE, kOpenFiles, kOpenFiles);
    lower(RLIMIT_CPU, proto::kRendererCpuSeconds, proto::kRendererCpuSeconds);
    // One thread of work whatever the machine's cores, so that the processor time bounds
    // the wall time; and one malloc arena, which the address space limit sees whole.
    ::setenv("RAYON_NUM_THREADS", "1", 1);
    ::mallopt(M_ARENA_MAX, 1);
}

// What drawing would load on demand, loaded now: once confined, the renderer maps no more
// code. The module of each image format gdk-pixbuf has, which a picture embedded in a
// document picks from; but SVG's, librsvg inside gdk-pixbuf (librsvg draws an SVG picture
// itself), and XBM's and XPM's, which read a picture from a file they write, as a confined
// renderer cannot. (The confinement sets fontconfig up, which pango's first text would.)
void load_what_drawing_loads() {
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* at = formats; at != nullptr; at = at->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(at->data));
        const bool loaded = std::strcmp(name, "svg") != 0 && std::strcmp(name, "xbm") != 0 &&
                            std::strcmp(name, "xpm") != 0;
        // A loader made for a format loads its module, which stays.
        if (GdkPixbufLoader* loader = loaded ? gdk_pixbuf_loader_new_with_type(name, nullptr) : nullptr) {
            gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
        }
        g_free(name);
    }
    g_slist_free(formats);
}

// The address space for the renderer's life, from what it maps with all it runs loaded and
// fontconfig set up (by the confinement).
void limit_address_space() {
    g_mapped_at_start = g_mapped_for_document = mapped_bytes();
    rlimit started{};
    if (proto::kSanitized || g_mapped_at_start == 0 || ::getrlimit(RLIMIT_AS, &started) != 0) return;
    const rlim_t space = proto::address_space(g_mapped_at_start, started.rlim_cur);
    const rlimit wanted{space, space};
    ::setrlimit(RLIMIT_AS, &wanted);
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
// A sanitizer's report ends the renderer with SIGABRT rather than an exit code of its own,
// so that the decoder tells it from a renderer that ended (src/svg_renderer.hpp); GCC's
// UBSan reads options of its own.
static_assert((proto::kWorkRoom + proto::kPixelCap) >> 20 == 1536);
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1536:abort_on_error=1";
}
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
    return "abort_on_error=1";
}

// The pixels of a draw: in the memory sent with it (a zero-filled, sealed memfd of at least
// their size), which is kept when it is no larger than kKeptPixels and unmapped after the
// draw otherwise; in the kept memory, cleared, for a draw that came without; or, for a
// small draw, memory of its own that is written to the decoder after the reply.
class Pixels {
  public:
    Pixels(int fd, std::uint64_t size) : size_(size) {
        if (size < proto::kSharedPixels) {
            data_ = static_cast<unsigned char*>(std::calloc(size, 1));
            return;
        }
        shared_ = true;
        if (fd < 0) {
            // Memory that held a drawing before: nothing of it may show through this one.
            if (g_kept.data == nullptr || g_kept.size < size) return;
            data_ = g_kept.data;
            std::memset(data_, 0, size);
            return;
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < size) return;
        // All its pages at once, rather than a fault for each as cairo first writes it.
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<unsigned char*>(at);
        if (size <= proto::kKeptPixels) g_kept = {data_, size};
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    ~Pixels() {
        if (!shared_) std::free(data_);
        else if (data_ != nullptr && data_ != g_kept.data) ::munmap(data_, size_);
    }
    unsigned char* data() const { return data_; }
    // What follows the reply.
    std::uint64_t sent() const { return shared_ ? 0 : size_; }

  private:
    unsigned char* data_ = nullptr;
    std::uint64_t size_;
    bool shared_ = false;
};

// _exit throughout: nothing is left to flush, and the leak checker of a sanitized build
// would only report what fontconfig keeps for the process's life.
int main() {
    limit_self();
    load_what_drawing_loads();
    if (std::string failure; !orvane::preview_image::confine_svg_renderer(failure)) {
        reply_failure("renderer not confined: " + failure);
        ::_exit(1);
    }
    limit_address_space();
    // Without a base file librsvg refuses every reference to another file or URL.
    static const guint8 kEmpty = 0;
    RsvgHandle* handle = nullptr;
    proto::Reply size;
    for (;;) {
        proto::Request request;
        int fd = -1;
        if (!receive(request, fd)) ::_exit(0);
        if (request.kind == proto::kDocument && request.again == 1) {
            if (fd >= 0) ::close(fd);
            if (handle == nullptr || request.size != 0) ::_exit(1);
            const proto::Reply held = size;
            size.worn = begin_document(request.cpu_seconds) ? 1 : 0;
            if (!write_exactly(&size, sizeof size)) ::_exit(1);
            size = held;
            continue;
        }
        if (request.kind == proto::kDocument) {
            if (fd >= 0) ::close(fd);
            if (request.size > proto::kDocumentCap || request.again != 0) ::_exit(1);
            std::string bytes(request.size, '\0');
            if (!read_exactly(bytes.data(), bytes.size())) ::_exit(1);
            if (handle != nullptr) g_object_unref(std::exchange(handle, nullptr));
            const bool worn = begin_document(request.cpu_seconds);
            if (!orvane::preview_image::svg_measure::within_caps(
                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
                reply_failure("svg too large");
                ::_exit(0);
            }
            GError* failure = nullptr;
            handle = rsvg_handle_new_from_data(
                bytes.empty() ? &kEmpty : reinterpret_cast<const guint8*>(bytes.data()),
                bytes.size(), &failure);
            if (handle == nullptr) {
                const std::string text = take_error(failure);
                reply_failure(text.empty() ? "svg parse failed" : text);
                ::_exit(0);
            }
            if (failure != nullptr) g_error_free(failure);
            size = proto::Reply{};
            size.worn = worn ? 1 : 0;
            document_size(handle, &size.width, &size.height);
            if (!write_exactly(&size, sizeof size)) ::_exit(1);
            continue;
        }
        if (request.kind != proto::kDraw) ::_exit(1);
        const std::uint64_t pixel_bytes = std::uint64_t{request.width} * request.height * 4;
        if (handle == nullptr || request.width == 0 || request.height == 0 ||
            pixel_bytes > proto::kPixelCap) {
            if (fd >= 0) ::close(fd);
            reply_failure("");
            continue;
        }
        // Memory sent along replaces the kept memory.
        if (fd >= 0) drop_kept();
        std::string error;
        const Pixels pixels(fd, pixel_bytes);
        if (fd >= 0) ::close(fd);
        if (pixels.data() == nullptr ||
            !draw(handle, size.width, size.height, static_cast<int>(request.width),
                  static_cast<int>(request.height), pixels.data(), error)) {
            reply_failure(error);
            continue;
        }
        proto::Reply answer;
        answer.pixel_width = request.width;
        answer.pixel_height = request.height;
        if (!write_exactly(&answer, sizeof answer, pixels.data(), pixels.sent()))
            ::_exit(1);
    }
}
