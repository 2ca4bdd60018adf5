#pragma once

// Terminal colours as the running programs name them, the fixed palette, and their conversion
// to the HSLA colours the pane paints with. Pure values; usable from any thread.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace orvane::terminal {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Hue, saturation, lightness and alpha, each 0 to 1.
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;
    friend bool operator==(const Hsla&, const Hsla&) = default;
    std::string to_string() const;
};
std::ostream& operator<<(std::ostream& os, const Hsla& c);

// The standard RGB-to-HSL formula on 0..255 components (fractions allowed), alpha 1.
Hsla rgb_to_hsla(float r, float g, float b);
Hsla to_hsla(Rgb rgb);
Hsla with_lightness_scaled(Hsla c, float factor);

// Named colours; 0 to 15 are the sixteen palette names, the rest are the dynamic colours.
// The numbers double as slots in ColorOverrides (indexed colours use 0 to 255).
enum class NamedColor : uint16_t {
    Black = 0,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
    BrightBlack,
    BrightRed,
    BrightGreen,
    BrightYellow,
    BrightBlue,
    BrightMagenta,
    BrightCyan,
    BrightWhite,
    Foreground = 256,
    Background,
    Cursor,
    DimBlack,
    DimRed,
    DimGreen,
    DimYellow,
    DimBlue,
    DimMagenta,
    DimCyan,
    DimWhite,
    BrightForeground,
    DimForeground,
};

struct IndexedColor {
    uint8_t index = 0;
    friend bool operator==(const IndexedColor&, const IndexedColor&) = default;
};

// A cell colour: named, indexed 0 to 255, or true colour.
using TerminalColor = std::variant<NamedColor, IndexedColor, Rgb>;

// Colours that running programs replaced (OSC 4, 10, 11, 12), one optional slot per indexed
// colour and per named dynamic colour.
constexpr size_t kColorOverrideSlots = static_cast<size_t>(NamedColor::DimForeground) + 1;
using ColorOverrides = std::array<std::optional<Rgb>, kColorOverrideSlots>;

// Fixed colours of the pane.
inline constexpr Rgb kDefaultForeground{0xd4, 0xd4, 0xd4};
inline constexpr Rgb kDefaultBackground{0x1a, 0x1a, 0x1a};
inline constexpr Rgb kSelectionBackground{0x26, 0x4f, 0x78};
inline constexpr Rgb kBlockCursorText{0x1a, 0x1a, 0x1a};

// The colour to paint: overrides first, then the palette, the 256-colour cube and grey ramp,
// or the given defaults for the dynamic colours.
Hsla to_hsla(const TerminalColor& color, const ColorOverrides& overrides, Hsla fg, Hsla bg);

}  // namespace orvane::terminal
