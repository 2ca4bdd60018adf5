#pragma once

// The SVG renderer program (module/svg_render.cpp) as the decoder drives it: a process
// started with posix_spawn that parses and draws documents one after another, spoken to
// over a socket (svg_protocol.hpp), watched while it works for its wall time, its resident
// memory and the caller's stop token, and killed and waited for when it overruns, answers
// what it should not, or is no longer needed. Between requests it waits in a read and is
// not watched. Failures are detail texts: librsvg's own, or kSvgRasterFailed for a
// renderer that died, overran, was stopped or answered garbage; how it died is read when
// it is waited for (Watch::crashed).
//
// The wall time runs from when the renderer has the whole request to its reply, and again
// for the rest of the reply; an answer already waiting when the time is up counts, so a
// caller that was held up (stopped, or not run) takes it instead of killing a renderer
// that was on time.
//
// Threads: one thread at a time; the stop token may be signalled from any thread.

#include <sys/types.h>

#include <atomic>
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
    // Processor time of a document and its draws, counted by the renderer (at most
    // kCpuSeconds).
    unsigned cpu_seconds = svg_protocol::kCpuSeconds;
    // Of one exchange.
    std::chrono::milliseconds wall{std::chrono::seconds(svg_protocol::kWallSeconds)};
    // Resident memory past the renderer's libraries and its pixels.
    std::uint64_t work_room = svg_protocol::kWorkRoom;
    // The wall clock; null: steady_clock. The tests move it.
    std::function<std::chrono::steady_clock::time_point()> clock{};
    // Where the renderer's standard error goes: a descriptor of this process (the fuzzer's,
    // which keeps a sanitizer's report), or -1 for nowhere.
    int errors = -1;
    // Told the signal when the renderer is found to have died of one that neither this
    // class nor its bounds sent (SIGKILL, SIGXCPU): a crash, or a sanitizer's report, which
    // ends a sanitized renderer with SIGABRT. The decode fails as for any renderer that
    // died; the fuzzer fails on it.
    std::function<void(int signal)> crashed{};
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
    // Whether it holds these bytes, parsed by the last load.
    bool holds(std::span<const std::uint8_t> document) const;
    // The document it holds, with bounds of its own for its next draws, as a load would
    // give them; its size.
    std::expected<Size, std::string> again(std::stop_token stop);

    // Pixels drawn by the renderer, in memory of this process: width x height
    // premultiplied native-endian ARGB, rows of width * 4 bytes (writable); shared with the
    // renderer for large draws. Borrowed pixels are the memory the renderer keeps for its
    // draws (svg_protocol.hpp): they are good until its next request, and are copied out
    // rather than released. Move-only.
    class Pixels {
      public:
        Pixels() = default;
        Pixels(Pixels&& other) noexcept;
        Pixels& operator=(Pixels&& other) noexcept;
        ~Pixels();
        std::uint8_t* data() const { return data_; }
        std::uint64_t size() const { return size_; }
        bool borrowed() const { return borrowed_; }
        // Gives up memory that is not borrowed; free it with free_released and the size.
        std::uint8_t* release();
        static void free_released(std::uint8_t* data, std::uint64_t size);

      private:
        friend class SvgRenderer;
        Pixels(std::uint8_t* data, std::uint64_t size, bool borrowed = false)
            : data_(data), size_(size), borrowed_(borrowed) {}
        std::uint8_t* data_ = nullptr;
        std::uint64_t size_ = 0;
        bool borrowed_ = false;
    };

    // Draws the document loaded last at width x height (at most kPixelCap bytes). Fails with
    // librsvg's text, or empty when it has none.
    std::expected<Pixels, std::string> draw(std::uint32_t width, std::uint32_t height,
                                            std::stop_token stop);

    // The process while it runs, for the tests; -1 once it has ended.
    pid_t pid() const { return pid_; }
    // The renderer was ended because its wall time ran out with no answer waiting: it was
    // held up, as this process may have been, and a fresh one may well draw in time.
    bool overdue() const { return overdue_; }
    // It may draw another document: it runs, answered every request, and can give the next
    // document its full bounds (it has the document's processor time left under its limit,
    // which it cannot raise).
    bool reusable() const;
    // It still runs, as far as this process can tell without asking: a waiting renderer
    // says nothing, so anything to read, or the end, means it is gone.
    bool waiting() const;

  private:
    SvgRenderer(pid_t pid, int socket, Watch watch)
        : pid_(pid), socket_(socket), watch_(std::move(watch)) {}
    std::uint64_t resident_limit(std::uint64_t pixel_bytes) const;
    std::chrono::steady_clock::time_point now() const;

    struct Answer;
    // Sends `head` (with the descriptor `passed`, when there is one) then `body`, and takes
    // one reply and what follows it. False, with the process ended, when it could not.
    bool exchange(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                  int passed, Answer& answer, std::uint64_t resident_limit, std::stop_token stop);
    void end();

    pid_t pid_ = -1;
    int socket_ = -1;
    int wake_ = -1;  // written when the caller's stop comes during an exchange
    std::atomic<bool> woken_{false};
    Watch watch_;
    bool overdue_ = false;
    bool failed_ = false;
    bool worn_ = false;
    std::vector<std::uint8_t> document_;  // the one it holds
    mutable double cpu_limit_ = -1;       // its processor time limit, once read
    // Our mapping of the shared memory the renderer keeps for its draws; none: null.
    std::uint8_t* kept_ = nullptr;
    std::uint64_t kept_size_ = 0;
    void drop_kept();
};

}  // namespace orvane::preview_image::decode
