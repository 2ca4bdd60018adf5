#pragma once

// Crash reports to a Sentry service. The DSN comes from ORVANE_SENTRY_DSN; without one the
// client is off and nothing is written or sent.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) is caught on an alternate
// stack by a handler that makes only async-signal-safe calls: it writes the report into
// the crash folder of the data directory (folder 0700, files 0600) under a temporary name,
// renames it once complete and re-raises the signal. The next start sends it. A panic (test
// crash, ForceCrash, uncaught exception) writes the same report, tries to send it at once
// within a bounded time, prints its message and ends the process with a failure status.
//
// `init` runs once, on the main thread, before anything else of the program; the guard's
// background sender owns copies of what it needs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/backend/http_transport.hpp"
#include "orvane/version.hpp"

namespace orvane::app::sentry {

inline constexpr std::string_view kRelease = "orvane@" ORVANE_VERSION;
inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::string_view kClient = "orvane/" ORVANE_VERSION;
inline constexpr std::string_view kOsTag = "linux";
inline constexpr std::size_t kKeptReports = 10;

inline constexpr std::string_view kTestPanicMessage = "Sentry test panic (ORVANE_SENTRY_TEST)";
inline constexpr std::string_view kForceCrashMessage = "Sentry test crash (ForceCrash)";

// ---- The DSN

struct Dsn {
    std::string scheme;      // "http" or "https"
    std::string public_key;
    std::string host;        // with the port when one is given
    std::string path;        // before the project id, without the trailing "/"
    std::string project_id;

    // <scheme>://<host><path>/api/<project>/envelope/
    std::string envelope_url() const;
    // "Sentry sentry_version=7, sentry_client=orvane/<version>, sentry_key=<key>"
    std::string auth_header() const;
};

// <scheme>://<public key>[:<secret>]@<host>[:<port>][/<path>]/<project id>; fails with
// the fault ("no public key", "no project id", "unsupported scheme …", "not a URL").
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

// ---- Reports

struct Report {
    std::string event_id;  // 32 lower-case hex digits
    std::int64_t timestamp = 0;  // seconds since the epoch
    std::string release{kRelease};
    std::string environment{kEnvironment};
    std::string locale = "en";
    std::string os{kOsTag};
    std::string type;     // "SIGSEGV", "panic", …
    std::string message;
    std::vector<std::uintptr_t> frames;  // innermost first, as captured
};

// The report file's text, and back; reading fails on a damaged or truncated file.
std::string report_text(const Report& report);
std::expected<Report, std::string> parse_report(std::string_view text);

// The envelope of one event, ready to POST; bytes that are not UTF-8 become U+FFFD.
std::string build_envelope(const Report& report);

// POSTs the envelope; true when the report is done with (2xx or 4xx: a report the service
// refuses will never be taken).
bool send_report(backend::HttpTransport& transport, const Dsn& dsn, const Report& report,
                 std::chrono::milliseconds timeout);

// Sends every pending report of the folder, oldest first, deleting each one that is done
// with; at most the ten newest are kept. Temporary files and the report of `own_event_id`
// (this process's, which its own panic path sends) are left alone. Stops before the next
// report once `stop` is set.
void send_pending(backend::HttpTransport& transport, const Dsn& dsn,
                  const std::filesystem::path& folder, std::string_view own_event_id = {},
                  const std::atomic<bool>* stop = nullptr);

// ---- The client of the process

// Held by the process entry until the run loop has returned; its destructor waits up to
// 2 s for the sender of the pending reports, which then sends no further one.
class Guard {
  public:
    Guard() = default;
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;
    ~Guard();

    bool active() const { return active_; }

  private:
    friend Guard init_with(std::string_view, std::shared_ptr<backend::HttpTransport>);
    bool active_ = false;
    std::future<void> sender_;
    std::shared_ptr<std::atomic<bool>> stop_sender_;
};

// Reads ORVANE_SENTRY_DSN and ORVANE_SENTRY_TEST; installs the handlers, prepares the
// report and starts sending the pending ones. An unparsable DSN prints one line
// "crash reports off: …" and leaves the client off.
Guard init();
Guard init_with(std::string_view dsn, std::shared_ptr<backend::HttpTransport> transport);

// The locale tag ("en" or "ru") of every later report; nothing when the client is off.
void set_scope_tags(std::string_view locale);

// Reports the message (when the client is on), prints it and ends the process with a
// failure status. Only the first panic of a process reports.
[[noreturn]] void panic(std::string_view message);

}  // namespace orvane::app::sentry
