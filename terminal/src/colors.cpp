/*
 * Turns a terminal colour, whether a name, an index or a direct RGB value, into the HSLA that
 * painting uses. The to_hsla overload with overrides is the way in: an override set for the slot
 * wins, then come the fixed palette, the colour cube and the grey ramp, while foreground and
 * background names take the caller's fg and bg. Channels go in as 0 to 255, and rgb_to_hsla gives
 * hue, saturation and lightness as fractions with alpha 1.
 */
#include "orvane/terminal/colors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace orvane::terminal {
namespace {

constexpr float kDimFactor = 0.72f;

constexpr Rgb kPalette[16] = {
    {0x1a, 0x1a, 0x1a}, {0xe0, 0x6c, 0x75}, {0x98, 0xc3, 0x79}, {0xe5, 0xc0, 0x7b},
    {0x61, 0xaf, 0xef}, {0xc6, 0x78, 0xdd}, {0x56, 0xb6, 0xc2}, {0xab, 0xb2, 0xbf},
    {0x5c, 0x63, 0x70}, {0xe0, 0x6c, 0x75}, {0x98, 0xc3, 0x79}, {0xe5, 0xc0, 0x7b},
    {0x61, 0xaf, 0xef}, {0xc6, 0x78, 0xdd}, {0x56, 0xb6, 0xc2}, {0xff, 0xff, 0xff},
};

Hsla indexed_hsla(uint8_t index) {
    if (index < 16) return to_hsla(kPalette[index]);
    if (index < 232) {
        // Indexes 16 to 231 form a 6 x 6 x 6 cube with red changing slowest. Index 196 gives j =
        // 180, so the steps are 5, 0, 0 and the colour is (255, 0, 0).
        int j = index - 16;
        auto level = [](int n) { return n == 0 ? 0.0f : 55.0f + 40.0f * static_cast<float>(n); };
        return rgb_to_hsla(level(j / 36), level((j % 36) / 6), level(j % 6));
    }
    float grey = 8.0f + static_cast<float>(index - 232) * 238.0f / 23.0f;
    return rgb_to_hsla(grey, grey, grey);
}

Hsla named_hsla(NamedColor name, Hsla fg, Hsla bg) {
    auto n = static_cast<size_t>(name);
    if (n < 16) return to_hsla(kPalette[n]);
    switch (name) {
        case NamedColor::Foreground:
        case NamedColor::Cursor:
        case NamedColor::BrightForeground:
            return fg;
        case NamedColor::Background:
            return bg;
        case NamedColor::DimForeground:
            return with_lightness_scaled(fg, kDimFactor);
        default:
            break;
    }
    if (name >= NamedColor::DimBlack && name <= NamedColor::DimWhite) {
        size_t k = n - static_cast<size_t>(NamedColor::DimBlack);
        return with_lightness_scaled(to_hsla(kPalette[k]), kDimFactor);
    }
    return fg;
}

}  // namespace

std::string Hsla::to_string() const {
    return fmt::format("hsla({}, {}, {}, {})", h, s, l, a);
}

std::ostream& operator<<(std::ostream& os, const Hsla& c) {
    return os << c.to_string();
}

Hsla rgb_to_hsla(float r, float g, float b) {
    r /= 255.0f;
    g /= 255.0f;
    b /= 255.0f;
    float max = std::max({r, g, b});
    float min = std::min({r, g, b});
    float l = (max + min) / 2.0f;
    // Equal channels have no hue, and leaving here keeps d from being zero in the divisions below.
    if (max == min) return Hsla{0, 0, l, 1};
    float d = max - min;
    float s = l > 0.5f ? d / (2.0f - max - min) : d / (max + min);
    float h;
    if (max == r) {
        // The added 6 keeps a hue between magenta and red from going negative.
        h = (g - b) / d + (g < b ? 6.0f : 0.0f);
    } else if (max == g) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    return Hsla{h / 6.0f, s, l, 1};
}

Hsla to_hsla(Rgb rgb) {
    return rgb_to_hsla(rgb.r, rgb.g, rgb.b);
}

Hsla with_lightness_scaled(Hsla c, float factor) {
    c.l *= factor;
    return c;
}

Hsla to_hsla(const TerminalColor& color, const ColorOverrides& overrides, Hsla fg, Hsla bg) {
    if (const auto* name = std::get_if<NamedColor>(&color)) {
        if (const auto& o = overrides[static_cast<size_t>(*name)]) return to_hsla(*o);
        return named_hsla(*name, fg, bg);
    }
    if (const auto* indexed = std::get_if<IndexedColor>(&color)) {
        if (const auto& o = overrides[indexed->index]) return to_hsla(*o);
        return indexed_hsla(indexed->index);
    }
    return to_hsla(std::get<Rgb>(color));
}

}  // namespace orvane::terminal
