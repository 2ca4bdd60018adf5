/*
 * Reads the theme's JSON text into one shared Theme and hands the result to Qt as a palette and a
 * style sheet. Installing parses the text, picks the dark entry, adds colours taken from the raw
 * JSON, stores the entry in the shared theme and then switches mode, which rebuilds what Qt shows.
 * The order matters, because the palette and the sheet are computed from the theme as it stands at
 * that moment. Text that cannot be parsed, or that has no dark entry, ends the process. The list
 * cursor colour is kept apart from the theme, behind its own mutex.
 */
#include <QApplication>
#include <QStyleFactory>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "orvane/app/assets.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::theme {

namespace {

// abort() need not flush open streams, so the message is flushed before it. Callers rely on this
// not returning: install_theme_text uses its parsed values right after the checks.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// A function-local static is built on first use, so the lock works even when another file's static
// initialiser asks for the colour early.
std::mutex& cursor_mutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty cell means no colour has been set yet. Hold cursor_mutex() for as long as the returned
// reference is in use.
std::optional<Rgba>& cursor_cell() {
    static std::optional<Rgba> cell;
    return cell;
}

// Only the first colour counts.
void set_list_cursor_color(Rgba color) {
    // The test and the write share one lock, so two callers cannot both find the cell empty.
    // Installing a second theme text therefore leaves the first cursor colour in place.
    std::lock_guard lock(cursor_mutex());
    if (!cursor_cell()) cursor_cell() = color;
}

QString css(const Theme& theme, std::string_view key) {
    return css_color(theme.color(key));
}

// Qt gets the theme: the palette, the generated style sheet, and every window redrawn.
void apply_to_qt(const Theme& theme) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication the theme data still changes, but there is nothing to paint; the cast
    // also gives null when no application object exists.
    if (!app) return;
    // create() returns null when the style is not available, and the application then keeps the
    // style it has. setStyle takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    app->setPalette(palette_for(theme));
    app->setStyleSheet(style_sheet_for(theme));
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

}  // namespace

// Built once, on the first call, and handed out by mutable reference, so a change made through one
// caller is seen by the others. Both configs are tagged with their mode up front, so they are
// consistent before any theme text is installed.
Theme& current_theme() {
    static Theme theme = [] {
        Theme t;
        t.mode = Mode::Light;
        t.light.mode = Mode::Light;
        t.dark.mode = Mode::Dark;
        return t;
    }();
    return theme;
}

// Returns a copy made under the lock, so the caller holds nothing that points into the guarded
// cell. It is empty until an installed text supplies a colour that parses.
std::optional<Rgba> list_cursor_color() {
    std::lock_guard lock(cursor_mutex());
    return cursor_cell();
}

// The highlight theme is derived from the mode, so call this after every change of mode;
// switch_to_dark_mode does not do it.
void sync_highlight_theme() {
    Theme& theme = current_theme();
    theme.highlight =
        theme.mode == Mode::Dark ? HighlightTheme::DefaultDark : HighlightTheme::DefaultLight;
}

// The mode is set before apply_to_qt, which builds the palette and the sheet from this same
// object.
void switch_to_dark_mode() {
    Theme& theme = current_theme();
    theme.mode = Mode::Dark;
    apply_to_qt(theme);
}

// Both parses have to succeed before any shared state is touched, as each failure stops the
// process first. When the text holds several dark entries, the first one is used.
void install_theme_text(std::string_view text) {
    auto file = read_theme_file(text);
    if (!file) stop("parse embedded Orvane dark theme: " + file.error());
    auto dark = std::find_if(file->themes.begin(), file->themes.end(),
                             [](const ThemeConfig& config) { return config.mode == Mode::Dark; });
    if (dark == file->themes.end()) stop("Orvane dark theme must include a dark mode entry");
    // A copy, so the extra colours are added to a separate config that replaces theme.dark in one
    // step below.
    ThemeConfig config = *dark;

    // Our own two colours, which the kit's reader skips.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // With exceptions turned off in the call, a syntax error comes back as a discarded value and
    // has to be tested for here.
    if (doc.is_discarded()) stop("parse embedded Orvane dark theme patches");
    // A missing or non-array "themes" is no error at this point: the config simply goes in without
    // the extra colours.
    if (auto themes = doc.find("themes"); themes != doc.end() && themes->is_array()) {
        for (const nlohmann::json& entry : *themes) {
            auto mode = entry.find("mode");
            // Entries without a dark mode are passed over. The first dark one ends the loop, even
            // when it has no usable "colors" object.
            if (mode == entry.end() || *mode != "dark") continue;
            auto colors = entry.find("colors");
            if (colors == entry.end() || !colors->is_object()) break;
            // The value is stored under a different key: "panel.focus.border" in the text becomes
            // "list.active.border" in the config, replacing a value already there. If it is
            // missing, not a string or does not parse, the config keeps what it had.
            if (auto it = colors->find("panel.focus.border");
                it != colors->end() && it->is_string())
                if (auto color = parse_color(it->get<std::string>()))
                    config.colors["list.active.border"] = *color;
            if (auto it = colors->find("list.cursor.background");
                it != colors->end() && it->is_string())
                if (auto color = parse_color(it->get<std::string>())) set_list_cursor_color(*color);
            break;
        }
    }

    // The config has to be in place before the switch, since the switch repaints from it; the
    // highlight follows last because it reads the new mode.
    Theme& theme = current_theme();
    theme.dark = std::move(config);
    switch_to_dark_mode();
    sync_highlight_theme();
}

