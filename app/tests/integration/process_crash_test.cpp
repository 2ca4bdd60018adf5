// Crash reports end to end: the application runs as a child in a temporary home, with
// ORVANE_SENTRY_DSN pointing at a raw loopback server that records each request.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "orvane/app/crash/sentry.hpp"
#include "orvane/version.hpp"
#include "test_server.hpp"

namespace {

using namespace orvane;
using app::testing::ChildProcess;
using app::testing::EnvChange;
using backend::testing::TestServer;
namespace fs = std::filesystem;

// Starts the application or a test child as a separate process that crashes on request, then
// checks its wait status, its error output, the files in the crash folder and the requests that
// reached the loopback server. env() points the child at the test's home and dsn() at its server.
// A panic or an uncaught exception is sent before the process ends, while a signal leaves a file
// for the next start. Tests of that second path therefore run another child in the same home.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string header(const backend::testing::RecordedRequest& request, const std::string& name) {
    for (const auto& h : request.headers)
        if (h.name == name) return h.value;
    return "<none>";
}

class CrashReports : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time apart; leftovers
        // under a reused id are removed first.
        home_ = fs::temp_directory_path() /
                ("orvane-crash-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        // Must agree with the XDG_DATA_HOME that env() passes. The folder is not created here,
        // because some tests check that the child never made it.
        crash_dir_ = home_ / "data/Orvane/crash";
    }
    void TearDown() override { fs::remove_all(home_); }

    // Cuts the seven characters of the scheme off the server's URL to fit the key in before the
    // host. the_envelope expects the same key in the auth header and the same 42 in the request
    // path.
    std::string dsn() const {
        return "http://pubkey@" + server_.base_url().substr(std::string("http://").size()) + "/42";
    }

    // An empty string and nullopt differ for the test variable: set but empty is enough to trigger
    // the panic. For the DSN both mean that reports are off.
    std::vector<EnvChange> env(std::optional<std::string> dsn, std::optional<std::string> mode,
                               std::optional<std::string> test = std::nullopt) const {
        // The sanitizer options matter in ASan builds: its own handlers would take the signal
        // before the application's, and a leak report could change the exit status.
        return {{"HOME", home_.string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"ORVANE_LOCALE", std::nullopt},
                {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0"},
                {"ORVANE_SENTRY_DSN", std::move(dsn)},
                {"ORVANE_SENTRY_TEST", std::move(test)},
                {"ORVANE_CHILD_MODE", std::move(mode)}};
    }

    // A missing folder gives an empty list instead of an exception, so a test that needs the
    // folder to be absent must check that separately.
    std::vector<std::string> crash_files() const {
        std::vector<std::string> names;
        if (!fs::exists(crash_dir_)) return names;
        for (const auto& e : fs::directory_iterator(crash_dir_)) names.push_back(e.path().filename());
        return names;
    }

    // Wants a normal exit with a non-zero code. A child killed by a signal fails this check, so
    // the signal tests read the status themselves.
    static void expect_failure(const std::optional<int>& status, const ChildProcess& child) {
        ASSERT_TRUE(status) << "the child did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
            << "status " << *status << "\n" << child.err();
    }

    // The one envelope that arrived, with its headers checked.
    std::string the_envelope() {
        // Called after the child has ended, when its sending is over, so there is no waiting here.
        // With no request it returns an empty body, and the caller's searches fail instead of
        // reading from an empty list.
        const auto requests = server_.requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return {};
        const auto& r = requests.front();
        EXPECT_EQ(r.request_line, "POST /api/42/envelope/ HTTP/1.1");
        EXPECT_EQ(header(r, "X-Sentry-Auth"),
                  "Sentry sentry_version=7, sentry_client=orvane/" ORVANE_VERSION ", sentry_key=pubkey");
        EXPECT_EQ(header(r, "Content-Type"), "application/x-sentry-envelope");
        return r.body;
    }

    fs::path home_, crash_dir_;
    TestServer server_;
};

TEST_F(CrashReports, TheTestVariableSendsOneEnvelopeAndFails) {
    ChildProcess child(ORVANE_APP, env(dsn(), std::nullopt, ""));
    expect_failure(child.wait(), child);
    EXPECT_NE(child.err().find("Sentry test panic (ORVANE_SENTRY_TEST)"), std::string::npos)
        << child.err();
    const std::string body = the_envelope();
    for (const char* part : {"\"value\":\"Sentry test panic (ORVANE_SENTRY_TEST)\"",
                             "\"release\":\"orvane@" ORVANE_VERSION "\"", "\"environment\":\"production\"",
                             "\"tags\":{\"locale\":\"en\",\"os\":\"linux\"}", "\"level\":\"fatal\"",
                             "\"platform\":\"native\""})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    EXPECT_TRUE(crash_files().empty()) << "a sent report is deleted";
}

