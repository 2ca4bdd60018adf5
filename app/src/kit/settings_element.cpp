/*
 * Builds a searchable settings view from nested widgets: an element holds pages, a page holds
 * groups, and a group holds rows made from items. Adding pages, groups and items only builds the
 * widgets; titles and visibility are filled in by refresh(), so a refresh has to follow. It runs
 * downwards with the search text, and groups and pages answer whether anything in them is still
 * shown. The element uses that answer to hide sidebar entries and to choose the open page. Pages,
 * sidebar buttons and listed flags share one index, which is also the page's place in the stack.
 */
#include "orvane/app/kit/settings_element.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"

namespace orvane::app::kit {

namespace {

// Trimming comes with lowering, so a query of blanks only becomes empty and matches everything; "
// Font " becomes "font".
std::string normalized_query(std::string_view query) {
    return core::text::to_lower(core::text::trim_white_space(query));
}

// Lowers only the text, so the query has to come from normalized_query(); a capital left in it
// would not match.
bool holds(std::string_view text, const std::string& lowered_query) {
    return core::text::to_lower(text).find(lowered_query) != std::string::npos;
}

std::vector<std::string> utf8_all(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}

// The title is tried first, and the keywords are fetched only when it fails. An item with neither
// is shown for an empty query and hidden by any other.
bool item_matches(const SettingsItem& item, const std::string& lowered_query) {
    if (lowered_query.empty()) return true;
    if (item.title && holds(item.title().toStdString(), lowered_query)) return true;
    if (!item.keywords) return false;
    const std::vector<std::string> keywords = utf8_all(item.keywords());
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) { return holds(k, lowered_query); });
}

}  // namespace

// The same rule as item_matches(), for plain strings instead of an item. The query may be raw
// here, since it is normalized inside.
bool settings_search_matches(std::string_view query, std::string_view title,
                             std::span<const std::string> keywords) {
    const std::string q = normalized_query(query);
    if (q.empty() || holds(title, q)) return true;
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) { return holds(k, q); });
}

// ---- Group

SettingsGroup::SettingsGroup(TextSource title, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    title_label_ = new QLabel(this);
    title_label_->setTextFormat(Qt::PlainText);
    title_label_->setFont(theme::rem_font(0.8125));
    title_label_->setStyleSheet(QStringLiteral("color: %1;").arg(
        theme::css_color(theme::current_theme().color("muted.foreground"))));
    title_label_->setVisible(bool(title_));
    column->addWidget(title_label_);
    frame_ = new QWidget(this);
    frame_->setObjectName(QStringLiteral("settings-group"));
    frame_->setAttribute(Qt::WA_StyledBackground);
    const theme::Theme& t = theme::current_theme();
    // The object-name selector keeps the border and background on the frame; an unqualified rule
    // would reach the child widgets too.
    frame_->setStyleSheet(QStringLiteral("#settings-group { background: %1; border: 1px solid %2; "
                                         "border-radius: 6px; }")
                              .arg(theme::css_color(t.color("group_box.background")),
                                   theme::css_color(t.color("border"))));
    items_ = new QVBoxLayout(frame_);
    items_->setContentsMargins(0, 4, 0, 4);
    items_->setSpacing(0);
    column->addWidget(frame_);
}

// A titled item gets a line of its own with the label left and the control right; an untitled
// item's widget is the whole row. Either way row.row is the widget that the layout and refresh()
// handle. The label stays empty until refresh() asks the title source.
SettingsGroup::Row SettingsGroup::make_row(SettingsItem item) {
    Row row;
    if (item.title) {
        auto* line = new QWidget(frame_);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(12);
        row.title = new QLabel(line);
        row.title->setTextFormat(Qt::PlainText);
        row.title->setFont(theme::rem_font(0.875));
        layout->addWidget(row.title, 1);
        item.widget->setParent(line);
        layout->addWidget(item.widget, 0, Qt::AlignRight | Qt::AlignVCenter);
        row.row = line;
    } else {
        item.widget->setParent(frame_);
        row.row = item.widget;
    }
    // Moved last, because the code above still reads item.title and item.widget.
    row.item = std::move(item);
    return row;
}

void SettingsGroup::add_item(SettingsItem item) {
    Row row = make_row(std::move(item));
    items_->addWidget(row.row);
    rows_.push_back(std::move(row));
}

// Rows are recognised by their widget pointer, so a widget that stays keeps its row and only gets
// the new item data. With old widgets A, B, C and new C, A, D, the rows of C and A are reused, D
// gets a new one and B is discarded.
void SettingsGroup::set_items(std::vector<SettingsItem> items) {
    std::vector<Row> next;
    next.reserve(items.size());
    for (SettingsItem& item : items) {
        auto found = std::find_if(rows_.begin(), rows_.end(),
                                  [&](const Row& r) { return r.item.widget == item.widget; });
        if (found != rows_.end()) {
            found->item = std::move(item);
            next.push_back(std::move(*found));
            // Taking the reused row out leaves in rows_ just those that no new item claimed, which
            // the loop below discards.
            rows_.erase(found);
        } else {
            next.push_back(make_row(std::move(item)));
        }
    }
    for (Row& gone : rows_)
        discard(gone.row);
    rows_ = std::move(next);
    // Back into the layout in the new order; moving a widget keeps its focus.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        items_->removeWidget(rows_[i].row);
        items_->insertWidget(int(i), rows_[i].row);
    }
}

