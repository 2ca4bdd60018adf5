#pragma once

// The key-map window's two filters: the text of the action filter and the keystroke the
// key filter recorded, and the key filter's field. The test is a plain function; the field
// is UI thread only.

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/keymap/capture.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/ui/keystroke.hpp"

class QLabel;
class QToolButton;

namespace orvane::app::kit {
class KeyCap;
}

namespace orvane::app::keymap {

// The row passes the query (trimmed of white space, lower-cased; empty lets everything
// pass) when its label or description contains it, and then the key filter when one of
// its chords is exactly the filter's text. Contexts and action names are not searched.
bool action_filter_matches(const core::KeymapBinding& row, std::string_view query,
                           const std::optional<std::string>& key_filter);

// "keymap-key-filter", 160 px wide: the recorded keystroke as a key cap, the modifiers
// held as a second cap, or the placeholder "Key Filter"; the clear button
// "keymap-key-filter-clear" while a keystroke is recorded. A click gives it the focus.
class KeyFilterField final : public BorderedBox {
  public:
    explicit KeyFilterField(QWidget* parent = nullptr);

    void show_filter(const std::optional<std::string>& filter, const ui::Modifiers& modifiers);
    QToolButton* clear_button() const { return clear_; }

  private:
    kit::KeyCap* filter_cap_;
    kit::KeyCap* modifiers_cap_;
    QLabel* placeholder_;
    QToolButton* clear_;
};

}  // namespace orvane::app::keymap
