#pragma once

// Every text the backend client puts on the wire, and the `Backend` value that says where
// requests go and how long they may take.
//
// The built-in base URL is empty: the backend counts as not configured, so nothing leaves
// the machine. All functions may be called from any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/version.hpp"

namespace orvane::backend {

class HttpTransport;

// ---- The application

inline constexpr std::string_view kDisplayName = "Orvane";
inline constexpr std::string_view kAppName = "orvane";
inline constexpr std::string_view kAppVersion = ORVANE_VERSION;
inline constexpr std::string_view kChannel = "eap";
inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::string_view kOsFamily = "linux";
inline constexpr std::string_view kUserAgentSuffix = " (Linux)";
// The processor architecture the program was built for.
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

// The user agreement whose acceptance enables analytics.
inline constexpr std::string_view kAgreementId = "eula-eap1";

// ---- The backend service

inline constexpr std::string_view kBaseUrl = "";
inline constexpr std::string_view kBatchPath = "/v1/batch";
inline constexpr std::string_view kFeedbackPath = "/v1/feedback";
inline constexpr std::string_view kCheckUpdatePath = "/v1/check-update";

// "Orvane/<version> (Linux)".
std::string user_agent();

// Whether a base URL is set: not empty after trimming Unicode White_Space from both ends.
bool is_configured(std::string_view base_url);

// The operating system's version: VERSION_ID of the os-release file, else the kernel
// release, else "unknown".
std::string os_version();
std::string os_version(const std::filesystem::path& os_release);

// ---- Where requests go

// Bounds of one request. A flush holds the analytics lock across its request and the quit
// flush runs on the UI thread, so nothing may wait without end.
struct Timeouts {
    std::chrono::milliseconds connect{5'000};
    // Analytics batches and update checks.
    std::chrono::milliseconds request{15'000};
    // The first-run batch at start-up and the flush at quit.
    std::chrono::milliseconds short_request{5'000};
    std::chrono::milliseconds feedback{120'000};
};

struct Backend {
    // URLs are this text followed by the endpoint's path, nothing in between.
    std::string base_url;
    std::string user_agent;
    std::shared_ptr<HttpTransport> transport;
    Timeouts timeouts;

    // The built-in base URL, user_agent() and the libcurl transport.
    static Backend built_in();

    bool configured() const { return is_configured(base_url); }
    std::string endpoint(std::string_view path) const;
};

// The endpoint URLs; neither tests whether the backend is configured.
std::string feedback_endpoint(const Backend& backend);
std::string check_update_endpoint(const Backend& backend);

}  // namespace orvane::backend
