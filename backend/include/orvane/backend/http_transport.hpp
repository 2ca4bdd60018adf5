#pragma once

// One blocking HTTP POST per call. The transport keeps no connection between calls and
// follows no redirect: every response, whatever its status, comes back to the caller, and
// only a failed exchange (name resolution, connection, TLS, reading, writing, time-out) is
// an error, with the HTTP library's text.
//
// Implementations are shared between threads; post() may run on any thread and blocks it
// until the exchange has finished or failed.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::backend {

struct HttpHeader {
    std::string name;
    std::string value;
    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
    std::string url;
    // Sent in this order; the transport adds only Host and Content-Length.
    std::vector<HttpHeader> headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{5'000};
    // The whole exchange, connection included.
    std::chrono::milliseconds total_timeout{15'000};
    // The most response body bytes kept; a longer body fails the exchange. 0 reads and
    // drops the body.
    std::size_t max_response_body = 0;
};

struct HttpResponse {
    int status = 0;
    // In the order received; values without surrounding spaces and tabs.
    std::vector<HttpHeader> headers;
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual std::expected<HttpResponse, std::string> post(const HttpRequest& request) = 0;
};

// The transport on libcurl.
std::shared_ptr<HttpTransport> make_curl_transport();

// ---- Status texts

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> reason_phrase(int status);

// "HTTP 404 Not Found"; "HTTP 599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

inline bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// The response body as text; fails when it is not UTF-8.
std::expected<std::string, std::string> body_text(HttpResponse& response);

}  // namespace orvane::backend
