/*
 * Turns colour texts into values and decides which colour a theme key stands for. parse_color
 * reads hex texts and palette names, and both the built-in table and theme files go through it.
 * read_theme_file keeps only the colours a file overrides, and Theme::color fills the gaps from
 * the built-in set for the theme's mode. The table of built-in colours also defines which keys are
 * known, so a new key has to be added there before a theme file can set it.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "orvane/app/theme.hpp"

namespace orvane::app::theme {

std::string Rgba::to_string() const {
    // Room for '#', eight hex digits and the closing null: ten characters exactly.
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", r, g, b, a);
    return text;
}

std::ostream& operator<<(std::ostream& out, const Rgba& color) {
    return out << color.to_string();
}

// Style sheets get the alpha as a fraction, while Rgba stores 0 to 255. An alpha of 0x33 is 51,
// and 51 / 255 gives "0.200".
QString css_color(const Rgba& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.r)
        .arg(c.g)
        .arg(c.b)
        .arg(QString::number(c.a / 255.0, 'f', 3));
}

namespace {

// A named colour that parse_color accepts in place of a hex text. Names are compared exactly,
// including case.
struct PaletteEntry {
    std::string_view name;
    Rgba color;
};

// The kit's palette: a grey ramp and a few accents.
constexpr std::array kPalette = {
    PaletteEntry{"black", {0, 0, 0, 255}},
    PaletteEntry{"blue-400", {0x60, 0xa5, 0xfa, 255}},
    PaletteEntry{"blue-500", {0x3b, 0x82, 0xf6, 255}},
    PaletteEntry{"blue-600", {0x25, 0x63, 0xeb, 255}},
    PaletteEntry{"green-500", {0x22, 0xc5, 0x5e, 255}},
    PaletteEntry{"neutral-100", {0xf4, 0xf4, 0xf4, 255}},
    PaletteEntry{"neutral-200", {0xe4, 0xe4, 0xe4, 255}},
    PaletteEntry{"neutral-300", {0xd2, 0xd2, 0xd2, 255}},
    PaletteEntry{"neutral-400", {0xa2, 0xa2, 0xa2, 255}},
    PaletteEntry{"neutral-50", {0xf9, 0xf9, 0xf9, 255}},
    PaletteEntry{"neutral-500", {0x74, 0x74, 0x74, 255}},
    PaletteEntry{"neutral-600", {0x54, 0x54, 0x54, 255}},
    PaletteEntry{"neutral-700", {0x41, 0x41, 0x41, 255}},
    PaletteEntry{"neutral-800", {0x27, 0x27, 0x27, 255}},
    PaletteEntry{"neutral-900", {0x18, 0x18, 0x18, 255}},
    PaletteEntry{"neutral-950", {0x0b, 0x0b, 0x0b, 255}},
    PaletteEntry{"red-500", {0xef, 0x44, 0x44, 255}},
    PaletteEntry{"white", {255, 255, 255, 255}},
    PaletteEntry{"yellow-500", {0xea, 0xb3, 0x08, 255}},
};

// Returns -1 for anything that is not a hex digit, which hex_byte turns into a failed parse.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs at least two characters, since it reads both without checking the length. parse_color
// ensures this by accepting only 6 or 8 digits. For "eb" the result is 14 * 16 + 11 = 235.
std::optional<std::uint8_t> hex_byte(std::string_view two) {
    const int hi = hex_digit(two[0]), lo = hex_digit(two[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return std::uint8_t(hi * 16 + lo);
}

}  // namespace

// Accepts "#rrggbb", "#rrggbbaa" or a palette name, and gives nullopt for anything else, including
// the empty text and the short "#rgb" form.
std::optional<Rgba> parse_color(std::string_view text) {
    if (text.starts_with('#')) {
        const std::string_view hex = text.substr(1);
        if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
        // Alpha starts at 255, so a six-digit colour comes out opaque. "#2563eb" fills three parts
        // with 37, 99 and 235, while "#2563eb33" also sets the alpha to 51.
        std::array<std::uint8_t, 4> parts{0, 0, 0, 255};
        for (std::size_t i = 0; i < hex.size() / 2; ++i) {
            auto byte = hex_byte(hex.substr(i * 2, 2));
            if (!byte) return std::nullopt;
            parts[i] = *byte;
        }
        return Rgba{parts[0], parts[1], parts[2], parts[3]};
    }
    // A linear search is enough for this short table, and it does not depend on the order of the
    // entries.
    for (const PaletteEntry& entry : kPalette)
        if (entry.name == text) return entry.color;
    return std::nullopt;
}

namespace {

// One known key with its value in each mode, kept as text and parsed when the default maps are
// built.
struct DefaultColor {
    std::string_view key;
    std::string_view dark;
    std::string_view light;
};

// The kit's colour set with its built-in values, sorted by key.
constexpr std::array kKitColors = {
    DefaultColor{"accent.background", "#404040", "#f4f4f4"},
    DefaultColor{"accordion.background", "#1f1f1f", "#ffffff"},
    DefaultColor{"background", "#181818", "#ffffff"},
    DefaultColor{"border", "#333333", "#e4e4e4"},
    DefaultColor{"button.primary.active.background", "#1e3a8a", "#1e3a8a"},
    DefaultColor{"button.primary.background", "#2563eb", "#2563eb"},
    DefaultColor{"button.primary.foreground", "#ffffff", "#ffffff"},
    DefaultColor{"button.primary.hover.background", "#1d4ed8", "#1d4ed8"},
    DefaultColor{"button.secondary.active.background", "#3a3a3a", "#e4e4e4"},
    DefaultColor{"button.secondary.background", "#2e2e2e", "#f4f4f4"},
    DefaultColor{"button.secondary.hover.background", "#383838", "#ebebeb"},
    DefaultColor{"danger", "#dc2626", "#ef4444"},
    DefaultColor{"danger.foreground", "#fef2f2", "#fef2f2"},
    DefaultColor{"foreground", "#f4f4f4", "#181818"},
    DefaultColor{"group_box.background", "#1f1f1f", "#fafafa"},
    DefaultColor{"info", "#1e3a8a", "#dbeafe"},
    DefaultColor{"info.foreground", "#dbeafe", "#1e3a8a"},
    DefaultColor{"input.border", "#333333", "#e4e4e4"},
    DefaultColor{"list.active.background", "#2563eb33", "#2563eb22"},
    DefaultColor{"list.active.border", "#60a5fa", "#3b82f6"},
    DefaultColor{"list.background", "#141414", "#ffffff"},
    DefaultColor{"list.even.background", "#1a1a1a", "#fafafa"},
    DefaultColor{"list.head.background", "#1f1f1f", "#f4f4f4"},
    DefaultColor{"list.hover.background", "#1f1f1f", "#f4f4f4"},
    DefaultColor{"muted.background", "#333333", "#f4f4f4"},
    DefaultColor{"muted.foreground", "#a2a2a2", "#747474"},
    DefaultColor{"popover.background", "#1f1f1f", "#ffffff"},
    DefaultColor{"popover.foreground", "#f4f4f4", "#181818"},
    DefaultColor{"primary.active.background", "#d2d2d2", "#272727"},
    DefaultColor{"primary.background", "#f4f4f4", "#181818"},
    DefaultColor{"primary.foreground", "#181818", "#f9f9f9"},
    DefaultColor{"primary.hover.background", "#e4e4e4", "#333333"},
    DefaultColor{"ring", "#60a5fa", "#3b82f6"},
    DefaultColor{"scrollbar.thumb.background", "#555555cc", "#a2a2a2cc"},
    DefaultColor{"scrollbar.thumb.hover.background", "#666666", "#8a8a8a"},
    DefaultColor{"secondary.active.background", "#3a3a3a", "#e4e4e4"},
    DefaultColor{"secondary.background", "#2e2e2e", "#f4f4f4"},
    DefaultColor{"secondary.hover.background", "#383838", "#ebebeb"},
    DefaultColor{"selection.background", "#2563eb", "#93c5fd"},
    DefaultColor{"sidebar.accent.background", "#2a2a2a", "#f4f4f4"},
    DefaultColor{"sidebar.background", "#1f1f1f", "#fafafa"},
    DefaultColor{"sidebar.border", "#333333", "#e4e4e4"},
    DefaultColor{"status_bar.background", "#1f1f1f", "#fafafa"},
    DefaultColor{"status_bar.border", "#333333", "#e4e4e4"},
    DefaultColor{"switch.background", "#404040", "#d2d2d2"},
    DefaultColor{"tab.active.background", "#2a2a2a", "#ffffff"},
    DefaultColor{"tab.active.foreground", "#f9f9f9", "#181818"},
    DefaultColor{"tab.background", "#00000000", "#00000000"},
    DefaultColor{"tab.foreground", "#a2a2a2", "#747474"},
    DefaultColor{"tab_bar.background", "#1f1f1f", "#f4f4f4"},
    DefaultColor{"tab_bar.segmented.background", "#1f1f1f", "#f4f4f4"},
    DefaultColor{"table.background", "#141414", "#ffffff"},
    DefaultColor{"table.even.background", "#1a1a1a", "#fafafa"},
    DefaultColor{"table.head.background", "#1f1f1f", "#f4f4f4"},
    DefaultColor{"table.head.foreground", "#747474", "#747474"},
    DefaultColor{"table.row.border", "#33333380", "#e4e4e480"},
    DefaultColor{"title_bar.background", "#1f1f1f", "#fafafa"},
    DefaultColor{"title_bar.border", "#333333", "#e4e4e4"},
    DefaultColor{"transparent", "#00000000", "#00000000"},
    DefaultColor{"window.border", "#333333", "#e4e4e4"},
};

// Every value in the table must parse, because the result is used unchecked. A mistyped colour
// there would fail here at run time, not when compiling.
ColorMap defaults_of(Mode mode) {
    ColorMap colors;
    for (const DefaultColor& entry : kKitColors)
        colors.emplace(std::string(entry.key),
                       *parse_color(mode == Mode::Dark ? entry.dark : entry.light));
    return colors;
}

// The binary search relies on kKitColors being in plain byte order, where '.' comes before '_' and
// '_' before letters: "tab.foreground", "tab_bar.background", "table.background". A row out of
// place could make a known key look unknown, and read_theme_file would then skip it silently.
bool is_kit_key(std::string_view key) {
    auto it = std::lower_bound(kKitColors.begin(), kKitColors.end(), key,
                               [](const DefaultColor& a, std::string_view k) { return a.key < k; });
    // lower_bound gives the first key not less than the wanted one, which may be a different key
    // or the end, so both are checked.
    return it != kKitColors.end() && it->key == key;
}

}  // namespace

// The array is built once and lives until the program ends, so the returned span stays valid. The
// keys come in the table's sorted order.
std::span<const std::string_view> kit_color_keys() {
    static const auto keys = [] {
        std::array<std::string_view, kKitColors.size()> out{};
        for (std::size_t i = 0; i < kKitColors.size(); ++i)
            out[i] = kKitColors[i].key;
        return out;
    }();
    return keys;
}

// Both maps are built on the first call and then reused, so the returned reference can be kept.
const ColorMap& kit_default_colors(Mode mode) {
    static const ColorMap dark = defaults_of(Mode::Dark);
    static const ColorMap light = defaults_of(Mode::Light);
    return mode == Mode::Dark ? dark : light;
}

// Reads a whole theme file or returns the first error found, in which case no theme from the file
// is delivered. An empty `themes` array is not an error and gives a file without themes.
std::expected<ThemeFile, std::string> read_theme_file(std::string_view text) {
    using nlohmann::json;
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and is reported like the other errors.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("not a JSON document");
    if (!doc.is_object()) return std::unexpected("a theme file is an object");
    ThemeFile file;
    if (auto it = doc.find("name"); it != doc.end()) {
        if (!it->is_string()) return std::unexpected("`name` is not a text");
        file.name = it->get<std::string>();
    }
    auto themes = doc.find("themes");
    if (themes == doc.end() || !themes->is_array()) return std::unexpected("missing `themes`");
    for (const json& entry : *themes) {
        if (!entry.is_object()) return std::unexpected("a theme is an object");
        ThemeConfig config;
        // `is_default` and a theme's own `name` are optional, and a value of the wrong type is
        // ignored. The file's `name` above is stricter: it may be absent, but must be a text if
        // present.
        if (auto it = entry.find("is_default"); it != entry.end() && it->is_boolean())
            config.is_default = it->get<bool>();
        if (auto it = entry.find("name"); it != entry.end() && it->is_string())
            config.name = it->get<std::string>();
        // The mode is required because it chooses which built-in colours stand behind the ones the
        // theme leaves out.
        auto mode = entry.find("mode");
        if (mode == entry.end() || !mode->is_string())
            return std::unexpected("a theme needs a `mode`");
        if (*mode == "dark")
            config.mode = Mode::Dark;
        else if (*mode == "light")
            config.mode = Mode::Light;
        else
            return std::unexpected("unknown mode " + mode->dump());
        // A theme without `colors` is valid and simply shows the built-in colours of its mode.
        if (auto colors = entry.find("colors"); colors != entry.end()) {
            if (!colors->is_object()) return std::unexpected("`colors` is not an object");
            for (const auto& [key, value] : colors->items()) {
                // Unknown keys are passed over before their value is looked at, so even a
                // malformed value under such a key does no harm to the rest of the file.
                if (!is_kit_key(key)) continue;
                // A value that is not a text becomes an empty optional, so a number or null under
                // a known key gives the same error as an unreadable colour.
                auto color = value.is_string() ? parse_color(value.get<std::string>())
                                               : std::optional<Rgba>();
                if (!color) return std::unexpected("invalid colour for `" + key + "`");
                config.colors[key] = *color;
            }
        }
        file.themes.push_back(std::move(config));
    }
    return file;
}

// Looks in the active theme's own colours first, then in the defaults for the mode. With "ring"
// not overridden in dark mode, the result is #60a5fa.
Rgba Theme::color(std::string_view key) const {
    if (auto it = active().colors.find(key); it != active().colors.end()) return it->second;
    const ColorMap& defaults = kit_default_colors(mode);
    if (auto it = defaults.find(key); it != defaults.end()) return it->second;
    // An unknown key gives fully transparent black, so a misspelt key shows as a missing colour
    // and not as an error.
    return Rgba{0, 0, 0, 0};
}

}  // namespace orvane::app::theme
