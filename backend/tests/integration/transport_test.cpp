/*
 * Sends real requests through the curl transport to a local scripted server and checks both what
 * arrives and what the caller gets back. The batch, update and feedback clients share the
 * fixture's backend, which points at the fixture's server. A test queues a reply where the default
 * 200 is not enough, makes a blocking call, and then reads the recorded requests. The reply must
 * be queued before the call, because the server takes it as soon as the request is complete. Other
 * tests check that a refused input or a blank address leads to no connection at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backend_fakes.hpp"
#include "orvane/backend/feedback/client.hpp"
#include "orvane/backend/sink.hpp"
#include "orvane/backend/update/client.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"

namespace orvane::backend {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TestServer;

// The request carries exactly the program's three headers in order, Host and
// Content-Length, and the body.
void expect_request(const RecordedRequest& r, const std::string& host, std::string_view path,
                    std::string_view content_type, std::string_view body) {
    EXPECT_EQ(r.request_line, "POST " + std::string(path) + " HTTP/1.1");
    std::vector<HttpHeader> program;
    std::vector<std::string> others;
    // The program's headers keep their order of arrival. Everything else lands in the second list,
    // so a header the HTTP library adds by itself, such as Expect, fails the comparison.
    for (const auto& h : r.headers) {
        if (h.name == "Content-Type" || h.name == "Accept" || h.name == "User-Agent")
            program.push_back(h);
        else
            others.push_back(h.name + ": " + h.value);
    }
    EXPECT_EQ(program, (std::vector<HttpHeader>{{"Content-Type", std::string(content_type)},
                                                {"Accept", "application/json"},
                                                {"User-Agent", user_agent()}}));
    // The order of the library's own headers does not matter, so they are sorted; Content-Length
    // comes before Host.
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"Content-Length: " + std::to_string(body.size()),
                                                "Host: " + host}));
    // Compared as a bool so that a mismatch prints two sizes and not megabytes of body.
    EXPECT_TRUE(r.body == body) << "body of " << r.body.size() << " bytes differs from the "
                                << body.size() << " expected";
}

class TransportTest : public ::testing::Test {
  protected:
    TransportTest() {
        // These limits keep a hanging call from blocking the run; a test may shorten one before
        // its call.
        backend_.timeouts.connect = 2s;
        backend_.timeouts.request = 5s;
        backend_.timeouts.feedback = 10s;
    }
    std::string host() const { return server_.base_url().substr(std::string("http://").size()); }

    // The payload lands in an event property, so its length sets the size of the request body.
    static BatchRecord sample_batch(std::string payload = "x") {
        BatchRecord batch;
        batch.sent_at = "2024-05-01T10:00:00Z";
        batch.device_id = "dev";
        batch.context.app = app_record();
        batch.context.os = os_record("12");
        batch.events.push_back(EventRecord{.event_id = "e1",
                                           .event = "app.launch",
                                           .client_time = "2024-05-01T10:00:00Z",
                                           .properties = {{"payload", payload}}});
        return batch;
    }

    // Must stay declared before backend_, whose initializer asks the running server for its
    // address. Destruction goes the other way round, so the backend goes before the server.
    TestServer server_;
    Backend backend_{.base_url = server_.base_url(),
                     .user_agent = user_agent(),
                     .transport = make_curl_transport(),
                     .timeouts = {}};
};

TEST_F(TransportTest, BatchArrivesByteForByte) {
    server_.script(testing::reply(204, "No Content"));
    const BatchRecord batch = sample_batch();
    HttpBatchSink sink(backend_);
    const auto sent = sink.send_batch(batch, SendBound::Regular);
    ASSERT_TRUE(sent) << sent.error();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The expected body comes from the same serializer the program has, so this checks that the
    // bytes travel unchanged, not that the JSON format is right.
    expect_request(requests[0], host(), "/v1/batch", "application/json; charset=utf-8",
                   pretty_json(to_json(batch)));
}

TEST_F(TransportTest, LargeBodyGoesWithoutExpect) {
    // For large POST bodies libcurl adds "Expect: 100-continue" by default and waits for an
    // interim answer, which this server does not send. Two MiB is large enough to trigger that,
    // and it also makes the server collect the body over many reads.
    const BatchRecord batch = sample_batch(std::string(2 * 1024 * 1024, 'p'));
    HttpBatchSink sink(backend_);
    ASSERT_TRUE(sink.send_batch(batch, SendBound::Regular));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    expect_request(requests[0], host(), "/v1/batch", "application/json; charset=utf-8",
                   pretty_json(to_json(batch)));
}

TEST_F(TransportTest, UpdateCheckArrivesByteForByte) {
    server_.script(testing::reply(200, "OK", "{\"update\": \"not_available\"}\n"));
    const auto request = update::CheckUpdateRequest::for_device("abc");
    const auto reply = update::fetch_once(backend_, request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->update, update::UpdateStatus::not_available);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    expect_request(requests[0], host(), "/v1/check-update", "application/json; charset=utf-8",
                   update::request_body(request));
}

TEST_F(TransportTest, RetryAfterReachesTheSleeper) {
    // The spaces around the 7 check that the header value is trimmed before it is read as seconds.
    server_.script(testing::reply(429, "Too Many Requests", "", {{"Retry-After", "  7 "}}));
    std::vector<std::chrono::seconds> slept;
    // The callback stands in for the real sleep: it notes the seconds asked for, so the test does
    // not wait.
    const auto reply = update::fetch_once(backend_, update::CheckUpdateRequest::for_device("h"),
                                          [&](std::chrono::seconds s) { slept.push_back(s); });
    // The text for 429 has no reason phrase, unlike the one for 301 further down.
    EXPECT_EQ(testing::error_of(reply), "HTTP 429");
    EXPECT_EQ(slept, std::vector<std::chrono::seconds>{7s});
}

TEST_F(TransportTest, FeedbackArrivesByteForByte) {
    testing::TempDir dir;
    // Zero bytes would cut the content short if it were handled as a C string anywhere on the way.
    const std::string first(3000, '\0');
    // CRLF followed by two dashes looks like the start of a delimiter, but must pass through as
    // plain content.
    const std::string second = "second\r\n--not-a-boundary\r\n";
    feedback::FeedbackForm form;
    form.category = feedback::FeedbackCategory::feature_request;
    form.title = "Заголовок";
    form.description = std::string(60, 'd');
    form.name = "Name";
    form.email = "a@b.c";
    form.attachments.push_back(
        feedback::FeedbackAttachment::from_path(dir.write("one.bin", first)));
    form.attachments.push_back(
        feedback::FeedbackAttachment::from_path(dir.write("two.txt", second)));
    server_.script(testing::reply(201, "Created", R"({"feedback_id": "fb-1"})"));

    const auto reply = feedback::submit_feedback(backend_, form);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->feedback_id, "fb-1");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string content_type;
    // The boundary is chosen by the client, so it is taken from the request and then used to build
    // the expected body.
    for (const auto& h : requests[0].headers)
        if (h.name == "Content-Type") content_type = h.value;
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(content_type.starts_with(prefix)) << content_type;
    const std::string boundary = content_type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 49u) << boundary;

    const std::string crlf = "\r\n";
    auto text_part = [&](std::string name, std::string value) {
        return "--" + boundary + crlf + "Content-Disposition: form-data; name=\"" + name + "\"" +
               crlf + crlf + value + crlf;
    };
    // Unlike a text part, a file part carries a filename and a Content-Type line, which is the
    // same for both files whatever their extension.
    auto file_part = [&](std::string name, std::string content) {
        return "--" + boundary + crlf +
               "Content-Disposition: form-data; name=\"attachments\"; filename=\"" + name + "\"" +
               crlf + "Content-Type: application/octet-stream" + crlf + crlf + content + crlf;
    };
    // The text fields come first in a fixed order, then the files in the order they were attached,
    // then the closing delimiter with two extra dashes.
    const std::string expected =
        text_part("category", "feature_request") + text_part("title", "Заголовок") +
        text_part("description", std::string(60, 'd')) + text_part("name", "Name") +
        text_part("email", "a@b.c") + file_part("one.bin", first) + file_part("two.txt", second) +
        "--" + boundary + "--" + crlf;
    // The content type is the one just read from the request, so for that header only its presence
    // and place are tested here.
    expect_request(requests[0], host(), "/v1/feedback", content_type, expected);
}

TEST_F(TransportTest, FeedbackFileNameIsEscapedInTheHeaderOnly) {
    testing::TempDir dir;
    // A quote would end the filename early and a CRLF would start a new header line in the part,
    // so both have to be encoded.
    const std::string tricky = "a\"b\r\nX-Injected: 1.txt";
    feedback::FeedbackForm form;
    form.description = std::string(50, 'd');
    form.attachments.push_back(feedback::FeedbackAttachment::from_path(dir.write(tricky, "c")));
    ASSERT_EQ(form.attachments[0].file_name, tricky);
    server_.script(testing::reply(200, "OK", R"({"feedback_id": "x"})"));
    ASSERT_TRUE(feedback::submit_feedback(backend_, form));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    // The quote becomes %22, CR becomes %0D and LF becomes %0A, while the space and the colon stay
    // as they are.
    EXPECT_NE(body.find("filename=\"a%22b%0D%0AX-Injected: 1.txt\"\r\n"), std::string::npos)
        << body;
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos) << body;

    // Error texts keep the plain name.
    const std::string big(feedback::kMaxAttachmentBytes + 1, 'b');
    // Writing under the same name replaces the one-byte file with one that is a single byte over
    // the limit.
    form.attachments[0] = feedback::FeedbackAttachment::from_path(dir.write(tricky, big));
    EXPECT_EQ(testing::error_of(feedback::submit_feedback(backend_, form)),
              "attachment " + tricky + " exceeds 5 MiB");
    // Still the one request from before: the oversized file was refused without sending anything.
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TransportTest, AttachmentOfExactlyFiveMebibytesIsSent) {
    testing::TempDir dir;
    // The limit is inclusive: this size passes, and one byte more is refused in the other tests.
    const std::string content(feedback::kMaxAttachmentBytes, 'z');
    feedback::FeedbackForm form;
    form.description = std::string(50, 'd');
    form.attachments.push_back(feedback::FeedbackAttachment::from_path(dir.write("max", content)));
    server_.script(testing::reply(200, "OK", R"({"feedback_id": "big"})"));
    const auto reply = feedback::submit_feedback(backend_, form);
    ASSERT_TRUE(reply) << reply.error();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The blank line before and the delimiter after the content prove that the file arrived whole,
    // neither cut nor padded.
    EXPECT_NE(requests[0].body.find("\r\n\r\n" + content + "\r\n--"), std::string::npos);
}

TEST_F(TransportTest, AttachmentThatGrewPastTheLimitAfterItsCheckIsRefused) {
    // A FIFO reports size 0 to the check and then delivers more than the limit.
    testing::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "growing.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer waits for a reader without blocking, so a submission that never opens the
    // file cannot hang the test.
    std::atomic<bool> stop{false};
    // Runs on its own thread because a pipe holds far less than the limit, so writing and reading
    // have to go on at the same time.
    std::thread writer([&] {
        int fd = -1;
        while (fd < 0 && !stop) {
            // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for
            // reading, hence the retry each millisecond. Once open, the flag is cleared so that
            // writes wait for the reader.
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(1ms);
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        const std::string bytes(feedback::kMaxAttachmentBytes + 1, 'g');
        // The offset moves by what write reports, so a short write goes on where it stopped.
        for (std::size_t off = 0; off < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    feedback::FeedbackForm form;
    form.description = std::string(50, 'd');
    form.attachments.push_back(feedback::FeedbackAttachment::from_path(fifo));
    const auto reply = feedback::submit_feedback(backend_, form);
    // Set before the join, or a writer still looking for a reader would loop forever. Keep
    // returning assertions out of the stretch above: destroying a thread that has not been joined
    // ends the process.
    stop = true;
    writer.join();
    EXPECT_EQ(testing::error_of(reply), "attachment growing.log exceeds 5 MiB");
    // No connection at all shows that the attachment is read and measured before the client
    // contacts the server.
    EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(TransportTest, StatusesComeBackUnchanged) {
    // The error text follows from the status number, not from the phrase the server sent: 404 with
    // "Gone Fishing" still reads "Not Found". 299 counts as success, and 599 has no known name.
    const struct {
        int status;
        std::string reason;
        std::string error;
    } cases[] = {
        {200, "OK", ""},
        {299, "Whatever", ""},
        {404, "Gone Fishing", "HTTP 404 Not Found"},
        {599, "Odd", "HTTP 599 <unknown status code>"},
        {500, "Internal Server Error", "HTTP 500 Internal Server Error"},
    };
    HttpBatchSink sink(backend_);
    for (const auto& c : cases) {
        server_.script(testing::reply(c.status, c.reason, "{}"));
        const auto sent = sink.send_batch(sample_batch(), SendBound::Regular);
        // Success maps to an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(sent ? std::string() : sent.error(), c.error) << c.status;
    }
}

TEST_F(TransportTest, RedirectIsNotFollowed) {
    // The target is this same server, so a client that followed the redirect would show up as a
    // second request.
    server_.script(testing::reply(301, "Moved Permanently", "",
                                  {{"Location", server_.base_url() + "/elsewhere"}}));
    const auto reply = update::fetch_once(backend_, update::CheckUpdateRequest::for_device("h"));
    EXPECT_EQ(testing::error_of(reply), "HTTP 301 Moved Permanently");
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.connections(), 1u);
}

TEST_F(TransportTest, StalledReplyFailsWithinTheTimeout) {
    server_.script(testing::stall());
    // Far below the fixture's 5 s, which is also the upper bound checked at the end: if this
    // shorter limit were ignored, the call would take 5 s or more and fail that check.
    backend_.timeouts.request = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const auto reply = update::fetch_once(backend_, update::CheckUpdateRequest::for_device("h"));
    const auto took = std::chrono::steady_clock::now() - start;
    // Must stop the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
    EXPECT_LT(took, 5s);
}

TEST_F(TransportTest, ReplyBodyIsKeptUpToItsBound) {
    // Calls the transport directly, so the result is its own and no client parses the body first.
    const auto transport = make_curl_transport();
    HttpRequest request;
    request.url = server_.base_url() + "/v1/check-update";
    request.body = "{}";
    // At 16 the sixteen-byte body comes back whole, while seventeen bytes give an error and not a
    // shortened body. An empty body is a valid reply.
    request.max_response_body = 16;
    const struct {
        std::string body;
        std::string result;
    } cases[] = {
        {std::string(16, 'a'), std::string(16, 'a')},
        {std::string(17, 'b'), "response body is larger than 16 bytes"},
        {"", ""},
    };
    for (const auto& c : cases) {
        server_.script(testing::reply(200, "OK", c.body));
        const auto got = transport->post(request);
        EXPECT_EQ(got ? got->body : got.error(), c.result) << c.body.size() << " bytes";
    }
}

TEST_F(TransportTest, RefusedConnectionGivesTheLibraryText) {
    std::string url;
    {
        // Lives only for this block: after it the address is well formed, but nothing listens on
        // its port any more.
        TestServer gone;
        url = gone.base_url();
    }
    backend_.base_url = url;
    const auto sent = HttpBatchSink(backend_).send_batch(sample_batch(), SendBound::Short);
    ASSERT_FALSE(sent);
    // Leaves out the first letter so that both "Connect" and "connect" match, because the wording
    // belongs to the library.
    EXPECT_NE(sent.error().find("onnect"), std::string::npos) << sent.error();
}

// Counts what reaches the real transport.
class CountingTransport final : public HttpTransport {
  public:
    // Counts before forwarding, so a call that fails in the real transport is counted too.
    std::expected<HttpResponse, std::string> post(const HttpRequest& request) override {
        ++calls;
        return inner->post(request);
    }
    std::shared_ptr<HttpTransport> inner = make_curl_transport();
    int calls = 0;
};

TEST_F(TransportTest, BlankBaseUrlSendsNothing) {
    auto counting = std::make_shared<CountingTransport>();
    testing::TempDir dir;
    feedback::FeedbackForm form;
    form.description = std::string(60, 'd');
    form.attachments.push_back(feedback::FeedbackAttachment::from_path(dir.write("a", "a")));
    // Blank includes Unicode spaces: the last value mixes a no-break, an em and an ideographic
    // space with a tab and a newline.
    for (const std::string blank : {"", "   ", "\u00a0\u2003\u3000\t\n"}) {
        Backend b{
            .base_url = blank, .user_agent = user_agent(), .transport = counting, .timeouts = {}};
        EXPECT_EQ(testing::error_of(make_sink(b)->send_batch(sample_batch(), SendBound::Regular)),
                  "backend not configured");
        EXPECT_EQ(
            testing::error_of(update::fetch_once(b, update::CheckUpdateRequest::for_device("h"))),
            "backend not configured");
        EXPECT_EQ(testing::error_of(feedback::submit_feedback(b, form)), "backend not configured");
    }
    // The counter sits in front of curl, so zero means that all three clients gave up before
    // reaching the transport, not that a request failed on the way.
    EXPECT_EQ(counting->calls, 0);
    EXPECT_EQ(server_.connections(), 0u);
}

}  // namespace
}  // namespace orvane::backend
