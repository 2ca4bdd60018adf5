#pragma once

// FsError: the error of the blocking mount layer and of everything above it; its display
// text reaches the user. Converts to and from the descriptor interface's ErrorCode.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <type_traits>

#include "orvane/vfs_types/error_code.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::vfs {

using vfs_types::ErrorCode;
using vfs_types::IoError;

class FsError {
  public:
    // The cases in their fixed order. InvalidPath, InvalidArgument, NetworkError and Other
    // carry a message; Io carries a host I/O error.
    enum Kind : std::uint8_t {
        NotFound,
        PermissionDenied,
        NotSupported,
        AlreadyExists,
        IsDirectory,
        NotDirectory,
        InvalidPath,
        InvalidArgument,
        NetworkError,
        Other,
        Io,
    };

    // A case without payload (NotFound ... NotDirectory).
    FsError(Kind kind);  // NOLINT: implicit, so `return FsError::NotFound` reads well
    static FsError invalid_path(std::string message);
    static FsError invalid_argument(std::string message);
    static FsError network_error(std::string message);
    static FsError other(std::string message);
    static FsError io(IoError error);

    // Maps the I/O error's kind: not found, permission denied, already exists, not a
    // directory, is a directory and unsupported get their own case (the I/O error's text
    // is lost); everything else is Io holding the error.
    static FsError from_io(IoError error);
    // The FsError for the calling thread's current errno.
    static FsError last_os_error();

    Kind kind() const { return kind_; }
    // The payload message of the four message cases; empty otherwise.
    const std::string& message() const { return message_; }
    // The I/O error of Io; none otherwise.
    const std::optional<IoError>& io_error() const { return io_; }

    // "not found", "invalid path: {}", the message of Other, the I/O error's text, ...
    std::string to_string() const;
    // NotFound, InvalidPath("..."), Io(Os { ... }).
    std::string debug_string() const;

    friend bool operator==(const FsError&, const FsError&) = default;

  private:
    FsError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::optional<IoError> io_;
};

std::ostream& operator<<(std::ostream& os, const FsError& error);

// FsError -> ErrorCode: the six common cases map to their codes; the message cases become
// Other with the payload message alone; Io becomes Other with the I/O error's text.
ErrorCode to_error_code(FsError error);

// ErrorCode -> FsError: Access, NotPermitted and ReadOnly become PermissionDenied; Exist,
// IsDirectory, NoEntry, NotDirectory and NotSupported their own case; every other code is
// Other holding the code's display text.
FsError to_fs_error(ErrorCode code);

template <class T>
using FsExpected = std::expected<T, FsError>;

// An ErrorCode result as an FsError result.
template <class T>
FsExpected<T> to_fs_result(vfs_types::FsResult<T>&& result) {
    if (!result) return std::unexpected(to_fs_error(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// An FsError result as an ErrorCode result.
template <class T>
vfs_types::FsResult<T> to_code_result(FsExpected<T>&& result) {
    if (!result) return std::unexpected(to_error_code(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace orvane::vfs
