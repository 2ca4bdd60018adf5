/*
 * Checks the two sorts of I/O error: one built from an errno, which carries the number and the
 * system's text, and one built from a kind and a message. A table then pins how errno values map
 * to kinds and how kinds are spelled.
 */
#include "orvane/vfs_types/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace orvane::vfs_types {
namespace {

TEST(IoError, OsErrorDisplaysSystemTextAndNumber) {
    const IoError e = IoError::from_errno(ENOSPC);
    EXPECT_EQ(e.kind(), IoErrorKind::StorageFull);
    EXPECT_EQ(e.raw_os_error(), ENOSPC);
    // The wording comes from the C library, and 28 is the value of ENOSPC on Linux and macOS.
    EXPECT_EQ(e.to_string(), "No space left on device (os error 28)");
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), e.to_string());
    EXPECT_EQ(e.debug_string(),
              "Os { code: 28, kind: StorageFull, message: \"No space left on device\" }");
}

TEST(IoError, CustomErrorDisplaysItsMessage) {
    // A custom error has no OS number, so its display form is the message alone, with no suffix,
    // and the kind shows up in the debug form only.
    const IoError e(IoErrorKind::WouldBlock, "pending");
    EXPECT_FALSE(e.is_os_error());
    EXPECT_EQ(e.to_string(), "pending");
    EXPECT_EQ(e.debug_string(), "Custom { kind: WouldBlock, error: \"pending\" }");
}

// The mapping is many to one: EACCES and EPERM both become PermissionDenied. ENXIO stands for
// numbers without a kind of their own, which become Uncategorized rather than Other.
TEST(IoError, KindsFromErrno) {
    const struct {
        int errnum;
        IoErrorKind kind;
        const char* name;
    } cases[] = {
        {ENOENT, IoErrorKind::NotFound, "NotFound"},
        {EACCES, IoErrorKind::PermissionDenied, "PermissionDenied"},
        {EPERM, IoErrorKind::PermissionDenied, "PermissionDenied"},
        {EEXIST, IoErrorKind::AlreadyExists, "AlreadyExists"},
        {ENOTDIR, IoErrorKind::NotADirectory, "NotADirectory"},
        {EISDIR, IoErrorKind::IsADirectory, "IsADirectory"},
        {ENOSYS, IoErrorKind::Unsupported, "Unsupported"},
        {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
        {EXDEV, IoErrorKind::CrossesDevices, "CrossesDevices"},
        {ENOSPC, IoErrorKind::StorageFull, "StorageFull"},
        {EAGAIN, IoErrorKind::WouldBlock, "WouldBlock"},
        {ELOOP, IoErrorKind::FilesystemLoop, "FilesystemLoop"},
        {EROFS, IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
        {ENXIO, IoErrorKind::Uncategorized, "Uncategorized"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io_error_kind_from_errno(c.errnum), c.kind) << "errno " << c.errnum;
        EXPECT_EQ(io_error_kind_name(io_error_kind_from_errno(c.errnum)), c.name)
            << "errno " << c.errnum;
    }
    // No errno in the table yields Other, so its name is checked directly.
    EXPECT_EQ(io_error_kind_name(IoErrorKind::Other), "Other");
}

}  // namespace
}  // namespace orvane::vfs_types
