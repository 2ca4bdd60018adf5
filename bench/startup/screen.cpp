/*
 * Finds a process's window on the X server, copies its pixels into a plain 0xRRGGBB image, and
 * reduces that image to a note of which scanlines hold text in its left and right halves. A caller
 * looks up the window by pid, grabs it repeatedly, and compares each frame's scanlines with those
 * of the frame the window settled on. Grabs go through a shared memory image while that works and
 * through XGetImage otherwise. X errors arrive asynchronously in one shared flag, so the code
 * clears it before a request and syncs before trusting it.
 */
#include "screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace orvane::bench::screen {

namespace {

// A window that goes away between the look-up and the grab is an error to the server;
// it only means the grab failed.
bool g_failed = false;
// Xlib's default handler ends the process on a protocol error; this one records it and lets the
// call return. The return value is ignored by Xlib.
int note_error(::Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

class XDisplay final : public Display {
  public:
    // Takes over the connection and closes it in the destructor. The error handler is set for the
    // whole process, not for this connection alone.
    explicit XDisplay(::Display* display) : display_(display) {
        XSetErrorHandler(note_error);
        shm_ = XShmQueryExtension(display_);
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    // The shared image goes first, as detaching it needs the open connection.
    ~XDisplay() override {
        drop_shared();
        XCloseDisplay(display_);
    }

    // Looks at direct children of the root only, and answers 0 when no viewable one carries the
    // pid. Of several, the largest wins: a 1100x700 window beats a 200x50 one of the same process.
    unsigned long window_of(pid_t pid) override {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        g_failed = false;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return 0;
        unsigned long best = 0;
        long best_area = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            g_failed = false;
            // A window listed a moment ago may be gone by now; it is skipped and the search goes
            // on.
            if (!XGetWindowAttributes(display_, children[i], &a) || g_failed) continue;
            if (a.map_state != IsViewable) continue;
            if (pid_of(children[i]) != pid) continue;
            const long area = static_cast<long>(a.width) * a.height;
            if (area > best_area) {
                best = children[i];
                best_area = area;
            }
        }
        if (children) XFree(children);
        return best;
    }

    bool grab(unsigned long window, Image& out) override {
        XWindowAttributes a{};
        g_failed = false;
        if (!XGetWindowAttributes(display_, window, &a) || g_failed || a.map_state != IsViewable)
            return false;
        XImage* image = nullptr;
        if (shm_ && shared_for(a)) {
            if (XShmGetImage(display_, window, shared_, 0, 0, AllPlanes) && !sync_ok()) return false;
            image = shared_;
        } else {
            // Here the pixels travel over the connection into a new image, which has to be
            // destroyed after each grab; the shared one is kept for the next.
            image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
            if (!image || !sync_ok()) {
                if (image) XDestroyImage(image);
                return false;
            }
        }
        copy(*image, out);
        if (image != shared_) XDestroyImage(image);
        return true;
    }

  private:
    // XSync waits until the server has handled all earlier requests, so their errors have reached
    // note_error by the time the flag is read.
    bool sync_ok() {
        XSync(display_, False);
        return !g_failed;
    }

    // Answers -1 without a usable property. Xlib hands out format 32 items as longs, even where a
    // long has 64 bits, hence the cast.
    long pid_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data && format == 32 && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    // A shared image of the window's size and depth, made again when they change.
    bool shared_for(const XWindowAttributes& a) {
        if (shared_ && shared_->width == a.width && shared_->height == a.height &&
            shared_->depth == a.depth)
            return true;
        // The old image must go before segment_ is filled again, or its mapping could no longer be
        // released.
        drop_shared();
        shared_ = XShmCreateImage(display_, a.visual, static_cast<unsigned>(a.depth), ZPixmap,
                                  nullptr, &segment_, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height));
        if (!shared_) return false;
        segment_.shmid = shmget(IPC_PRIVATE,
                                static_cast<std::size_t>(shared_->bytes_per_line) * a.height,
                                IPC_CREAT | 0600);
        // No pixel memory is attached yet, so destroying the image is enough. With shm_ off, later
        // grabs go straight to XGetImage.
        if (segment_.shmid < 0) {
            XDestroyImage(shared_);
            shared_ = nullptr;
            shm_ = false;
            return false;
        }
        segment_.shmaddr = shared_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        g_failed = false;
        XShmAttach(display_, &segment_);
        // Removed now, it goes once both sides have let go of it.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        // The server's refusal to attach shows only after this round trip; shared memory is then
        // given up for the life of the object.
        if (!sync_ok()) {
            drop_shared();
            shm_ = false;
            return false;
        }
        return true;
    }

    void drop_shared() {
        if (!shared_) return;
        XShmDetach(display_, &segment_);
        // The server has let go of the segment before the mapping is removed here.
        XSync(display_, False);
        shmdt(segment_.shmaddr);
        // The pointer dangles after shmdt, so XDestroyImage must not find it and try to free it.
        shared_->data = nullptr;
        XDestroyImage(shared_);
        shared_ = nullptr;
    }

    static void copy(const XImage& image, Image& out) {
        out.width = image.width;
        out.height = image.height;
        out.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
        // The number of zero bits below the mask: 16 for 0xff0000. The added top bit caps it at 63
        // for an empty mask, since shifting a 64-bit value by 64 is undefined.
        const auto shift = [](unsigned long mask) { return std::countr_zero(mask | (1ul << 63)); };
        const int rs = shift(image.red_mask), gs = shift(image.green_mask),
                  bs = shift(image.blue_mask);
        // Such pixels already have the layout of the output, so whole rows are read directly and
        // only the unused top byte is cleared. Others go through XGetPixel, which minds byte order
        // and depth.
        const bool plain = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                           image.red_mask == 0xff0000 && image.green_mask == 0xff00 &&
                           image.blue_mask == 0xff;
        std::uint32_t* to = out.pixels.data();
        for (int y = 0; y < image.height; ++y) {
            if (plain) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    image.data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_line);
                for (int x = 0; x < image.width; ++x)
                    *to++ = row[x] & 0xffffff;
                continue;
            }
            for (int x = 0; x < image.width; ++x) {
                const unsigned long p = XGetPixel(const_cast<XImage*>(&image), x, y);
                *to++ = static_cast<std::uint32_t>((((p & image.red_mask) >> rs) & 0xff) << 16 |
                                                   (((p & image.green_mask) >> gs) & 0xff) << 8 |
                                                   (((p & image.blue_mask) >> bs) & 0xff));
            }
        }
    }

    ::Display* display_;
    bool shm_ = false;
    Atom pid_atom_ = 0;
    // While this is null, segment_ describes nothing.
    XImage* shared_ = nullptr;
    XShmSegmentInfo segment_{};
};