TEST_F(CrashReports, TheLocaleTagFollowsTheInterfaceLanguage) {
    auto changes = env(dsn(), std::nullopt, "");
    // env() already lists this name without a value, so the test relies on the later entry
    // winning.
    changes.push_back({"ORVANE_LOCALE", "ru"});
    ChildProcess child(ORVANE_APP, changes);
    expect_failure(child.wait(), child);
    EXPECT_NE(the_envelope().find("\"locale\":\"ru\""), std::string::npos);
}

TEST_F(CrashReports, ANullPointerLeavesOneReportThatTheNextStartSends) {
    {
        ChildProcess child(ORVANE_TEST_CHILD, env(dsn(), "segv"));
        const auto status = child.wait();
        ASSERT_TRUE(status);
        // The process must still die from the signal itself: the handler writes its report and
        // does not turn the crash into an ordinary exit.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV)
            << "status " << *status << "\n" << child.err();
    }
    EXPECT_TRUE(server_.requests().empty()) << "the handler never sends";
    const auto files = crash_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(".crash")) << files[0];
    struct stat st {};
    ASSERT_EQ(::stat((crash_dir_ / files[0]).c_str(), &st), 0);
    // The mask drops the file type bits. The report is readable and writable by its owner alone,
    // and the folder is closed to others as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(crash_dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Parsed before the next start, which deletes the file once it is sent; the event id is needed
    // below.
    const auto report = app::sentry::parse_report(read_file(crash_dir_ / files[0]));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->type, "SIGSEGV");
    EXPECT_FALSE(report->frames.empty());

    ChildProcess next(ORVANE_TEST_CHILD, env(dsn(), "init-only"));
    const auto status = next.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << next.err();
    const std::string body = the_envelope();
    EXPECT_NE(body.find("\"type\":\"SIGSEGV\""), std::string::npos) << body;
    // The same event id shows that the envelope was made from the stored file and not from a new
    // event.
    EXPECT_NE(body.find(report->event_id), std::string::npos) << body;
    EXPECT_TRUE(crash_files().empty());
}

TEST_F(CrashReports, AnUncaughtExceptionIsReportedOnceWithItsMessage) {
    ChildProcess child(ORVANE_TEST_CHILD, env(dsn(), "throw"));
    expect_failure(child.wait(), child);
    EXPECT_NE(child.err().find("nobody catches this"), std::string::npos) << child.err();
    // the_envelope also checks that exactly one request arrived, which covers the "once" in the
    // test's name.
    EXPECT_NE(the_envelope().find("\"value\":\"nobody catches this\""), std::string::npos);
    EXPECT_TRUE(crash_files().empty()) << "no second report from the abort handler";
}

TEST_F(CrashReports, AFailedSendKeepsTheReportForTheStartAfter) {
    // Only the first request gets the scripted 503. The next start meets the server's normal
    // reply, and its report is then deleted.
    server_.script(backend::testing::reply(503, "Service Unavailable"));
    ChildProcess child(ORVANE_APP, env(dsn(), std::nullopt, ""));
    expect_failure(child.wait(), child);
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(crash_files().size(), 1u);
    ChildProcess next(ORVANE_TEST_CHILD, env(dsn(), "init-only"));
    ASSERT_TRUE(next.wait());
    // The server counts across both children: one failed send and one repeat make 2, so
    // the_envelope, which insists on one request, cannot be used here.
    EXPECT_EQ(server_.requests().size(), 2u);
    EXPECT_TRUE(crash_files().empty());
}

TEST_F(CrashReports, CtrlShiftAltPInTheWindowEndsWithTheForceCrashReport) {
    ChildProcess child(ORVANE_TEST_CHILD, env(dsn(), "force-crash"));
    expect_failure(child.wait(), child);
    // The same text must appear in the error output and in the envelope, which ties the report to
    // this crash.
    EXPECT_NE(child.err().find("Sentry test crash (ForceCrash)"), std::string::npos) << child.err();
    EXPECT_NE(the_envelope().find("\"value\":\"Sentry test crash (ForceCrash)\""),
              std::string::npos);
}

TEST_F(CrashReports, WithoutADsnNothingIsSentOrWritten) {
    {
        ChildProcess child(ORVANE_APP, env(std::nullopt, std::nullopt, ""));
        expect_failure(child.wait(), child);
        EXPECT_NE(child.err().find("Sentry test panic (ORVANE_SENTRY_TEST)"), std::string::npos);
    }
    {
        // An empty DSN must act like an absent one, and the child still dies from its signal with
        // reports off.
        ChildProcess child(ORVANE_TEST_CHILD, env("", "segv"));
        const auto status = child.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status)) << child.err();
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(crash_dir_));
}

TEST_F(CrashReports, AnUnparsableDsnTurnsReportsOffWithOneLine) {
    // The DSN has no key in front of the host. The child must report that in one line and still
    // start and exit with 0.
    ChildProcess child(ORVANE_TEST_CHILD, env("https://host.example/42", "init-only"));
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_NE(child.err().find("crash reports off: no public key\n"), std::string::npos)
        << child.err();
    EXPECT_FALSE(fs::exists(crash_dir_));
}

}  // namespace
