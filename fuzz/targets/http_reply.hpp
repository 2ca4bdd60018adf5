#pragma once

// A backend reply as the transport hands it over, taken from fuzz input laid out as
//
//   <status>\n<name>: <value>\n ... \n\n<body>
//
// so that seeds stay readable. A missing or unreadable status is 200; header lines without
// a colon are dropped and values lose their surrounding spaces and tabs, as the transport
// does.

#include <charconv>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/backend/config.hpp"
#include "orvane/backend/http_transport.hpp"

namespace orvane::fuzz {

inline std::string_view trim_ows(std::string_view text) {
    const auto ows = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && ows(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ows(text.back()))
        text.remove_suffix(1);
    return text;
}

inline backend::HttpResponse http_reply(std::string_view input) {
    backend::HttpResponse reply;
    reply.status = 200;
    auto next_line = [&input]() -> std::string_view {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    const std::string_view status = trim_ows(next_line());
    int code = 0;
    const auto [stop, ec] = std::from_chars(status.data(), status.data() + status.size(), code);
    if (ec == std::errc() && stop == status.data() + status.size()) reply.status = code;
    while (!input.empty()) {
        const std::string_view line = next_line();
        if (trim_ows(line).empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        reply.headers.push_back({std::string(trim_ows(line.substr(0, colon))),
                                 std::string(trim_ows(line.substr(colon + 1)))});
    }
    reply.body.assign(input);
    return reply;
}

// Answers every request with one reply and keeps the last request.
class OneReplyTransport final : public backend::HttpTransport {
  public:
    explicit OneReplyTransport(backend::HttpResponse reply) : reply_(std::move(reply)) {}
    std::expected<backend::HttpResponse, std::string> post(
        const backend::HttpRequest& request) override {
        ++requests;
        last_request = request;
        return reply_;
    }
    int requests = 0;
    backend::HttpRequest last_request;

  private:
    backend::HttpResponse reply_;
};

// A configured backend that talks to `transport` only.
inline backend::Backend fuzz_backend(std::shared_ptr<backend::HttpTransport> transport) {
    backend::Backend out;
    out.base_url = "https://backend.invalid";
    out.user_agent = "Orvane/fuzz";
    out.transport = std::move(transport);
    return out;
}

}  // namespace orvane::fuzz
