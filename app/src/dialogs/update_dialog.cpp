/*
 * Shows the result of an update check in a dialog and carries out the user's answer to it:
 * download, skip this version, be reminded, or close. UpdateDialogView builds every part once, and
 * sync then shows, hides and fills the parts from the check state through header_for, body_for and
 * footer_for. The controller opens the view in the window's dialog layer, or refreshes it when it
 * is already up, and the root view's methods at the end record what it was opened for and close
 * it. The overlay slot tells all of them whether this dialog is open, so it changes together with
 * the layer. A forced update cannot be dismissed by the cancel key or a close control.
 */
#include "orvane/app/dialogs/update_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "orvane/app/app_icon.hpp"
#include "orvane/app/dialogs/markdown_view.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/backend/version_store.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/open_paths.hpp"

namespace orvane::app::dialogs::update {

namespace messages = i18n::messages;

namespace {

constexpr int kIconSize = 128;
// The tallest a message-only dialog's message grows before it scrolls.
constexpr int kMessageOnlyMaxHeight = 360;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A button's text as shown: an "&" is a character, not a shortcut mark.
QString button_text(const std::string& text) {
    // Qt reads a single "&" in a button's text as a shortcut mark and "&&" as the character
    // itself.
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString colour(std::string_view key) {
    return theme::css_color(theme::current_theme().color(key));
}

bool is_update_dialog(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<UpdateDialog>(*overlay);
}

// The circular progress indicator: an arc turning while it is shown.
class Spinner final : public QWidget {
  public:
    // Each tick turns the arc by 30 degrees, so twelve ticks of 80 ms make a full turn in just
    // under a second.
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("update-check"));
        setFixedSize(28, 28);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

  protected:
    // The timer runs only while the widget is visible, so a hidden indicator causes no ticks or
    // repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the 3-pixel pen, which is centred on the outline and would
        // otherwise be cut at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.setPen(QPen(theme::current_theme().qcolor("border"), 3));
        p.drawEllipse(box);
        p.setPen(QPen(theme::current_theme().qcolor("foreground"), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise; the negated start makes
        // the arc turn clockwise. The second angle is its length, a quarter circle.
        p.drawArc(box, -angle_ * 16, 90 * 16);
    }

  private:
    QTimer timer_;
    int angle_ = 0;
};

// Plain text format makes tags in a string appear as written instead of being rendered, which Qt's
// automatic detection could do.
QLabel* text_label(const char* id, double rem, std::string_view colour_key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(id));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::rem_font(rem));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour(colour_key)));
    return label;
}

