#pragma once

// Whole-file reads and atomic whole-file writes for the files the program keeps for the
// user. Safe to call from any thread; two writers of one file leave one of the two
// contents, never a mixture.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

using vfs_types::IoError;

// The file's whole content.
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& file);

// Creates the folder and every missing ancestor with mode 0777 before the umask. An
// existing folder is not an error.
std::expected<void, IoError> create_directory_tree(const std::filesystem::path& dir);

// create_directory_tree of the file's parent folder; nothing when the path has none.
std::expected<void, IoError> create_parent_directories(const std::filesystem::path& file);

// What a replacement does where a rename cannot keep the file as it was.
enum class InPlace {
    // The program's own stores: the rename goes ahead (a hard link is split off, an owner
    // the writer cannot give is lost) and an unwritable folder fails the write.
    Never,
    // A user's file: with several hard links, an owner or group the new file could not
    // take, or a folder we may not write, the file is overwritten in place instead (so a
    // failure part way may leave it cut; it is reported).
    WhenNeeded,
};

// Replaces the file's content by `bytes`: a temporary file in the same folder is written,
// flushed to disk and renamed over the target, then the folder is flushed, so a crash or a
// full disk leaves the old content and no temporary file. A symbolic link is followed
// first and stays a link. An existing file keeps its permission bits, and its owner and
// group where the writer may give them; one that may not be written fails with its error;
// a new one gets 0666 before the umask. The folder must exist. Temporary files of the same
// target left by processes that are gone, and unchanged for a minute, are removed first.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& file,
                                                   std::string_view bytes,
                                                   InPlace in_place = InPlace::Never);

// As write_file_atomically, for a file that must not exist yet: fails with AlreadyExists
// (and writes nothing under the name) when it does.
std::expected<void, IoError> write_new_file_atomically(const std::filesystem::path& file,
                                                       std::string_view bytes);

// ---- The profile stores with an optional file path (none: no profile directory)

// The file's content when it can be read and is valid UTF-8.
std::optional<std::string> read_store_text(const std::optional<std::filesystem::path>& file);

// Without a path, success and nothing written; otherwise the parent folders are created
// and the bytes written atomically.
std::expected<void, IoError> write_store_file(const std::optional<std::filesystem::path>& file,
                                              std::string_view bytes);

// The error of a save refused before it touched the file because a text the file would
// hold is not UTF-8, which a store's reader refuses: InvalidData, "<what> is not valid
// UTF-8".
IoError not_utf8_error(std::string_view what);

namespace testing {

// The steps of a write that a test can make fail.
enum class WriteFault { Write, Fsync, Rename };

// Tests only: the next step of that kind in any write of this process fails with the error
// number; none clears it.
void fail_next_atomic_write(std::optional<WriteFault> step, int error);

}  // namespace testing

}  // namespace orvane::core
