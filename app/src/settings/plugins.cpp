// The Plugins page: the locations section first, then one card per plug-in of the
// catalog, sorted by name. A card's header holds the enable switch, the name, the origin
// and the facet badges; its body, while open, the grants with "Approve and Enable", and
// what the vfs and ui sections declare. Plug-in texts are plain text; ids appear only in
// object names.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <fmt/format.h>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/kit/settings_element.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/settings/grant_display.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/i18n/messages.hpp"
#include "settings_parts.hpp"

namespace orvane::app::settings {

namespace messages = i18n::messages;
using core::plugin_catalog::CatalogEntry;

namespace {

// A fixed amber that does not come from the theme, so it stays the same when the theme differs.
QColor attention_color() {
    return QColor(0xfb, 0xbf, 0x24);
}

// The colour is read when the string is built. A label styled with it keeps that colour until its
// style sheet is set again.
QString muted_style() {
    return QStringLiteral("color: %1;").arg(
        theme::css_color(theme::current_theme().color("muted.foreground")));
}

QPixmap chevron(bool open, qreal ratio) {
    return assets::icon_renderer().render(open ? "down.svg" : "forward.svg",
                                          theme::current_theme().qcolor("muted.foreground"),
                                          QSize(14, 14), ratio);
}

// The separator goes before each part but the first, so {"a", "b"} gives "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ", " : "") + parts[i];
    return out;
}

// One "label value" line of a facet section.
QWidget* detail_row(const QString& label, const QString& value, QWidget* parent) {
    // The value label takes the stretch and wraps, so a long list of schemes grows downwards while
    // the label keeps its natural width.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* l = small_label(row, 0.75);
    l->setText(label);
    l->setStyleSheet(muted_style());
    QLabel* v = small_label(row, 0.75);
    v->setText(value);
    v->setWordWrap(true);
    layout->addWidget(l);
    layout->addWidget(v, 1);
    return row;
}

// A titled section of the card's body; rows go into the returned column.
QVBoxLayout* body_section(QVBoxLayout* body, QWidget* parent, const QString& title) {
    // The heading and the rows both end up inside the body layout: addLayout makes it the owner of
    // the new column. That nesting is what lets clear_layout reach the rows later by recursion.
    QLabel* heading = small_label(parent, 0.875);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setText(title);
    body->addWidget(heading);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(8, 0, 0, 0);
    rows->setSpacing(4);
    body->addLayout(rows);
    return rows;
}

// Local leaves the switch and shares the last return, so a value outside the three enumerators
// also reads as local.
std::string fs_kind_text(vfs::FsKind kind) {
    switch (kind) {
        case vfs::FsKind::Remote: return messages::settings_plugins_fs_kind_remote();
        case vfs::FsKind::Virtual: return messages::settings_plugins_fs_kind_virtual();
        case vfs::FsKind::Local: break;
    }
    return messages::settings_plugins_fs_kind_local();
}

// Empties a layout down through its nested layouts but keeps the layout itself for refilling.
// Taking index 0 until nothing is left avoids stepping an index over a shrinking list.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) kit::discard(w);
        if (QLayout* inner = item->layout()) {
            clear_layout(inner);
        }
        // Deleting an item does not delete the widget it wraps, which is why the widget is
        // discarded separately above. For a nested layout the item is the layout itself, so its
        // own items have to be taken out before this line.
        delete item;
    }
}

}  // namespace

// Runs once from the constructor and creates no cards. They appear in refresh_cards, which needs
// plugins_group_ to be set by then.
void SettingsHost::build_plugins() {
    kit::SettingsPage* page = element_->add_page([] { return qs(messages::settings_plugins()); },
                                                 QStringLiteral("plugin.svg"));
    plugins_group_ = page->add_group();
    build_sources();
}

