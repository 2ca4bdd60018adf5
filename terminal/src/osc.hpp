#pragma once

// Operating-system commands the parser leaves to us: clipboard stores (52) and colour
// overrides (4, 104, 10 to 12, 110 to 112). Owner thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/terminal/colors.hpp"
#include "orvane/terminal/events.hpp"

namespace orvane::terminal {

// Clipboard payloads (base64 text) longer than this are ignored.
constexpr size_t kMaxClipboardPayload = 1 << 20;

// A colour in X11 notation: "rgb:R/G/B" with 1 to 4 hex digits per component, or "#RGB"
// with 1 to 4 hex digits per component.
std::optional<Rgb> parse_color_spec(std::string_view spec);

// Standard base64 with padding; none when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

// Applies one command (its text without ESC ] and terminator). Queries and everything else
// become events the listener drops.
void handle_osc(std::string_view command, ColorOverrides& overrides, const EventProxy& events);

}  // namespace orvane::terminal