// Asks the title sources again on each call, so changed texts appear here. A group in which no row
// matches hides itself, and so does a group without rows, even for an empty query.
bool SettingsGroup::refresh(std::string_view query) {
    const std::string q = normalized_query(query);
    if (title_) title_label_->setText(title_());
    bool any = false;
    for (Row& row : rows_) {
        if (row.title) row.title->setText(row.item.title());
        const bool shown = item_matches(row.item, q);
        row.row->setVisible(shown);
        any = any || shown;
    }
    setVisible(any);
    return any;
}

// ---- Page

SettingsPage::SettingsPage(TextSource title, QString icon, bool open_by_default, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), icon_(std::move(icon)),
      open_by_default_(open_by_default) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("settings-page-title"));
    heading_->setTextFormat(Qt::PlainText);
    QFont font = theme::rem_font(1.125);
    font.setWeight(QFont::DemiBold);
    heading_->setFont(font);
    column->addWidget(heading_);
    groups_ = new QVBoxLayout;
    groups_->setSpacing(16);
    column->addLayout(groups_);
    column->addStretch(1);
}

SettingsGroup* SettingsPage::add_group(TextSource title) {
    auto* group = new SettingsGroup(std::move(title), this);
    groups_->addWidget(group);
    group_list_.push_back(group);
    return group;
}

bool SettingsPage::refresh(std::string_view query) {
    heading_->setText(title_());
    bool any = false;
    // refresh() stands before the || so that it runs for each group; the other way round, the
    // first match would stop later groups from being updated.
    for (SettingsGroup* group : group_list_)
        any = group->refresh(query) || any;
    return any;
}

// ---- Element

SettingsElement::SettingsElement(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("orvane-settings"));
    const theme::Theme& t = theme::current_theme();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("settings-sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setFixedWidth(200);
    sidebar->setStyleSheet(
        QStringLiteral("#settings-sidebar { background: %1; border-right: 1px solid %2; }"
                       "#settings-sidebar QPushButton { text-align: left; padding: 6px 8px; "
                       "border: none; border-radius: 4px; background: transparent; }"
                       "#settings-sidebar QPushButton:checked { background: %3; }")
            .arg(theme::css_color(t.color("sidebar.background")),
                 theme::css_color(t.color("sidebar.border")),
                 theme::css_color(t.color("sidebar.accent.background"))));
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(8, 12, 8, 12);
    side->setSpacing(2);
    search_ = new QLineEdit(sidebar);
    search_->setObjectName(QStringLiteral("settings-search"));
    search_->setClearButtonEnabled(true);
    side->addWidget(search_);
    side->addSpacing(8);
    sidebar_ = new QVBoxLayout;
    sidebar_->setSpacing(2);
    side->addLayout(sidebar_);
    side->addStretch(1);
    row->addWidget(sidebar);

    stack_ = new QStackedWidget(this);
    row->addWidget(stack_, 1);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
}

// The index is taken before anything is added and is captured by the click handler, so pages can
// be appended but not reordered or removed without rewiring the entries.
SettingsPage* SettingsElement::add_page(TextSource title, QString icon, bool open_by_default) {
    const std::size_t index = pages_.size();
    auto* scroll = new QScrollArea(stack_);
    scroll->setObjectName(QStringLiteral("settings-page-body-%1").arg(index));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new SettingsPage(std::move(title), icon, open_by_default, scroll);
    scroll->setWidget(page);
    stack_->addWidget(scroll);

    // The layout moves the button under the sidebar widget, which brings it within the sidebar's
    // QPushButton style rules.
    auto* entry = new QPushButton(this);
    entry->setObjectName(QStringLiteral("settings-page-%1").arg(index));
    entry->setCheckable(true);
    entry->setFont(theme::rem_font(0.875));
    entry->setIcon(QIcon(assets::icon_renderer().render(
        icon.toStdString(), theme::current_theme().qcolor("foreground"), QSize(16, 16),
        devicePixelRatioF())));
    connect(entry, &QPushButton::clicked, this, [this, index] { show_page(index); });
    sidebar_->addWidget(entry);

    pages_.push_back(page);
    entries_.push_back(entry);
    listed_.push_back(true);
    // The first page that asks to be open wins; later ones change nothing. This only records the
    // choice, and the stack follows when refresh() calls show_page().
    if (open_by_default && !opened_) {
        opened_ = true;
        current_ = index;
    }
    return page;
}

void SettingsElement::show_page(std::size_t index) {
    if (index >= pages_.size()) return;
    current_ = index;
    stack_->setCurrentIndex(int(index));
    // The clicked entry is set as well: a click on a checkable button toggles it, so clicking the
    // open page's entry would otherwise leave it unchecked.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        entries_[i]->setChecked(i == index);
}

bool SettingsElement::page_listed(std::size_t index) const {
    return index < listed_.size() && listed_[index];
}

// Pages are refreshed before the open page is chosen, since the choice reads the listed flags set
// here. If the query hides every page, the open one stays. A replacement becomes the current page,
// so clearing the search does not bring the earlier one back.
void SettingsElement::refresh() {
    const std::string query = search_->text().toStdString();
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        entries_[i]->setText(pages_[i]->title()());
        listed_[i] = pages_[i]->refresh(query);
        entries_[i]->setVisible(listed_[i]);
    }
    // The open page leaves with the sidebar entry; the first listed one takes its place.
    std::size_t shown = current_;
    if (!page_listed(shown)) {
        for (std::size_t i = 0; i < pages_.size(); ++i)
            if (listed_[i]) {
                shown = i;
                break;
            }
    }
    show_page(shown);
}

}  // namespace orvane::app::kit
