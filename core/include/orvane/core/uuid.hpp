#pragma once

#include <string>

namespace orvane::core {

// A new random UUID of version 4 as 36-character hyphenated lower-case text
// ("1b4e28ba-2fa1-41d2-883f-0016d3cca427"). Safe to call from any thread.
std::string new_uuid_v4();

}  // namespace orvane::core
