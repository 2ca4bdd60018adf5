/*
 * Builds I/O errors from errno values or from a kind and a message, and formats them for display
 * and debugging. from_errno maps the number to a kind, fetches the system's text and keeps the
 * number; last_os_error does the same with the current errno. A stored number of 0 marks an error
 * without a system code, and both formatters branch on it.
 */
#include "orvane/vfs_types/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::vfs_types {

namespace {

// Indexed by the numeric value of IoErrorKind; a new kind needs its name at the same position
// here.
constexpr std::string_view kKindNames[] = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "FilesystemQuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "Other",
    "Uncategorized",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

// Returns a std::string because the text may live in the local buf, which is gone after the
// return.
std::string describe_errno(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return text;
}

}  // namespace

// No range check: kind must be one of the declared enumerators. The view refers to static storage
// and stays valid.
std::string_view io_error_kind_name(IoErrorKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// EACCES and EPERM both give PermissionDenied, so the kind alone does not tell the number; IoError
// stores it as well.
IoErrorKind io_error_kind_from_errno(int errnum) {
    using K = IoErrorKind;
    switch (errnum) {
        case E2BIG:
            return K::ArgumentListTooLong;
        case EADDRINUSE:
            return K::AddrInUse;
        case EADDRNOTAVAIL:
            return K::AddrNotAvailable;
        case EBUSY:
            return K::ResourceBusy;
        case ECONNABORTED:
            return K::ConnectionAborted;
        case ECONNREFUSED:
            return K::ConnectionRefused;
        case ECONNRESET:
            return K::ConnectionReset;
        case EDEADLK:
            return K::Deadlock;
        case EDQUOT:
            return K::FilesystemQuotaExceeded;
        case EEXIST:
            return K::AlreadyExists;
        case EFBIG:
            return K::FileTooLarge;
        case EHOSTUNREACH:
            return K::HostUnreachable;
        case EINTR:
            return K::Interrupted;
        case EINVAL:
            return K::InvalidInput;
        case EISDIR:
            return K::IsADirectory;
        case ELOOP:
            return K::FilesystemLoop;
        case ENOENT:
            return K::NotFound;
        case ENOMEM:
            return K::OutOfMemory;
        case ENOSPC:
            return K::StorageFull;
        case ENOSYS:
            return K::Unsupported;
        case EMLINK:
            return K::TooManyLinks;
        case ENAMETOOLONG:
            return K::InvalidFilename;
        case ENETDOWN:
            return K::NetworkDown;
        case ENETUNREACH:
            return K::NetworkUnreachable;
        case ENOTCONN:
            return K::NotConnected;
        case ENOTDIR:
            return K::NotADirectory;
        case ENOTEMPTY:
            return K::DirectoryNotEmpty;
        case EPIPE:
            return K::BrokenPipe;
        case EROFS:
            return K::ReadOnlyFilesystem;
        case ESPIPE:
            return K::NotSeekable;
        case ESTALE:
            return K::StaleNetworkFileHandle;
        case ETIMEDOUT:
            return K::TimedOut;
        case ETXTBSY:
            return K::ExecutableFileBusy;
        case EXDEV:
            return K::CrossesDevices;
        case EINPROGRESS:
            return K::InProgress;
        case EACCES:
        case EPERM:
            return K::PermissionDenied;
        // EWOULDBLOCK has the same value on Linux, where a separate case for it would be a
        // duplicate label.
        case EAGAIN:
            return K::WouldBlock;
        default:
            // Also the answer for 0 and for numbers without a case above.
            return K::Uncategorized;
    }
}

IoError::IoError(IoErrorKind kind, int errnum, std::string message)
    : kind_(kind), errno_(errnum), message_(std::move(message)) {}

// Passes 0 as the number, which makes the formatters treat the error as a custom one.
IoError::IoError(IoErrorKind kind, std::string message) : IoError(kind, 0, std::move(message)) {}

IoError IoError::from_errno(int errnum) {
    return IoError(io_error_kind_from_errno(errnum), errnum, describe_errno(errnum));
}

IoError IoError::last_os_error() {
    // Must run right after the failing call, since a later library call may change errno.
    return from_errno(errno);
}

std::string IoError::to_string() const {
    // For ENOENT, 2 on Linux, the result reads like "No such file or directory (os error 2)".
    if (errno_ == 0) return message_;
    return message_ + " (os error " + std::to_string(errno_) + ")";
}

std::string IoError::debug_string() const {
    if (errno_ == 0) {
        return std::string("Custom { kind: ")
            .append(io_error_kind_name(kind_))
            .append(", error: ")
            .append(quote_debug(message_))
            .append(" }");
    }
    // ENOENT gives Os { code: 2, kind: NotFound, message: "No such file or directory" } with the
    // usual English text.
    return "Os { code: " + std::to_string(errno_) + ", kind: " +
           std::string(io_error_kind_name(kind_)) + ", message: " + quote_debug(message_) + " }";
}

std::ostream& operator<<(std::ostream& os, const IoError& error) {
    return os << error.to_string();
}

}  // namespace orvane::vfs_types
