/*
 * Pins down what the backend sends and how it reports the outcome: endpoint URLs, choice of sink,
 * status texts, and the exact JSON and time formats. The configuration, status and JSON tests call
 * functions directly and compare their results. The batch test instead queues replies on a
 * ScriptedTransport, sends through an HttpBatchSink, and then inspects the requests the transport
 * recorded. No state passes from one test to another.
 */
#include "orvane/backend/protocol.hpp"

#include <gtest/gtest.h>

#include "backend_fakes.hpp"
#include "orvane/backend/config.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/backend/sink.hpp"
#include "orvane/version.hpp"

namespace orvane::backend {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

TEST(BackendConfig, UserAgentAndPlatformTexts) {
    EXPECT_EQ(user_agent(), "Orvane/" ORVANE_VERSION " (Linux)");
    EXPECT_EQ(app_record().version, kAppVersion);
    EXPECT_EQ(os_record("12").family, "linux");
    EXPECT_EQ(os_record("12").arch, kArch);
}

// A base URL counts as configured when anything is left after trimming Unicode White_Space. ASCII
// blanks and wider ones such as U+00A0 and U+3000 leave nothing, while U+200B is outside that set
// and so counts as content.
TEST(BackendConfig, ConfiguredWhenNotBlankAfterUnicodeTrim) {
    const struct {
        std::string base;
        bool configured;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"\t\n\v\f\r", false},
        {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", false},
        {" https://b.example", true},
        {"https://b.example", true},
        {"\u200b", true},  // zero width space is not White_Space
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_configured(c.base), c.configured) << "base URL \"" << c.base << "\"";
}

TEST(BackendConfig, EndpointsAppendTheirPathToTheUntrimmedBase) {
    // Trimming does not reach the endpoints: each is the base as given plus a path that starts
    // with a slash, so a base ending in a slash yields two in a row.
    Backend b{.base_url = " https://b.example/", .user_agent = {}, .transport = {}, .timeouts = {}};
    EXPECT_EQ(feedback_endpoint(b), " https://b.example//v1/feedback");
    EXPECT_EQ(check_update_endpoint(b), " https://b.example//v1/check-update");
    EXPECT_EQ(HttpBatchSink(b).endpoint(), " https://b.example//v1/batch");
}

TEST(BackendConfig, SinkDependsOnConfiguration) {
    // A space and U+3000 trim to nothing, so make_sink returns a sink whose send_batch fails with
    // a fixed text, not a null pointer.
    Backend blank{.base_url = " \u3000", .user_agent = "ua", .transport = {}, .timeouts = {}};
    auto sink = make_sink(blank);
    ASSERT_TRUE(dynamic_cast<UnconfiguredSink*>(sink.get()));
    const auto sent = sink->send_batch(BatchRecord{}, SendBound::Regular);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "backend not configured");

    Backend set{.base_url = "http://x", .user_agent = "ua", .transport = {}, .timeouts = {}};
    // The cast yields null for any other sink type, so the ASSERT has to come before http is
    // dereferenced.
    auto http = std::dynamic_pointer_cast<HttpBatchSink>(make_sink(set));
    ASSERT_TRUE(http);
    EXPECT_EQ(http->user_agent(), "ua");
}

