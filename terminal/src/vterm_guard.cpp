/*
 * Filters a byte stream on its way to libvterm, following the escape sequence states and passing
 * on whatever needs no change in slices as large as possible. feed skips over plain ASCII and
 * gives other bytes to step, which leaves text to text_byte and the ends of sequences to
 * finish_csi and end_string. To change something, a handler flushes what precedes it, sends its
 * own bytes and moves Run::out_from past the part replaced. Parser state, a split character and
 * the last glyph live in members, so a sequence may span calls.
 */
#include "vterm_guard.hpp"

#include <algorithm>

namespace orvane::terminal {
namespace {

constexpr std::string_view kCancel = "\x18";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// A printed character and its marks stay short; more marks are not kept for a repeat.
constexpr size_t kMaxGlyphBytes = 32;
constexpr size_t kNone = std::string_view::npos;

bool is_wide_mark(uint32_t cp) {
    return (cp >= 0x302A && cp <= 0x302F) || cp == 0x3099 || cp == 0x309A;
}

// The marks a repeat keeps with their character: the combining diacritical blocks.
bool is_combining(uint32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F);
}

}  // namespace

// The state of a single feed call: its positions index into data and mean nothing in the next
// call.
struct VtermGuard::Run {
    std::string_view data;
    const Sink& sink;
    uint32_t columns;
    size_t out_from = 0;
    // The UTF-8 character being read starts here, or began in an earlier call (in held_).
    size_t char_start = 0;
    bool char_in_held = false;
    // The last printable ASCII byte of this call, not yet copied into glyph_.
    size_t ascii_last = kNone;

    void flush(size_t end) {
        // An end at or before out_from sends nothing, and the max below keeps out_from from moving
        // back, so no byte is sent twice.
        if (end > out_from) sink(data.substr(out_from, end - out_from));
        out_from = std::max(out_from, end);
    }
    void drop(size_t i) {
        flush(i);
        out_from = i + 1;
    }
};

void VtermGuard::feed(std::string_view input, uint32_t columns, const Sink& sink) {
    Run run{input, sink, columns};
    // A count left over from the last call means that the character's first bytes are in held_.
    run.char_in_held = need_ > 0;
    const size_t n = input.size();
    for (size_t i = 0; i < n; ++i) {
        if (state_ == State::Normal && need_ == 0) {
            // Plain text, the common case.
            size_t j = i;
            while (j < n && static_cast<unsigned char>(input[j]) >= 0x20 &&
                   static_cast<unsigned char>(input[j]) < 0x7f)
                ++j;
            if (j > i) {
                run.ascii_last = j - 1;
                // The loop's ++i then goes to the first byte that is not plain: for "ab" and a
                // newline, j is 2, i becomes 1 and step sees index 2.
                i = j - 1;
                continue;
            }
        }
        step(run, i);
    }
    if (need_ > 0) {
        if (run.char_in_held) {
            // The character is still open, so this whole input was continuation bytes. E2, 82 and
            // AC arriving one by one make held_ E2, then E2 82, and the third call completes it.
            held_.append(input);
        } else {
            run.flush(run.char_start);
            held_.assign(input.substr(run.char_start));
        }
        run.out_from = n;
    } else {
        run.flush(n);
    }
    // The index is useless after this call, so the byte itself is kept for a later repeat or
    // combining mark.
    if (run.ascii_last != kNone) glyph_.assign(1, input[run.ascii_last]);
}

void VtermGuard::restart() {
    state_ = State::Normal;
    dropping_ = false;
}

