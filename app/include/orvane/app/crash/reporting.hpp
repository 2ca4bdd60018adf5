#pragma once

// The shell's reporting service with the crash client's part filled in: ForceCrash raises
// the test crash; the analytics calls go to the service it wraps.
//
// UI thread only, like the root view that calls it.

#include <memory>

#include "orvane/app/services.hpp"

namespace orvane::app::sentry {

std::shared_ptr<Reporting> with_force_crash(std::shared_ptr<Reporting> analytics);

}  // namespace orvane::app::sentry
