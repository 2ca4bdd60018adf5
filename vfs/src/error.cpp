/*
 * Carries file system failures as one value and converts it between IoError, ErrorCode and text.
 * Six kinds stand alone, four add a message, and Io wraps a whole IoError, so the kind decides
 * which member holds the detail. Failures of system calls enter through from_io, while
 * to_error_code and to_fs_error cross to ErrorCode and back, and neither direction keeps every
 * distinction.
 */
#include "orvane/vfs/error.hpp"

#include <cerrno>
#include <ostream>

#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::vfs {

using vfs_types::IoErrorKind;
using vfs_types::quote_debug;

FsError::FsError(Kind kind) : kind_(kind) {}

FsError FsError::invalid_path(std::string message) {
    return FsError(InvalidPath, std::move(message));
}

FsError FsError::invalid_argument(std::string message) {
    return FsError(InvalidArgument, std::move(message));
}

FsError FsError::network_error(std::string message) {
    return FsError(NetworkError, std::move(message));
}

FsError FsError::other(std::string message) {
    return FsError(Other, std::move(message));
}

FsError FsError::io(IoError error) {
    FsError e(Io);
    // The message stays empty for this kind; the detail lives only in io_.
    e.io_ = std::move(error);
    return e;
}

// The six conditions with a plain kind of their own drop the IoError and its text, and the bare
// kind converts to an FsError through the constructor. Anything else keeps the whole IoError under
// Io, so its detail can still be printed.
FsError FsError::from_io(IoError error) {
    switch (error.kind()) {
        case IoErrorKind::NotFound:
            return NotFound;
        case IoErrorKind::PermissionDenied:
            return PermissionDenied;
        case IoErrorKind::AlreadyExists:
            return AlreadyExists;
        case IoErrorKind::NotADirectory:
            return NotDirectory;
        case IoErrorKind::IsADirectory:
            return IsDirectory;
        case IoErrorKind::Unsupported:
            return NotSupported;
        default:
            return io(std::move(error));
    }
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
FsError FsError::last_os_error() {
    return from_io(IoError::from_errno(errno));
}

std::string FsError::to_string() const {
    switch (kind_) {
        case NotFound:
            return "not found";
        case PermissionDenied:
            return "permission denied";
        case NotSupported:
            return "not supported";
        case AlreadyExists:
            return "already exists";
        case IsDirectory:
            return "is a directory";
        case NotDirectory:
            return "not a directory";
        case InvalidPath:
            return "invalid path: " + message_;
        case InvalidArgument:
            return "invalid argument: " + message_;
        case NetworkError:
            return "network error: " + message_;
        case Other:
            return message_;
        case Io:
            // io_ is empty when the error was built from the bare Io kind instead of through io();
            // the text is then empty too.
            return io_ ? io_->to_string() : std::string();
    }
    // Reached only if kind_ holds a value outside the cases above.
    return {};
}

// Names the kind in every case and quotes the message, so Other with the message x stays
// distinguishable here, whereas to_string gives just x.
std::string FsError::debug_string() const {
    switch (kind_) {
        case NotFound:
            return "NotFound";
        case PermissionDenied:
            return "PermissionDenied";
        case NotSupported:
            return "NotSupported";
        case AlreadyExists:
            return "AlreadyExists";
        case IsDirectory:
            return "IsDirectory";
        case NotDirectory:
            return "NotDirectory";
        case InvalidPath:
            return "InvalidPath(" + quote_debug(message_) + ")";
        case InvalidArgument:
            return "InvalidArgument(" + quote_debug(message_) + ")";
        case NetworkError:
            return "NetworkError(" + quote_debug(message_) + ")";
        case Other:
            return "Other(" + quote_debug(message_) + ")";
        case Io:
            return "Io(" + (io_ ? io_->debug_string() : std::string()) + ")";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const FsError& error) {
    return os << error.to_string();
}

// The six plain kinds map one to one. The kinds with a message all become ErrorCode::other, so
// which of them it was can't be recovered from the code.
ErrorCode to_error_code(FsError error) {
    switch (error.kind()) {
        case FsError::NotFound:
            return ErrorCode::NoEntry;
        case FsError::PermissionDenied:
            return ErrorCode::Access;
        case FsError::NotSupported:
            return ErrorCode::NotSupported;
        case FsError::AlreadyExists:
            return ErrorCode::Exist;
        case FsError::IsDirectory:
            return ErrorCode::IsDirectory;
        case FsError::NotDirectory:
            return ErrorCode::NotDirectory;
        case FsError::InvalidPath:
        case FsError::InvalidArgument:
        case FsError::NetworkError:
        case FsError::Other:
            return ErrorCode::other(error.message());
        case FsError::Io:
            // io() sets no message, so the text has to come from the wrapped IoError by way of
            // to_string.
            return ErrorCode::other(error.to_string());
    }
    return ErrorCode::Other;
}

// Three codes fold into PermissionDenied, so ReadOnly sent through here and back through
// to_error_code returns as Access. Codes without a counterpart survive only as their text.
FsError to_fs_error(ErrorCode code) {
    switch (code.kind()) {
        case ErrorCode::Access:
        case ErrorCode::NotPermitted:
        case ErrorCode::ReadOnly:
            return FsError::PermissionDenied;
        case ErrorCode::Exist:
            return FsError::AlreadyExists;
        case ErrorCode::IsDirectory:
            return FsError::IsDirectory;
        case ErrorCode::NoEntry:
            return FsError::NotFound;
        case ErrorCode::NotDirectory:
            return FsError::NotDirectory;
        case ErrorCode::NotSupported:
            return FsError::NotSupported;
        default:
            return FsError::other(code.to_string());
    }
}

}  // namespace orvane::vfs
