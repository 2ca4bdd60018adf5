#pragma once

// The analytics batch as it goes on the wire, the JSON form of request bodies and the one
// JSON POST that batches and update checks share.

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/backend/http_transport.hpp"

namespace orvane::backend {

struct Backend;

// ---- The analytics batch; members are written in declaration order

struct EventRecord {
    std::string event_id;
    std::string event;
    std::string client_time;
    // An object; members in the order they were added.
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
};

struct AppRecord {
    std::string name;
    std::string version;
    std::string channel;
    std::string environment;
};

struct OsRecord {
    std::string family;
    std::string version;
    std::string arch;
};

struct ConsentRecord {
    std::string agreement_id;
    std::string accepted_at;
};

struct ContextRecord {
    AppRecord app;
    OsRecord os;
    // Both present exactly when the batch carries a consent record.
    std::optional<std::string> locale;
    std::optional<ConsentRecord> consent;
};

struct BatchRecord {
    std::string schema_version = "1";
    std::string sent_at;
    std::string device_id;
    std::string install_id;
    std::string session_id;
    ContextRecord context;
    std::vector<EventRecord> events;
};

// The constants' app record and the OS record with the given version text.
AppRecord app_record();
OsRecord os_record(std::string os_version);

nlohmann::ordered_json to_json(const EventRecord& event);
nlohmann::ordered_json to_json(const BatchRecord& batch);

// ---- Text forms

// Two-space pretty JSON without a final line break; invalid UTF-8 in texts becomes U+FFFD.
std::string pretty_json(const nlohmann::ordered_json& value);

// RFC 3339 in UTC: "2024-05-01T12:00:00Z", or "2024-05-01T12:00:00.5Z" with the
// nanoseconds' trailing zeros removed; "1970-01-01T00:00:00Z" outside years 0 to 9999.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

// ---- Requests

// Posts a JSON body with Content-Type "application/json; charset=utf-8", Accept
// "application/json" and the backend's User-Agent, in that order. Fails only when the
// exchange fails; the status is the caller's.
std::expected<HttpResponse, std::string> post_json(const Backend& backend, std::string url,
                                                   std::string body,
                                                   std::chrono::milliseconds total_timeout,
                                                   std::size_t max_response_body);

// The most reply bytes read from the update and feedback endpoints.
inline constexpr std::size_t kMaxReplyBody = 10 * 1024 * 1024;

}  // namespace orvane::backend
