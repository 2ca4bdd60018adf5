/*
 * Lays out three buttons, for the bookmarks popover, the connect dialog and hidden files, whose
 * clicks call straight into the root view. State comes back through sync(), which sets the two
 * check marks from the values it is given and refreshes the tooltips.
 */
#include "orvane/app/chrome/panel_buttons.hpp"

#include <QHBoxLayout>
#include <variant>

#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app::chrome {

bool bookmarks_open(Orvane& root) {
    return root.bookmarks_popover_involved();
}

void toggle_bookmarks(Orvane& root) {
    // Under a confirmation the popover is only remembered: the dismissal then does nothing.
    if (bookmarks_open(root))
        root.dismiss_bookmarks_popover();
    else
        root.open_bookmarks_popover();
}

PanelButtons::PanelButtons(Orvane& root, QWidget* parent) : QWidget(parent), root_(root) {
    setObjectName(QStringLiteral("panel-buttons"));
    // A plain QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("#panel-buttons { background: %1; }")
                      .arg(theme::css_color(theme::current_theme().color("tab_bar.background"))));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(theme::kRemPixels / 4);

    bookmarks_ =
        new IconButton(this, "bookmarks", "bookmark.svg", {"FileList", "orvane::OpenBookmarks"});
    bookmarks_->setCheckable(true);
    connect(bookmarks_, &QToolButton::clicked, this, [this] {
        toggle_bookmarks(root_);
        // The click has already flipped the check, so a sync is requested even when the toggle
        // changed nothing; otherwise the mark could disagree with the popover.
        root_.request_sync();
    });

    connect_ = new IconButton(this, "connect", "connect.svg", {"Orvane", "orvane::OpenConnect"});
    connect(connect_, &QToolButton::clicked, this, [this] { root_.open_connect_dialog(); });

    hidden_files_ = new IconButton(this, "hidden-files", "buttons/ghost.svg",
                                   {"Orvane", "orvane::ToggleHiddenFiles"});
    hidden_files_->setCheckable(true);
    connect(hidden_files_, &QToolButton::clicked, this, [this] { root_.toggle_hidden_files(); });

    for (QWidget* button : {static_cast<QWidget*>(bookmarks_), static_cast<QWidget*>(connect_),
                            static_cast<QWidget*>(hidden_files_)})
        row->addWidget(button, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

// The parameter hides the free function bookmarks_open() in here. setChecked() emits toggled but
// not clicked, so setting the marks cannot run the click handlers and start a loop.
void PanelButtons::sync(const core::app::AppSnapshot& snapshot, bool bookmarks_open) {
    // A click toggles the check itself; the state says what it is.
    bookmarks_->setChecked(bookmarks_open);
    hidden_files_->setChecked(snapshot.show_hidden_files);
    for (IconButton* button : {bookmarks_, connect_, hidden_files_})
        button->refresh_tooltip();
}

}  // namespace orvane::app::chrome
