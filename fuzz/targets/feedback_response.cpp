// The feedback endpoint's reply: any status, headers and body end in a feedback id or an
// error text; only a 2xx reply with a UTF-8 body that reads as a response succeeds, and
// the body reads the same on its own.

#include "fuzz_check.hpp"
#include "http_reply.hpp"
#include "orvane/backend/feedback/client.hpp"
#include "orvane/vfs_types/utf8.hpp"

using orvane::fuzz::check;
namespace backend = orvane::backend;
namespace feedback = orvane::backend::feedback;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const backend::HttpResponse reply = orvane::fuzz::http_reply(orvane::fuzz::as_text(data, size));
    auto transport = std::make_shared<orvane::fuzz::OneReplyTransport>(reply);
    feedback::FeedbackForm form;
    form.category = feedback::FeedbackCategory::bug_report;
    form.description = std::string(60, 'x');
    auto got = feedback::submit_feedback(orvane::fuzz::fuzz_backend(transport), form);
    check(transport->requests == 1, "one request per submission");

    if (!backend::is_success(reply.status)) {
        check(!got && got.error() == backend::status_text(reply.status),
              "a status outside 2xx fails with its text");
        return 0;
    }
    if (!orvane::vfs_types::is_valid_utf8(reply.body)) {
        check(!got, "a body that is not UTF-8 fails");
        return 0;
    }
    auto direct = feedback::parse_feedback_response(reply.body);
    check(got.has_value() == direct.has_value(), "the submission reads the body as it is");
    if (got)
        check(got->feedback_id == direct->feedback_id, "the same feedback id");
    else
        check(got.error() == direct.error() && !got.error().empty(), "the reader's text");
    return 0;
}
