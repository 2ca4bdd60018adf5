/*
 * Builds the connect dialog's form, and provides the helpers that list the schemes and compose the
 * final URI. The host keeps the scheme list, the picked scheme and the save choice as its state;
 * user actions change that state and then call refresh, which sets the controls from it. The
 * constructor builds the widgets once, and reset prepares them for each opening. Confirming is
 * left to the root view, which reads the host's state and calls compose_connect_uri. Texts go
 * through sync_texts, so a language switch needs no new widgets.
 */
#include "orvane/app/dialogs/connect_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "orvane/app/bookmarks/bookmark_form.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/text.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::app::dialogs::connect {

namespace messages = i18n::messages;
using bookmarks::HintedButton;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Gives one entry per factory, in registry order, leaving out the "file" plug-in. The id is the
// fallback when the manifest has no vfs part or no protocol with a scheme. Equal schemes are not
// merged.
std::vector<std::string> connect_schemes(const vfs::MountRegistry& registry) {
    std::vector<std::string> schemes;
    for (const auto& factory : registry.factories()) {
        const std::string_view id = factory->plugin_id();
        if (id == "file") continue;
        // A plug-in's id need not be a scheme it answers (a reverse-domain id, say): offer
        // the first scheme its protocols list, so the composed URI reaches it.
        std::string scheme(id);
        // The manifest is a local of the if statement, so it lives through the loop that reads its
        // protocols.
        if (const vfs::PluginManifest manifest = factory->manifest(); manifest.vfs) {
            for (const auto& protocol : manifest.vfs->protocols) {
                if (protocol.uri_schemes.empty()) continue;
                scheme = protocol.uri_schemes.front();
                break;
            }
        }
        schemes.push_back(std::move(scheme));
    }
    return schemes;
}

// The guard is held until the list is complete. The result owns its strings, so it can be used
// after the guard is released.
std::vector<std::string> connect_schemes(const core::app::AppState& state) {
    const core::app::RegistryGuard guard = state.registry();
    return connect_schemes(*guard);
}

std::string compose_connect_uri(std::string_view picked_scheme, std::string_view text) {
    const std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
    std::string uri(picked_scheme);
    uri += "://";
    if (!trimmed.starts_with('/')) uri += '/';
    uri += trimmed;
    return uri;
}

ConnectDialogHost::ConnectDialogHost(QLineEdit* uri_input, bookmarks::BookmarksOwner* owner,
                                     QWidget* parent)
    : QWidget(parent), uri_input_(uri_input) {
    setObjectName(QStringLiteral("connect"));
    const theme::Theme& t = theme::current_theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kRemPixels * 3 / 4);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = theme::rem_font(1.0);
    bold.setBold(true);
    title_->setFont(bold);
    column->addWidget(title_);

    // The URI: caption, then the scheme button and the input as one group.
    auto* uri_section = new QVBoxLayout;
    uri_section->setSpacing(theme::kRemPixels / 4);
    // Created empty, like the title; sync_texts fills both at the end of the constructor.
    uri_caption_ = bookmarks::form_caption(std::string(), this);
    uri_section->addWidget(uri_caption_);
    auto* group = new QFrame(this);
    group->setObjectName(QStringLiteral("connect-uri"));
    group->setAttribute(Qt::WA_StyledBackground);
    auto* group_row = new QHBoxLayout(group);
    // One pixel on each side leaves room for the group's border. The same pixel explains the radii
    // in the style sheet: 6 outside, 5 for the scheme part within it.
    group_row->setContentsMargins(1, 1, 1, 1);
    group_row->setSpacing(0);
    auto* addon = new QWidget(group);
    addon->setObjectName(QStringLiteral("connect-scheme"));
    // A plain QWidget paints a style sheet background and border only with this attribute.
    addon->setAttribute(Qt::WA_StyledBackground);
    auto* addon_row = new QHBoxLayout(addon);
    addon_row->setContentsMargins(0, 0, 0, 0);
    scheme_picker_ = new QToolButton(addon);
    scheme_picker_->setObjectName(QStringLiteral("scheme-picker"));
    scheme_picker_->setPopupMode(QToolButton::InstantPopup);
    scheme_picker_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    scheme_picker_->setAutoRaise(true);
    scheme_picker_->setMinimumHeight(26);
    scheme_menu_ = new QMenu(scheme_picker_);
    scheme_menu_->setObjectName(QStringLiteral("scheme-picker-menu"));
    scheme_picker_->setMenu(scheme_menu_);
    addon_row->addWidget(scheme_picker_);
    group_row->addWidget(addon);
    // The input is created outside and moves into the group here, which becomes its Qt parent.
    uri_input_->setParent(group);
    uri_input_->setObjectName(QStringLiteral("connect-uri-input"));
    uri_input_->setFrame(false);
    group_row->addWidget(uri_input_, 1);
    // The input came from the root view; Tab reaches it after the scheme, as it is drawn.
    setTabOrder(scheme_picker_, uri_input_);
    uri_section->addWidget(group);
    column->addLayout(uri_section);
    setStyleSheet(
        QStringLiteral(
            "#connect-uri { border: 1px solid %1; border-radius: 6px; "
            "background: %2; } "
            "#connect-scheme { border-right: 1px solid %1; "
            "background: %3; border-top-left-radius: 5px; "
            "border-bottom-left-radius: 5px; } "
            "#connect-uri[focused=\"true\"] { border-color: %4; } "
            "#connect-uri-input { background: transparent; border: none; padding: 0 6px; } "
            "#scheme-picker { border: 1px solid transparent; border-radius: 4px; "
            "padding: 0 17px 0 7px; } "
            "#scheme-picker:focus { border-color: %4; } "
            "#scheme-picker::menu-indicator { subcontrol-origin: padding; "
            "subcontrol-position: center right; right: 5px; }")
            .arg(theme::css_color(t.color("input.border")), theme::css_color(t.color("background")),
                 theme::css_color(t.color("secondary.background")),
                 theme::css_color(t.color("ring"))));
    // The input has no border of its own: the group around it shows where the keyboard is.
    connect(qApp, &QApplication::focusChanged, group,
            [group, input = uri_input_](QWidget* was, QWidget* now) {
                // The signal reports focus changes of the whole application; those that do not
                // involve the input are ignored.
                if (was != input && now != input) return;
                group->setProperty("focused", now == input);
                // Qt does not match property selectors again when a property changes. Unpolish and
                // polish make it apply the focused rule.
                group->style()->unpolish(group);
                group->style()->polish(group);
            });

    save_box_ = new QCheckBox(this);
    save_box_->setObjectName(QStringLiteral("connect-save-bookmark"));
    column->addWidget(save_box_);
    // Without an owner there is no form: the box is disabled and set_save_bookmark does nothing,
    // so the save choice stays false.
    if (owner) {
        form_ =
            new bookmarks::BookmarkAddForm(*owner, QStringLiteral("connect-bookmark-name"), this);
        form_->hide();
        column->addWidget(form_);
    } else {
        save_box_->setEnabled(false);
    }

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new HintedButton(messages::connect_cancel(), QStringLiteral("connect-cancel"),
                               ui::ActionId::Cancel, this);
    ok_ = new HintedButton(messages::connect_ok(), QStringLiteral("connect-ok"),
                           ui::ActionId::Confirm, this);
    footer->addWidget(cancel_);
    footer->addWidget(ok_);
    column->addLayout(footer);

    // Uses clicked, not toggled: refresh calls setChecked, which does not emit clicked, so it
    // cannot lead back here.
    connect(save_box_, &QCheckBox::clicked, this,
            [this](bool checked) { set_save_bookmark(checked); });
    connect(uri_input_, &QLineEdit::textChanged, this, [this] { refresh(); });
    sync_texts();
    refresh();
}

