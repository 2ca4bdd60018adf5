/*
 * Holds the two filters of the keymap table: the test that decides whether a row is shown, and the
 * field that displays the key filter. KeyFilterField only draws what show_filter is given; the
 * filter chord and the held modifiers belong to its owner, which has to call show_filter after
 * changing either.
 */
#include "orvane/app/keymap/filters.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/keymap/action_cell.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"

namespace orvane::app::keymap {

// Both filters must pass. The typed text is trimmed, matched without regard to case, and may occur
// anywhere in the label or, failing that, in the description. Blank text lets every row through to
// the key filter.
bool action_filter_matches(const core::KeymapBinding& row, std::string_view query,
                           const std::optional<std::string>& key_filter) {
    const std::string_view trimmed = core::text::trim_white_space(query);
    if (!trimmed.empty()) {
        const std::string needle = core::text::to_lower(trimmed);
        const bool in_label =
            core::text::to_lower(keys::action_label(row.context, row.action)).find(needle) !=
            std::string::npos;
        if (!in_label) {
            const std::string description =
                action_description_of(row.context, row.action).value_or("");
            // The needle is not empty here, so an action without a description cannot match by
            // accident.
            if (core::text::to_lower(description).find(needle) == std::string::npos) return false;
        }
    }
    if (!key_filter) return true;
    // The chord must be equal as a whole: a filter of "ctrl-k" does not find "ctrl-shift-k".
    return std::ranges::find(row.chords, *key_filter) != row.chords.end();
}

KeyFilterField::KeyFilterField(QWidget* parent) : BorderedBox(parent) {
    setObjectName(QStringLiteral("keymap-key-filter"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(160);
    setMinimumHeight(28);
    const theme::Theme& t = theme::current_theme();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 2, 2);
    row->setSpacing(4);
    filter_cap_ = new kit::KeyCap(this);
    filter_cap_->setObjectName(QStringLiteral("keymap-key-filter-keystroke"));
    modifiers_cap_ = new kit::KeyCap(this);
    modifiers_cap_->setObjectName(QStringLiteral("keymap-key-filter-modifiers"));
    placeholder_ = new QLabel(QStringLiteral("Key Filter"), this);
    placeholder_->setObjectName(QStringLiteral("keymap-key-filter-placeholder"));
    placeholder_->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme::css_color(t.color("muted.foreground"))));
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("keymap-key-filter-clear"));
    clear_->setAutoRaise(true);
    // Clicking the clear button must not pull the focus out of the field.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setIcon(QIcon(assets::icon_renderer().render(
        "buttons/clear.svg", t.qcolor("foreground"), QSize(12, 12), devicePixelRatioF())));
    row->addWidget(filter_cap_);
    row->addWidget(modifiers_cap_);
    row->addWidget(placeholder_);
    row->addStretch(1);
    row->addWidget(clear_);
    theme::with_focus_ring(this, {1, 1, 1, 1}, {6, 6, 6, 6});
    // Starts in the empty state, with just the placeholder visible.
    show_filter(std::nullopt, {});
}

void KeyFilterField::show_filter(const std::optional<std::string>& filter,
                                 const ui::Modifiers& modifiers) {
    if (filter)
        filter_cap_->set_keystroke_text(*filter);
    else
        filter_cap_->set_keystroke(std::nullopt);
    filter_cap_->setVisible(filter.has_value());
    modifiers_cap_->set_modifiers(modifiers);
    modifiers_cap_->setVisible(!modifiers.none());
    // The placeholder gives way to a filter or to held modifiers; the clear button, in contrast,
    // depends on the filter alone.
    placeholder_->setVisible(!filter && modifiers.none());
    clear_->setVisible(filter.has_value());
}

}  // namespace orvane::app::keymap
