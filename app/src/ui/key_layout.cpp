#include "orvane/ui/key_layout.hpp"

#include <string_view>

namespace orvane::ui {

namespace {

// XKB keycodes are evdev codes plus 8; level 0 of the "us" layout from keycode 10 on.
// A space marks a keycode that is not a character key.
constexpr std::string_view kUsFromKeycode10 =
    "1234567890-=  "   // 10..23: digits, minus, equal, backspace, tab
    "qwertyuiop[]  "   // 24..37: top row, return, left control
    "asdfghjkl;'` \\"  // 38..51: home row, grave, left shift, backslash
    "zxcvbnm,./";      // 52..61: bottom row

}  // namespace

std::optional<char> us_base_key(std::uint32_t native_key_code) {
    if (native_key_code < 10 || native_key_code - 10 >= kUsFromKeycode10.size())
        return std::nullopt;
    const char c = kUsFromKeycode10[native_key_code - 10];
    if (c == ' ') return std::nullopt;
    return c;
}

char us_unshifted(char c) {
    constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
    constexpr std::string_view kBase = "1234567890-=[];'`\\,./";
    const auto at = kShifted.find(c);
    return at == std::string_view::npos ? c : kBase[at];
}

}  // namespace orvane::ui
