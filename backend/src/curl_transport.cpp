#include <memory>
#include <string>

#include "http_curl_entries.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/platform/run_time_module.hpp"

namespace orvane::backend {

namespace {

// libcurl and the TLS, Kerberos, LDAP and IDN libraries under it are opened at the first
// exchange: a start that posts nothing (no backend address, no crash report to send) never
// maps them.
struct Opened {
    std::unique_ptr<HttpTransport> transport;
    std::string failure;
};

const Opened& opened() {
    // Never destroyed: a thread may still post while the process exits.
    static const Opened* once = [] {
        auto* o = new Opened;
        auto module = platform::open_entries_module<HttpCurlEntries>(
            ORVANE_HTTP_CURL_MODULE_NAME, kHttpCurlEntriesSymbol);
        if (module.entries) o->transport.reset(module.entries->make_transport());
        if (!o->transport) o->failure = "HTTP library: " + module.failure;
        return o;
    }();
    return *once;
}

class CurlModuleTransport final : public HttpTransport {
  public:
    std::expected<HttpResponse, std::string> post(const HttpRequest& request) override {
        const Opened& module = opened();
        if (!module.transport) return std::unexpected(module.failure);
        return module.transport->post(request);
    }
};

}  // namespace

std::shared_ptr<HttpTransport> make_curl_transport() {
    return std::make_shared<CurlModuleTransport>();
}

}  // namespace orvane::backend