void VtermGuard::step(Run& run, size_t i) {
    const auto b = static_cast<unsigned char>(run.data[i]);
    if (b < 0x20 || b == 0x7f) {
        // A control ends an unfinished character, and U+FFFD must go out before the control does.
        if (need_ > 0) cut_char(run, i);
        if (b == 0x18 || b == 0x1a) {
            state_ = State::Normal;
            dropping_ = false;
        } else if (b == 0x1b) {
            // Inside a string, ESC may be the first half of the terminator ESC \, so the next byte
            // decides.
            state_ = state_ == State::String ? State::EscInString : State::Esc;
            dropping_ = false;
        } else if (b == 0x07 && state_ == State::String) {
            end_string(run, i);
            state_ = State::Normal;
        } else if (state_ == State::EscInString) {
            // Libvterm would take a control between ESC and \ for a string of length -1
            // and read past its input: the string is dropped, the control still runs, and
            // the escape goes on.
            run.flush(i);
            run.sink(kCancel);
            run.flush(i + 1);
            run.sink("\x1b");
            state_ = State::Esc;
        }
        // Other controls run inside any sequence and leave its state alone.
        return;
    }
    switch (state_) {
        case State::EscInString:
            if (b == '\\') {
                end_string(run, i);
                state_ = State::Normal;
                return;
            }
            // Any other byte means that the ESC broke off the string and began a new escape, which
            // this byte continues.
            state_ = State::Esc;
            [[fallthrough]];
        case State::Esc:
            if (b == '[') {
                state_ = State::CsiLeader;
                params_ = 0;
                value_ = first_ = 0;
                plain_ = true;
                dropping_ = false;
            } else if (b == ']' || b == 'P') {
                state_ = State::String;
                dcs_ = b == 'P';
                request_len_ = 0;
            } else if (b < 0x30) {
                // An intermediate: the escape goes on.
            } else if (b < 0x7f) {
                state_ = State::Normal;
            }
            // Bytes from 0x80 up are ignored inside an escape.
            return;
        case State::CsiLeader:
            if (b >= 0x3c && b <= 0x3f) {
                // With a leader such as ? the sequence is a private one, and a final b no longer
                // means repeat.
                plain_ = false;
                if (dropping_) run.drop(i);
                return;
            }
            state_ = State::CsiArgs;
            [[fallthrough]];
        case State::CsiArgs:
            if (b >= '0' && b <= '9') {
                if (dropping_) {
                    run.drop(i);
                    return;
                }
                value_ = value_ * 10 + (b - '0');
                // Checked after each digit, so value_ is at most 65,535 * 10 + 9 before it is
                // refused and cannot overflow.
                if (value_ > kMaxParamValue) {
                    cancel_csi(run, i);
                    return;
                }
                if (params_ == 0) first_ = value_;
                return;
            }
            if (b == ';' || b == ':') {
                if (dropping_) {
                    run.drop(i);
                    return;
                }
                value_ = 0;
                // Fifteen separators make 16 parameters; the sixteenth would open a seventeenth,
                // so it cancels the sequence.
                if (++params_ >= kMaxParams) cancel_csi(run, i);
                return;
            }
            state_ = State::CsiIntermed;
            [[fallthrough]];
        case State::CsiIntermed:
            if (b >= 0x20 && b <= 0x2f) {
                plain_ = false;
                if (dropping_) run.drop(i);
                return;
            }
            state_ = State::Normal;
            // The final byte of a cancelled sequence is dropped too, or it would show up as text.
            if (dropping_) {
                dropping_ = false;
                run.drop(i);
                return;
            }
            if (b >= 0x40 && b <= 0x7e) finish_csi(run, i, b);
            return;
        case State::String:
            if (request_len_ < 4) request_[request_len_] = static_cast<char>(b);
            // Stops at 5, which stands for "longer than the buffer"; the count therefore never
            // overflows on a long string.
            if (request_len_ <= 4) ++request_len_;
            return;
        case State::Normal:
            text_byte(run, i, b);
            return;
    }
}

void VtermGuard::text_byte(Run& run, size_t i, unsigned char b) {
    if (need_ > 0) {
        if (b >= 0x80 && b < 0xc0) {
            cp_ = (cp_ << 6) | (b & 0x3f);
            if (--need_ == 0) end_char(run, i + 1);
            return;
        }
        // This byte does not belong to the open character: that one is replaced, and the byte is
        // then read afresh.
        cut_char(run, i);
    }
    if (b < 0x80) {
        run.ascii_last = i;
        return;
    }
    if (b < 0xc0 || b >= 0xfe) {
        // Libvterm shows a stray byte as U+FFFD, and so does its repeat.
        run.ascii_last = kNone;
        set_glyph(run.data.substr(i, 1), false);
        return;
    }
    // Lead bytes as libvterm reads them, up to six-byte forms.
    if (b < 0xe0) {
        need_ = 1, cp_ = b & 0x1f;
    } else if (b < 0xf0) {
        need_ = 2, cp_ = b & 0x0f;
    } else if (b < 0xf8) {
        need_ = 3, cp_ = b & 0x07;
    } else if (b < 0xfc) {
        need_ = 4, cp_ = b & 0x03;
    } else {
        need_ = 5, cp_ = b & 0x01;
    }
    length_ = need_ + 1;
    run.char_start = i;
    run.char_in_held = false;
}

