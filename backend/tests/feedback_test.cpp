/*
 * Checks how a feedback form is turned into a multipart/form-data request and how the reply is
 * read back. The first tests call the part writers and the reply parser directly on strings and
 * pin their exact bytes. The FeedbackValidation tests go through submit_feedback with a scripted
 * transport, which records each request and hands out queued replies in order. Because the layout
 * is already pinned by literals, the full-request test can build its expected body with the same
 * writers.
 */
#include <gtest/gtest.h>

#include "backend_fakes.hpp"
#include "orvane/backend/feedback/client.hpp"

namespace orvane::backend::feedback {
namespace {

using namespace std::string_literals;

const std::string kB = "orv-feedback-00000000-0000-4000-8000-000000000001";

TEST(FeedbackBody, TextPartLayout) {
    std::string body;
    write_text_part(body, kB, "title", "a \"b\"\r\nc");
    EXPECT_EQ(body, "--" + kB +
                        "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
                        "a \"b\"\r\nc\r\n");
}

TEST(FeedbackBody, FileNamesCannotBreakThePartHeader) {
    // A quote or a line break would end the quoted file name or the header line, so these become
    // %22, %0D and %0A. Percent signs, tabs, semicolons and non-ASCII bytes pass unchanged.
    const struct {
        std::string name;
        std::string written;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"отчёт 1.log", "отчёт 1.log"},
        {"a\"b.txt", "a%22b.txt"},
        {"x\r\nContent-Type: text/html", "x%0D%0AContent-Type: text/html"},
        {"50%.txt", "50%.txt"},
        {"tab\tname;", "tab\tname;"},
    };
    for (const auto& c : cases) {
        std::string body;
        // The s suffix keeps all six bytes of the content; a plain literal would be cut at the NUL
        // and the binary case would go untested.
        write_file_part(body, kB, c.name, "DATA\0\xff"s);
        const std::string expected =
            "--" + kB + "\r\nContent-Disposition: form-data; name=\"attachments\"; filename=\"" +
            c.written + "\"\r\nContent-Type: application/octet-stream\r\n\r\nDATA\0\xff\r\n"s;
        EXPECT_EQ(body, expected) << "file name: " << c.name;
    }
}

TEST(FeedbackBody, BoundaryAndClosingDelimiter) {
    const std::string a = new_boundary();
    // 13 characters of "orv-feedback-" and 36 of a UUID make 49.
    EXPECT_EQ(a.size(), 49u);
    EXPECT_TRUE(a.starts_with("orv-feedback-")) << a;
    EXPECT_NE(a, new_boundary());
    std::string body;
    write_closing_delimiter(body, kB);
    EXPECT_EQ(body, "--" + kB + "--\r\n");
}

TEST(FeedbackReply, Parsing) {
    // The id may come as an object member or as the first array element. Unknown members and
    // trailing whitespace are accepted; a wrong type, a missing id, a repeated member or trailing
    // text is an error.
    const struct {
        std::string text;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"feedback_id": "f-1"})", "f-1"},
        {R"({"status": "ok", "feedback_id": "f-2", "more": {"a": [1]}})", "f-2"},
        {"[\"f-3\"]\r\n", "f-3"},
        {R"({"feedback_id": 7})", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {R"({"feedback_id": "a", "feedback_id": "b"})", std::nullopt},
        {R"({"feedback_id": "a"} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_feedback_response(c.text);
        if (c.id) {
            ASSERT_TRUE(r) << c.text << "\n" << r.error();
            EXPECT_EQ(r->feedback_id, *c.id);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        }
    }
}

TEST(FeedbackForm, AttachmentNames) {
    EXPECT_EQ(FeedbackAttachment::from_path("/tmp/a/log.txt").file_name, "log.txt");
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD.
    EXPECT_EQ(FeedbackAttachment::from_path("/tmp/a/bad\xff.txt").file_name, "bad\xEF\xBF\xBD.txt");
    // Neither "/" nor ".." ends in a usable file name, so both fall back to "file".
    EXPECT_EQ(FeedbackAttachment::from_path("/").file_name, "file");
    EXPECT_EQ(FeedbackAttachment::from_path("/tmp/..").file_name, "file");
}

class FeedbackValidation : public ::testing::Test {
  protected:
    // Declared before backend_, whose initializer copies this pointer; members are initialized in
    // declaration order.
    std::shared_ptr<testing::ScriptedTransport> transport_ =
        std::make_shared<testing::ScriptedTransport>();
    Backend backend_{
        .base_url = "http://f", .user_agent = "ua", .transport = transport_, .timeouts = {}};

