#pragma once

// The SVG renderer program (module/svg_render.cpp) as the decoder drives it: one process
// for one document, started with posix_spawn, spoken to over a socket (svg_protocol.hpp),
// watched while it works for its wall time, its resident memory and the caller's stop
// token, and killed and waited for when it overruns, answers what it should not, or is no
// longer needed. Failures are detail texts: librsvg's own, or kSvgRasterFailed for a
// renderer that died, overran, was stopped or answered garbage.
//
// The wall time runs from when the renderer has the whole request to its reply, and again
// for the rest of the reply; an answer already waiting when the time is up counts, so a
// caller that was held up (stopped, or not run) takes it instead of killing a renderer
// that was on time.
//
// Threads: one thread at a time; the stop token may be signalled from any thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "svg_protocol.hpp"

namespace orvane::preview_image::decode {

// What the decoder watches for while the renderer works.
struct SvgRendererWatch {
    // Of one exchange.
    std::chrono::milliseconds wall{std::chrono::seconds(svg_protocol::kWallSeconds)};
    // Resident memory past the renderer's libraries and its pixels.
    std::uint64_t work_room = svg_protocol::kWorkRoom;
    // The wall clock; null: steady_clock. The tests move it.
    std::function<std::chrono::steady_clock::time_point()> clock{};
};

class SvgRenderer {
  public:
    using Watch = SvgRendererWatch;

    struct Size {
        double width = 0;
        double height = 0;
    };

    // Starts the renderer program; fails with the reason (no program, no process).
    static std::expected<std::unique_ptr<SvgRenderer>, std::string> start(Watch watch = {});
    // Starts another program in its place, for the tests.
    static std::expected<std::unique_ptr<SvgRenderer>, std::string> start(
        const std::string& program, const std::vector<std::string>& arguments, Watch watch);
    // Speaks to whatever is at the other end of the socket, which it takes over: no process
    // of its own to watch or end (the fuzzer answers for one).
    static std::unique_ptr<SvgRenderer> attach(int socket, Watch watch);

    SvgRenderer(const SvgRenderer&) = delete;
    SvgRenderer& operator=(const SvgRenderer&) = delete;
    // Kills the process if it still runs, and waits for it.
    ~SvgRenderer();

    // Parses the document; its size in pixels, or the parser's text.
    std::expected<Size, std::string> load(std::span<const std::uint8_t> document,
                                          std::stop_token stop);

    // Draws the document into pixels: width x height premultiplied native-endian ARGB, rows
    // of width * 4 bytes. Fails with librsvg's text, or empty when it has none.
    std::expected<void, std::string> draw(std::uint32_t width, std::uint32_t height,
                                          std::uint8_t* pixels, std::stop_token stop);

    // The process while it runs, for the tests; -1 once it has ended.
    pid_t pid() const { return pid_; }
    // The renderer was ended because its wall time ran out with no answer waiting: it was
    // held up, as this process may have been, and a fresh one may well draw in time.
    bool overdue() const { return overdue_; }

  private:
    SvgRenderer(pid_t pid, int socket, Watch watch)
        : pid_(pid), socket_(socket), watch_(std::move(watch)) {}
    std::uint64_t resident_limit(std::uint64_t pixel_bytes) const;
    std::chrono::steady_clock::time_point now() const;

    struct Answer;
    // Sends `head` then `body`, and takes one reply and what follows it. False, with the
    // process ended, when it could not.
    bool exchange(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                  Answer& answer, std::uint64_t resident_limit, std::stop_token stop);
    void end();

    pid_t pid_ = -1;
    int socket_ = -1;
    Watch watch_;
    bool overdue_ = false;
};

}  // namespace orvane::preview_image::decode