void VtermGuard::end_char(Run& run, size_t end) {
    const bool c1 = length_ == 2 && cp_ >= 0x80 && cp_ <= 0x9f;
    const bool wide_mark = is_wide_mark(cp_);
    // For a character begun in an earlier call, its remaining bytes start at the front of this
    // input.
    const size_t start = run.char_in_held ? 0 : run.char_start;
    if (c1 || wide_mark) {
        run.flush(start);
        if (c1) {
            run.sink(kReplacement);
            run.ascii_last = kNone;
            set_glyph(kReplacement, false);
        }
        // Skips the character's bytes; any in held_ are cleared below without being sent. A
        // dropped wide mark leaves glyph_ as it was.
        run.out_from = end;
    } else {
        // Nothing of this call was passed on yet when the character began earlier.
        if (run.char_in_held) run.sink(held_);
        const bool mark = is_combining(cp_);
        // The mark needs its base in glyph_ first: after a plain e, U+0301 makes glyph_ the three
        // bytes of both. Clearing ascii_last next keeps feed from overwriting it with the e alone.
        if (mark && run.ascii_last != kNone) glyph_.assign(1, run.data[run.ascii_last]);
        run.ascii_last = kNone;
        std::string bytes = held_;
        bytes.append(run.data.substr(start, end - start));
        set_glyph(bytes, mark);
    }
    held_.clear();
    run.char_in_held = false;
}

void VtermGuard::cut_char(Run& run, size_t at) {
    if (!run.char_in_held) run.flush(run.char_start);
    run.sink(kReplacement);
    // The byte at this position is not part of the cut character and still goes out: E2 82 and a
    // newline become U+FFFD and a newline.
    run.out_from = at;
    run.ascii_last = kNone;
    set_glyph(kReplacement, false);
    held_.clear();
    need_ = 0;
    run.char_in_held = false;
}

// Acts only on a plain repeat; other sequences pass through untouched. For x followed by ESC [ 3
// b, the sink gets x, ESC [ 3, the cancel and then xxx.
void VtermGuard::finish_csi(Run& run, size_t i, unsigned char final_byte) {
    if (final_byte != 'b' || !plain_) return;
    // Libvterm holds the sequence so far; the cancel ends it without effect.
    run.flush(i);
    run.sink(kCancel);
    run.out_from = i + 1;
    if (run.ascii_last != kNone) {
        glyph_.assign(1, run.data[run.ascii_last]);
        run.ascii_last = kNone;
    }
    if (glyph_.empty()) return;
    // A missing or zero count means one. A count of 200 on 80 columns gives 80, and a width of 0
    // is taken as 1, so that at least one copy is printed.
    const uint32_t count = std::min(first_ == 0 ? 1u : first_, std::max(run.columns, 1u));
    std::string repeated;
    repeated.reserve(glyph_.size() * count);
    for (uint32_t k = 0; k < count; ++k)
        repeated += glyph_;
    run.sink(repeated);
}

void VtermGuard::cancel_csi(Run& run, size_t i) {
    // Sends everything before the offending byte, then the cancel: ESC [ 65536 reaches libvterm as
    // ESC [ 6553 and CAN. From there dropping_ makes step discard parameters up to the final byte.
    run.flush(i);
    run.sink(kCancel);
    run.out_from = i + 1;
    dropping_ = true;
}

void VtermGuard::end_string(Run& run, size_t i) {
    // Only a device control string that starts with $q is a status request; other strings keep
    // their terminator.
    if (!dcs_ || request_len_ < 2 || request_[0] != '$' || request_[1] != 'q') return;
    const std::string_view request(request_ + 2, std::min(request_len_, 4) - 2);
    // A length of 5 marks a longer request whose tail was not stored, so it is unknown even if its
    // first bytes match.
    const bool known = (request_len_ <= 4) && (request == "m" || request == "r" || request == "s" ||
                                               request == " q" || request == "\"q");
    if (known) return;
    // In place of the terminator: libvterm drops the string unanswered.
    run.flush(i);
    run.sink(kCancel);
    run.out_from = i + 1;
}

void VtermGuard::set_glyph(std::string_view bytes, bool combining) {
    if (!combining) {
        glyph_.assign(bytes);
    } else if (!glyph_.empty() && glyph_.size() + bytes.size() <= kMaxGlyphBytes) {
        glyph_.append(bytes);
    }
}

}  // namespace orvane::terminal