void ConnectDialogHost::sync_texts() {
    title_->setText(q(messages::connect_dialog_title()));
    uri_caption_->setText(q(messages::connect_dialog_uri()));
    uri_input_->setAccessibleName(q(messages::connect_dialog_uri()));
    save_box_->setText(q(messages::connect_dialog_save_bookmark()));
    cancel_->set_text(messages::connect_cancel());
    ok_->set_text(messages::connect_ok());
    if (form_) form_->sync_texts();
}

void ConnectDialogHost::reset(std::vector<std::string> schemes,
                              std::vector<bookmarks::Row> group_rows) {
    schemes_ = std::move(schemes);
    // The first scheme is the default. With an empty list the pick is empty too, which disables
    // the picker and keeps can_confirm false.
    picked_scheme_ = schemes_.empty() ? std::string() : schemes_.front();
    scheme_menu_->clear();
    for (const std::string& scheme : schemes_) {
        QAction* item =
            scheme_menu_->addAction(q(scheme).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The raw scheme is kept as data because the shown text has its "&" doubled; refresh
        // compares the data with the picked scheme.
        item->setData(q(scheme));
        connect(item, &QAction::triggered, this, [this, scheme] { pick_scheme(scheme); });
    }
    save_bookmark_ = false;
    // A new text, not an edit: cursor, selection and undo history go with it.
    uri_input_->setText(QString());
    if (form_) form_->fill(picked_scheme_, std::move(group_rows));
    // Needed even after setText, which emits no textChanged when the field was already empty.
    refresh();
}

void ConnectDialogHost::pick_scheme(const std::string& scheme) {
    if (scheme == picked_scheme_) return;
    picked_scheme_ = scheme;
    refresh();
}

void ConnectDialogHost::set_save_bookmark(bool save) {
    if (!form_ || save == save_bookmark_) return;
    save_bookmark_ = save;
    refresh();
}

QPushButton* ConnectDialogHost::ok_button() const {
    return ok_;
}

QPushButton* ConnectDialogHost::cancel_button() const {
    return cancel_;
}

// Decides the OK button's state in refresh, and confirm_connect_dialog asks again because Enter
// reaches it without going through the button.
bool ConnectDialogHost::can_confirm() const {
    return !picked_scheme_.empty() && !bookmarks::input_text(*uri_input_).empty();
}

void ConnectDialogHost::refresh_hints(const ui::KeyBindingTable& bindings, bool visible) {
    cancel_->refresh_hint(bindings, visible);
    ok_->refresh_hint(bindings, visible);
}

// Sets the controls from the stored state, so any method that changes the schemes, the pick or the
// save choice must call it afterwards.
void ConnectDialogHost::refresh() {
    scheme_picker_->setText(picked_scheme_.empty() ? QStringLiteral("\u2026") : q(picked_scheme_));
    scheme_picker_->setEnabled(!schemes_.empty());
    for (QAction* item : scheme_menu_->actions()) {
        item->setCheckable(true);
        item->setChecked(item->data().toString() == q(picked_scheme_));
    }
    save_box_->setChecked(save_bookmark_);
    if (form_) form_->setVisible(save_bookmark_);
    ok_->setEnabled(can_confirm());
}

}  // namespace orvane::app::dialogs::connect
