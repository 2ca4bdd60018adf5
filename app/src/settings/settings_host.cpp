/*
 * Builds the settings pages and keeps their controls in step with the application. The constructor
 * creates the pages, queues a read of the stored language and plug-in paths, subscribes to the
 * root's sync and then does a first refresh. From there state flows one way: a control's handler
 * hands the change to the root and calls refresh, which reads the values back and updates
 * controls, plug-in cards and texts. Sync notifications go through request_refresh, which merges
 * them. The free functions at the top turn choice strings into setting values, with a fallback for
 * unknown input.
 */
#include "orvane/app/settings/settings_host.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/app/kit/controls.hpp"
#include "orvane/app/kit/settings_element.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/settings/grant_display.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "settings_parts.hpp"

namespace orvane::app::settings {

namespace messages = i18n::messages;

// ---- Decisions

std::string current_language(const std::optional<std::string>& stored) {
    // An unknown stored code such as "de" reads as "auto", so the result is one of the three
    // values the drop-down holds.
    if (stored && (*stored == "en" || *stored == "ru")) return *stored;
    return "auto";
}

// The two optionals mean different things: an empty outer one says the value is not a known
// choice, an empty inner one says no override. So "auto" gives a set outer with an empty inner,
// "ru" gives both set, and "de" gives an empty outer.
std::optional<std::optional<std::string>> language_choice(std::string_view value) {
    // Returning std::nullopt here would empty the outer optional and turn "auto" into a rejected
    // value.
    if (value == "auto") return std::optional<std::string>();
    if (value == "en" || value == "ru") return std::optional<std::string>(std::string(value));
    return std::nullopt;
}

// Looks at the first value alone. {"queued_only"} gives QueuedOnly, while an empty list or an
// unknown word gives Always.
core::DockProgressMode dock_mode_from(const QStringList& values) {
    const QString first = values.isEmpty() ? QString() : values.front();
    if (first == QLatin1String("never")) return core::DockProgressMode::Never;
    if (first == QLatin1String("queued_only")) return core::DockProgressMode::QueuedOnly;
    return core::DockProgressMode::Always;
}

// The current settings come in by value and leave with just the four kinds replaced, so the mode
// is kept. A kind missing from the list is switched off: {"copy", "move"} turns scan and delete
// off.
core::DockProgressSettings dock_kinds_from(const QStringList& values,
                                           core::DockProgressSettings current) {
    current.scan = values.contains(QStringLiteral("scan"));
    current.copy = values.contains(QStringLiteral("copy"));
    current.move = values.contains(QStringLiteral("move"));
    current.delete_ = values.contains(QStringLiteral("delete"));
    return current;
}

// An empty list or an unknown word falls back to Left.
core::GlyphIconDisplay glyph_icon_from(const QStringList& values) {
    const QString first = values.isEmpty() ? QString() : values.front();
    if (first == QLatin1String("overlay")) return core::GlyphIconDisplay::Overlay;
    if (first == QLatin1String("never")) return core::GlyphIconDisplay::Never;
    return core::GlyphIconDisplay::Left;
}

// An empty list or an unknown word falls back to Fuzzy.
core::FastSearchMode fast_search_from(const QStringList& values) {
    const QString first = values.isEmpty() ? QString() : values.front();
    if (first == QLatin1String("prefix")) return core::FastSearchMode::Prefix;
    if (first == QLatin1String("contains")) return core::FastSearchMode::Contains;
    return core::FastSearchMode::Fuzzy;
}

// Sorts a copy, so the catalog's own order is untouched. The stable sort keeps plug-ins of equal
// name in catalog order, and the byte order puts capitals first: "Zip" comes before "archive".
std::vector<core::plugin_catalog::CatalogEntry> sorted_plugins(
    std::span<const core::plugin_catalog::CatalogEntry> entries) {
    std::vector<core::plugin_catalog::CatalogEntry> sorted(entries.begin(), entries.end());
    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.manifest.name < b.manifest.name;
    });
    return sorted;
}

// Gathers the words a plug-in's card can be found by. A missing description, vfs or ui section
// adds nothing, and repeats are kept.
std::vector<std::string> plugin_keywords(const vfs::PluginManifest& manifest) {
    std::vector<std::string> keywords{manifest.name, manifest.id, manifest.version};
    if (manifest.description) keywords.push_back(*manifest.description);
    if (manifest.vfs)
        for (const auto& protocol : manifest.vfs->protocols)
            keywords.insert(keywords.end(), protocol.uri_schemes.begin(),
                            protocol.uri_schemes.end());
    if (manifest.ui)
        keywords.insert(keywords.end(), manifest.ui->watched_schemes.begin(),
                        manifest.ui->watched_schemes.end());
    for (std::string& keyword : grant_display::grant_keywords(manifest.required_grants))
        keywords.push_back(std::move(keyword));
    return keywords;
}

// ---- Widgets shared by the pages