// 599 and 299 have no standard reason phrase and get the placeholder, although 299 is a success to
// is_success.
TEST(BackendStatus, StatusTexts) {
    const struct {
        int status;
        std::string text;
    } cases[] = {
        {404, "HTTP 404 Not Found"},
        {500, "HTTP 500 Internal Server Error"},
        {304, "HTTP 304 Not Modified"},
        {429, "HTTP 429 Too Many Requests"},
        {301, "HTTP 301 Moved Permanently"},
        {599, "HTTP 599 <unknown status code>"},
        {299, "HTTP 299 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(c.status), c.text) << c.status;
    // Success is 200 to 299 inclusive; the checks sit on both sides of each edge.
    EXPECT_TRUE(is_success(200));
    EXPECT_TRUE(is_success(299));
    EXPECT_FALSE(is_success(300));
    EXPECT_FALSE(is_success(199));
}

TEST(BackendSink, StatusDecidesTheBatchResult) {
    auto transport = std::make_shared<testing::ScriptedTransport>();
    Backend b{.base_url = "http://x", .user_agent = "ua", .transport = transport, .timeouts = {}};
    // The two limits differ, so the recorded requests show which one a SendBound picked: Regular
    // gives 1234 ms, Short gives 56 ms.
    b.timeouts.request = 1234ms;
    b.timeouts.short_request = 56ms;
    HttpBatchSink sink(b);
    // Replies are used up in the order queued, one for each send_batch below: 204 succeeds, 429
    // and 599 become status texts, and the transport failure keeps its own text.
    transport->reply(204);
    transport->reply(429, "", {{"Retry-After", "1"}});
    transport->reply(599);
    transport->fail("Could not resolve host: x");
    EXPECT_TRUE(sink.send_batch(BatchRecord{}, SendBound::Regular));
    EXPECT_EQ(testing::error_of(sink.send_batch(BatchRecord{}, SendBound::Short)),
              "HTTP 429 Too Many Requests");
    EXPECT_EQ(testing::error_of(sink.send_batch(BatchRecord{}, SendBound::Regular)),
              "HTTP 599 <unknown status code>");
    EXPECT_EQ(testing::error_of(sink.send_batch(BatchRecord{}, SendBound::Regular)),
              "Could not resolve host: x");

    // Four sends made four requests, so the sink does not retry a failed batch itself, even on a
    // 429 with Retry-After. The ASSERT also guards the indexing below.
    ASSERT_EQ(transport->requests.size(), 4u);
    const HttpRequest& r = transport->requests[0];
    EXPECT_EQ(r.url, "http://x/v1/batch");
    EXPECT_EQ(r.headers,
              (std::vector<HttpHeader>{{"Content-Type", "application/json; charset=utf-8"},
                                       {"Accept", "application/json"},
                                       {"User-Agent", "ua"}}));
    EXPECT_EQ(r.total_timeout, 1234ms);
    EXPECT_EQ(transport->requests[1].total_timeout, 56ms);
    EXPECT_EQ(r.max_response_body, 0u);
}

TEST(BackendJson, PrettyForm) {
    EXPECT_EQ(pretty_json(ordered_json::object()), "{}");
    EXPECT_EQ(
        pretty_json(ordered_json{{"a", ordered_json::array()}, {"b", ordered_json::object()}}),
        "{\n  \"a\": [],\n  \"b\": {}\n}");
    // Members keep insertion order, z before a, because ordered_json does not sort its keys.
    EXPECT_EQ(pretty_json(ordered_json{{"z", 1}, {"a", ordered_json::array({1, "x"})}}),
              "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}");
    // Invalid UTF-8 cannot make the writer fail.
    EXPECT_EQ(pretty_json(ordered_json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(BackendJson, Rfc3339Times) {
    const auto base = sys_days{year{2024} / 2 / 29} + hours{23} + minutes{5} + seconds{9};
    const struct {
        system_clock::time_point time;
        std::string text;
    } cases[] = {
        {base, "2024-02-29T23:05:09Z"},
        {base + milliseconds{500}, "2024-02-29T23:05:09.5Z"},
        {base + nanoseconds{1}, "2024-02-29T23:05:09.000000001Z"},
        {base + microseconds{120}, "2024-02-29T23:05:09.00012Z"},
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {sys_days{year{1969} / 12 / 31} + hours{23}, "1969-12-31T23:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339(c.time), c.text);
}

// Unset optional members are omitted, not written as null, while an empty event list still appears
// as []. The schema version is a string; the number 1 would not compare equal.
TEST(BackendJson, AbsentContextMembersAreLeftOut) {
    BatchRecord batch;
    batch.context.app = app_record();
    batch.context.os = os_record("unknown");
    const ordered_json j = to_json(batch);
    EXPECT_FALSE(j.at("context").contains("locale"));
    EXPECT_FALSE(j.at("context").contains("consent"));
    EXPECT_EQ(j.at("schema_version"), "1");
    EXPECT_EQ(j.at("events"), ordered_json::array());
}

}  // namespace
}  // namespace orvane::backend
