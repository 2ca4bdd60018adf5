/*
 * Covers the update check from request body to the decision to show a dialog. The parser and
 * policy tests feed tables of input straight to the functions, while the FetchTest cases run
 * fetch_once against a scripted transport and a sleeper that only records. A parsed reply carries
 * a status, an optional release and an optional message, and the log line and dialog policy work
 * on that same reply. The last test races threads for the flag that keeps two checks from running
 * at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend_fakes.hpp"
#include "orvane/backend/update/client.hpp"
#include "orvane/backend/update/policy.hpp"
#include "orvane/backend/update/types.hpp"
#include "orvane/version.hpp"

namespace orvane::backend::update {
namespace {

using namespace std::chrono_literals;

// Has no icon_url, so parsing it also shows that this member is optional. The invalid-reply test
// cuts out the page_url member by its exact text, so the spacing here matters to it.
constexpr const char* kRelease = R"({"version": "2.0", "channel": "eap", "platform": "linux-x86_64",
  "title": "T", "page_url": "https://p", "download_url": "https://d"})";

// The extra text goes in raw after the update value, so it must bring its own leading comma:
// available with , "new": 5 gives {"update": "available", "new": 5}.
std::string reply_with(std::string_view update, std::string_view extra = "") {
    return std::string("{\"update\": \"") + std::string(update) + "\"" + std::string(extra) + "}";
}

TEST(UpdateRequest, BodyAndPlatform) {
    EXPECT_EQ(platform_id(), std::string("linux-") + std::string(kArch));
    const auto request = CheckUpdateRequest::for_device("abc");
    // The whole text is compared, so the member order and the two-space indent are fixed along
    // with the values.
    EXPECT_EQ(request_body(request), std::string("{\n  \"version\": \"" ORVANE_VERSION "\",\n"
                                                 "  \"channel\": \"eap\",\n"
                                                 "  \"platform\": \"") +
                                         platform_id() + "\",\n  \"hash\": \"abc\"\n}");
}

TEST(UpdateReply, ValidReplies) {
    // The unknown member later, with an array and an object nested in it, has to be skipped
    // without failing the reply.
    const std::string with_all = reply_with(
        "available", std::string(", \"new\": ") + kRelease +
                         R"(, "motd": {"id": "m1", "message": "hi"}, "later": [1, {"x": null}])");
    auto reply = parse_check_update_response(with_all);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->update, UpdateStatus::available);
    ASSERT_TRUE(reply->new_release);
    EXPECT_EQ(reply->new_release->version, "2.0");
    EXPECT_EQ(reply->new_release->icon_url, std::nullopt);
    ASSERT_TRUE(reply->motd);
    EXPECT_EQ(reply->motd->id, "m1");

    // A null new or motd reads the same as a missing one, and whitespace after the reply is
    // accepted. The array form fills the members by position: update, new, motd.
    const struct {
        std::string text;
        UpdateStatus status;
        bool release;
        bool motd;
    } cases[] = {
        {reply_with("not_available"), UpdateStatus::not_available, false, false},
        {reply_with("required", R"(, "new": null, "motd": null)"), UpdateStatus::required, false,
         false},
        {reply_with("force_required") + "\n\n\r\n \t", UpdateStatus::force_required, false, false},
        {R"(["available", null, {"id": "a", "message": "b"}])", UpdateStatus::available, false,
         true},
    };
    for (const auto& c : cases) {
        auto r = parse_check_update_response(c.text);
        ASSERT_TRUE(r) << c.text << "\n" << r.error();
        EXPECT_EQ(r->update, c.status) << c.text;
        EXPECT_EQ(r->new_release.has_value(), c.release) << c.text;
        EXPECT_EQ(r->motd.has_value(), c.motd) << c.text;
    }
}

TEST(UpdateReply, InvalidRepliesGiveTheReadersText) {
    // The 25 characters removed are the page_url member with its comma and the blank after it,
    // which leaves valid JSON that lacks just that field.
    const std::string no_page = std::string(kRelease).replace(
        std::string(kRelease).find(R"("page_url": "https://p", )"), 25, "");
    // Columns count from 1 and name the last character read: for {} that is the closing brace,
    // column 2, and for {"update": "later"} the quote that ends later, column 18.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{}", "missing field `update` at line 1 column 2"},
        {reply_with("later"),
         "unknown variant `later`, expected one of `available`, `not_available`, `required`, "
         "`force_required` at line 1 column 18"},
        {reply_with("not_available", ", \"new\": " + no_page), "missing field `page_url`"},
        {reply_with("available", R"(, "motd": {"id": "m"})"), "missing field `message`"},
        {reply_with("available", R"(, "update": "available")"), "duplicate field `update`"},
        {reply_with("available", R"(, "new": 5)"), "invalid type"},
        {reply_with("available") + " {}", "trailing characters"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto r = parse_check_update_response(c.text);
        ASSERT_FALSE(r) << c.text;
        // A substring match, since several of the wanted texts leave out the position or the rest
        // of the message.
        EXPECT_NE(r.error().find(c.error), std::string::npos)
            << "reply: " << c.text << "\nerror: " << r.error() << "\nwanted: " << c.error;
    }
}

// Accepted is an optional single plus followed by ASCII digits, up to the largest 64-bit value;
// one more than that gives no wait instead of wrapping. Nothing is trimmed, so a trailing tab is
// refused, and the date form is not read. A result of 0 stays distinct from none.
TEST(UpdateRetryAfter, OnlyPlainNumbersAskForAWait) {
    const struct {
        std::string value;
        std::optional<std::uint64_t> seconds;
    } cases[] = {
        {"120", 120},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"5.5", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++5", std::nullopt},
        {"1 2", std::nullopt},
        {"5\t", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"\xd9\xa5", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry_after_seconds(c.value), c.seconds) << "Retry-After: " << c.value;
}

// Gives each test its own transport, backend and list of waits. The sleeper passed to fetch_once
// only notes the duration, so a wait of 600 s costs no time.
class FetchTest : public ::testing::Test {
  protected:
    std::expected<CheckUpdateResponse, std::string> fetch() {
        return fetch_once(backend_, CheckUpdateRequest::for_device("h"),
                          [this](std::chrono::seconds s) { slept_.push_back(s); });
    }

    // Must stay declared before backend_, whose initializer copies this pointer; members are
    // initialized in declaration order.
    std::shared_ptr<testing::ScriptedTransport> transport_ =
        std::make_shared<testing::ScriptedTransport>();
    Backend backend_{
        .base_url = "http://u", .user_agent = "ua", .transport = transport_, .timeouts = {}};
    std::vector<std::chrono::seconds> slept_;
};

// On 429 fetch_once waits at most once, for the seconds asked but no more than 600, and then still
// returns an error without sending again. A value that does not parse, or no header, means no
// wait: 5.5 gives none, 99999999999 gives 600 s.
TEST_F(FetchTest, TooManyRequestsWaitsWhatRetryAfterAsksCapped) {
    const struct {
        std::optional<std::string> header;
        std::vector<std::chrono::seconds> slept;
    } cases[] = {
        {"120", {120s}}, {"+5", {5s}},       {"5.5", {}},
        {"-1", {}},      {std::nullopt, {}}, {"99999999999", {600s}},
    };
    for (const auto& c : cases) {
        // All cases share one fixture object, so waits from the previous case would otherwise be
        // counted here.
        slept_.clear();
        std::vector<HttpHeader> headers;
        if (c.header) headers.push_back({"retry-after", *c.header});
        transport_->reply(429, "{}", headers);
        const auto r = fetch();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "HTTP 429") << c.header.value_or("(none)");
        // Comparing the whole list checks the number of waits as well as their length.
        EXPECT_EQ(slept_, c.slept) << c.header.value_or("(none)");
    }
}

TEST_F(FetchTest, StatusesAndBodies) {
    transport_->reply(503);
    EXPECT_EQ(testing::error_of(fetch()), "HTTP 503 Service Unavailable");
    // The redirect is reported as an error and its Location is not followed.
    transport_->reply(301, "", {{"Location", "http://elsewhere"}});
    EXPECT_EQ(testing::error_of(fetch()), "HTTP 301 Moved Permanently");
    transport_->fail("Connection refused");
    EXPECT_EQ(testing::error_of(fetch()), "Connection refused");
    transport_->reply(200, "{\"update\": \"available\"}\n\n");
    ASSERT_TRUE(fetch());
    // 201 passes as a success status, so the error comes from the body: the UTF-8 check answers
    // before the JSON reader does.
    transport_->reply(201, "{\"update\": \"a\xff\"}");
    EXPECT_EQ(testing::error_of(fetch()), "response body is not valid UTF-8");
    transport_->reply(200, "{\"update\": \"available\"}{\"update\": \"available\"}");
    EXPECT_NE(testing::error_of(fetch()).find("trailing characters"), std::string::npos);

    // Index 0 is the request answered with 503; the checks below hold for the form of any
    // check-update request.
    const HttpRequest& r = transport_->requests.at(0);
    EXPECT_EQ(r.url, "http://u/v1/check-update");
    EXPECT_EQ(r.body, request_body(CheckUpdateRequest::for_device("h")));
    EXPECT_EQ(r.headers.at(2), (HttpHeader{"User-Agent", "ua"}));
    EXPECT_EQ(r.total_timeout, backend_.timeouts.request);
    // None of the outcomes above is a 429, so no wait was asked for, not even after the 503.
    EXPECT_TRUE(slept_.empty());
}

TEST_F(FetchTest, BlankBaseUrlSendsNothing) {
    // U+2028 and a space trim to nothing. The empty request list shows that the check comes before
    // the transport is used.
    backend_.base_url = "\u2028 ";
    EXPECT_EQ(testing::error_of(fetch()), "backend not configured");
    EXPECT_TRUE(transport_->requests.empty());
}

TEST(UpdateLog, SuccessLine) {
    CheckUpdateResponse reply;
    reply.update = UpdateStatus::not_available;
    EXPECT_EQ(check_update_success_line(reply), "[check-update] ok update=not_available");
    reply.update = UpdateStatus::available;
    // The new_version part appears once a release is present; only its version is set because the
    // line prints no other release field.
    reply.new_release.emplace().version = "2.0";
    EXPECT_EQ(check_update_success_line(reply),
              "[check-update] ok update=available new_version=2.0");
}

// The dialog shows for a release whose version is not the skipped one, unless the status is
// not_available, or for a message whose id is not the last one seen. Either reason is enough:
// not_available with message m1 after m0 shows. A skipped 2.0 stays hidden even under
// force_required, and a status of available without a release shows nothing.
TEST(UpdatePolicy, AutoShowTable) {
    ReleaseInfo release;
    release.version = "2.0";
    const Motd motd{.id = "m1", .message = "hello"};
    using S = UpdateStatus;
    const struct {
        S status;
        std::optional<ReleaseInfo> release;
        std::optional<Motd> motd;
        VersionFile versions;
        bool show;
    } cases[] = {
        {S::available, std::nullopt, std::nullopt, {}, false},
        {S::available, release, std::nullopt, {}, true},
        {S::required, release, std::nullopt, {"1.9", std::nullopt}, true},
        {S::available, release, std::nullopt, {"2.0", std::nullopt}, false},
        {S::force_required, release, std::nullopt, {"2.0", std::nullopt}, false},
        {S::not_available, release, std::nullopt, {}, false},
        {S::not_available, release, motd, {std::nullopt, "m0"}, true},
        {S::not_available, release, motd, {std::nullopt, "m1"}, false},
        {S::available, release, motd, {"2.0", "m1"}, false},
        {S::available, std::nullopt, motd, {}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        CheckUpdateResponse reply{c.status, c.release, c.motd};
        EXPECT_EQ(should_auto_show_dialog(reply, c.versions), c.show)
            << "case " << i << ": " << c.status
            << " skipped=" << c.versions.skipped_version.value_or("-")
            << " last_motd=" << c.versions.last_motd_id.value_or("-");
    }
}

// The race depends on timing, so it is repeated 200 times with a new guard each round.
TEST(UpdateGuard, OneOfTwoThreadsWins) {
    for (int round = 0; round < 200; ++round) {
        SharedCheckUpdate guard;
        SharedCheckUpdate shared = guard;  // copies share the flag
        std::atomic<int> wins{0};
        std::atomic<bool> go{false};
        auto contender = [&](SharedCheckUpdate g) {
            // Both threads spin here until go is set, so that their try_start calls come as close
            // together as possible.
            while (!go.load()) {
            }
            if (g.try_start()) ++wins;
        };
        std::thread a(contender, guard);
        std::thread b(contender, shared);
        go = true;
        a.join();
        b.join();
        // Both threads are joined by now, so leaving the test early here destroys no running
        // thread.
        ASSERT_EQ(wins.load(), 1) << "round " << round;
        // The threads' own copies are gone, yet the flag is still held: destroying a copy does not
        // release it, only finish does, and it may be called on any copy.
        EXPECT_FALSE(guard.try_start());
        shared.finish();
        EXPECT_TRUE(guard.try_start());
    }
}

}  // namespace
}  // namespace orvane::backend::update