QString qs(std::string_view text) {
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// QLabel guesses the format by default and would render markup. Plain text makes a plug-in named
// "<b>x</b>" show those characters literally, which the cards rely on for manifest texts.
QLabel* small_label(QWidget* parent, double rem) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::rem_font(rem));
    return label;
}

QStringList to_qt(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& text : texts)
        out.push_back(qs(text));
    return out;
}

// The control is moved into the new row, which then owns it. The label is handed back unfilled so
// that the caller can set its text at each refresh.
QWidget* switch_row(QWidget* parent, QLabel** label, kit::Switch* control) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    *label = small_label(row, 0.875);
    layout->addWidget(*label, 1);
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// ---- The host

SettingsHost::SettingsHost(Orvane& root, std::shared_ptr<SourceChooser> chooser, QWidget* parent)
    : QWidget(parent), root_(&root), chooser_(std::move(chooser)) {
    setObjectName(QStringLiteral("settings-host"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute. The
    // selector below matches the object name set above, so the two have to change together.
    setAttribute(Qt::WA_StyledBackground);
    const theme::Theme& t = theme::current_theme();
    setStyleSheet(QStringLiteral("#settings-host { background: %1; color: %2; }")
                      .arg(theme::css_color(t.color("background")),
                           theme::css_color(t.color("foreground"))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    element_ = new kit::SettingsElement(this);
    column->addWidget(element_);

    // All pages are built before the first refresh, because refresh_values uses their widgets
    // without null checks.
    build_general();
    build_appearance();
    build_panel();
    build_terminal();
    build_plugins();
    load_stored();

    // The root keeps this callback and may call it after the window is gone; the guarded pointer
    // then turns the call into nothing.
    QPointer<SettingsHost> self(this);
    root.on_sync([self](const AppSnapshot&) {
        if (self) self->request_refresh();
    });
    // The widgets were created without texts, so this pass is what first labels them. The stored
    // language and paths arrive later with a refresh of their own.
    refresh();
}

// QWidget deletes the child widgets after this class's members are already gone, so a blur handler
// firing at that point would act on a half-destroyed host.
SettingsHost::~SettingsHost() {
    // The rows go with the host; none of them commits on its way out.
    for (const auto& row : source_rows_)
        row->input->on_blurred = nullptr;
}

void SettingsHost::load_stored() {
    // Read after the saves already queued, off the UI thread.
    struct Stored {
        std::optional<std::string> locale;
        std::vector<std::string> paths;
    };
    // Shared by both closures below: the first fills it, the second reads it, and it outlives this
    // function's return.
    auto stored = std::make_shared<Stored>();
    QPointer<SettingsHost> self(this);
    root_->services().settings_writer->write(
        [stored] {
            stored->locale = core::load_locale_override();
            stored->paths = core::load_plugins_settings().paths;
        },
        this,
        [self, stored] {
            if (!self) return;
            self->stored_locale_ = stored->locale;
            self->plugin_paths_ = stored->paths;
            self->plugin_paths_synced_ = true;
            // Comes after the loaded paths are in place, and the refresh comes last, so that one
            // pass shows both the language and the paths.
            self->rebuild_inputs();
            self->refresh();
        });
}

// Merges a burst of requests into one pass on the next turn of the event loop: three syncs in a
// row cause a single refresh.
void SettingsHost::request_refresh() {
    if (refresh_queued_) return;
    refresh_queued_ = true;
    QPointer<SettingsHost> self(this);
    QTimer::singleShot(0, this, [self] {
        // A direct refresh may have run in the meantime and cleared the flag, in which case the
        // timer has nothing left to do.
        if (self && self->refresh_queued_) self->refresh();
    });
}

void SettingsHost::refresh() {
    // Cleared before the work starts, so a request made during the pass queues another one instead
    // of being lost.
    refresh_queued_ = false;
    // The steps below use root_ without testing it, so this check covers them all.
    if (!root_) return;
    refresh_values();
    refresh_sources();
    refresh_cards();
    for (const auto& refresher : text_refreshers_)
        refresher();
    // Last, once the values, the cards and the texts are up to date.
    element_->refresh();
}

void SettingsHost::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // window() returns the widget itself when it has no parent window, and then there is no title
    // to set.
    if (QWidget* top = window(); top != this)
        top->setWindowTitle(qs(messages::settings_window_title()));
    refresh();
}

// ---- General

void SettingsHost::build_general() {
    kit::SettingsPage* page = element_->add_page([] { return qs(messages::settings_general()); },
                                                 QStringLiteral("settings.svg"), true);
    kit::SettingsGroup* group = page->add_group();

    language_ = new kit::DropDown(QStringLiteral("settings-language"));
    language_->setMinimumWidth(180);
    // The item data carries the code that language_choice accepts. The visible texts are set by
    // position in the refresher below, so the order here has to match it.
    for (const char* value : {"auto", "en", "ru"})
        language_->addItem(QString(), QString::fromLatin1(value));
    // activated fires for a choice made by the user and not for setCurrentIndex, so refresh_values
    // can move the selection without storing anything.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        set_language(language_->itemData(index).toString().toStdString());
    });
    text_refreshers_.push_back([this] {
        language_->setItemText(0, qs(messages::settings_language_auto()));
        language_->setItemText(1, qs(messages::settings_language_en()));
        language_->setItemText(2, qs(messages::settings_language_ru()));
    });
    group->add_item({[] { return qs(messages::settings_language()); }, language_, {}});

    hotkeys_ = new QPushButton;
    hotkeys_->setObjectName(QStringLiteral("settings-hotkeys"));
    connect(hotkeys_, &QPushButton::clicked, this, [this] {
        if (root_) root_->activate_keymap_window();
    });
    group->add_item({[] { return qs(messages::settings_hotkeys()); }, hotkeys_, {}});

    check_updates_ = new QPushButton;
    check_updates_->setObjectName(QStringLiteral("settings-check-updates"));
    connect(check_updates_, &QPushButton::clicked, this, [this] {
        // Asks for the dialog too; a check already running is not started twice.
        if (root_) root_->start_update_check(true);
    });
    group->add_item({[] { return qs(messages::settings_check_updates()); }, check_updates_, {}});
    text_refreshers_.push_back([this] {
        hotkeys_->setText(qs(messages::keymap_edit()));
        check_updates_->setText(qs(messages::settings_check_updates()));
    });
}

void SettingsHost::set_language(std::string_view value) {
    const auto choice = language_choice(value);
    if (!choice || !root_) return;
    // The language already chosen: nothing to store, nothing changes.
    if (current_language(stored_locale_) == value) return;
    // Updated at once because refresh_values takes the selection from this field; otherwise the
    // drop-down would jump back to the old language.
    stored_locale_ = *choice;
    root_->set_locale_override(*choice);
    refresh();
}

// ---- Terminal

void SettingsHost::build_terminal() {
    kit::SettingsPage* page = element_->add_page([] { return qs(messages::settings_terminal()); },
                                                 QStringLiteral("terminal.svg"));
    kit::SettingsGroup* group = page->add_group();
    struct Row {
        const char* id;
        // A function rather than a string, so that each refresh reads the label in the current
        // language.
        std::string (*label)();
    };
    // The order is a contract with the fields array in the handler below and the values array in
    // refresh_values. Index 2, for instance, is pass_hotkeys_to_terminal in all three.
    static constexpr Row kRows[] = {
        {"terminal-follows-panel", messages::settings_terminal_terminal_follows_panel},
        {"panel-follows-terminal", messages::settings_terminal_panel_follows_terminal},
        {"pass-hotkeys-to-terminal", messages::settings_terminal_pass_hotkeys_to_terminal},
        {"focus-on-run", messages::settings_terminal_focus_on_run},
    };
    for (std::size_t index = 0; index < std::size(kRows); ++index) {
        const Row& r = kRows[index];
        auto* control = new kit::Switch(QString::fromLatin1(r.id));
        QLabel* label = nullptr;
        QWidget* row = switch_row(nullptr, &label, control);
        control->on_toggled = [this, index](bool on) {
            if (!root_) return;
            // Works on a copy of all four flags, changes the one at this index and writes the
            // whole set back, which leaves the other three as they were.
            core::IntegratedTerminalSettings flags = root_->terminal_settings();
            bool* fields[] = {&flags.terminal_follows_panel, &flags.panel_follows_terminal,
                              &flags.pass_hotkeys_to_terminal, &flags.focus_on_run};
            *fields[index] = on;
            root_->set_integrated_terminal_settings(flags);
            refresh();
        };
        terminal_switches_.push_back(control);
        auto label_text = r.label;
        text_refreshers_.push_back([label, label_text] { label->setText(qs(label_text())); });
        group->add_item({{}, row, [label_text] { return QStringList{qs(label_text())}; }});
    }
}

// ---- Values read at each pass

void SettingsHost::refresh_values() {
    Orvane& root = *root_;
    // current_language returns one of the three codes added as item data, so findData finds a
    // match: "ru" gives index 2.
    language_->setCurrentIndex(
        language_->findData(QString::fromStdString(current_language(stored_locale_))));
    // The switch says "hide" while the setting says "show", hence the negation.
    hide_action_bar_->set_on(!root.show_action_bar());
    show_hotkey_hints_->set_on(root.show_hotkey_hints());
    dock_kinds_box_->setVisible(root.dock_progress().mode != core::DockProgressMode::Never);
    const core::IntegratedTerminalSettings& flags = root.terminal_settings();
    // Has to list the flags in the order of kRows in build_terminal, since the switches are
    // matched to them by index.
    const bool values[] = {flags.terminal_follows_panel, flags.panel_follows_terminal,
                           flags.pass_hotkeys_to_terminal, flags.focus_on_run};
    for (std::size_t i = 0; i < terminal_switches_.size(); ++i)
        terminal_switches_[i]->set_on(values[i]);
}

QWidget* make_settings_host(Orvane& root, MainWindow&) {
    return new SettingsHost(root, root.services().plugin_source_chooser);
}

}  // namespace orvane::app::settings
