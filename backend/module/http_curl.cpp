// The transport on libcurl, in a module of its own (see curl_transport.cpp).

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "http_curl_entries.hpp"
#include "orvane/backend/http_transport.hpp"

namespace orvane::backend {

namespace {

// Initializes libcurl once for the process, whichever thread posts first, and keeps the result:
// after a failure each later post returns the same error instead of trying again.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// What the two callbacks share with post for one transfer. It sits on post's stack, and libcurl
// holds its address until the transfer ends.
struct Exchange {
    HttpResponse response;
    std::size_t max_body = 0;
    bool body_too_long = false;
};

// Collects the body piece by piece. A piece that would pass the limit is refused whole: with a
// limit of 10 and 8 bytes held, 4 more give 12 and stop the transfer, while 2 more just fit.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Zero means "discard the body", not "no limit"; returning n tells libcurl the bytes were
    // taken, so the transfer goes on.
    if (exchange->max_body == 0) return n;
    if (exchange->response.body.size() + n > exchange->max_body) {
        exchange->body_too_long = true;
        return 0;  // makes libcurl stop the transfer
    }
    exchange->response.body.append(data, n);
    return n;
}

// Narrows the view without copying. CR and LF are included because libcurl passes header lines
// with their line ending.
std::string_view trim_ows(std::string_view text) {
    const auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_ows(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back()))
        text.remove_suffix(1);
    return text;
}

// Gets one header line per call and splits it at the first colon, so later colons stay in the
// value: "Retry-After: 120\r\n" is stored as "Retry-After" and "120". The blank line that ends the
// headers has no colon and is skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // An interim response came first; only the last response's headers count.
        exchange->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange->response.headers.push_back({std::string(trim_ows(line.substr(0, colon))),
                                              std::string(trim_ows(line.substr(colon + 1)))});
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps nothing between posts: handle, header list and Exchange are made for each call, so
// concurrent posts share only the result of global_init.
class CurlTransport final : public HttpTransport {
  public:
    std::expected<HttpResponse, std::string> post(const HttpRequest& request) override {
        if (const CURLcode init = global_init(); init != CURLE_OK)
            return std::unexpected(std::string(curl_easy_strerror(init)));
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

        std::unique_ptr<curl_slist, ListDeleter> headers;
        auto append = [&headers](const std::string& line) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr) return false;
            // For a list that already has entries, the append returns the same head pointer.
            // Without the release, reset would free the list it has just stored.
            headers.release();
            headers.reset(grown);
            return true;
        };
        for (const auto& h : request.headers)
            if (!append(h.name + ": " + h.value))
                return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        // No 100-continue wait before a large body.
        if (!append("Expect:"))
            return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

        Exchange exchange;
        exchange.max_body = request.max_response_body;
        char error[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        // A redirect is not followed; its 3xx status goes back to the caller.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps this pointer and does not copy the body, so the request must live until
        // the transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

        const CURLcode rc = curl_easy_perform(h);
        // Tested before rc, because the refused write also makes the transfer fail, with a text
        // that would not name the limit.
        if (exchange.body_too_long)
            return std::unexpected("response body is larger than " +
                                   std::to_string(exchange.max_body) + " bytes");
        // Only a failed exchange ends here; a status such as 404 still counts as a completed one.
        // The buffer stays empty when libcurl has no detail, hence the general text.
        if (rc != CURLE_OK)
            return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        exchange.response.status = static_cast<int>(status);
        return std::move(exchange.response);
    }
};

}  // namespace

}  // namespace orvane::backend

// C linkage keeps the symbol name plain, so it can be looked up by name. The table is static and
// must not be freed, but each transport it creates belongs to the caller.
extern "C" __attribute__((visibility("default"))) const orvane::backend::HttpCurlEntries*
orvane_http_curl_entries() {
    static const orvane::backend::HttpCurlEntries entries{
        []() -> orvane::backend::HttpTransport* { return new orvane::backend::CurlTransport; }};
    return &entries;
}