    // The attachment paths do not exist, so a form that passes the count and length checks fails
    // when its first file is opened.
    static FeedbackForm form(std::string description, std::size_t attachments = 0) {
        FeedbackForm f;
        f.category = FeedbackCategory::bug_report;
        f.description = std::move(description);
        for (std::size_t i = 0; i < attachments; ++i)
            f.attachments.push_back(
                FeedbackAttachment::from_path("/nonexistent/a" + std::to_string(i)));
        return f;
    }
};

TEST_F(FeedbackValidation, ChecksInOrderBeforeAnythingIsSent) {
    std::string cyrillic;
    for (int i = 0; i < 50; ++i)
        cyrillic += "ж";
    // The first row breaks three rules at once and the second breaks two, which shows the order:
    // base URL, attachment count, description length, files. "No such file or directory" therefore
    // means the description was accepted: at exactly 50 or 100000 characters, with an invalid byte
    // counted as a character, or made only of spaces.
    const struct {
        std::string base;
        FeedbackForm form;
        std::string error;
    } cases[] = {
        {" \u3000", form(std::string(10, 'x'), 4), "backend not configured"},
        {"http://f", form(std::string(10, 'x'), 4), "at most 3 attachments allowed"},
        {"http://f", form(std::string(49, 'x')), "description must be at least 50 characters"},
        {"http://f", form(std::string(100001, 'x')),
         "description must be at most 100000 characters"},
        {"http://f", form(std::string(49, 'x') + "\xff", 1), "No such file or directory"},
        {"http://f", form(cyrillic, 1), "No such file or directory"},
        {"http://f", form(std::string(50, ' '), 1), "No such file or directory"},
        {"http://f", form(std::string(100000, 'x'), 1), "No such file or directory"},
    };
    for (const auto& c : cases) {
        backend_.base_url = c.base;
        const auto r = submit_feedback(backend_, c.form);
        const std::string error = testing::error_of(r);
        // Only the start is compared, since system error text may go on after the expected words.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error)
            << "description of " << c.form.description.size() << " bytes, "
            << c.form.attachments.size() << " attachments";
    }
    EXPECT_TRUE(transport_->requests.empty());
}

TEST_F(FeedbackValidation, TextPartsAndReplies) {
    FeedbackForm f = form(std::string(50, 'd'));
    // An empty title and an absent name both leave their part out of the body.
    f.title = "";
    f.name = std::nullopt;
    f.email = "me@example.org";
    transport_->reply(200, R"({"feedback_id": "id-9"})");
    const auto r = submit_feedback(backend_, f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->feedback_id, "id-9");

    // This refers into the recorded requests, which grow with the next submission, so it must not
    // be read after the loop below begins.
    const HttpRequest& sent = transport_->requests.at(0);
    const std::string content_type = sent.headers.at(0).value;
    // The boundary differs for each request, so it is taken from the Content-Type header, which
    // has to be the first header.
    const std::string boundary = content_type.substr(content_type.find('=') + 1);
    std::string expected;
    write_text_part(expected, boundary, "category", "bug_report");
    write_text_part(expected, boundary, "description", std::string(50, 'd'));
    write_text_part(expected, boundary, "email", "me@example.org");
    write_closing_delimiter(expected, boundary);
    EXPECT_EQ(sent.body, expected);
    EXPECT_EQ(sent.url, "http://f/v1/feedback");
    EXPECT_EQ(sent.total_timeout, backend_.timeouts.feedback);

    const struct {
        int status;
        std::string body;
        std::string error;
    } failures[] = {
        {500, "", "HTTP 500 Internal Server Error"},
        {404, "", "HTTP 404 Not Found"},
        {304, "", "HTTP 304 Not Modified"},
        {200, R"({"feedback_id": 1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : failures) {
        // Each submission uses up one reply; without this line the transport would answer 200 with
        // an empty body.
        transport_->reply(c.status, c.body);
        const std::string error = testing::error_of(submit_feedback(backend_, f));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.status << " " << c.body;
    }
}

TEST(FeedbackCategoryText, WireTexts) {
    EXPECT_EQ(wire_text(FeedbackCategory::bug_report), "bug_report");
    EXPECT_EQ(wire_text(FeedbackCategory::feature_request), "feature_request");
    EXPECT_EQ(wire_text(FeedbackCategory::improvement), "improvement");
    EXPECT_EQ(wire_text(FeedbackCategory::other), "other");
}

}  // namespace
}  // namespace orvane::backend::feedback
