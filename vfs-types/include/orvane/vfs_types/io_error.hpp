#pragma once

// Host I/O errors: what a failed system call or a host reader reports.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace orvane::vfs_types {

// The kind of a host I/O error. The names are fixed: scan messages print them.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    Other,
    Uncategorized,
};

// The fixed name of a kind ("StorageFull", "DirectoryNotEmpty", ...).
std::string_view io_error_kind_name(IoErrorKind kind);

// The kind an operating-system error number falls into; Uncategorized when none fits.
IoErrorKind io_error_kind_from_errno(int errnum);

// A host I/O error: either an operating-system error (errno set, message the system's
// description of it) or an error made by our own code (errno 0, message as given).
class IoError {
  public:
    // An operating-system error for the given error number.
    static IoError from_errno(int errnum);
    // The operating-system error of the calling thread's current errno.
    static IoError last_os_error();

    IoError(IoErrorKind kind, std::string message);

    IoErrorKind kind() const { return kind_; }
    // The operating-system error number, 0 for errors made by our own code.
    int raw_os_error() const { return errno_; }
    bool is_os_error() const { return errno_ != 0; }
    // The system's description of the error number, or the message given.
    const std::string& message() const { return message_; }

    // "No space left on device (os error 28)" for an OS error; the message alone otherwise.
    std::string to_string() const;
    // Os { code: 28, kind: StorageFull, message: "..." } or Custom { kind: Other, error: "..." }.
    std::string debug_string() const;

    friend bool operator==(const IoError&, const IoError&) = default;

  private:
    IoError(IoErrorKind kind, int errnum, std::string message);

    IoErrorKind kind_;
    int errno_;
    std::string message_;
};

std::ostream& operator<<(std::ostream& os, const IoError& error);

}  // namespace orvane::vfs_types
