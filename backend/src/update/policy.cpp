/*
 * Decides whether a reply opens the dialog by itself: a new release does unless its version is the
 * skipped one, and failing that a message not yet recorded as last.
 */
#include "orvane/backend/update/policy.hpp"

namespace orvane::backend::update {

bool should_auto_show_dialog(const CheckUpdateResponse& reply, const VersionFile& versions) {
    if (reply.update != UpdateStatus::not_available && reply.new_release) {
        if (!versions.skipped_version || *versions.skipped_version != reply.new_release->version)
            return true;
    }
    if (!reply.motd) return false;
    if (versions.last_motd_id && *versions.last_motd_id == reply.motd->id) return false;
    return true;
}

}  // namespace orvane::backend::update
