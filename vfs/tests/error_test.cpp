/*
 * Pins down the texts of FsError and its conversions from I/O errors and to and from ErrorCode,
 * one table per direction. The conversions are not symmetric: several codes fold into one error,
 * and an error without a matching code survives only as its message. The last test shows what a
 * round trip keeps and what it loses.
 */
#include "orvane/vfs/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvane::vfs {
namespace {

// The display form is meant for users and the debug form names the case, with its message quoted
// and escaped. The I/O row uses the Linux number and text for ENOSPC, so it holds on that platform
// only.
TEST(FsError, DisplayAndDebugForms) {
    const struct {
        FsError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {FsError::NotFound, "not found", "NotFound"},
        {FsError::PermissionDenied, "permission denied", "PermissionDenied"},
        {FsError::NotSupported, "not supported", "NotSupported"},
        {FsError::AlreadyExists, "already exists", "AlreadyExists"},
        {FsError::IsDirectory, "is a directory", "IsDirectory"},
        {FsError::NotDirectory, "not a directory", "NotDirectory"},
        {FsError::invalid_path("empty path"), "invalid path: empty path",
         R"(InvalidPath("empty path"))"},
        {FsError::invalid_argument("bad \"x\""), "invalid argument: bad \"x\"",
         R"(InvalidArgument("bad \"x\""))"},
        {FsError::network_error("timeout"), "network error: timeout", R"(NetworkError("timeout"))"},
        {FsError::other("NotEmpty"), "NotEmpty", R"(Other("NotEmpty"))"},
        {FsError::io(IoError::from_errno(ENOSPC)), "No space left on device (os error 28)",
         R"(Io(Os { code: 28, kind: StorageFull, message: "No space left on device" }))"},
    };
    // The debug form goes into the failure message because it identifies the row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.display) << c.debug;
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
}

// Errno values with a case of their own lose the original error, while the rest keep it under Io.
// EACCES and EPERM both become PermissionDenied, so they cannot be told apart afterwards.
TEST(FsError, FromIoByErrno) {
    const struct {
        int errnum;
        FsError::Kind kind;
    } cases[] = {
        {ENOENT, FsError::NotFound},        {EACCES, FsError::PermissionDenied},
        {EPERM, FsError::PermissionDenied}, {EEXIST, FsError::AlreadyExists},
        {ENOTDIR, FsError::NotDirectory},   {EISDIR, FsError::IsDirectory},
        {ENOSYS, FsError::NotSupported},    {ENOSPC, FsError::Io},
        {ENOTEMPTY, FsError::Io},           {EXDEV, FsError::Io},
    };
    for (const auto& c : cases) {
        const FsError e = FsError::from_io(IoError::from_errno(c.errnum));
        EXPECT_EQ(e.kind(), c.kind) << "errno " << c.errnum << " gave " << e.debug_string();
        // The I/O error must be present exactly when the kind is Io: ENOSPC keeps it, ENOENT does
        // not.
        EXPECT_EQ(e.io_error().has_value(), c.kind == FsError::Io) << "errno " << c.errnum;
    }
    // An I/O error made with the unsupported kind maps like ENOSYS.
    EXPECT_EQ(FsError::from_io(IoError(vfs_types::IoErrorKind::Unsupported, "no")).kind(),
              FsError::NotSupported);
}

