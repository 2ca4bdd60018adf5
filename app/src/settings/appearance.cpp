// The Appearance and Panel pages: two switches of the main window, the Dock progress mode
// and kinds, the glyph icon display and the fast search mode. The four comboboxes are
// seeded once from the root view; each acts only when its list closes.

#include <QLabel>
#include <QVBoxLayout>

#include "orvane/app/kit/controls.hpp"
#include "orvane/app/kit/select_combo.hpp"
#include "orvane/app/kit/settings_element.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/i18n/messages.hpp"
#include "settings_parts.hpp"

namespace orvane::app::settings {

namespace messages = i18n::messages;
using kit::SelectCombo;
using kit::SelectOption;

namespace {

// One choice of a combobox. The value is the fixed id the code selects and reads back; the label
// is a function and not a string, so its text is looked up in the language in force when
// options_of() calls it.
struct OptionText {
    const char* value;
    std::string (*label)();
};

// Calls every label function now. Running it again on the same table after a language change gives
// the same values in the same order, with new labels only.
std::vector<SelectOption> options_of(std::span<const OptionText> texts) {
    std::vector<SelectOption> options;
    for (const OptionText& t : texts)
        options.push_back({QString::fromLatin1(t.value), qs(t.label())});
    return options;
}

// The order is part of the meaning: build_appearance() uses the number of the dock mode as the
// index, so mode 2 selects "queued_only". A new mode needs its entry at the matching position.
constexpr OptionText kDockModes[] = {
    {"never", messages::settings_appearance_dock_mode_never},
    {"always", messages::settings_appearance_dock_mode_always},
    {"queued_only", messages::settings_appearance_dock_mode_queued_only},
};
// Paired by index with the flags array in build_appearance(): the entry at index 3, "delete", goes
// with dock.delete_. Change both together.
constexpr OptionText kDockKinds[] = {
    {"scan", messages::settings_appearance_dock_scan},
    {"copy", messages::settings_appearance_dock_copy},
    {"move", messages::settings_appearance_dock_move},
    {"delete", messages::settings_appearance_dock_delete},
};
// Indexed by the number of the root view's glyph icon display, so 1 selects "overlay". Keep the
// order in step with that enum.
constexpr OptionText kGlyphIcons[] = {
    {"left", messages::settings_appearance_glyph_icon_display_left},
    {"overlay", messages::settings_appearance_glyph_icon_display_overlay},
    {"never", messages::settings_appearance_glyph_icon_display_never},
};
// Indexed by the stored quick search mode. build_panel() caps that number at 2, the last entry
// here, so a longer table needs a higher cap as well.
constexpr OptionText kFastSearch[] = {
    {"fuzzy", messages::settings_panel_fast_search_fuzzy},
    {"prefix", messages::settings_panel_fast_search_prefix},
    {"contains", messages::settings_panel_fast_search_contains},
};

// A column of a small label over a full-width combobox.
QWidget* labelled(QWidget* parent, QLabel** label, QWidget* field) {
    // The label gets no text here. The caller receives its pointer through the out parameter and
    // sets the text in a text refresher, so that it can change with the language.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    *label = small_label(box, 0.875);
    column->addWidget(*label);
    // The comboboxes are created without a parent; from here on the box owns the field and deletes
    // it with itself.
    field->setParent(box);
    column->addWidget(field);
    return box;
}

// Takes over the given widgets by making them children of the new box. The box itself has no
// parent yet, so the caller must hand it on, as the pages do with add_item().
QWidget* padded_column(std::initializer_list<QWidget*> parts) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(12);
    for (QWidget* part : parts) {
        part->setParent(box);
        column->addWidget(part);
    }
    return box;
}

}  // namespace

