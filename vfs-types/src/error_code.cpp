/*
 * Renders error codes as text, for display through to_string and the stream operator, and for
 * debugging through debug_string. A kind other than Other prints its table name in both forms;
 * Other prints its optional message, which only the debug form quotes.
 */
#include "orvane/vfs_types/error_code.hpp"

#include <ostream>
#include <string_view>

#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::vfs_types {

namespace {

// Indexed by kind, so entries must keep the enumerator order; the assertion below checks only the
// count.
constexpr std::string_view kNames[] = {
    "Access",       "Already",      "BadDescriptor", "Busy",         "Exist",
    "FileTooLarge", "Interrupted",  "Invalid",       "Io",           "IsDirectory",
    "Loop",         "NameTooLong",  "NoEntry",       "NotDirectory", "NotEmpty",
    "NotSupported", "NotPermitted", "ReadOnly",      "Other",
};
static_assert(std::size(kNames) == ErrorCode::Other + 1);

}  // namespace

std::string ErrorCode::to_string() const {
    if (kind_ == Other) return message_ ? *message_ : "other";
    return std::string(kNames[kind_]);
}

std::string ErrorCode::debug_string() const {
    if (kind_ != Other) return std::string(kNames[kind_]);
    if (!message_) return "Other(None)";
    return "Other(Some(" + quote_debug(*message_) + "))";
}

std::ostream& operator<<(std::ostream& os, const ErrorCode& code) {
    return os << code.to_string();
}

}  // namespace orvane::vfs_types
