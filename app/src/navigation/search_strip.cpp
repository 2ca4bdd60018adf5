/*
 * Shows the current search query as a single line of prefixed text in a fixed-height coloured bar.
 * The constructor builds the label and then calls set_query, so the text is there from the start
 * and later queries take the same path.
 */
#include "orvane/app/navigation/search_strip.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::navigation {

std::string search_strip_text(std::string_view query) {
    return i18n::messages::search_prefix(query);
}

SearchStrip::SearchStrip(bool side, QWidget* parent) : QFrame(parent) {
    // The style sheet below selects the frame by this name; a bare QFrame rule would match the
    // label too, since QLabel derives from QFrame.
    setObjectName(side ? QStringLiteral("panel-search-1") : QStringLiteral("panel-search-0"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QFrame#%1 { background: #2A63D9; } QLabel { color: white; }")
                      .arg(objectName()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setMinimumWidth(0);
    // A long query must not widen the strip through the label's size hint.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_->setFont(theme::rem_font(0.75, true));
    row->addWidget(label_, 1, Qt::AlignVCenter);
    set_query("");
}

void SearchStrip::set_query(std::string_view query) {
    const QString text = QString::fromStdString(search_strip_text(query));
    if (label_->text() != text) label_->setText(text);
}

QString SearchStrip::text() const {
    return label_->text();
}

}  // namespace orvane::app::navigation
