/*
 * Supplies the building blocks of the add-bookmark form: a name field above a folder picker, small
 * captions, and a button that shows its key hint beside its text. The form creates its widgets
 * once. After that, fill loads a new label and folder rows for each use, and sync_texts sets the
 * captions again in the current language.
 */
#include "orvane/app/bookmarks/bookmark_form.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "orvane/app/bookmarks/group_pick.hpp"
#include "orvane/app/keymap/hint.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::bookmarks {

namespace messages = i18n::messages;

// Whitespace around the text is removed, so input of spaces alone comes back empty and can be
// tested with empty().
std::string input_text(const QLineEdit& input) {
    return std::string(core::text::trim_white_space(input.text().toStdString()));
}

QLabel* form_caption(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::rem_font(0.75));
    label->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(theme::css_color(theme::current_theme().color("muted.foreground"))));
    return label;
}

HintedButton::HintedButton(const std::string& text, const QString& id, ui::ActionId action,
                           QWidget* parent)
    : QPushButton(parent) {
    setObjectName(id);
    // Inside a QDialog a push button is auto-default and could be pressed by Enter; this turns
    // that off.
    setAutoDefault(false);
    auto* inside = new QHBoxLayout(this);
    inside->setContentsMargins(10, 0, 6, 0);
    inside->setSpacing(theme::kRemPixels / 4);
    label_ = new QLabel(QString::fromStdString(text), this);
    label_->setTextFormat(Qt::PlainText);
    // The labels lie on top of the button, so they let the mouse through; otherwise a click on the
    // text or the hint would not reach the button.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(label_);
    hint_ = new keymap::KbdHint(action, "Orvane", this);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(hint_);
    setMinimumHeight(28);
    setMinimumWidth(80);
}

void HintedButton::refresh_hint(const ui::KeyBindingTable& bindings, bool visible) {
    hint_->refresh(bindings, visible);
}

void HintedButton::set_text(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // An unchanged text returns early, which spares a new layout when the texts are synced again
    // and again.
    if (label_->text() == shown) return;
    label_->setText(shown);
    updateGeometry();
}

// The caption is in a child label and the button's own text stays empty, so the base hint knows
// nothing of its width. The larger of both hints keeps the caption and the key hint from being cut
// off.
QSize HintedButton::sizeHint() const {
    QSize size = QPushButton::sizeHint();
    if (layout()) size = size.expandedTo(layout()->sizeHint());
    return size;
}

BookmarkAddForm::BookmarkAddForm(BookmarksOwner& owner, const QString& label_id, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kRemPixels * 3 / 4);

    auto* name_section = new QVBoxLayout;
    name_section->setSpacing(theme::kRemPixels / 4);
    name_caption_ = form_caption(messages::bookmarks_add_label(), this);
    name_section->addWidget(name_caption_);
    label_input_ = new QLineEdit(this);
    label_input_->setObjectName(label_id);
    name_section->addWidget(label_input_);
    column->addLayout(name_section);

    auto* group_section = new QVBoxLayout;
    group_section->setSpacing(theme::kRemPixels / 4);
    group_caption_ = form_caption(messages::bookmarks_add_group(), this);
    group_section->addWidget(group_caption_);
    group_field_ = new BookmarkGroupPickField(owner, this);
    group_section->addWidget(group_field_);
    column->addLayout(group_section);
}

void BookmarkAddForm::sync_texts() {
    name_caption_->setText(QString::fromStdString(messages::bookmarks_add_label()));
    group_caption_->setText(QString::fromStdString(messages::bookmarks_add_group()));
    group_field_->sync_texts();
}

// Starts a new use of the form: the suggested label is selected whole, so typing replaces it, and
// the folder choice goes back to the root.
void BookmarkAddForm::fill(const std::string& label, std::vector<Row> group_rows) {
    label_input_->setText(QString::fromStdString(label));
    label_input_->selectAll();
    group_field_->reset_to_root(std::move(group_rows));
}

}  // namespace orvane::app::bookmarks
