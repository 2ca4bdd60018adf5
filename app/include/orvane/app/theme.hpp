#pragma once

// The program's one look: the embedded dark theme in the kit's theme-file format, installed
// into the kit theme (our own small theme registry) and from there into Qt as a palette and
// one generated style sheet. Always dark. Also the two colours of our own that the kit does
// not know (the active panel's frame and the list cursor), the focus ring of custom controls
// and the popover surface.
//
// UI thread only, apart from `list_cursor_color`, which any thread may read.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace orvane::app::theme {

// ---- Colours

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    QColor to_qcolor() const { return QColor(r, g, b, a); }
    // "#rrggbbaa"
    std::string to_string() const;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& color);

// "rgba(r, g, b, a)" for style sheets.
QString css_color(const Rgba& color);

// The kit's colour syntax: "#" and six or eight hex digits, or a palette name ("neutral-50").
std::optional<Rgba> parse_color(std::string_view text);

// ---- Theme files

enum class Mode : std::uint8_t { Light, Dark };

using ColorMap = std::map<std::string, Rgba, std::less<>>;

struct ThemeConfig {
    bool is_default = false;
    std::string name;
    Mode mode = Mode::Dark;
    ColorMap colors;  // only the entries the file sets
};

struct ThemeFile {
    std::string name;
    std::vector<ThemeConfig> themes;
};

// The kit's reader: keys outside the kit's colour set are ignored, a kit colour that does
// not parse is an error, as is a text that is not such a document.
std::expected<ThemeFile, std::string> read_theme_file(std::string_view text);

// Every colour key the kit knows, sorted.
std::span<const std::string_view> kit_color_keys();
// The kit's built-in colours of a mode, one per kit key.
const ColorMap& kit_default_colors(Mode mode);

// ---- The kit theme

enum class HighlightTheme : std::uint8_t { DefaultLight, DefaultDark };

struct Theme {
    Mode mode = Mode::Dark;
    ThemeConfig light;
    ThemeConfig dark;
    HighlightTheme highlight = HighlightTheme::DefaultDark;
    bool focus_decoration = true;  // the switch the focus ring consults
    float radius = 6;              // corner radius of surfaces, pixels

    const ThemeConfig& active() const { return mode == Mode::Dark ? dark : light; }
    // The active configuration's colour, else the kit's default of the mode.
    Rgba color(std::string_view key) const;
    QColor qcolor(std::string_view key) const { return color(key).to_qcolor(); }
};

// The application's kit theme; exists from the first call on, with the kit's defaults.
Theme& current_theme();

// Installs the embedded theme (stops the program when it is unusable, which the shipped
// text is not): its dark entry becomes the kit's dark configuration, with
// `list.active.border` taken from `panel.focus.border`; the list-cursor colour is set
// (once per process); the kit switches to dark mode and Qt gets the palette and style sheet.
void install_theme();
// `install_theme` with another text.
void install_theme_text(std::string_view text);

// Switches the kit theme to dark mode and applies it to Qt again.
void switch_to_dark_mode();
// The highlighting theme of the current mode.
void sync_highlight_theme();

// The list cursor's background, when the installed theme gave one that parses.
std::optional<Rgba> list_cursor_color();

// What Qt gets from a theme.
QPalette palette_for(const Theme& theme);
QString style_sheet_for(const Theme& theme);

// ---- Text sizes

// One rem is 16 logical pixels, whatever the desktop's font size, so that the views' text
// sizes match the panels' pixel sizes and the pixel gaps given in rem.
inline constexpr int kRemPixels = 16;

// The application's font, or the system's fixed-pitch one (our "Menlo"), at rem × 16
// logical pixels.
QFont rem_font(double rem, bool fixed = false);

// ---- Focus ring and popover surface

struct Edges {
    float top = 0, right = 0, bottom = 0, left = 0;
    friend bool operator==(const Edges&, const Edges&) = default;
};
struct Corners {
    float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    friend bool operator==(const Corners&, const Corners&) = default;
};

struct FocusRingGeometry {
    Edges outset;   // how far the ring's outer edge lies outside the element
    Corners radii;  // the ring's corner radii
    float width = 3;
    float opacity = 0.5f;
    friend bool operator==(const FocusRingGeometry&, const FocusRingGeometry&) = default;
};
std::ostream& operator<<(std::ostream& out, const FocusRingGeometry& ring);

// The ring around an element with these border widths and corner radii (pixels): each side
// its border width plus 3 outside, each corner 3 larger.
FocusRingGeometry focus_ring_geometry(const Edges& border, const Corners& radii);

// Draws the ring around the element while it has the focus (nothing when the theme's focus
// decoration is off); the element's border takes the `ring` colour. The ring lives in the
// element's parent and follows its geometry.
void with_focus_ring(QWidget* element, const Edges& border, const Corners& radii);
// The same, for the key-capture dialog.
void with_focus_ring_alt(QWidget* element, const Edges& border, const Corners& radii);

// The popover surface: `popover.background` and `popover.foreground`, the ring and the
// theme's corner radius.
QString popover_surface_style(const Theme& theme);
void popover_surface(QWidget* element);

}  // namespace orvane::app::theme
