#pragma once

// What the X server shows of a program's window, for the start-up bench: the window of a
// process, its pixels as the server holds them, and whether a frame already shows what the
// window settles on.
//
// The same test serves any program (our window, mc in a terminal): a scanline holds text
// where the brightness changes against the scanline above (glyphs do; a flat background, a
// zebra stripe and a vertical rule do not), and a frame shows the rows once it holds nearly
// all the text scanlines of the frame the window settles on.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::bench::screen {

// 0xRRGGBB per pixel, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// A connection to the display named by DISPLAY. Not thread-safe.
class Display {
  public:
    // Null when no display can be opened.
    static std::unique_ptr<Display> open();
    virtual ~Display() = default;

    // The largest viewable top-level window whose _NET_WM_PID is pid, 0 when none is.
    virtual unsigned long window_of(pid_t pid) = 0;
    // The window's pixels as the server has them now; false when the window is gone or
    // unmapped.
    virtual bool grab(unsigned long window, Image& out) = 0;
};

// Which scanlines of each half of an image (left, right) hold text: where at least a few
// pixels change brightness against the scanline above.
struct TextScanlines {
    std::array<std::vector<bool>, 2> halves;
};

TextScanlines text_scanlines(const Image& image);

// Whether a frame holds, in both halves, nine in ten of the text scanlines of the settled
// frame: its rows are on screen (a frame of the chrome alone, or one drawn in part, holds
// far fewer).
bool shows_settled(const TextScanlines& frame, const TextScanlines& settled);

}  // namespace orvane::bench::screen