// Six cases have a code of their own. The others become a code that carries the bare message, so
// invalid_path("empty path") turns into "empty path" without the "invalid path: " prefix. The I/O
// row carries its full display text, including the os error number.
TEST(FsError, ToErrorCode) {
    const struct {
        FsError error;
        ErrorCode code;
    } cases[] = {
        {FsError::NotFound, ErrorCode::NoEntry},
        {FsError::PermissionDenied, ErrorCode::Access},
        {FsError::NotSupported, ErrorCode::NotSupported},
        {FsError::AlreadyExists, ErrorCode::Exist},
        {FsError::IsDirectory, ErrorCode::IsDirectory},
        {FsError::NotDirectory, ErrorCode::NotDirectory},
        {FsError::invalid_path("empty path"), ErrorCode::other("empty path")},
        {FsError::invalid_argument("a"), ErrorCode::other("a")},
        {FsError::network_error("n"), ErrorCode::other("n")},
        {FsError::other("o"), ErrorCode::other("o")},
        {FsError::from_io(IoError::from_errno(ENOSPC)),
         ErrorCode::other("No space left on device (os error 28)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_error_code(c.error), c.code)
            << c.error.debug_string() << " gave " << to_error_code(c.error).debug_string();
    }
}

// Access, NotPermitted and ReadOnly all become PermissionDenied. A code without a counterpart
// becomes an Other error holding the code's name, such as "Busy", so callers can still see which
// one it was. The plain Other code gives "other" in lower case, and one with a message passes that
// message on.
TEST(FsError, FromErrorCode) {
    const struct {
        ErrorCode code;
        FsError error;
    } cases[] = {
        {ErrorCode::Access, FsError::PermissionDenied},
        {ErrorCode::NotPermitted, FsError::PermissionDenied},
        {ErrorCode::ReadOnly, FsError::PermissionDenied},
        {ErrorCode::Exist, FsError::AlreadyExists},
        {ErrorCode::IsDirectory, FsError::IsDirectory},
        {ErrorCode::NoEntry, FsError::NotFound},
        {ErrorCode::NotDirectory, FsError::NotDirectory},
        {ErrorCode::NotSupported, FsError::NotSupported},
        {ErrorCode::Already, FsError::other("Already")},
        {ErrorCode::BadDescriptor, FsError::other("BadDescriptor")},
        {ErrorCode::Busy, FsError::other("Busy")},
        {ErrorCode::FileTooLarge, FsError::other("FileTooLarge")},
        {ErrorCode::Interrupted, FsError::other("Interrupted")},
        {ErrorCode::Invalid, FsError::other("Invalid")},
        {ErrorCode::Io, FsError::other("Io")},
        {ErrorCode::Loop, FsError::other("Loop")},
        {ErrorCode::NameTooLong, FsError::other("NameTooLong")},
        {ErrorCode::NotEmpty, FsError::other("NotEmpty")},
        {ErrorCode::Other, FsError::other("other")},
        {ErrorCode::other("disk gone"), FsError::other("disk gone")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_fs_error(c.code), c.error)
            << c.code.debug_string() << " gave " << to_fs_error(c.code).debug_string();
    }
}

// Only the cases without a message have a code in both directions, so only these compare equal
// after going out and back.
TEST(FsError, RoundTripsKeepTheSixCommonCases) {
    for (FsError::Kind k : {FsError::NotFound, FsError::PermissionDenied, FsError::NotSupported,
                            FsError::AlreadyExists, FsError::IsDirectory, FsError::NotDirectory}) {
        // Built from the kind alone, which is enough because these six carry no message.
        const FsError e(k);
        EXPECT_EQ(to_fs_error(to_error_code(e)), e) << e.debug_string();
    }
    // ReadOnly comes back as Access; InvalidPath comes back as Other without its prefix.
    EXPECT_EQ(to_error_code(to_fs_error(ErrorCode::ReadOnly)), ErrorCode(ErrorCode::Access));
    // The kind is lost along with the prefix: what comes back prints just the message and can no
    // longer be recognised as an invalid path.
    EXPECT_EQ(to_fs_error(to_error_code(FsError::invalid_path("empty path"))).to_string(),
              "empty path");
    // The errno is gone too. After the trip the number 28 exists only inside the text.
    EXPECT_EQ(to_fs_error(to_error_code(FsError::from_io(IoError::from_errno(ENOSPC)))),
              FsError::other("No space left on device (os error 28)"));
}

}  // namespace
}  // namespace orvane::vfs
