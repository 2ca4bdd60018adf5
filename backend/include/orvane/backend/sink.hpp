#pragma once

// Where analytics batches go. The analytics client holds one sink for the whole process
// and calls it while it holds its own lock; sinks keep no mutable state and may be called
// from any thread.

#include <expected>
#include <memory>
#include <string>

#include "orvane/backend/config.hpp"
#include "orvane/backend/protocol.hpp"

namespace orvane::backend {

// How long a send may take: the regular bound, or the short one of start-up and quit.
enum class SendBound { Regular, Short };

class AnalyticsSink {
  public:
    virtual ~AnalyticsSink() = default;
    // Success for a 2xx reply (its body is not read); otherwise an error text.
    virtual std::expected<void, std::string> send_batch(const BatchRecord& batch,
                                                        SendBound bound) = 0;
};

// Posts batches to the batch endpoint.
class HttpBatchSink final : public AnalyticsSink {
  public:
    // The endpoint is the backend's base URL followed by "/v1/batch".
    explicit HttpBatchSink(Backend backend);

    const std::string& endpoint() const { return endpoint_; }
    const std::string& user_agent() const { return backend_.user_agent; }

    // A status outside 200..299 gives its status_text; a failed exchange the transport's text.
    std::expected<void, std::string> send_batch(const BatchRecord& batch, SendBound bound) override;

  private:
    Backend backend_;
    std::string endpoint_;
};

// Sends nothing: every batch fails with "backend not configured".
class UnconfiguredSink final : public AnalyticsSink {
  public:
    std::expected<void, std::string> send_batch(const BatchRecord& batch, SendBound bound) override;
};

inline constexpr std::string_view kNotConfigured = "backend not configured";

// An HttpBatchSink when the backend is configured, an UnconfiguredSink otherwise.
std::shared_ptr<AnalyticsSink> make_sink(const Backend& backend);

}  // namespace orvane::backend