void install_theme() {
    install_theme_text(assets::theme_text());
}

// Active and Inactive get identical colours, so a window looks the same with or without focus.
// Disabled differs in three roles, WindowText, Text and ButtonText, which turn to the muted
// colour.
QPalette palette_for(const Theme& theme) {
    QPalette p;
    const QColor background = theme.qcolor("background");
    const QColor foreground = theme.qcolor("foreground");
    const QColor muted = theme.qcolor("muted.foreground");
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, disabled ? muted : foreground);
        p.setColor(group, QPalette::Base, theme.qcolor("list.background"));
        p.setColor(group, QPalette::AlternateBase, theme.qcolor("list.even.background"));
        p.setColor(group, QPalette::Text, disabled ? muted : foreground);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Button, theme.qcolor("secondary.background"));
        p.setColor(group, QPalette::ButtonText, disabled ? muted : foreground);
        p.setColor(group, QPalette::BrightText, theme.qcolor("primary.background"));
        p.setColor(group, QPalette::Highlight, theme.qcolor("selection.background"));
        p.setColor(group, QPalette::HighlightedText, foreground);
        p.setColor(group, QPalette::ToolTipBase, theme.qcolor("popover.background"));
        p.setColor(group, QPalette::ToolTipText, theme.qcolor("popover.foreground"));
        p.setColor(group, QPalette::Light, theme.qcolor("secondary.hover.background"));
        p.setColor(group, QPalette::Midlight, theme.qcolor("secondary.background"));
        p.setColor(group, QPalette::Mid, theme.qcolor("border"));
        p.setColor(group, QPalette::Dark, theme.qcolor("border"));
        // The one colour here that does not come from the theme: black at alpha 160 of 255, about
        // 63 percent opaque.
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 160));
        // Links share the key that install_theme_text may overwrite with the panel focus border,
        // so changing that border also recolours links.
        p.setColor(group, QPalette::Link, theme.qcolor("list.active.border"));
    }
    return p;
}

