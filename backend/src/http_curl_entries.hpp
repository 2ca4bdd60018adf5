#pragma once

// What the libcurl module gives the program: one C table, so that the two share nothing
// beyond it and the transport's interface.

#include "orvane/backend/http_transport.hpp"

namespace orvane::backend {

struct HttpCurlEntries {
    // A transport on libcurl, owned by the caller; any thread may use it.
    HttpTransport* (*make_transport)();
};

inline constexpr const char* kHttpCurlEntriesSymbol = "orvane_http_curl_entries";

}  // namespace orvane::backend
