#pragma once

// Whether an update reply opens the update dialog without the user asking.

#include "orvane/backend/update/types.hpp"
#include "orvane/backend/version_store.hpp"

namespace orvane::backend::update {

// A release offered with a status other than not_available opens it until the user has
// skipped exactly that version; a message of the day opens it until its id is recorded as
// the last one shown.
bool should_auto_show_dialog(const CheckUpdateResponse& reply, const VersionFile& versions);

}  // namespace orvane::backend::update
