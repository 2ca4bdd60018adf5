/*
 * Scans terminal output byte by byte and cuts it so that a string sequence reaches the sink
 * unbroken. feed() joins the bytes kept from the last call with the new input, and scan() runs the
 * state machine over the new part only. Between calls state_ and held_ agree: in Esc, Osc and
 * OscEsc held_ starts with the opening ESC, in the other states it is empty.
 */
#include "osc_assembler.hpp"

namespace orvane::terminal {
namespace {
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1a;

// BEL completes a string while CAN and SUB cancel it; here all three close it, and the bytes still
// go to the sink unless the string is being dropped.
bool ends_string(char b) {
    return b == kBel || b == kCan || b == kSub;
}
}  // namespace

void OscAssembler::feed(std::string_view input, const Sink& sink) {
    if (held_.empty()) {
        scan(input, 0, sink, nullptr);
        return;
    }
    std::string data = std::move(held_);
    // A moved-from string has an unspecified value, and scan() may leave held_ untouched, so it is
    // emptied here.
    held_.clear();
    size_t from = data.size();
    data.append(input);
    scan(data, from, sink, &data);
}

void OscAssembler::scan(std::string_view data, size_t from, const Sink& sink, std::string* owned) {
    // Bytes before out_from were passed on or dropped; seq is where the open command begins
    // (held data always starts with it).
    const size_t n = data.size();
    // In a drop state nothing is passed on until the end of the string sets out_from to the byte
    // after it.
    size_t out_from = (state_ == State::Drop || state_ == State::DropEsc) ? n : 0;
    size_t seq = 0;
    auto emit = [&](size_t end) {
        if (end > out_from) sink(data.substr(out_from, end - out_from));
        out_from = end;
    };
    for (size_t i = from; i < n; ++i) {
        const char b = data[i];
        switch (state_) {
            case State::Ground:
                if (b == kEsc) {
                    seq = i;
                    state_ = State::Esc;
                }
                break;
            case State::Esc:
                if (b == ']' || b == 'P') {
                    state_ = State::Osc;
                } else if (b == kEsc) {
                    seq = i;
                } else {
                    state_ = State::Ground;
                }
                break;
            case State::Osc:
                if (ends_string(b)) {
                    state_ = State::Ground;
                } else if (b == kEsc) {
                    state_ = State::OscEsc;
                } else if (i - seq > max_body_) {
                    // The length counts from the opening ESC: with max_body_ 4 and seq 0, the byte
                    // at index 5 starts the drop. Output before the command still goes out.
                    emit(seq);
                    out_from = n;
                    state_ = State::Drop;
                }
                break;
            case State::OscEsc:
                if (b == '\\') {
                    state_ = State::Ground;
                } else if (b == ']' || b == 'P') {
                    // The escape cut the command short and opens a new one.
                    seq = i - 1;
                    state_ = State::Osc;
                } else if (b != kEsc) {
                    state_ = State::Ground;
                }
                break;
            case State::Drop:
                if (ends_string(b)) {
                    out_from = i + 1;
                    state_ = State::Ground;
                } else if (b == kEsc) {
                    state_ = State::DropEsc;
                }
                break;
            case State::DropEsc:
                if (b == '\\') {
                    out_from = i + 1;
                    state_ = State::Ground;
                } else if (b != kEsc) {
                    state_ = State::Drop;
                }
                break;
        }
    }
    switch (state_) {
        case State::Ground:
            emit(n);
            break;
        case State::Esc:
        case State::Osc:
        case State::OscEsc:
            emit(seq);
            if (owned && seq == 0) {
                // emit() has to run before this move, because data is a view into *owned.
                held_ = std::move(*owned);
            } else {
                held_.assign(data.substr(seq));
            }
            break;
        case State::Drop:
        case State::DropEsc:
            break;
    }
}

}  // namespace orvane::terminal