// Builds the page once, group by group. The root view must be set when this runs, because the
// comboboxes are seeded from it without a test; the callbacks run later and test it each time.
void SettingsHost::build_appearance() {
    kit::SettingsPage* page = element_->add_page(
        [] { return qs(messages::settings_appearance()); }, QStringLiteral("appearance.svg"));

    // Main window
    kit::SettingsGroup* main = page->add_group([] { return qs(messages::settings_appearance_main()); });
    hide_action_bar_ = new kit::Switch(QStringLiteral("hide-action-bar"));
    // The root view receives the new value before refresh() runs, so anything the refresh reads
    // back from it is already up to date.
    hide_action_bar_->on_toggled = [this](bool hide) {
        if (root_) root_->set_hide_action_bar(hide);
        refresh();
    };
    QLabel* hide_label = nullptr;
    QWidget* hide_row = switch_row(nullptr, &hide_label, hide_action_bar_);
    // The texts come from a callback and not from a fixed list, so each call returns them in the
    // language of that moment.
    main->add_item({{}, hide_row, [] {
                        return QStringList{qs(messages::settings_appearance_hide_action_bar()),
                                           qs(messages::settings_appearance_main())};
                    }});
    show_hotkey_hints_ = new kit::Switch(QStringLiteral("show-hotkey-hints"));
    show_hotkey_hints_->on_toggled = [this](bool show) {
        if (root_) root_->set_show_hotkey_hints(show);
        refresh();
    };
    QLabel* hints_label = nullptr;
    QWidget* hints_row = switch_row(nullptr, &hints_label, show_hotkey_hints_);
    // The two literal words are the same in every language and stand beside the translated texts.
    main->add_item({{}, hints_row, [] {
                        return QStringList{qs(messages::settings_appearance_show_hotkey_hints()),
                                           qs(messages::settings_appearance_main()),
                                           QStringLiteral("hotkey"), QStringLiteral("kbd")};
                    }});

    // Dock
    const core::DockProgressSettings dock = root_->dock_progress();
    dock_mode_select_ = new SelectCombo(QStringLiteral("dock-mode-select"), SelectCombo::Mode::Single);
    dock_mode_select_->set_options(options_of(kDockModes));
    dock_mode_select_->set_selected({QString::fromLatin1(kDockModes[int(dock.mode)].value)});
    // The settings are read again here instead of using the copy taken while building. Only the
    // mode is replaced, so kinds changed since then are kept; the old copy would bring back the
    // earlier ones.
    dock_mode_select_->on_list_closed = [this](const QStringList& values) {
        if (!root_) return;
        core::DockProgressSettings settings = root_->dock_progress();
        settings.mode = dock_mode_from(values);
        root_->set_dock_progress_settings(settings);
        refresh();
    };
    dock_kinds_select_ = new SelectCombo(QStringLiteral("dock-kinds-select"), SelectCombo::Mode::Multi);
    dock_kinds_select_->set_options(options_of(kDockKinds));
    QStringList kinds;
    // Same order as kDockKinds. With scan and move on and the others off, the loop below collects
    // "scan" and "move".
    const bool flags[] = {dock.scan, dock.copy, dock.move, dock.delete_};
    for (std::size_t i = 0; i < std::size(kDockKinds); ++i)
        if (flags[i]) kinds.push_back(QString::fromLatin1(kDockKinds[i].value));
    dock_kinds_select_->set_selected(kinds);
    // The list holds only kinds, so the current settings are passed along with it to supply the
    // mode.
    dock_kinds_select_->on_list_closed = [this](const QStringList& values) {
        if (!root_) return;
        root_->set_dock_progress_settings(dock_kinds_from(values, root_->dock_progress()));
        refresh();
    };
    QLabel* mode_label = nullptr;
    QLabel* kinds_label = nullptr;
    QWidget* mode_box = labelled(nullptr, &mode_label, dock_mode_select_);
    // Kept in a member, unlike the mode's box, so that other methods can reach the label and its
    // combobox as one widget.
    dock_kinds_box_ = labelled(nullptr, &kinds_label, dock_kinds_select_);
    dock_kinds_box_->setObjectName(QStringLiteral("dock-kinds-box"));
    kit::SettingsGroup* dock_group =
        page->add_group([] { return qs(messages::settings_appearance_dock()); });
    dock_group->add_item({{}, padded_column({mode_box, dock_kinds_box_}), [] {
                              return QStringList{qs(messages::settings_appearance_dock()),
                                                 qs(messages::settings_appearance_dock_search_progress())};
                          }});

    // File list
    glyph_icon_select_ = new SelectCombo(QStringLiteral("glyph-icon-select"), SelectCombo::Mode::Single);
    glyph_icon_select_->set_options(options_of(kGlyphIcons));
    glyph_icon_select_->set_selected(
        {QString::fromLatin1(kGlyphIcons[int(root_->glyph_icon_display())].value)});
    glyph_icon_select_->on_list_closed = [this](const QStringList& values) {
        if (root_) root_->apply_glyph_icon_display(glyph_icon_from(values));
        refresh();
    };
    QLabel* glyph_label = nullptr;
    QWidget* glyph_box = labelled(nullptr, &glyph_label, glyph_icon_select_);
    kit::SettingsGroup* glyph_group =
        page->add_group([] { return qs(messages::settings_appearance_glyph_icon()); });
    glyph_group->add_item({{}, padded_column({glyph_box}), [] {
                               return QStringList{qs(messages::settings_appearance_glyph_icon()),
                                                  qs(messages::settings_appearance_glyph_icon_display())};
                           }});

    // The label pointers are captured by value, since the local variables end with this function
    // while the callback stays in the list. The widgets must therefore live as long as the
    // callback does. This function sets no text on the five labels itself; they get it when the
    // callback runs.
    text_refreshers_.push_back([=, this] {
        hide_label->setText(qs(messages::settings_appearance_hide_action_bar()));
        hints_label->setText(qs(messages::settings_appearance_show_hotkey_hints()));
        mode_label->setText(qs(messages::settings_appearance_dock_progress()));
        kinds_label->setText(qs(messages::settings_appearance_dock_kinds()));
        glyph_label->setText(qs(messages::settings_appearance_glyph_icon_display()));
        // Labels follow the language; the selections stay.
        dock_mode_select_->set_options(options_of(kDockModes));
        dock_kinds_select_->set_options(options_of(kDockKinds));
        glyph_icon_select_->set_options(options_of(kGlyphIcons));
    });
}

