#pragma once

// ErrorCode: the error of the asynchronous descriptor interface, the host-side mirror of
// the plug-in interface's error code. A plain value; copies are cheap.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>

namespace orvane::vfs_types {

class ErrorCode {
  public:
    // The cases in their fixed order; Other may carry a message.
    enum Kind : std::uint8_t {
        Access,
        Already,
        BadDescriptor,
        Busy,
        Exist,
        FileTooLarge,
        Interrupted,
        Invalid,
        Io,
        IsDirectory,
        Loop,
        NameTooLong,
        NoEntry,
        NotDirectory,
        NotEmpty,
        NotSupported,
        NotPermitted,
        ReadOnly,
        Other,
    };

    // A unit case; ErrorCode(Other) is Other without a message.
    ErrorCode(Kind kind)
        : kind_(kind) {}  // NOLINT: implicit, so `return ErrorCode::NoEntry` reads well
    static ErrorCode other(std::optional<std::string> message) {
        ErrorCode code(Other);
        code.message_ = std::move(message);
        return code;
    }

    Kind kind() const { return kind_; }
    // The message of Other; none for every other case.
    const std::optional<std::string>& message() const { return message_; }

    // The case name ("NoEntry"); for Other its message, or "other" without one.
    std::string to_string() const;
    // The case name; Other(None) or Other(Some("...")).
    std::string debug_string() const;

    friend bool operator==(const ErrorCode&, const ErrorCode&) = default;

  private:
    Kind kind_;
    std::optional<std::string> message_;
};

std::ostream& operator<<(std::ostream& os, const ErrorCode& code);

// The result of a descriptor operation.
template <class T>
using FsResult = std::expected<T, ErrorCode>;

}  // namespace orvane::vfs_types
