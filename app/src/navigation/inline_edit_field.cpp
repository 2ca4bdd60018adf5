#include "orvane/app/navigation/inline_edit_field.hpp"

#include <QFocusEvent>
#include <QPointer>
#include <QTimer>

namespace orvane::app::navigation {

namespace {

// UTF-16 length of the first `bytes` bytes of a UTF-8 text.
int utf16_offset(const std::string& text, std::size_t bytes) {
    return static_cast<int>(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(bytes, text.size())))
            .size());
}

}  // namespace

InlineEditField::InlineEditField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("inline-edit-input"));
    setFrame(false);
    // The list's name text size.
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    hide();
}

void InlineEditField::seed(const std::string& text, std::size_t select_begin,
                           std::size_t select_end) {
    setText(QString::fromStdString(text));
    const int begin = utf16_offset(text, select_begin);
    setSelection(begin, utf16_offset(text, select_end) - begin);
    setFocus(Qt::OtherFocusReason);
}

std::string InlineEditField::text() const {
    return QLineEdit::text().toStdString();
}

void InlineEditField::clear() {
    QLineEdit::clear();
}

bool InlineEditField::has_focus() const {
    return hasFocus();
}

void InlineEditField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The window going to the background or a popup opening does not leave the input.
    if (!left_ || event->reason() == Qt::ActiveWindowFocusReason ||
        event->reason() == Qt::PopupFocusReason)
        return;
    // Later: a commit that took the focus away has run by then.
    QPointer<InlineEditField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->hasFocus() && self->left_) self->left_();
    });
}

}  // namespace orvane::app::navigation
