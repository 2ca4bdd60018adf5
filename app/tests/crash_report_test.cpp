// The crash client's texts: the DSN, the report file and the envelope, and the sender of
// pending reports against a scripted transport.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/app/crash/sentry.hpp"
#include "orvane/version.hpp"

namespace {

using namespace orvane::app::sentry;
namespace fs = std::filesystem;

struct DsnCase {
    std::string text;
    std::string url_or_fault;
    std::string key;
};

class DsnParsing : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnParsing, GivesTheEnvelopeUrlOrTheFault) {
    const DsnCase& c = GetParam();
    const auto dsn = parse_dsn(c.text);
    if (c.key.empty()) {
        ASSERT_FALSE(dsn) << c.text;
        EXPECT_EQ(dsn.error(), c.url_or_fault) << c.text;
        return;
    }
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), c.url_or_fault);
    EXPECT_EQ(dsn->public_key, c.key);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsnParsing,
    ::testing::Values(
        DsnCase{"https://abc123@o1.ingest.example.io/42",
                "https://o1.ingest.example.io/api/42/envelope/", "abc123"},
        DsnCase{"http://key:secret@127.0.0.1:8080/sub/path/7/",
                "http://127.0.0.1:8080/sub/path/api/7/envelope/", "key"},
        DsnCase{"https://abc@host.example", "no project id", ""},
        DsnCase{"https://abc@host.example/", "no project id", ""},
        DsnCase{"https://host.example/42", "no public key", ""},
        DsnCase{"https://:secret@host.example/42", "no public key", ""},
        DsnCase{"ftp://abc@host.example/42", "unsupported scheme \"ftp\"", ""},
        DsnCase{"abc@host.example/42", "not a URL", ""},
        DsnCase{"", "not a URL", ""}));

TEST(DsnParsing, TheAuthHeaderNamesVersionClientAndKey) {
    EXPECT_EQ(parse_dsn("https://pub@h/1")->auth_header(),
              "Sentry sentry_version=7, sentry_client=orvane/" ORVANE_VERSION ", sentry_key=pub");
}

Report fixed_report() {
    Report r;
    r.event_id = "0123456789abcdef0123456789abcdef";
    r.timestamp = 1700000000;
    r.locale = "ru";
    r.type = "SIGSEGV";
    r.message = "Segmentation fault";
    r.frames = {0x1000, 0x2a};
    return r;
}

TEST(Envelope, BuiltFromFixedInputsEqualsTheGoldenText) {
    const std::string event =
        R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":1700000000,)"
        R"("platform":"native","level":"fatal","release":"orvane@)" ORVANE_VERSION R"(",)"
        R"("environment":"production","tags":{"locale":"ru","os":"linux"},)"
        R"("exception":{"values":[{"type":"SIGSEGV","value":"Segmentation fault",)"
        R"("stacktrace":{"frames":[{"instruction_addr":"0x2a"},{"instruction_addr":"0x1000"}]}}]}})";
    const std::string golden = R"({"event_id":"0123456789abcdef0123456789abcdef"})"
                               "\n"
                               R"({"type":"event","length":)" +
                               std::to_string(event.size()) + "}\n" + event + "\n";
    EXPECT_EQ(build_envelope(fixed_report()), golden);
}

TEST(Envelope, TextsThatAreNotUtf8AreSentWithStandIns) {
    Report r = fixed_report();
    r.message = "cannot open /srv/caf\xE9";
    r.locale = "r\xFFu";
    const auto back = parse_report(report_text(r));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->message, r.message);
    const std::string envelope = build_envelope(*back);
    EXPECT_NE(envelope.find("\"value\":\"cannot open /srv/caf\xEF\xBF\xBD\""), std::string::npos)
        << envelope;
    EXPECT_NE(envelope.find("\"locale\":\"r\xEF\xBF\xBDu\""), std::string::npos) << envelope;
}

