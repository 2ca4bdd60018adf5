// The root view's side of the feedback window: opening it in the window's dialog layer,
// closing it, and the title bar's button.

#include <QLayout>

#include "orvane/app/chrome/icon_button.hpp"
#include "orvane/app/feedback/feedback.hpp"
#include "orvane/app/layers.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/window.hpp"

namespace orvane::app {

namespace {

constexpr const char* kDialogId = "feedback";

bool feedback_is_open(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<FeedbackWindow>(*overlay);
}

}  // namespace

feedback::FeedbackHost* Orvane::feedback_host() const {
    return feedback_host_;
}

void Orvane::open_feedback_window() {
    MainWindow* window = window_host();
    if (!window || agreement_pending_ || feedback_is_open(overlay_) ||
        window->dialogs().has_dialog())
        return;
    if (!feedback_host_) {
        QPointer<Orvane> self(this);
        feedback_host_ = new feedback::FeedbackHost(services_.feedback, [self] {
            if (self) self->close_feedback_window();
        });
        if (keys_) feedback_host_->bind_keys(*keys_);
        // Kept between openings, so its texts follow a language switch at every pass.
        on_sync([host = QPointer<feedback::FeedbackHost>(feedback_host_)](const AppSnapshot&) {
            if (host) host->sync_texts();
        });
    }
    QPointer<feedback::FeedbackHost> host = feedback_host_;
    // Enter and Escape: the handlers close the window themselves, so the layer never
    // deletes the kept form with its frame.
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kDialogId),
        .content = host,
        .on_ok =
            [host] {
                if (host) host->confirm();
                return false;
            },
        .on_cancel =
            [self = QPointer<Orvane>(this)] {
                if (self) self->close_feedback_window();
                return false;
            },
    });
    host->show();
    if (QWidget* frame = host->parentWidget(); frame && frame->layout())
        frame->layout()->setSizeConstraint(QLayout::SetFixedSize);
    overlay_ = FeedbackWindow{};
    request_sync();
}

void Orvane::close_feedback_window() {
    if (!feedback_is_open(overlay_)) return;
    // The form outlives its frame: it comes back to the root view, hidden.
    if (feedback_host_) {
        feedback_host_->hide();
        feedback_host_->setParent(this);
    }
    if (MainWindow* window = window_host()) {
        DialogLayer& dialogs = window->dialogs();
        if (dialogs.has_dialog() && dialogs.top_id() == QLatin1String(kDialogId)) dialogs.close_top();
    }
    overlay_.reset();
    if (feedback_host_) feedback_host_->reset_form();
    request_sync();
}

namespace feedback {

QWidget* feedback_button(Orvane& root, QWidget* parent) {
    auto* button =
        new chrome::IconButton(parent, "feedback-button", "buttons/bug.svg",
                               {"Orvane", "orvane::OpenFeedback"});
    button->refresh_tooltip();
    QObject::connect(button, &QToolButton::clicked, &root, [&root] { root.open_feedback_window(); });
    QPointer<chrome::IconButton> held(button);
    root.on_sync([held](const AppSnapshot&) {
        if (held) held->refresh_tooltip();
    });
    return button;
}

}  // namespace feedback

}  // namespace orvane::app