// Rules of equal specificity are settled by order, the later one winning, so blocks cannot be
// moved freely. In the drop-down block the first arg call fills %1 to %9 and the second fills %10.
// Selectors on a property such as primary match its value when the widget is polished; changing it
// later needs a repolish to show.
QString style_sheet_for(const Theme& t) {
    const QString radius = QString::number(t.radius);
    QString sheet;
    sheet += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
                 .arg(css(t, "popover.background"), css(t, "popover.foreground"), css(t, "border"));
    sheet += QStringLiteral(
                 "QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                 "border-radius: %4px; padding: 3px 6px; selection-background-color: %5; }\n"
                 "QLineEdit:focus { border-color: %6; }\n")
                 .arg(css(t, "list.background"), css(t, "foreground"), css(t, "input.border"),
                      radius, css(t, "selection.background"), css(t, "ring"));
    // QPushButton:pressed and the primary rule are equally specific, so the primary background
    // wins by coming later. The padding is tied to the dialog rules further down: there a 2px
    // border plus 3px 10px padding adds up to the same 5px 12px, which keeps buttons the same
    // size. Change both together.
    sheet += QStringLiteral(
                 "QPushButton { background: %1; color: %2; border: none; border-radius: %3px; "
                 "padding: 5px 12px; }\n"
                 "QPushButton:hover { background: %4; }\n"
                 "QPushButton:pressed { background: %5; }\n"
                 "QPushButton[primary=\"true\"] { background: %6; color: %7; }\n"
                 "QPushButton[primary=\"true\"]:hover { background: %8; }\n")
                 .arg(css(t, "secondary.background"), css(t, "foreground"), radius,
                      css(t, "secondary.hover.background"), css(t, "secondary.active.background"),
                      css(t, "button.primary.background"), css(t, "button.primary.foreground"),
                      css(t, "button.primary.hover.background"));
    // A tool button with a caption ("Add file") reads as a secondary push button.
    sheet += QStringLiteral(
                 "QToolButton[secondary_button=\"true\"] { background: %1; color: %2; "
                 "border: none; border-radius: %3px; padding: 5px 12px; }\n"
                 "QToolButton[secondary_button=\"true\"]:hover { background: %4; }\n"
                 "QToolButton[secondary_button=\"true\"]:pressed { background: %5; }\n")
                 .arg(css(t, "secondary.background"), css(t, "foreground"), radius,
                      css(t, "secondary.hover.background"), css(t, "secondary.active.background"));
    // The kit's drop-down lists: the box like a secondary button (the chevron is its own),
    // the list like a popover.
    sheet += QStringLiteral(
                 "QComboBox[kit_drop_down=\"true\"] { background: %1; color: %2; "
                 "border: 1px solid %3; border-radius: %4px; padding: 4px 8px; }\n"
                 "QComboBox[kit_drop_down=\"true\"]:hover { background: %5; }\n"
                 "QComboBox[kit_drop_down=\"true\"]:focus { border-color: %6; }\n"
                 "QComboBox[kit_drop_down=\"true\"]::drop-down { border: none; "
                 "background: transparent; width: 24px; }\n"
                 "QComboBox[kit_drop_down=\"true\"] QAbstractItemView { background: %7; "
                 "color: %8; border: 1px solid %9; outline: none; "
                 "selection-background-color: %10; selection-color: %2; }\n")
                 .arg(css(t, "secondary.background"), css(t, "foreground"), css(t, "input.border"),
                      radius, css(t, "secondary.hover.background"), css(t, "ring"),
                      css(t, "popover.background"), css(t, "popover.foreground"), css(t, "border"))
                 .arg(css(t, "accent.background"));
    // The 4px radius is half the 8px width, which rounds the ends fully. The 28px minimum keeps
    // the handle large enough to grab in long content, and the zero-sized line buttons remove the
    // arrows.
    sheet +=
        QStringLiteral(
            "QScrollBar:vertical, QScrollBar:horizontal { background: transparent; "
            "border: none; width: 8px; height: 8px; }\n"
            "QScrollBar::handle { background: %1; border-radius: 4px; min-height: 28px; "
            "min-width: 28px; }\n"
            "QScrollBar::handle:hover { background: %2; }\n"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n")
            .arg(css(t, "scrollbar.thumb.background"), css(t, "scrollbar.thumb.hover.background"));
    // This sets just the border colour, so the ring shows only on a widget that another rule
    // already gives a border.
    sheet +=
        QStringLiteral("*[focus_ring=\"true\"]:focus { border-color: %1; }\n").arg(css(t, "ring"));
    // In a dialog Tab reaches the buttons: the one with the keyboard wears the ring, in a
    // border that is there all along, so nothing moves.
    sheet += QStringLiteral(
                 "*[dialog_frame=\"true\"] QPushButton { border: 2px solid transparent; "
                 "padding: 3px 10px; }\n"
                 "*[dialog_frame=\"true\"] QToolButton[secondary_button=\"true\"] { "
                 "border: 2px solid transparent; padding: 3px 10px; }\n"
                 "*[dialog_frame=\"true\"] QPlainTextEdit { border: 1px solid %2; "
                 "border-radius: %3px; }\n"
                 "*[dialog_frame=\"true\"] QPushButton:focus, "
                 "*[dialog_frame=\"true\"] QToolButton:focus, "
                 "*[dialog_frame=\"true\"] QPlainTextEdit:focus { border-color: %1; }\n")
                 .arg(css(t, "ring"), css(t, "input.border"), radius);
    // The property selector matches the widget that carries dialog_frame, not its children; the
    // toast is matched by object name. Both share one set of arguments, so they keep the same
    // popover look.
    sheet += QStringLiteral(
                 "*[dialog_frame=\"true\"] { background: %1; color: %2; border: 1px solid %3; "
                 "border-radius: %4px; }\n"
                 "#notification-toast { background: %1; color: %2; border: 1px solid %3; "
                 "border-radius: %4px; }\n")
                 .arg(css(t, "popover.background"), css(t, "popover.foreground"), css(t, "border"),
                      radius);
    return sheet;
}

}  // namespace orvane::app::theme
