#pragma once

// The action cell of a key-map row: the action's label and, below it in muted text, its
// description. UI thread only, apart from `action_description_of`.

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

class QLabel;

namespace orvane::app::keymap {

// The description of the default-table row of the context and action; none without such
// a row or without a description.
std::optional<std::string> action_description_of(std::string_view context,
                                                 std::string_view action_name);

class ActionCell final : public QWidget {
  public:
    ActionCell(std::string context, std::string action, QWidget* parent = nullptr);

    // Reads the label and description again (a language switch).
    void retranslate();
    QLabel* label() const { return label_; }
    QLabel* description() const { return description_; }

  private:
    std::string context_;
    std::string action_;
    QLabel* label_;
    QLabel* description_;
};

}  // namespace orvane::app::keymap
