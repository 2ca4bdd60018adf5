#pragma once

// For window tests that are not about the agreement gate: the agreement accepted in the
// test's profile, so the gate does not come first, and update checks that reach no server
// (without a device id a check fails at once, sends nothing and opens no dialog).

#include <expected>
#include <memory>
#include <string>

#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/core/settings/settings.hpp"

namespace orvane::app::test_support {

// False when settings.json could not be written.
inline bool accept_agreement() {
    return core::accept_agreement("eula-eap1").has_value();
}

inline std::shared_ptr<update_gate::Environment> quiet_update_checks() {
    auto env = update_gate::default_environment();
    env->device_id = [] { return std::expected<std::string, std::string>(std::unexpected("none")); };
    return env;
}

}  // namespace orvane::app::test_support
