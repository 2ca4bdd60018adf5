#pragma once

// What the settings pages share inside the window: text helpers, the switch row, and the
// long-lived widgets of a plug-in card and a location row.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app/kit/controls.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/i18n/locale.hpp"

class QToolButton;
class QVBoxLayout;

namespace orvane::app::settings {

QString qs(std::string_view text);
QLabel* small_label(QWidget* parent, double rem);
QStringList to_qt(const std::vector<std::string>& texts);
// A full-width row: the label (returned through `label`) and the control at its end.
QWidget* switch_row(QWidget* parent, QLabel** label, kit::Switch* control);

struct SettingsHost::Card {
    std::string id;
    kit::Collapsible* box = nullptr;
    kit::Switch* enabled = nullptr;
    QLabel* name = nullptr;
    QLabel* origin = nullptr;
    QLabel* attention = nullptr;
    QWidget* badges = nullptr;
    QLabel* description = nullptr;
    QLabel* chevron = nullptr;
    QVBoxLayout* body = nullptr;
    // What the card shows now; the body is rebuilt only when one of these changes.
    std::optional<core::plugin_catalog::CatalogEntry> shown;
    std::optional<i18n::Locale> shown_locale;
    bool shown_open = false;
};

struct SettingsHost::SourceRow {
    QWidget* row = nullptr;
    kit::LineInput* input = nullptr;
    QWidget* actions = nullptr;
    QToolButton* browse = nullptr;
    QToolButton* remove = nullptr;
};

}  // namespace orvane::app::settings
