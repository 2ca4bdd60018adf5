// The update check's reply: any status, headers and body end in a response or an error
// text; only a 2xx reply with a UTF-8 body that reads as a response succeeds, a 429 waits
// at most the capped time and only when Retry-After asks for it, and a response reads the
// same from its body alone.

#include <chrono>
#include <optional>

#include "fuzz_check.hpp"
#include "http_reply.hpp"
#include "orvane/backend/update/client.hpp"
#include "orvane/backend/update/policy.hpp"
#include "orvane/vfs_types/utf8.hpp"

using orvane::fuzz::check;
namespace backend = orvane::backend;
namespace update = orvane::backend::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const backend::HttpResponse reply = orvane::fuzz::http_reply(orvane::fuzz::as_text(data, size));
    auto transport = std::make_shared<orvane::fuzz::OneReplyTransport>(reply);
    std::optional<std::chrono::seconds> slept;
    const auto sleeper = [&slept](std::chrono::seconds duration) {
        check(!slept.has_value(), "one wait per exchange");
        slept = duration;
    };
    const auto request = update::CheckUpdateRequest::for_device("00000000-0000-4000-8000-0");
    auto got = update::fetch_once(orvane::fuzz::fuzz_backend(transport), request, sleeper);
    check(transport->requests == 1, "one request per check");

    if (reply.status == 429) {
        check(!got && got.error() == "HTTP 429", "429 fails as HTTP 429");
        const auto header = reply.header("Retry-After");
        const auto asked = header ? update::retry_after_seconds(*header) : std::nullopt;
        check(slept.has_value() == asked.has_value(), "a wait exactly when Retry-After asks");
        if (slept)
            check(*slept <= update::kMaxRetryAfter && slept->count() >= 0 &&
                      static_cast<std::uint64_t>(slept->count()) ==
                          std::min<std::uint64_t>(*asked, update::kMaxRetryAfter.count()),
                  "the wait is what was asked, capped");
        return 0;
    }
    check(!slept.has_value(), "no wait outside 429");
    if (!backend::is_success(reply.status)) {
        check(!got && got.error() == backend::status_text(reply.status),
              "a status outside 2xx fails with its text");
        return 0;
    }
    const bool utf8 = orvane::vfs_types::is_valid_utf8(reply.body);
    if (!utf8) {
        check(!got, "a body that is not UTF-8 fails");
        return 0;
    }
    auto direct = update::parse_check_update_response(reply.body);
    check(got.has_value() == direct.has_value(), "the exchange reads the body as it is");
    if (!got) {
        check(got.error() == direct.error() && !got.error().empty(), "the reader's text");
        return 0;
    }
    const std::string line = update::check_update_success_line(*got);
    check(line.starts_with("[check-update] ok update="), "the success line");
    (void)update::should_auto_show_dialog(*got, {});
    return 0;
}
