#pragma once

// One exchange with the update-check endpoint, and its success line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/backend/config.hpp"
#include "orvane/backend/update/types.hpp"

namespace orvane::backend::update {

// Waits the given time on the calling thread.
using Sleeper = std::function<void(std::chrono::seconds)>;
void sleep_on_thread(std::chrono::seconds duration);

// The longest wait a Retry-After header can ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{600};

// The seconds of a Retry-After value that asks for a wait: visible ASCII and tabs only,
// an unsigned 64-bit decimal number with at most one leading "+". None otherwise (dates,
// fractions, signs, inner spaces).
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

// Posts the request and reads the reply; blocks for the whole exchange, the 429 wait
// included. Errors: "backend not configured"; the transport's text; "HTTP 429" (after
// waiting what Retry-After asks, capped at kMaxRetryAfter); status_text for any other
// status outside 200..299; the JSON reader's text for a reply that is not a response.
std::expected<CheckUpdateResponse, std::string> fetch_once(const Backend& backend,
                                                           const CheckUpdateRequest& request,
                                                           const Sleeper& sleep = sleep_on_thread);

// "[check-update] ok update=<status>" and, with a release, " new_version=<version>".
std::string check_update_success_line(const CheckUpdateResponse& reply);
// Writes that line and a line feed to standard error.
void log_check_update_success(const CheckUpdateResponse& reply);

}  // namespace orvane::backend::update
