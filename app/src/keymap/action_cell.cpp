/*
 * Shows one keymap action as a label with a smaller, muted description below it. The constructor
 * creates both labels once and ends with retranslate, which fills them from the stored context and
 * action name, so calling retranslate again refreshes the texts in place. action_description_of
 * finds the text through the action's default binding entry and gives nothing when there is no
 * such entry.
 */
#include "orvane/app/keymap/action_cell.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/action_text.hpp"

namespace orvane::app::keymap {

std::optional<std::string> action_description_of(std::string_view context,
                                                 std::string_view action_name) {
    const auto entry = keys::default_binding_entry(context, action_name);
    if (!entry) return std::nullopt;
    return i18n::action_description(entry->label_key);
}

ActionCell::ActionCell(std::string context, std::string action, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), action_(std::move(action)) {
    // Clicks pass through to the widget underneath, so the table row holding the cell receives
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(theme::rem_font(0.875));
    description_ = new QLabel(this);
    description_->setTextFormat(Qt::PlainText);
    description_->setFont(theme::rem_font(0.75));
    description_->setWordWrap(true);
    description_->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(theme::css_color(theme::current_theme().color("muted.foreground"))));
    column->addWidget(label_);
    column->addWidget(description_);
    retranslate();
}

void ActionCell::retranslate() {
    label_->setText(QString::fromStdString(keys::action_label(context_, action_)));
    const auto description = action_description_of(context_, action_);
    description_->setText(description ? QString::fromStdString(*description) : QString());
    // An action without a default entry and one with an empty description both hide the second
    // line, leaving no blank gap under the label.
    description_->setVisible(description.has_value() && !description->empty());
}

}  // namespace orvane::app::keymap
