/*
 * Checks how terminal colours become HSLA on two levels: plain RGB triples against the standard
 * formula, then indexed, named and true colours through the overload that also takes override
 * slots and a default foreground and background. The second group takes most of its expected
 * values from the RGB overload, so a failure in the first group makes the later ones unreliable.
 */
#include "orvane/terminal/colors.hpp"

#include <gtest/gtest.h>

namespace orvane::terminal {
namespace {

// Passed as the default colours in the tests below, so a named default or the cursor has a known
// value to fall back on.
const Hsla kFg = to_hsla(kDefaultForeground);
const Hsla kBg = to_hsla(kDefaultBackground);

// Uses non-fatal checks, so one bad colour reports each channel that is off. The tolerance absorbs
// float rounding yet stays far below one 8-bit step (1/255, about 0.004). Hue is not compared as a
// circle: 0 and 1 count as different although both mean red.
void expect_near(const Hsla& got, const Hsla& want, const std::string& what) {
    EXPECT_NEAR(got.h, want.h, 1e-5) << what << ": got " << got << ", want " << want;
    EXPECT_NEAR(got.s, want.s, 1e-5) << what << ": got " << got << ", want " << want;
    EXPECT_NEAR(got.l, want.l, 1e-5) << what << ": got " << got << ", want " << want;
    EXPECT_NEAR(got.a, want.a, 1e-5) << what << ": got " << got << ", want " << want;
}

TEST(RgbToHsla, StandardFormula) {
    expect_near(to_hsla(Rgb{255, 0, 0}), {0, 1, 0.5f, 1}, "red");
    expect_near(to_hsla(Rgb{0, 255, 0}), {1.0f / 3, 1, 0.5f, 1}, "green");
    expect_near(to_hsla(Rgb{0, 0, 255}), {2.0f / 3, 1, 0.5f, 1}, "blue");
    expect_near(to_hsla(Rgb{255, 255, 255}), {0, 0, 1, 1}, "white");
    expect_near(to_hsla(Rgb{0x26, 0x4f, 0x78}), rgb_to_hsla(38, 79, 120), "selection");
    // #e06c75: max 224/255, min 108/255, lightness their mean.
    expect_near(to_hsla(Rgb{0xe0, 0x6c, 0x75}), {1 - 9.0f / 696, 116.0f / 178, 332.0f / 510, 1},
                "palette red");
}

TEST(ToHsla, IndexedColoursFollowPaletteCubeAndGreyRamp) {
    struct Case {
        uint8_t index;
        Hsla want;
    };
    // From 16 to 231 the index is 16 + 36r + 6g + b with levels 0 to 5: 196 is 16 + 36 * 5, full
    // red, and 17 is the first blue level, 95. The ramp from 232 spreads 8 to 246 over 23 steps
    // without rounding to a byte: 244 is step 12, 8 + 12 * 238 / 23, about 132.17.
    const Case cases[] = {
        {1, to_hsla(Rgb{0xe0, 0x6c, 0x75})},
        {9, to_hsla(Rgb{0xe0, 0x6c, 0x75})},
        {8, to_hsla(Rgb{0x5c, 0x63, 0x70})},
        {15, to_hsla(Rgb{0xff, 0xff, 0xff})},
        {16, to_hsla(Rgb{0, 0, 0})},
        {17, to_hsla(Rgb{0, 0, 95})},
        {21, to_hsla(Rgb{0, 0, 0xff})},
        {196, to_hsla(Rgb{0xff, 0, 0})},
        {231, to_hsla(Rgb{0xff, 0xff, 0xff})},
        {232, Hsla{0, 0, 8.0f / 255, 1}},
        {244, Hsla{0, 0, (8 + 12 * 238.0f / 23) / 255, 1}},
        {255, Hsla{0, 0, 246.0f / 255, 1}},
    };
    ColorOverrides none{};
    for (const auto& c : cases) {
        expect_near(to_hsla(IndexedColor{c.index}, none, kFg, kBg), c.want,
                    "indexed " + std::to_string(c.index));
    }
}

TEST(ToHsla, NamedColoursAndDefaults) {
    ColorOverrides none{};
    expect_near(to_hsla(NamedColor::Red, none, kFg, kBg), to_hsla(Rgb{0xe0, 0x6c, 0x75}), "red");
    expect_near(to_hsla(NamedColor::BrightCyan, none, kFg, kBg), to_hsla(Rgb{0x56, 0xb6, 0xc2}),
                "bright cyan");
    expect_near(to_hsla(NamedColor::Foreground, none, kFg, kBg), kFg, "foreground");
    expect_near(to_hsla(NamedColor::Cursor, none, kFg, kBg), kFg, "cursor");
    expect_near(to_hsla(NamedColor::BrightForeground, none, kFg, kBg), kFg, "bright foreground");
    expect_near(to_hsla(NamedColor::Background, none, kFg, kBg), kBg, "background");
    // Dimming scales lightness alone and keeps hue and saturation: here 332/510 becomes about
    // 0.469.
    Hsla dim_red = to_hsla(Rgb{0xe0, 0x6c, 0x75});
    dim_red.l *= 0.72f;
    expect_near(to_hsla(NamedColor::DimRed, none, kFg, kBg), dim_red, "dim red");
    Hsla dim_fg = kFg;
    dim_fg.l *= 0.72f;
    expect_near(to_hsla(NamedColor::DimForeground, none, kFg, kBg), dim_fg, "dim foreground");
    expect_near(to_hsla(Rgb{1, 2, 3}, none, kFg, kBg), rgb_to_hsla(1, 2, 3), "true colour");
}

TEST(ToHsla, OverridesWinForNamedAndIndexedSlots) {
    ColorOverrides overrides{};
    // Named red and index 1 share this slot, so one override must show through both lookups.
    overrides[1] = Rgb{0x10, 0x20, 0x30};
    overrides[200] = Rgb{0x40, 0x50, 0x60};
    overrides[static_cast<size_t>(NamedColor::Background)] = Rgb{0xff, 0xff, 0xff};
    expect_near(to_hsla(NamedColor::Red, overrides, kFg, kBg), to_hsla(Rgb{0x10, 0x20, 0x30}),
                "named red");
    expect_near(to_hsla(IndexedColor{1}, overrides, kFg, kBg), to_hsla(Rgb{0x10, 0x20, 0x30}),
                "indexed 1");
    expect_near(to_hsla(IndexedColor{200}, overrides, kFg, kBg), to_hsla(Rgb{0x40, 0x50, 0x60}),
                "indexed 200");
    // The override also beats the default background passed as an argument.
    expect_near(to_hsla(NamedColor::Background, overrides, kFg, kBg), {0, 0, 1, 1}, "background");
    expect_near(to_hsla(NamedColor::Green, overrides, kFg, kBg), to_hsla(Rgb{0x98, 0xc3, 0x79}),
                "untouched green");
}

}  // namespace
}  // namespace orvane::terminal