// Like build_appearance(), this needs the root view to be set, as the stored mode is read without
// a test.
void SettingsHost::build_panel() {
    kit::SettingsPage* page = element_->add_page([] { return qs(messages::settings_panel()); },
                                                 QStringLiteral("buttons/panels.svg"));
    fast_search_select_ = new SelectCombo(QStringLiteral("fast-search-select"), SelectCombo::Mode::Single);
    fast_search_select_->set_options(options_of(kFastSearch));
    // The mode is a plain number and may lie beyond the table, so it is capped before it serves as
    // an index: 0 gives "fuzzy", and both 2 and 7 give "contains".
    const std::uint8_t mode = std::min<std::uint8_t>(root_->quick_search().mode, 2);
    fast_search_select_->set_selected({QString::fromLatin1(kFastSearch[mode].value)});
    fast_search_select_->on_list_closed = [this](const QStringList& values) {
        if (root_) root_->apply_fast_search_mode(fast_search_from(values));
        refresh();
    };
    QLabel* label = nullptr;
    QWidget* box = labelled(nullptr, &label, fast_search_select_);
    kit::SettingsGroup* group = page->add_group();
    group->add_item({{}, padded_column({box}), [] {
                         return QStringList{qs(messages::settings_panel()),
                                            qs(messages::settings_panel_fast_search())};
                     }});
    // Only the label is captured by value, being a local; the combobox is a member and is reached
    // through this.
    text_refreshers_.push_back([this, label] {
        label->setText(qs(messages::settings_panel_fast_search()));
        fast_search_select_->set_options(options_of(kFastSearch));
    });
}

}  // namespace orvane::app::settings
