/*
 * Gathers what requests to the backend need: the User-Agent text, the operating system's version
 * and the full endpoint addresses. The built-in backend combines the base URL with the libcurl
 * transport, and each endpoint is that base URL with a path appended.
 */
#include "orvane/backend/config.hpp"

#include <sys/utsname.h>

#include <fstream>

#include "orvane/backend/http_transport.hpp"
#include "orvane/core/text.hpp"

namespace orvane::backend {

namespace {

// The value of one os-release line, its quotes removed.
std::string os_release_value(std::string_view value) {
    // Removes only a matching pair: "22.04" in quotes loses both, while a lone quote character
    // stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

}  // namespace

std::string user_agent() {
    std::string text(kDisplayName);
    text += '/';
    text += kAppVersion;
    text += kUserAgentSuffix;
    return text;
}

// A base URL of white space alone counts as not configured.
bool is_configured(std::string_view base_url) {
    return !core::text::trim_white_space(base_url).empty();
}

// The first VERSION_ID with a value wins. A file that cannot be opened yields no lines, which
// leads to the kernel release and at last "unknown".
std::string os_version(const std::filesystem::path& os_release) {
    std::ifstream in(os_release);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kKey = "VERSION_ID=";
        if (!line.starts_with(kKey)) continue;
        std::string value = os_release_value(std::string_view(line).substr(kKey.size()));
        if (!value.empty()) return value;
    }
    if (utsname names{}; ::uname(&names) == 0 && names.release[0] != '\0') return names.release;
    return "unknown";
}

std::string os_version() {
    return os_version("/etc/os-release");
}

Backend Backend::built_in() {
    return Backend{
        .base_url = std::string(kBaseUrl),
        .user_agent = backend::user_agent(),
        .transport = make_curl_transport(),
        .timeouts = {},
    };
}

// Plain joining: no slash is added or removed between the two parts.
std::string Backend::endpoint(std::string_view path) const {
    std::string url = base_url;
    url += path;
    return url;
}

std::string feedback_endpoint(const Backend& backend) {
    return backend.endpoint(kFeedbackPath);
}

std::string check_update_endpoint(const Backend& backend) {
    return backend.endpoint(kCheckUpdatePath);
}

}  // namespace orvane::backend
