// Linked into a copy of the SVG renderer in place of librsvg's draw, for the test that the
// SVG fuzz target fails on a renderer that crashes while it draws (fuzz/CMakeLists.txt):
// the draw writes past a heap block, which a sanitized build reports and aborts on; where
// nothing catches that, it dies of SIGSEGV.

#include <librsvg/rsvg.h>

#include <csignal>
#include <cstdlib>

extern "C" gboolean rsvg_handle_render_document(RsvgHandle*, cairo_t*, const RsvgRectangle*,
                                                GError**) {
    // Of a size the compiler does not know, which leaves the write to AddressSanitizer.
    static volatile std::size_t size = 16;
    auto* block = static_cast<volatile char*>(std::malloc(size));
    block[size] = 1;
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return FALSE;
}
