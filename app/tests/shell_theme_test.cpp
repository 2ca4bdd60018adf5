/*
 * Checks the theme from its text to what the application shows: colour texts are parsed, the theme
 * file is read into a config, and installing it sets the current theme, the application palette
 * and the style sheet. The focus ring and the rem fonts are checked as plain calculations. The
 * installed theme is shared by the whole process, so a test that installs a changed text puts the
 * embedded one back at its end. The list-cursor colour is the exception, as a later install does
 * not change it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <string>

#include "orvane/app/assets.hpp"
#include "orvane/app/theme.hpp"

namespace {

using namespace orvane::app::theme;

// Only for texts known to parse, because the result is dereferenced unchecked.
Rgba rgba(std::string_view text) {
    return *parse_color(text);
}

// The embedded text with one colour entry taken out.
std::string without_entry(std::string_view key) {
    // Cuts from the newline before the key up to the one after it, so the neighbouring lines stay
    // apart. The key must be present, with its entry on a line of its own and not last in its
    // object, or a trailing comma would be left behind.
    std::string text(orvane::app::assets::theme_text());
    const std::string needle = "\"" + std::string(key) + "\"";
    const auto at = text.find(needle);
    const auto line_start = text.rfind('\n', at);
    const auto line_end = text.find('\n', at);
    text.erase(line_start, line_end - line_start);
    return text;
}

TEST(ShellTheme, ColourTexts) {
    struct Case {
        const char* text;
        std::optional<Rgba> expected;
    } cases[] = {
        {"#262626", Rgba{0x26, 0x26, 0x26, 0xff}},
        {"#38bdf833", Rgba{0x38, 0xbd, 0xf8, 0x33}},
        {"#FAFAFA", Rgba{0xfa, 0xfa, 0xfa, 0xff}},
        {"neutral-50", Rgba{0xf9, 0xf9, 0xf9, 0xff}},
        {"#12345", std::nullopt},
        {"#12345g", std::nullopt},
        {"262626", std::nullopt},
        {"neutral-51", std::nullopt},
        {"", std::nullopt},
    };
    // Six digits get full alpha, and in the eight-digit form alpha comes last. A wrong length, a
    // non-hex digit, a missing # or an unknown name gives no colour.
    for (const Case& c : cases)
        EXPECT_EQ(parse_color(c.text), c.expected) << c.text;
}

TEST(ShellTheme, TheReaderKeepsKitColoursOnly) {
    auto file = read_theme_file(orvane::app::assets::theme_text());
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->name, "Orvane");
    ASSERT_EQ(file->themes.size(), 1u);
    const ThemeConfig& dark = file->themes[0];
    EXPECT_EQ(dark.mode, Mode::Dark);
    EXPECT_TRUE(dark.is_default);
    EXPECT_EQ(dark.colors.at("background"), rgba("#262626"));
    // These two keys are in the text but are not kit colours, so the reader leaves them out of the
    // map. They still take effect on installing, as the later tests show.
    EXPECT_FALSE(dark.colors.contains("panel.focus.border"));
    EXPECT_FALSE(dark.colors.contains("list.cursor.background"));
    EXPECT_EQ(dark.colors.size(), 49u);

    // The same bad value fails under the kit key `border`, with the key named in the error, but
    // passes under `own.key`, whose value is not checked.
    auto bad = read_theme_file(R"({"themes":[{"mode":"dark","colors":{"border":"#zzz"}}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid colour for `border`");
    EXPECT_TRUE(read_theme_file(R"({"themes":[{"mode":"dark","colors":{"own.key":"#zzz"}}]})"));
    EXPECT_FALSE(read_theme_file("{"));
}

TEST(ShellTheme, TheInstalledThemeIsDarkWithItsPalette) {
    install_theme();
    const Theme& theme = current_theme();
    EXPECT_EQ(theme.mode, Mode::Dark);
    EXPECT_EQ(theme.highlight, HighlightTheme::DefaultDark);
    EXPECT_EQ(theme.color("background"), rgba("#262626"));
    EXPECT_EQ(theme.color("foreground"), rgba("neutral-50"));
    // A key the text leaves out comes from the kit's dark defaults.
    EXPECT_EQ(theme.color("ring"), kit_default_colors(Mode::Dark).at("ring"));

    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0x26, 0x26, 0x26));
    EXPECT_EQ(palette.color(QPalette::WindowText), rgba("neutral-50").to_qcolor());
    EXPECT_EQ(palette.color(QPalette::Base), QColor(0x1a, 0x1a, 0x1a));
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0x1d, 0x4e, 0xd8));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QLineEdit")));
}

TEST(ShellTheme, TheActivePanelFrameColourComesFromTheFocusBorder) {
    install_theme();
    EXPECT_EQ(current_theme().color("list.active.border"), rgba("#38bdf8"));

    // Without the focus border there is nothing to derive the frame colour from, so the kit's
    // default shows through.
    install_theme_text(without_entry("panel.focus.border"));
    EXPECT_EQ(current_theme().color("list.active.border"),
              kit_default_colors(Mode::Dark).at("list.active.border"));
    install_theme();
}

TEST(ShellTheme, TheListCursorColourIsSetOnceAndKept) {
    install_theme();
    EXPECT_EQ(list_cursor_color(), rgba("#162530"));
    std::string other(orvane::app::assets::theme_text());
    // 7 is the length of "#162530", so the replacement keeps the rest of the text as it was.
    other.replace(other.find("#162530"), 7, "#ffffff");
    install_theme_text(other);
    EXPECT_EQ(list_cursor_color(), rgba("#162530"));
    // A text without the entry does not reset the colour either.
    install_theme_text(without_entry("list.cursor.background"));
    EXPECT_EQ(list_cursor_color(), rgba("#162530"));
    install_theme();
}

TEST(ShellTheme, TheFocusRingLiesThreePixelsOutsideTheBorder) {
    // Each outset is the border width plus 3 (1 + 3 = 4), and each radius is the corner's plus 3
    // (6 + 3 = 9), without the border width.
    const FocusRingGeometry ring = focus_ring_geometry({1, 1, 1, 1}, {6, 6, 6, 6});
    EXPECT_EQ(ring.outset, (Edges{4, 4, 4, 4}));
    EXPECT_EQ(ring.radii, (Corners{9, 9, 9, 9}));
    EXPECT_EQ(ring.width, 3);
    EXPECT_EQ(ring.opacity, 0.5f);

    // Unequal sides show that each is worked out by itself: only the second edge grows to 5 and
    // only the third corner to 7, while square corners become 3.
    const FocusRingGeometry bare = focus_ring_geometry({0, 2, 0, 0}, {0, 0, 4, 0});
    EXPECT_EQ(bare.outset, (Edges{3, 5, 3, 3})) << bare;
    EXPECT_EQ(bare.radii, (Corners{3, 3, 7, 3})) << bare;
}

TEST(ShellTheme, RemFontsArePixelSizedWhateverTheApplicationFont) {
    const QFont saved = QApplication::font();
    QFont points = saved;
    points.setPointSizeF(10);
    QFont pixels = saved;
    pixels.setPixelSize(20);
    // One base is sized in points, where Qt reports a pixel size of -1, and the other in pixels.
    // Neither may affect the result: 0.75 × 16 is 12 and 0.875 × 16 is 14.
    for (const QFont& base : {points, pixels}) {
        QApplication::setFont(base);
        for (const bool fixed : {false, true}) {
            const QFont small = rem_font(0.75, fixed);
            EXPECT_EQ(small.pixelSize(), 12)
                << "fixed " << fixed << ", base " << base.toString().toStdString();
            // QFontInfo tells the size of the font Qt really matched, not just the one asked for.
            EXPECT_EQ(QFontInfo(small).pixelSize(), 12) << "fixed " << fixed;
            EXPECT_EQ(rem_font(0.875, fixed).pixelSize(), 14) << "fixed " << fixed;
            if (fixed)
                EXPECT_EQ(small.family(),
                          QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
            else
                EXPECT_EQ(small.family(), base.family());
        }
    }
    // The application font is process-wide, so later tests would otherwise inherit the last base.
    QApplication::setFont(saved);
}

}  // namespace
