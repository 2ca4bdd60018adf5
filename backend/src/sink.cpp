/*
 * Delivers analytics batches: make_sink picks a sink that posts JSON when the backend is
 * configured, and otherwise one that refuses each batch with an error.
 */
#include "orvane/backend/sink.hpp"

namespace orvane::backend {

// endpoint_ is computed from backend_, not from the moved parameter, so backend_ must be declared
// first in the class.
HttpBatchSink::HttpBatchSink(Backend backend)
    : backend_(std::move(backend)), endpoint_(backend_.endpoint(kBatchPath)) {}

std::expected<void, std::string> HttpBatchSink::send_batch(const BatchRecord& batch,
                                                           SendBound bound) {
    const auto timeout =
        bound == SendBound::Short ? backend_.timeouts.short_request : backend_.timeouts.request;
    auto response = post_json(backend_, endpoint_, pretty_json(to_json(batch)), timeout, 0);
    if (!response) return std::unexpected(std::move(response.error()));
    if (!is_success(response->status)) return std::unexpected(status_text(response->status));
    // The status alone decides success; the reply's body is not looked at.
    return {};
}

std::expected<void, std::string> UnconfiguredSink::send_batch(const BatchRecord&, SendBound) {
    return std::unexpected(std::string(kNotConfigured));
}

std::shared_ptr<AnalyticsSink> make_sink(const Backend& backend) {
    if (!backend.configured()) return std::make_shared<UnconfiguredSink>();
    return std::make_shared<HttpBatchSink>(backend);
}

}  // namespace orvane::backend