QPushButton* push_button(const char* id, const std::string& text, QWidget* parent) {
    auto* b = new QPushButton(button_text(text), parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// An unchecked cast: pass only motd_ or changelog_text_, which the constructor creates as
// MarkdownView and stores as plain widgets.
MarkdownView* markdown(QWidget* widget) {
    return static_cast<MarkdownView*>(widget);
}

// The dialog's height when only a message of the day is shown: as tall as the message.
int fitted_height(MarkdownView* view) {
    // The width has to be set first, because the document's height depends on where its lines
    // wrap. A height of 100.2 gives 101 + 4 = 105, and one of 400 is held at 360.
    view->document()->setTextWidth(kDialogSize - 32);
    return std::min(kMessageOnlyMaxHeight, int(std::ceil(view->document()->size().height())) + 4);
}

}  // namespace

// Creates all widgets, including those that exclude each other, such as the two close buttons;
// which of them are visible is left to sync. Several labels are empty until then, so sync has to
// run before the view is shown.
UpdateDialogView::UpdateDialogView(Orvane& root, std::shared_ptr<platform::Opener> opener,
                                   QWidget* parent)
    : QWidget(parent), root_(&root), opener_(std::move(opener)) {
    setObjectName(QStringLiteral("update-dialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // ---- Header
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("update-header"));
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(16);
    // Without an icon image the label is left out altogether, and the facts take the header's
    // whole width.
    if (const std::optional<QImage> icon = app_icon_image(kIconSize)) {
        auto* label = new QLabel(header_);
        label->setObjectName(QStringLiteral("update-icon"));
        label->setPixmap(QPixmap::fromImage(*icon));
        label->setFixedSize(kIconSize, kIconSize);
        header->addWidget(label, 0);
    }
    auto* facts = new QVBoxLayout;
    facts->setSpacing(8);
    facts->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    badge_ = new QLabel(header_);
    badge_->setObjectName(QStringLiteral("update-badge"));
    badge_->setTextFormat(Qt::PlainText);
    badge_->setFont(theme::rem_font(0.75));
    facts->addWidget(badge_, 0, Qt::AlignLeft);
    title_ = text_label("update-title", 1.25, "foreground", header_);
    QFont title_font = title_->font();
    title_font.setWeight(QFont::DemiBold);
    title_->setFont(title_font);
    facts->addWidget(title_);
    version_ = text_label("update-version", 0.875, "muted.foreground", header_);
    facts->addWidget(version_);
    header->addLayout(facts, 1);
    column->addWidget(header_);

    // ---- Body
    checking_ = new QWidget(this);
    checking_->setObjectName(QStringLiteral("update-checking"));
    auto* checking = new QVBoxLayout(checking_);
    checking->setContentsMargins(0, 0, 0, 0);
    checking->setSpacing(12);
    checking->addWidget(new Spinner(checking_), 0, Qt::AlignHCenter);
    checking_text_ = text_label("update-checking-text", 0.875, "muted.foreground", checking_);
    checking_text_->setAlignment(Qt::AlignCenter);
    checking->addWidget(checking_text_);
    column->addWidget(checking_);

    error_ = text_label("update-error", 0.875, "foreground", this);
    column->addWidget(error_);

    auto* motd = new MarkdownView(this);
    motd->setObjectName(QStringLiteral("update-motd"));
    motd_ = motd;
    column->addWidget(motd_);

    changelog_ = new QWidget(this);
    changelog_->setObjectName(QStringLiteral("update-changelog"));
    auto* changelog = new QVBoxLayout(changelog_);
    changelog->setContentsMargins(0, 0, 0, 0);
    changelog->setSpacing(4);
    changelog_title_ = text_label("update-changelog-title", 0.875, "foreground", changelog_);
    QFont bold = changelog_title_->font();
    bold.setWeight(QFont::DemiBold);
    changelog_title_->setFont(bold);
    changelog->addWidget(changelog_title_, 0);
    auto* changelog_text = new MarkdownView(changelog_);
    changelog_text->setObjectName(QStringLiteral("update-changelog-text"));
    changelog_text_ = changelog_text;
    changelog->addWidget(changelog_text, 1);
    // The changelog has the column's only non-zero stretch, so spare height goes to it while it is
    // visible; when it is hidden, the spacer added next can take up the slack.
    column->addWidget(changelog_, 1);
    column->addStretch(0);

    // ---- Footer
    auto* footer = new QVBoxLayout;
    footer->setSpacing(12);
    // Two close buttons with the same text and action but different styling; footer_for decides
    // which one appears, if either.
    close_error_ = push_button("update-close-error", messages::update_dialog_close(), this);
    close_error_->setProperty("primary", true);
    close_ = push_button("update-close", messages::update_dialog_close(), this);
    close_->setProperty("primary", true);
    close_->setMinimumHeight(40);
    download_ = push_button("update-download", messages::update_dialog_download(), this);
    download_->setProperty("primary", true);
    download_->setFont(theme::rem_font(1.125));
    download_->setFixedHeight(48);
    download_->setStyleSheet(QStringLiteral("QPushButton { padding: 0 32px; }"));
    footer->addWidget(close_error_, 0, Qt::AlignHCenter);
    footer->addWidget(close_, 0, Qt::AlignHCenter);
    footer->addWidget(download_, 0, Qt::AlignHCenter);
    // Skip and remind sit in one container, so a single visibility call shows or hides both.
    optional_row_ = new QWidget(this);
    auto* row = new QHBoxLayout(optional_row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The border is there but transparent when unfocused, so gaining focus only recolours it and
    // does not shift the text by a pixel.
    const QString link_style =
        QStringLiteral(
            "QPushButton { background: transparent; border: 1px solid transparent; "
            "color: %1; padding: 1px 3px; } QPushButton:hover { text-decoration: "
            "underline; } QPushButton:focus { border-color: %2; }")
            .arg(colour("muted.foreground"), colour("ring"));
    skip_ = push_button("update-skip", messages::update_dialog_skip_version(), optional_row_);
    remind_ = push_button("update-remind", messages::update_dialog_remind(), optional_row_);
    skip_->setStyleSheet(link_style);
    remind_->setStyleSheet(link_style);
    row->addStretch(1);
    row->addWidget(skip_);
    row->addWidget(remind_);
    row->addStretch(1);
    footer->addWidget(optional_row_);
    column->addLayout(footer);

    // Shared by both close buttons and the remind button: being reminded later is a plain
    // dismissal with nothing saved, unlike skipping.
    const auto dismiss = [this] {
        if (root_) root_->dismiss_update_dialog();
    };
    QObject::connect(close_error_, &QPushButton::clicked, this, dismiss);
    QObject::connect(close_, &QPushButton::clicked, this, dismiss);
    QObject::connect(remind_, &QPushButton::clicked, this, dismiss);
    // The version is read at the click, not when connecting, because each sync may replace it.
    QObject::connect(skip_, &QPushButton::clicked, this, [this] {
        if (root_) root_->skip_update_version(skip_version_);
    });
    // Uses the check state at the moment of the click, so a reply that arrived after the dialog
    // opened is the one acted on.
    QObject::connect(download_, &QPushButton::clicked, this, [this] {
        if (root_ && opener_) open_download(root_->update_check(), *opener_);
    });
}

// Runs at each sync, so the fixed texts follow a change of the message language while the dialog
// is open. It is also what first fills the checking, error and changelog title labels.
void UpdateDialogView::sync_texts() {
    checking_text_->setText(qs(messages::update_dialog_checking()));
    error_->setText(qs(messages::update_dialog_error()));
    changelog_title_->setText(qs(messages::update_dialog_changelog_title()));
    close_error_->setText(button_text(messages::update_dialog_close()));
    close_->setText(button_text(messages::update_dialog_close()));
    download_->setText(button_text(messages::update_dialog_download()));
    skip_->setText(button_text(messages::update_dialog_skip_version()));
    remind_->setText(button_text(messages::update_dialog_remind()));
}

// Brings the whole view in line with the state and may be called any number of times. Each part is
// set both ways, shown or hidden, so nothing depends on which state was displayed before.
void UpdateDialogView::sync(const UpdateCheckState& state) {
    sync_texts();
    const Header header = header_for(state);
    header_->setVisible(header.shown);
    if (header.shown) {
        const std::string_view bg = header.required_badge ? "danger" : "info";
        const std::string_view fg = header.required_badge ? "danger.foreground" : "info.foreground";
        badge_->setText(qs(header.required_badge ? messages::update_dialog_badge_required()
                                                 : messages::update_dialog_new_version_available()));
        badge_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; "
                                             "padding: 2px 8px; border-radius: 6px; }")
                                  .arg(colour(bg), colour(fg)));
        badge_->setProperty("required", header.required_badge);
        title_->setText(qs(header.title));
        version_->setText(qs(header.version_line));
    }

    const Body body = body_for(state);
    checking_->setVisible(body.spinner);
    error_->setVisible(body.error);
    MarkdownView* motd = markdown(motd_);
    motd->setVisible(body.motd.has_value());
    // A missing message clears the text, so an earlier one does not linger in the hidden view. It
    // must be set before the height is measured below.
    motd->set_markdown(body.motd.value_or(std::string()));
    // The style sheet is set only on the first message or when the framing changes. The "styled"
    // property marks that first time, when motd_framed_ may already equal the wanted value
    // although nothing has been applied.
    if (body.motd && (body.motd_framed != motd_framed_ || !motd->property("styled").toBool())) {
        motd_framed_ = body.motd_framed;
        motd->setProperty("styled", true);
        motd->setStyleSheet(
            body.motd_framed
                ? QStringLiteral("QTextBrowser { background: transparent; border: 1px solid %1; "
                                 "border-radius: 6px; padding: 8px; }")
                      .arg(colour("border"))
                : QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    }
    if (body.motd) {
        // Alone, the message takes its own height; above a changelog it leaves it room.
        if (!body.full_height) {
            // Measured again at each sync, since the message may have changed.
            motd->setFixedHeight(fitted_height(motd));
        } else {
            // setFixedHeight sets both limits, so both have to be lifted again when the view goes
            // from a lone message to a full-height body. Above a changelog the message is held to
            // 160 pixels; otherwise it is unbounded.
            motd->setMinimumHeight(0);
            motd->setMaximumHeight(body.changelog ? 160 : QWIDGETSIZE_MAX);
        }
    }
    changelog_->setVisible(body.changelog.has_value());
    markdown(changelog_text_)->set_markdown(body.changelog.value_or(std::string()));

    const Footer footer = footer_for(state);
    close_error_->setVisible(footer == Footer::CloseError);
    close_->setVisible(footer == Footer::Close);
    download_->setVisible(footer == Footer::Download || footer == Footer::DownloadSkipRemind);
    optional_row_->setVisible(footer == Footer::DownloadSkipRemind);
    // Kept for the skip button. Without a new release it is empty, and skip_update_version then
    // only dismisses.
    skip_version_ = state.last_reply && state.last_reply->new_release
                        ? state.last_reply->new_release->version
                        : std::string();
}

// Passes on the address returned by checked_download_url rather than the raw text. When that gives
// none, nothing is opened and the refusal goes to stderr; without a release the call does nothing.
void open_download(const UpdateCheckState& state, platform::Opener& opener) {
    if (!state.last_reply || !state.last_reply->new_release) return;
    const std::string& text = state.last_reply->new_release->download_url;
    if (const std::optional<std::string> url = checked_download_url(text)) {
        opener.open_with_default_app(*url);
        return;
    }
    // The address came from the network: shown with its control characters masked.
    std::string shown = text;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as below 0x20, turning each byte of a non-ASCII letter into "?". A line break becomes "?",
    // so the message stays on one line.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(stderr, "update download url refused: %s\n", shown.c_str());
    std::fflush(stderr);
}

// The cancel path for the dialog layer: a forced update ignores it and the dialog stays up.
void update_dialog_cancel(Orvane& root) {
    if (is_forced(root.update_check())) return;
    root.dismiss_update_dialog();
}

namespace {

// Opens the dialog and refreshes it later. It keeps the opener for every view it makes, but only a
// guarded pointer to the current view, which turns null when that view is destroyed.
class UpdateDialogController final : public update_gate::UpdateDialogs {
  public:
    // A null opener is replaced by the platform's own, so the views made here are not handed a
    // null from the caller.
    explicit UpdateDialogController(std::shared_ptr<platform::Opener> opener)
        : opener_(opener ? std::move(opener) : platform::gio_opener()) {}

    void update_dialog_host(Orvane& root) override {
        // A second call while the dialog is up only refreshes its content, so dialogs do not stack
        // and the message of the day is not saved again.
        if (is_update_dialog(root.overlay())) return refresh(root);
        MainWindow* window = root.window_host();
        if (!window) return;
        const UpdateCheckState& state = root.update_check();
        const bool forced = is_forced(state);
        // Seen once it is shown, even if the user closes it at once; off the UI thread.
        if (state.last_reply && state.last_reply->motd)
            if (const auto& env = root.services().update_checks; env && env->executor)
                env->executor->run_blocking([env, id = state.last_reply->motd->id] {
                    (void)backend::save_last_motd_id(env->data_dir, id);
                });
        auto* view = new UpdateDialogView(root, opener_);
        view_ = view;
        // Filled before opening, so the first thing shown is the current state and not the empty
        // labels.
        view->sync(state);
        QPointer<Orvane> held(&root);
        DialogSpec spec;
        spec.id = QString::fromLatin1(kDialogId);
        spec.content = view;
        // Enter presses the footer's emphasised button (Download or Close), when it has one.
        spec.on_ok = [held_view = QPointer<UpdateDialogView>(view)] {
            // The button is looked up when Enter is pressed, because the footer can change while
            // the dialog is open. Clicking it runs the same handler as the mouse would.
            if (QAbstractButton* button = DialogLayer::emphasised_button(held_view))
                button->click();
            return false;
        };
        spec.on_cancel = [held] {
            if (held) update_dialog_cancel(*held);
            return false;
        };
        // A forced update gets no close control, matching update_dialog_cancel, which ignores the
        // cancel key for it.
        spec.close_control = !forced;
        spec.width = kDialogSize;
        spec.height = is_message_only(state) ? 0 : kDialogSize;
        window->dialogs().open(std::move(spec));
        // Marks the dialog as open only after the layer has it. Orvane::update_dialog_host
        // compares this slot before and after the call to learn whether an opening took place.
        root.overlay() = UpdateDialog{};
        root.request_sync();
    }

    // Does nothing once the view is gone, so it may be called whether or not the dialog is open.
    void refresh(Orvane& root) override {
        if (view_) view_->sync(root.update_check());
    }

  private:
    std::shared_ptr<platform::Opener> opener_;
    QPointer<UpdateDialogView> view_;
};

}  // namespace

std::shared_ptr<update_gate::UpdateDialogs> make_update_dialogs(
    std::shared_ptr<platform::Opener> opener) {
    return std::make_shared<UpdateDialogController>(std::move(opener));
}

}  // namespace orvane::app::dialogs::update

namespace orvane::app {

namespace update = dialogs::update;

// The shape is recorded only when this call opened the dialog. A plain refresh keeps the earlier
// shape, and a call that could not open one, for want of a window, records nothing.
void Orvane::update_dialog_host() {
    const bool was_open = update::is_update_dialog(overlay_);
    services_.update_dialogs->update_dialog_host(*this);
    // What it was built for, so that a later pass knows when to rebuild it.
    if (!was_open && update::is_update_dialog(overlay_))
        update_checks_.dialog_shown_for = update::shape_for(update_check());
}

// The state decides first: if update::dismiss refuses, the dialog stays as it is. If it agrees,
// the layer, the overlay slot and the recorded shape are cleared together, so a later pass does
// not compare against a dialog that has closed. With no such dialog open, only the state changes.
void Orvane::dismiss_update_dialog() {
    if (!update::dismiss(update_check())) return;
    if (!update::is_update_dialog(overlay_)) return;
    close_layer_dialog(QString::fromLatin1(update::kDialogId));
    overlay_.reset();
    update_checks_.dialog_shown_for = {};
    request_sync();
}

// Hands the version to the executor to be saved off the UI thread, then dismisses without waiting
// for the write. The environment and the version are captured by value because the job may run
// after this call has returned. An empty version or a missing executor skips the saving but still
// dismisses.
void Orvane::skip_update_version(const std::string& version) {
    if (!version.empty())
        if (const auto& env = services_.update_checks; env && env->executor)
            env->executor->run_blocking([env, version] {
                (void)backend::save_skipped_version(env->data_dir, version);
            });
    dismiss_update_dialog();
}

}  // namespace orvane::app
