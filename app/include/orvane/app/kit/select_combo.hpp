#pragma once

// A combobox over a searchable list of (value, label) options, in single or multi mode.
// Its button "<id>" shows the selected labels; a click opens the list "<id>-list" with a
// search field "<id>-search" and one row "<id>-option-<value>" per option. Clicking an
// option selects it (single mode: in place of the other; the list then closes), and
// clicking a selected option clears it. Nothing is reported while the list is open:
// `on_list_closed` runs when it closes, with the values selected then, in option order.
//
// UI thread only.

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <vector>

class QFrame;
class QLineEdit;
class QVBoxLayout;

namespace orvane::app::kit {

struct SelectOption {
    QString value;
    QString label;
    friend bool operator==(const SelectOption&, const SelectOption&) = default;
};

class SelectCombo final : public QPushButton {
  public:
    enum class Mode { Single, Multi };

    SelectCombo(const QString& id, Mode mode, QWidget* parent = nullptr);
    ~SelectCombo() override;

    // Replaces the options (labels change with the language), keeping the selection of
    // values that remain.
    void set_options(std::vector<SelectOption> options);
    void set_selected(const QStringList& values);
    // The selected values in option order.
    QStringList selected() const;

    void open_list();
    void close_list();
    bool list_open() const;
    QWidget* list() const;
    // What a click on the option's row does.
    void click_option(const QString& value);

    std::function<void(const QStringList&)> on_list_closed;

  private:
    class Popup;
    void rebuild_rows();
    void refresh_text();
    void filter_rows(const QString& query);
    void list_hidden();

    Mode mode_;
    std::vector<SelectOption> options_;
    QStringList selected_;
    Popup* popup_;
    QLineEdit* search_;
    QWidget* rows_;
    QVBoxLayout* rows_layout_;
    std::vector<QPushButton*> row_buttons_;
};

}  // namespace orvane::app::kit
