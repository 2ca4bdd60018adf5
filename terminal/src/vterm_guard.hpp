#pragma once

// Stands right before libvterm (0.1.4) and keeps from it the input it mishandles, following
// its parser's states byte by byte and across writes:
// - a CSI with more than 16 parameters, or a parameter above 65,535: libvterm writes past its
//   parameter array (and the next key press crashes); the sequence is cancelled (CAN) and
//   dropped whole;
// - REP (CSI b): libvterm loops for ever when nothing was printed before it and writes past
//   the row when the last character is wide; the guard prints the last character itself, as
//   often as asked but at most one row's worth, and drops a repeat with nothing to repeat;
// - UTF-8 text decoding to a C1 control (U+0080 to U+009F), which libvterm gives a width of
//   -1 and which moves its cursor off the grid: replaced by U+FFFD, like a sequence cut short
//   by a control or an escape (libvterm would finish it with the bytes after the escape);
// - a status request (DECRQSS, ESC P $ q … ESC \) that libvterm does not know, whose
//   answer it formats from a length read as a text pointer: cancelled;
// - a control between the ESC and the \ that end a string, after which libvterm reads past
//   its input: the string is dropped;
// - the combining marks that libvterm counts two columns wide (U+302A to U+302F, U+3099 and
//   U+309A), with which one character grows wider than the grid: dropped.
// A character split across writes is held back until it is whole. Owner thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::terminal {

class VtermGuard {
  public:
    using Sink = std::function<void(std::string_view)>;

    // Libvterm's CSI_ARGS_MAX.
    static constexpr int kMaxParams = 16;
    static constexpr uint32_t kMaxParamValue = 65'535;

    // Passes the input on to sink with the faults above taken out; columns bounds a repeat.
    void feed(std::string_view input, uint32_t columns, const Sink& sink);
    // Libvterm's parser was put back to its ground state from outside; a character held back
    // stays held.
    void restart();

  private:
    enum class State : uint8_t {
        Normal,
        Esc,
        CsiLeader,
        CsiArgs,
        CsiIntermed,
        String,
        EscInString
    };

    // Where the bytes of the current call go; `out_from` is the first byte not yet passed.
    struct Run;

    void step(Run& run, size_t i);
    void text_byte(Run& run, size_t i, unsigned char b);
    void end_char(Run& run, size_t end);
    void cut_char(Run& run, size_t at);
    void finish_csi(Run& run, size_t i, unsigned char final_byte);
    void cancel_csi(Run& run, size_t i);
    void set_glyph(std::string_view bytes, bool combining);
    void end_string(Run& run, size_t i);

    State state_ = State::Normal;
    // CSI: parameters seen so far, the current one's value, the first one, whether the
    // sequence has a leader or intermediates, and whether it was cancelled.
    int params_ = 0;
    uint32_t value_ = 0;
    uint32_t first_ = 0;
    bool plain_ = true;
    bool dropping_ = false;
    // The UTF-8 character being read: bytes still to come, its code point so far, its
    // length, and its bytes from earlier calls.
    int need_ = 0;
    uint32_t cp_ = 0;
    int length_ = 0;
    std::string held_;
    // The string being read is a device control string; its first bytes, as libvterm's
    // string buffer holds them (controls left out), and how many there were.
    bool dcs_ = false;
    char request_[4] = {};
    int request_len_ = 0;
    // The last character printed with its combining marks, for REP; empty before any.
    std::string glyph_;
};

}  // namespace orvane::terminal
