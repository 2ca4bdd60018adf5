/*
 * Asks the backend once whether an update exists, and formats the log line for a successful
 * answer. fetch_once posts the request, maps each failure to a text and hands a good reply to the
 * strict parser. It does not retry by itself: after HTTP 429 it waits as the server asks and then
 * still returns an error.
 */
#include "orvane/backend/update/client.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

#include "orvane/backend/http_transport.hpp"
#include "orvane/backend/protocol.hpp"
#include "orvane/backend/sink.hpp"

namespace orvane::backend::update {

void sleep_on_thread(std::chrono::seconds duration) {
    std::this_thread::sleep_for(duration);
}

// Accepts a plain count of seconds only: "120" and "+120" give 120, while "-5", " 5", "1.5" and an
// HTTP date give nothing.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
    const bool visible = std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!visible) return std::nullopt;
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    const auto* end = value.data() + value.size();
    const auto [stop, ec] = std::from_chars(value.data(), end, seconds);
    // An overflowing number sets ec, and trailing characters leave stop short of the end.
    if (ec != std::errc() || stop != end) return std::nullopt;
    return seconds;
}

std::expected<CheckUpdateResponse, std::string> fetch_once(const Backend& backend,
                                                           const CheckUpdateRequest& request,
                                                           const Sleeper& sleep) {
    if (!backend.configured()) return std::unexpected(std::string(kNotConfigured));
    auto response = post_json(backend, check_update_endpoint(backend), request_body(request),
                              backend.timeouts.request, kMaxReplyBody);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == 429) {
        if (auto header = response->header("Retry-After")) {
            if (auto seconds = retry_after_seconds(*header)) {
                // An endless wait would keep the single-flight guard set for good.
                const auto capped = std::min<std::uint64_t>(*seconds, kMaxRetryAfter.count());
                // The wait goes through the caller's function, so it need not block a real thread.
                // A missing or unreadable header means no wait.
                sleep(std::chrono::seconds(capped));
            }
        }
        return std::unexpected(std::string("HTTP 429"));
    }
    if (!is_success(response->status)) return std::unexpected(status_text(response->status));
    auto text = body_text(*response);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_check_update_response(*text);
}

std::string check_update_success_line(const CheckUpdateResponse& reply) {
    std::string line = "[check-update] ok update=";
    line += to_string(reply.update);
    if (reply.new_release) {
        line += " new_version=";
        line += reply.new_release->version;
    }
    return line;
}

void log_check_update_success(const CheckUpdateResponse& reply) {
    const std::string line = check_update_success_line(reply) + "\n";
    // The line and its newline go out in one call, so that output from other threads does not land
    // between them.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orvane::backend::update