// Finds the card by plug-in id or builds its lasting widgets and handlers; show_card fills in the
// texts and state. The reference stays good when cards_ grows, because the vector holds pointers,
// but it ends once refresh_cards erases the card.
SettingsHost::Card& SettingsHost::card_for(const CatalogEntry& entry) {
    for (auto& card : cards_)
        if (card->id == entry.manifest.id) return *card;
    auto card = std::make_unique<Card>();
    card->id = entry.manifest.id;
    const QString id = qs(card->id);
    card->box = new kit::Collapsible(QStringLiteral("plugin-") + id);
    const theme::Theme& t = theme::current_theme();
    // The two-argument arg fills both places in one pass, so a percent sign followed by a digit
    // inside the id is not taken for a placeholder.
    card->box->setStyleSheet(QStringLiteral("#%1 { border-top: 1px solid %2; }")
                                 .arg(card->box->objectName(), theme::css_color(t.color("border"))));
    // The handlers keep their own copy of the id. The entry belongs to a list that is local to
    // refresh_cards, so a captured reference to it would dangle after that pass.
    const std::string plugin_id = card->id;
    card->box->on_header_pressed = [this, plugin_id] { toggle_section(plugin_id); };

    auto* header = new QVBoxLayout(card->box->header());
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(12);
    auto* stop = new kit::PressStop(card->box->header());
    auto* stop_row = new QHBoxLayout(stop);
    stop_row->setContentsMargins(0, 0, 0, 0);
    card->enabled = new kit::Switch(QStringLiteral("plugin-enabled-") + id, stop);
    stop_row->addWidget(card->enabled);
    card->enabled->on_toggled = [this, plugin_id](bool on) {
        if (root_) root_->set_plugin_enabled(plugin_id, on);
        // The catalog decides what the switch shows: a refused change springs back.
        refresh();
    };
    first->addWidget(stop, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    card->name = small_label(card->box->header(), 0.875);
    QFont bold = card->name->font();
    bold.setWeight(QFont::DemiBold);
    card->name->setFont(bold);
    names->addWidget(card->name);
    auto* origin_row = new QHBoxLayout;
    origin_row->setSpacing(8);
    card->origin = small_label(card->box->header(), 0.75);
    card->origin->setStyleSheet(muted_style());
    card->attention = small_label(card->box->header(), 0.75);
    card->attention->setStyleSheet(
        QStringLiteral("color: %1;").arg(attention_color().name()));
    origin_row->addWidget(card->origin);
    origin_row->addWidget(card->attention);
    origin_row->addStretch(1);
    names->addLayout(origin_row);
    first->addLayout(names, 1);
    // The badges get a widget and layout of their own because show_card empties and refills that
    // layout whole. The name, origin and description labels are kept and just get new text.
    card->badges = new QWidget(card->box->header());
    auto* badge_row = new QHBoxLayout(card->badges);
    badge_row->setContentsMargins(0, 0, 0, 0);
    badge_row->setSpacing(6);
    first->addWidget(card->badges, 0, Qt::AlignTop);
    header->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    card->description = small_label(card->box->header(), 0.875);
    card->description->setStyleSheet(muted_style());
    card->description->setWordWrap(true);
    second->addWidget(card->description, 1);
    card->chevron = new QLabel(card->box->header());
    second->addWidget(card->chevron, 0, Qt::AlignTop);
    header->addLayout(second);

    // Left empty here; show_card adds the sections while the card is open.
    card->body = new QVBoxLayout(card->box->body());
    card->body->setContentsMargins(0, 4, 0, 0);
    card->body->setSpacing(12);
    cards_.push_back(std::move(card));
    // The local pointer was moved from on the line before and is now null, so the card has to be
    // reached through the vector.
    return *cards_.back();
}

// Works in two stages. The header's switch, texts and chevron are set on each pass, while the
// badges and the body are rebuilt when the entry, the locale or the open state differs from what
// was last shown.
void SettingsHost::show_card(Card& card, const CatalogEntry& entry) {
    const vfs::PluginManifest& m = entry.manifest;
    const bool open = expanded_sections_.contains(card.id);
    const bool approval = entry.grants_approve_required;
    card.box->set_open(open);
    card.enabled->set_on(entry.enabled);
    // While grants await approval the switch is locked, so enabling goes through the button in the
    // grants section instead.
    card.enabled->setEnabled(!approval);
    card.name->setText(qs(m.name));
    // A wasm plug-in with id "zip" and version "1.2.0" shows "zip/v1.2.0"; one that is not wasm
    // shows the built-in text.
    card.origin->setText(entry.wasm ? qs(fmt::format("{}/v{}", m.id, m.version))
                                    : qs(messages::settings_plugins_origin_builtin()));
    card.attention->setText(qs(messages::settings_plugins_grants_approval_required()));
    card.attention->setVisible(entry.wasm && approval);
    card.description->setText(m.description ? qs(*m.description)
                                            : qs(messages::settings_plugins_no_description()));
    // Set before the early return below, so a changed pixel ratio reaches the chevron at the next
    // pass even when nothing else differs.
    card.chevron->setPixmap(chevron(open, devicePixelRatioF()));

    const i18n::Locale locale = i18n::current_locale();
    // On a new card the shown entry is empty and equals no entry, so the first pass falls through
    // and builds. Later, a refresh without changes leaves the body's widgets alone instead of
    // recreating them while the user is pointing at them.
    if (card.shown == entry && card.shown_locale == locale && card.shown_open == open) return;
    // Recorded before the return for closed cards further down. Otherwise a closed card would look
    // changed, and its badges would be rebuilt, on each pass.
    card.shown = entry;
    card.shown_locale = locale;
    card.shown_open = open;

    const theme::Theme& t = theme::current_theme();
    clear_layout(card.badges->layout());
    if (m.vfs) {
        QColor background = t.qcolor("button.primary.background");
        // The text colour is copied before the alpha is set, so the badge has opaque text on a 28%
        // tint of the same colour. Swapping these lines would fade the text too.
        const QColor text = background;
        background.setAlphaF(0.28);
        card.badges->layout()->addWidget(
            new kit::Badge(qs(messages::settings_plugins_vfs()), background, text, card.badges));
    }
    if (m.ui) {
        QColor background = t.qcolor("list.active.border");
        const QColor text = background;
        background.setAlphaF(0.28);
        card.badges->layout()->addWidget(
            new kit::Badge(qs(messages::settings_plugins_ui()), background, text, card.badges));
    }

    // Clearing comes before the test for open, so closing a card drops its rows and a closed card
    // holds none. Opening it builds them again.
    clear_layout(card.body);
    if (!open) return;
    QWidget* parent = card.box->body();
    if (!m.required_grants.empty()) {
        QVBoxLayout* rows = body_section(card.body, parent, qs(messages::settings_plugins_grants()));
        for (const vfs::GrantDeclaration& grant : m.required_grants)
            rows->addWidget(grant_display::render_grant(grant, parent));
        // The button sits inside the grants section, so an entry that needs approval but declares
        // no grants gets no button.
        if (approval) {
            auto* approve =
                new QPushButton(qs(messages::settings_plugins_grants_approve_and_enable()), parent);
            approve->setObjectName(QStringLiteral("approve-") + qs(card.id));
            const std::string id = card.id;
            // The refresh may discard the body this button sits in, so it is the last thing the
            // handler does. The id is captured by value for the same reason as in card_for.
            connect(approve, &QPushButton::clicked, this, [this, id] {
                if (root_) root_->approve_plugin_grants(id);
                refresh();
            });
            rows->addWidget(approve, 0, Qt::AlignLeft);
        }
    }
    if (m.vfs) {
        QVBoxLayout* rows = body_section(card.body, parent, qs(messages::settings_plugins_vfs()));
        // Collects the schemes of all protocols in the order declared, without dropping repeats:
        // {"ftp", "ftps"} and {"sftp"} read "ftp, ftps, sftp".
        std::vector<std::string> schemes;
        for (const auto& protocol : m.vfs->protocols)
            schemes.insert(schemes.end(), protocol.uri_schemes.begin(), protocol.uri_schemes.end());
        rows->addWidget(detail_row(qs(messages::settings_plugins_schemes()), qs(joined(schemes)), parent));
        rows->addWidget(detail_row(QStringLiteral("Kind"), qs(fs_kind_text(m.vfs->default_fs_kind)), parent));
        // Without hints the row is left out, whereas the schemes row above appears even with an
        // empty value.
        if (!m.vfs->default_hints.empty()) {
            std::vector<std::string> hints;
            for (vfs::FsHint hint : m.vfs->default_hints)
                hints.emplace_back(vfs_types::fs_hint_name(hint));
            rows->addWidget(detail_row(QStringLiteral("Hints"), qs(joined(hints)), parent));
        }
    }
    if (m.ui) {
        QVBoxLayout* rows = body_section(card.body, parent, qs(messages::settings_plugins_ui()));
        rows->addWidget(detail_row(qs(messages::settings_plugins_schemes()),
                                   qs(joined(m.ui->watched_schemes)), parent));
        const vfs::ChromeSubscriptions& c = m.ui->chrome_subscriptions;
        // One word per subscribed event, in this fixed order. With the directory and selection
        // flags set the row lists those two; with none set there is no row.
        std::vector<std::string> events;
        if (c.directory_changed) events.push_back(messages::settings_plugins_chrome_directory());
        if (c.cursor_changed) events.push_back(messages::settings_plugins_chrome_cursor());
        if (c.selection_changed) events.push_back(messages::settings_plugins_chrome_selection());
        if (c.listing_reloaded) events.push_back(messages::settings_plugins_chrome_listing());
        if (!events.empty())
            rows->addWidget(detail_row(QStringLiteral("Chrome"), qs(joined(events)), parent));
    }
}

// Rebuilds the group's item list from the catalog. It uses root_ unchecked, so it has to be
// reached through refresh, which tests it. Without an application state the list stays empty,
// which removes all cards and shows the empty text.
void SettingsHost::refresh_cards() {
    std::vector<CatalogEntry> sorted;
    if (core::app::AppState* state = root_->state().state())
        sorted = sorted_plugins(state->plugin_catalog.entries());

    std::vector<kit::SettingsItem> items;
    // The keyword function reads the plug-in directory and plugin_paths_ when it is called, so it
    // gives the paths held at that moment, not those of this pass.
    items.push_back({{}, sources_, [this] {
                         QStringList keywords{QStringLiteral("plugin"), QStringLiteral("wasm"),
                                              qs(messages::settings_plugins_sources_group())};
                         const auto dir = core::user_plugins_dir();
                         keywords.push_back(dir ? qs(dir->string()) : QString());
                         keywords.append(to_qt(plugin_paths_));
                         return keywords;
                     }});
    std::vector<std::unique_ptr<Card>> kept;
    for (const CatalogEntry& entry : sorted) {
        Card& card = card_for(entry);
        show_card(card, entry);
        // The keyword closure outlives the sorted list, which is local, so it takes a copy of the
        // manifest.
        const vfs::PluginManifest manifest = entry.manifest;
        items.push_back({{}, card.box, [manifest] { return to_qt(plugin_keywords(manifest)); }});
    }
    // Cards of plug-ins that left the catalog go with their widgets (set_items below).
    std::erase_if(cards_, [&](const std::unique_ptr<Card>& card) {
        // The id decides, not the name, so a renamed plug-in keeps its card. expanded_sections_ is
        // not pruned here, so a plug-in that returns to the catalog is shown open or closed as it
        // was left.
        return std::none_of(sorted.begin(), sorted.end(),
                            [&](const CatalogEntry& e) { return e.manifest.id == card->id; });
    });
    if (sorted.empty()) {
        // The label is made on the first pass that needs it and then reused. Its text is set each
        // time so that it follows the language.
        if (!empty_state_) {
            QLabel* empty = small_label(nullptr, 0.875);
            empty->setObjectName(QStringLiteral("plugins-empty"));
            empty_state_ = empty;
        }
        static_cast<QLabel*>(empty_state_.data())->setText(qs(messages::settings_plugins_empty()));
        items.push_back({[] { return qs(messages::settings_plugins_empty()); }, empty_state_, {}});
    }
    plugins_group_->set_items(std::move(items));
}

void SettingsHost::toggle_section(const std::string& id) {
    // erase returns how many ids it removed. Zero means the section was closed, so the id goes in;
    // otherwise the erase has already closed it.
    if (!expanded_sections_.erase(id)) expanded_sections_.insert(id);
    refresh();
}

}  // namespace orvane::app::settings