TEST(ReportFile, RoundTripsAndRefusesDamage) {
    Report r = fixed_report();
    r.message = "line one\nback\\slash";
    const std::string text = report_text(r);
    const auto back = parse_report(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->message, r.message);
    EXPECT_EQ(back->frames, r.frames);
    EXPECT_EQ(back->locale, "ru");
    EXPECT_EQ(back->timestamp, r.timestamp);
    EXPECT_EQ(build_envelope(*back), build_envelope(r));

    EXPECT_FALSE(parse_report(text.substr(0, text.size() - 4))) << "truncated";
    EXPECT_FALSE(parse_report("something else\nend\n"));
    std::string bad_frame = text;
    bad_frame.replace(bad_frame.find("frame 0x2a"), 10, "frame zz");
    EXPECT_FALSE(parse_report(bad_frame));
}

// ---- Pending reports

class ScriptedTransport final : public orvane::backend::HttpTransport {
  public:
    std::vector<std::expected<orvane::backend::HttpResponse, std::string>> answers;
    std::vector<orvane::backend::HttpRequest> requests;
    std::expected<orvane::backend::HttpResponse, std::string> post(
        const orvane::backend::HttpRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) return orvane::backend::HttpResponse{200, {}, {}};
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

class PendingReports : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("orvane-crash-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void put(int n) {
        Report r = fixed_report();
        r.event_id = std::string(30, '0') + (n < 10 ? "0" : "") + std::to_string(n);
        const fs::path path = folder_ / (r.event_id + ".crash");
        std::ofstream(path) << report_text(r);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(100 - n));
    }
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
    Dsn dsn_ = *parse_dsn("http://k@127.0.0.1:9/3");
};

orvane::backend::HttpResponse status(int code) {
    return {code, {}, {}};
}

TEST_F(PendingReports, SuccessAndRefusalDeleteOthersKeep) {
    put(1);
    put(2);
    put(3);
    put(4);
    std::ofstream(folder_ / "half.tmp") << "orvane-crash 1\n";
    ScriptedTransport transport;
    transport.answers = {status(202), status(400), status(503), std::unexpected("refused")};
    send_pending(transport, dsn_, folder_);
    ASSERT_EQ(transport.requests.size(), 4u);
    EXPECT_EQ(transport.requests[0].url, "http://127.0.0.1:9/api/3/envelope/");
    EXPECT_NE(transport.requests[0].body.find("00000000000000000000000000000001"), std::string::npos)
        << "oldest first";
    EXPECT_EQ(left(), (std::vector<std::string>{"00000000000000000000000000000003.crash",
                                                "00000000000000000000000000000004.crash",
                                                "half.tmp"}));
}

TEST_F(PendingReports, AtMostTheTenNewestStay) {
    for (int n = 1; n <= 13; ++n) put(n);
    ScriptedTransport transport;
    for (int i = 0; i < 13; ++i) transport.answers.push_back(status(500));
    send_pending(transport, dsn_, folder_);
    EXPECT_EQ(transport.requests.size(), 10u);
    const auto names = left();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "00000000000000000000000000000004.crash");
}

TEST_F(PendingReports, OnceStoppedNoFurtherReportIsSent) {
    put(1);
    put(2);
    ScriptedTransport transport;
    const std::atomic<bool> stop{true};
    send_pending(transport, dsn_, folder_, {}, &stop);
    EXPECT_TRUE(transport.requests.empty());
    EXPECT_EQ(left().size(), 2u);
}

TEST_F(PendingReports, TheOwnReportOfTheProcessIsLeftToItsPanic) {
    put(1);
    ScriptedTransport transport;
    send_pending(transport, dsn_, folder_, "00000000000000000000000000000001");
    EXPECT_TRUE(transport.requests.empty());
    EXPECT_EQ(left().size(), 1u);
}

TEST_F(PendingReports, ADamagedReportIsDroppedWithoutSending) {
    std::ofstream(folder_ / "00000000000000000000000000000009.crash") << "orvane-crash 1\ntype x\n";
    ScriptedTransport transport;
    send_pending(transport, dsn_, folder_);
    EXPECT_TRUE(transport.requests.empty());
    EXPECT_TRUE(left().empty());
}

}  // namespace
