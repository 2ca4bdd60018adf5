#pragma once

// Holds back an operating-system command (ESC ] … BEL or ESC \) or a device control string
// (ESC P …) until its end has arrived, so libvterm always gets it in one write: version 0.1.4
// keeps only the last piece of a string that spans two writes, and misreads its length when
// ESC and \ arrive in two writes. Strings longer than max_body bytes are dropped whole.
// Owner thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::terminal {

class OscAssembler {
  public:
    using Sink = std::function<void(std::string_view)>;

    explicit OscAssembler(size_t max_body) : max_body_(max_body) {}

    // Passes every byte of input to sink in order, except commands still open at its end
    // (kept for the next call) and over-long ones (dropped).
    void feed(std::string_view input, const Sink& sink);

  private:
    enum class State : uint8_t { Ground, Esc, Osc, OscEsc, Drop, DropEsc };

    void scan(std::string_view data, size_t from, const Sink& sink, std::string* owned);

    size_t max_body_;
    State state_ = State::Ground;
    std::string held_;
};

}  // namespace orvane::terminal
