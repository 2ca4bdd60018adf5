/*
 * Shows a button whose text lists the chosen options and which opens a searchable popup to change
 * them, in single or multiple mode. The selection is a list of option values kept in option order;
 * the button text and the checked rows are derived from it after each change. Row i belongs to
 * option i, so the rows are rebuilt whenever the options are replaced. on_list_closed receives the
 * selection when the popup hides, not at each click.
 */
#include "orvane/app/kit/select_combo.hpp"

#include <QFrame>
#include <QHideEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"

namespace orvane::app::kit {

// The list: a popup window that reports its hiding, however it was closed (a click
// outside, Escape, a choice).
class SelectCombo::Popup final : public QFrame {
  public:
    explicit Popup(SelectCombo& owner) : QFrame(&owner, Qt::Popup), owner_(owner) {}

  protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        owner_.list_hidden();
    }

  private:
    SelectCombo& owner_;
};

SelectCombo::SelectCombo(const QString& id, Mode mode, QWidget* parent)
    : QPushButton(parent), mode_(mode) {
    setObjectName(id);
    setFont(theme::rem_font(0.875));
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 8px; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    popup_ = new Popup(*this);
    popup_->setObjectName(id + QStringLiteral("-list"));
    theme::popover_surface(popup_);
    auto* column = new QVBoxLayout(popup_);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    search_ = new QLineEdit(popup_);
    search_->setObjectName(id + QStringLiteral("-search"));
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    rows_ = new QWidget(popup_);
    rows_layout_ = new QVBoxLayout(rows_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(1);
    column->addWidget(rows_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& q) { filter_rows(q); });
    connect(this, &QPushButton::clicked, this, [this] { open_list(); });
    refresh_text();
}

SelectCombo::~SelectCombo() {
    // The popup hides as it goes; nobody is told of that.
    on_list_closed = nullptr;
    // Deleted here while the members of this class still exist; left to the QWidget destructor,
    // the popup would outlive them. A child deleted early leaves its parent's list, so it is not
    // deleted twice.
    delete popup_;
}

// Replaces the options and drops selected values that are no longer offered. What remains takes
// the new option order. Equal options change nothing, so the rows are not rebuilt for them.
void SelectCombo::set_options(std::vector<SelectOption> options) {
    if (options == options_) return;
    options_ = std::move(options);
    QStringList kept;
    for (const SelectOption& option : options_)
        if (selected_.contains(option.value)) kept.push_back(option.value);
    selected_ = kept;
    rebuild_rows();
    refresh_text();
}

// Values that match no option are ignored, and the order of the argument does not matter. With
// options a, b, c and values c, a, multiple mode selects a, c and single mode only a.
void SelectCombo::set_selected(const QStringList& values) {
    selected_.clear();
    for (const SelectOption& option : options_)
        if (values.contains(option.value)) {
            selected_.push_back(option.value);
            if (mode_ == Mode::Single) break;
        }
    rebuild_rows();
    refresh_text();
}

QStringList SelectCombo::selected() const {
    return selected_;
}

void SelectCombo::open_list() {
    if (popup_->isVisible()) return;
    // Clearing the search first brings back rows hidden by the last query, so that adjustSize
    // below measures the full list.
    search_->clear();
    popup_->setFixedWidth(std::max(width(), 180));
    popup_->adjustSize();
    popup_->move(mapToGlobal(QPoint(0, height() + 2)));
    popup_->show();
    search_->setFocus(Qt::PopupFocusReason);
}

void SelectCombo::close_list() {
    popup_->hide();
}

bool SelectCombo::list_open() const {
    return popup_->isVisible();
}

QWidget* SelectCombo::list() const {
    return popup_;
}

// Clicking a selected option deselects it, in single mode too, which can leave nothing selected.
// Otherwise single mode replaces the selection, while multiple mode rebuilds it by walking the
// options, so that it stays in option order.
void SelectCombo::click_option(const QString& value) {
    if (selected_.contains(value)) {
        selected_.removeAll(value);
    } else if (mode_ == Mode::Single) {
        selected_ = QStringList{value};
    } else {
        QStringList ordered;
        for (const SelectOption& option : options_)
            if (option.value == value || selected_.contains(option.value))
                ordered.push_back(option.value);
        selected_ = ordered;
    }
    // The rows are updated in place, not rebuilt, because this runs inside the clicked signal of
    // one of them and a rebuild would delete that button.
    for (std::size_t i = 0; i < row_buttons_.size(); ++i)
        row_buttons_[i]->setChecked(selected_.contains(options_[i].value));
    refresh_text();
    // Closing comes last, since hiding the popup reports selected_ to on_list_closed.
    if (mode_ == Mode::Single) close_list();
}

void SelectCombo::rebuild_rows() {
    for (QPushButton* row : row_buttons_)
        delete row;
    row_buttons_.clear();
    const theme::Theme& t = theme::current_theme();
    const QString style =
        QStringLiteral("QPushButton { text-align: left; padding: 4px 8px; border: none; "
                       "border-radius: 4px; background: transparent; }"
                       "QPushButton:hover { background: %1; }"
                       "QPushButton:checked { background: %2; }")
            .arg(theme::css_color(t.color("secondary.hover.background")),
                 theme::css_color(t.color("accent.background")));
    for (const SelectOption& option : options_) {
        auto* row = new QPushButton(option.label, rows_);
        row->setObjectName(objectName() + QStringLiteral("-option-") + option.value);
        row->setCheckable(true);
        row->setChecked(selected_.contains(option.value));
        row->setFont(theme::rem_font(0.875));
        row->setStyleSheet(style);
        // The handler keeps its own copy of the value, as the option reference would dangle once
        // options_ is replaced.
        const QString value = option.value;
        // The button's own toggle is undone: the selection decides what it shows.
        connect(row, &QPushButton::clicked, this, [this, value] { click_option(value); });
        rows_layout_->addWidget(row);
        row_buttons_.push_back(row);
    }
    // New rows know nothing of the text in the search box, so the filter is applied again.
    filter_rows(search_->text());
}

void SelectCombo::refresh_text() {
    QStringList labels;
    for (const SelectOption& option : options_)
        if (selected_.contains(option.value)) labels.push_back(option.label);
    setText(labels.join(QStringLiteral(", ")));
}

// Hides the rows whose label does not contain the query, ignoring case; the query "RE" keeps
// "Green". Hidden rows stay selected, and a blank query shows all of them.
void SelectCombo::filter_rows(const QString& query) {
    const std::string q =
        core::text::to_lower(core::text::trim_white_space(query.toStdString()));
    for (std::size_t i = 0; i < row_buttons_.size(); ++i) {
        const bool shown =
            q.empty() ||
            core::text::to_lower(options_[i].label.toStdString()).find(q) != std::string::npos;
        row_buttons_[i]->setVisible(shown);
    }
}

// Called from the popup's hideEvent, so each way of closing the list ends here, whether or not the
// selection changed.
void SelectCombo::list_hidden() {
    if (on_list_closed) on_list_closed(selected_);
}

}  // namespace orvane::app::kit
