#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace orvane::plugin_host {

// A failure inside the plug-in host: a message and, optionally, the failure that caused
// it. Where it leaves the host only the outermost message is shown.
class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    // The error this one was caused by, or null.
    const Error* cause() const { return cause_.get(); }

    // The outermost message alone.
    std::string to_string() const { return message_; }
    // Every message of the chain, outermost first, joined by ": ".
    std::string chain() const;

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace orvane::plugin_host
