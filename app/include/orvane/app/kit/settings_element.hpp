#pragma once

// The kit's settings element: a sidebar of pages with a search box over them, and the open
// page's groups of items on the right. Its parts are long-lived widgets: texts come from
// closures that `refresh` calls again (after a change of language, say), and a group's
// items can be replaced as what they show comes and goes.
//
// The search trims the query (Unicode White_Space), lower-cases it fully and keeps the
// items whose title or one of whose keywords holds it; groups and pages left without an
// item leave the view and the sidebar. An empty query shows everything.
//
// Element ids: "orvane-settings", the search box "settings-search", the sidebar entries
// "settings-page-<i>" and each page's body "settings-page-body-<i>".
//
// UI thread only.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace orvane::app::kit {

// Whether a query (as typed) finds an item with this title and these keywords.
bool settings_search_matches(std::string_view query, std::string_view title,
                             std::span<const std::string> keywords);

using TextSource = std::function<QString()>;
using KeywordSource = std::function<QStringList()>;

// One item: a titled one (the title left of its field) or a custom one (the widget is the
// whole item, found by its keywords). The element takes the widget over.
struct SettingsItem {
    TextSource title;  // none: a custom item
    QWidget* widget = nullptr;
    KeywordSource keywords;
};

class SettingsGroup final : public QWidget {
  public:
    SettingsGroup(TextSource title, QWidget* parent);

    void add_item(SettingsItem item);
    // Makes the items these, in this order: items whose widget is already here stay (and
    // keep their focus), the others are created, and widgets not named any more go.
    void set_items(std::vector<SettingsItem> items);
    // Texts read again; items hidden unless the query finds them. True when one is shown.
    bool refresh(std::string_view query);

  private:
    struct Row {
        SettingsItem item;
        QWidget* row = nullptr;  // the item's widget, or the titled row holding it
        QLabel* title = nullptr;
    };
    Row make_row(SettingsItem item);

    TextSource title_;
    QLabel* title_label_;
    QWidget* frame_;
    QVBoxLayout* items_;
    std::vector<Row> rows_;
};

class SettingsPage final : public QWidget {
  public:
    SettingsPage(TextSource title, QString icon, bool open_by_default, QWidget* parent);

    SettingsGroup* add_group(TextSource title = {});
    TextSource title() const { return title_; }
    const QString& icon() const { return icon_; }
    bool open_by_default() const { return open_by_default_; }
    bool refresh(std::string_view query);

  private:
    TextSource title_;
    QString icon_;
    bool open_by_default_;
    QLabel* heading_;
    QVBoxLayout* groups_;
    std::vector<SettingsGroup*> group_list_;
};

class SettingsElement final : public QWidget {
  public:
    explicit SettingsElement(QWidget* parent = nullptr);

    SettingsPage* add_page(TextSource title, QString icon, bool open_by_default = false);
    // Reads every text again and applies the search.
    void refresh();
    void show_page(std::size_t index);
    std::size_t current_page() const { return current_; }
    std::size_t page_count() const { return pages_.size(); }
    SettingsPage* page(std::size_t index) const { return pages_[index]; }
    // Whether the sidebar lists the page under the current query.
    bool page_listed(std::size_t index) const;
    QLineEdit* search() const { return search_; }

  private:
    QLineEdit* search_;
    QVBoxLayout* sidebar_;
    QStackedWidget* stack_;
    std::vector<SettingsPage*> pages_;
    std::vector<QPushButton*> entries_;
    std::vector<bool> listed_;
    std::size_t current_ = 0;
    bool opened_ = false;
};

}  // namespace orvane::app::kit
