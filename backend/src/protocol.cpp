/*
 * Builds the records and JSON texts that go to the backend, and posts them. A batch passes through
 * to_json and pretty_json to become a request body, which post_json sends with the common headers
 * and the backend's connect timeout. The JSON type keeps keys in insertion order, so the order of
 * the assignments here is the order on the wire.
 */
#include "orvane/backend/protocol.hpp"

#include <fmt/format.h>

#include "orvane/backend/config.hpp"

namespace orvane::backend {

using nlohmann::ordered_json;

AppRecord app_record() {
    return AppRecord{
        .name = std::string(kAppName),
        .version = std::string(kAppVersion),
        .channel = std::string(kChannel),
        .environment = std::string(kEnvironment),
    };
}

// Only the version comes from the caller; family and architecture are fixed at build time.
OsRecord os_record(std::string os_version) {
    return OsRecord{
        .family = std::string(kOsFamily),
        .version = std::move(os_version),
        .arch = std::string(kArch),
    };
}

ordered_json to_json(const EventRecord& event) {
    ordered_json j = ordered_json::object();
    j["event_id"] = event.event_id;
    j["event"] = event.event;
    j["client_time"] = event.client_time;
    // The wire format promises an object here, so null, an array or a plain value is replaced by
    // {}.
    j["properties"] = event.properties.is_object() ? event.properties : ordered_json::object();
    return j;
}

ordered_json to_json(const BatchRecord& batch) {
    const ContextRecord& c = batch.context;
    ordered_json app = ordered_json::object();
    app["name"] = c.app.name;
    app["version"] = c.app.version;
    app["channel"] = c.app.channel;
    app["environment"] = c.app.environment;
    ordered_json os = ordered_json::object();
    os["family"] = c.os.family;
    os["version"] = c.os.version;
    os["arch"] = c.os.arch;
    ordered_json context = ordered_json::object();
    context["app"] = std::move(app);
    context["os"] = std::move(os);
    // An absent locale or consent leaves its key out altogether; no null is written.
    if (c.locale) context["locale"] = *c.locale;
    if (c.consent) {
        ordered_json consent = ordered_json::object();
        consent["agreement_id"] = c.consent->agreement_id;
        consent["accepted_at"] = c.consent->accepted_at;
        context["consent"] = std::move(consent);
    }
    ordered_json events = ordered_json::array();
    for (const auto& event : batch.events)
        events.push_back(to_json(event));

    ordered_json j = ordered_json::object();
    j["schema_version"] = batch.schema_version;
    j["sent_at"] = batch.sent_at;
    j["device_id"] = batch.device_id;
    j["install_id"] = batch.install_id;
    j["session_id"] = batch.session_id;
    j["context"] = std::move(context);
    j["events"] = std::move(events);
    return j;
}

// Indents by two spaces and leaves non-ASCII characters unescaped. Bytes that are not valid UTF-8
// become the replacement character, where the library's default would throw.
std::string pretty_json(const ordered_json& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// Gives UTC text with as many fraction digits as are needed. Whole seconds get no fraction at all.
std::string format_rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(time);
    // floor rounds towards the past, so a time before 1970 still gets a non-negative time of day:
    // one second before the epoch is 23:59:59 of the previous day.
    const auto day = floor<days>(ns);
    const year_month_day date{day};
    const int year = static_cast<int>(date.year());
    // RFC 3339 has four-digit years only; anything outside them gives the epoch.
    if (!date.ok() || year < 0 || year > 9999) return "1970-01-01T00:00:00Z";
    const hh_mm_ss clock{ns - day};
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year,
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    if (auto fraction = clock.subseconds().count(); fraction != 0) {
        std::string digits = fmt::format("{:09}", fraction);
        // A quarter of a second is 250000000 ns and ends up as ".25". The fraction is not zero
        // here, so a digit is always left.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    text += 'Z';
    return text;
}

// An error here is one from the transport. An HTTP error status comes back as an ordinary
// response, which the caller has to check.
std::expected<HttpResponse, std::string> post_json(const Backend& backend, std::string url,
                                                   std::string body,
                                                   std::chrono::milliseconds total_timeout,
                                                   std::size_t max_response_body) {
    HttpRequest request{
        .url = std::move(url),
        .headers = {{"Content-Type", "application/json; charset=utf-8"},
                    {"Accept", "application/json"},
                    {"User-Agent", backend.user_agent}},
        .body = std::move(body),
        .connect_timeout = backend.timeouts.connect,
        .total_timeout = total_timeout,
        .max_response_body = max_response_body,
    };
    return backend.transport->post(request);
}

}  // namespace orvane::backend
