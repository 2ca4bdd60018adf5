/*
 * Derives the update dialog's header, body, footer and shape from an UpdateCheckState, and decides
 * in update_duty whether the dialog should open, close or be rebuilt. The functions keep no state
 * of their own; dismiss alone changes the state it is given. The shape the dialog was shown for
 * comes in through DutyInput, so that needs_rebuild can compare it with the current one.
 * checked_download_url stands apart and filters the text of a link.
 */
#include "orvane/app/dialogs/update_model.hpp"

#include <QString>
#include <QUrl>

namespace orvane::app::dialogs::update {

using backend::update::UpdateStatus;

bool is_forced(const UpdateCheckState& state) {
    return state.last_reply && state.last_reply->update == UpdateStatus::force_required;
}

bool is_message_only(const UpdateCheckState& state) {
    return state.last_reply && state.last_reply->update == UpdateStatus::not_available &&
           state.last_reply->motd.has_value();
}

Header header_for(const UpdateCheckState& state) {
    Header header;
    if (!state.last_reply || !state.last_reply->new_release) return header;
    const auto& release = *state.last_reply->new_release;
    const UpdateStatus status = state.last_reply->update;
    header.shown = true;
    header.required_badge =
        status == UpdateStatus::required || status == UpdateStatus::force_required;
    header.title = release.title;
    header.version_line = "v" + release.version;
    return header;
}

Body body_for(const UpdateCheckState& state) {
    Body body;
    const bool message_only = is_message_only(state);
    body.full_height = !message_only;
    // Without a reply there is just progress or failure to show, and a running check hides an
    // earlier failure.
    if (!state.last_reply) {
        body.spinner = state.checking;
        body.error = !state.checking && state.failed;
        return body;
    }
    const auto& reply = *state.last_reply;
    if (reply.motd) {
        body.motd = reply.motd->message;
        body.motd_framed = !message_only;
    }
    if (reply.new_release && reply.new_release->changelog && !reply.new_release->changelog->empty())
        body.changelog = *reply.new_release->changelog;
    return body;
}

Footer footer_for(const UpdateCheckState& state) {
    // This test comes first: a forced update under a new check gets Empty before its reply can
    // lead to Download.
    if (is_forced(state) && state.checking) return Footer::Empty;
    const auto& reply = state.last_reply;
    if (!reply && state.failed) return Footer::CloseError;
    if (!reply || reply->update == UpdateStatus::not_available || !reply->new_release)
        return state.checking ? Footer::Empty : Footer::Close;
    return reply->update == UpdateStatus::available ? Footer::DownloadSkipRemind
                                                    : Footer::Download;
}

UpdateDialogShape shape_for(const UpdateCheckState& state) {
    return {!is_forced(state), !is_message_only(state)};
}

// An equal shape keeps the dialog as it is just when it was neither forced nor message-only; those
// two kinds ask for a rebuild even if nothing in the shape changed.
bool needs_rebuild(const UpdateDialogShape& shown_for, const UpdateCheckState& state) {
    return shown_for != shape_for(state) || !shown_for.unforced || !shown_for.not_message_only;
}

Duty update_duty(const UpdateCheckState& state, const DutyInput& input) {
    Duty duty;
    const bool may_open = !input.update_open && !input.kit_dialog;
    // A forced update claims the pass: nothing else opens, and it is never rebuilt.
    if (is_forced(state)) {
        duty.schedule_open = may_open;
        return duty;
    }
    bool open = input.update_open;
    if (state.show_dialog) {
        duty.schedule_open = may_open;
    } else if (open) {
        duty.close = true;
        // The local copy drops to false so that a dialog being closed is not also rebuilt, and the
        // pass goes on to transfer_duty.
        open = false;
    }
    if (open) {
        duty.rebuild = needs_rebuild(input.shown_for, state);
        return duty;
    }
    duty.transfer_duty = true;
    return duty;
}

bool dismiss(UpdateCheckState& state) {
    if (is_forced(state)) return false;
    state.show_dialog = false;
    state.manual = false;
    return true;
}

std::optional<std::string> checked_download_url(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    // QUrl lowers the case of the scheme, so HTTPS passes as well as https; a relative link or a
    // missing host gives nullopt.
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") ||
        url.host().isEmpty())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace orvane::app::dialogs::update
