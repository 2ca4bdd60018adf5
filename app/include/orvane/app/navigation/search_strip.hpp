#pragma once

// The quick-search strip under a panel's list, "panel-search-<side>": the query typed so
// far after the localised prefix, on its own fixed blue whatever the theme. Plain text.
// UI thread only.

#include <QFrame>
#include <string>
#include <string_view>

class QLabel;

namespace orvane::app::navigation {

// "Search: <query>" in the interface language.
std::string search_strip_text(std::string_view query);

class SearchStrip final : public QFrame {
  public:
    SearchStrip(bool side, QWidget* parent);
    void set_query(std::string_view query);
    QString text() const;

  private:
    QLabel* label_;
};

}  // namespace orvane::app::navigation