// A change of brightness this large between two pixels is the edge of a glyph.
constexpr int kContrast = 40;
// A scanline of a half holds text where at least this many pixels change.
constexpr int kInked = 3;

// Weighted 2:5:1 for red, green and blue, from 0 to 255. Full blue on black gives 31, below
// kContrast, while full red gives 63 and counts as an edge.
int brightness(std::uint32_t p) {
    return static_cast<int>((((p >> 16) & 0xff) * 2 + ((p >> 8) & 0xff) * 5 + (p & 0xff)) / 8);
}

}  // namespace

std::unique_ptr<Display> Display::open() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::make_unique<XDisplay>(display);
}

// Each row is compared with the one above it, so row 0 is never marked, and an image under two
// pixels either way has no marks at all.
TextScanlines text_scanlines(const Image& image) {
    TextScanlines out;
    const int w = image.width, h = image.height;
    for (auto& half : out.halves)
        half.assign(static_cast<std::size_t>(std::max(h, 0)), false);
    if (w < 2 || h < 2) return out;
    for (int y = 1; y < h; ++y) {
        const std::uint32_t* above = image.pixels.data() + static_cast<std::size_t>(y - 1) * w;
        const std::uint32_t* row = above + w;
        int changed[2] = {0, 0};
        for (int x = 0; x < w; ++x) {
            if (row[x] != above[x] && std::abs(brightness(row[x]) - brightness(above[x])) > kContrast)
                ++changed[x * 2 >= w];
        }
        for (int half = 0; half < 2; ++half)
            out.halves[half][static_cast<std::size_t>(y)] = changed[half] >= kInked;
    }
    return out;
}

// Each half must hold at least nine tenths of the settled frame's text rows: of 200, 180 pass and
// 179 do not. Extra rows in the frame are ignored. Frames of different heights never match, nor
// does anything when a settled half has no text.
bool shows_settled(const TextScanlines& frame, const TextScanlines& settled) {
    for (int half = 0; half < 2; ++half) {
        const std::vector<bool>& want = settled.halves[half];
        const std::vector<bool>& have = frame.halves[half];
        if (have.size() != want.size()) return false;
        std::size_t wanted = 0, held = 0;
        for (std::size_t y = 0; y < want.size(); ++y) {
            if (!want[y]) continue;
            ++wanted;
            held += have[y];
        }
        if (wanted == 0 || held * 10 < wanted * 9) return false;
    }
    return true;
}

}  // namespace orvane::bench::screen
