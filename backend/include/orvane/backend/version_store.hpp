#pragma once

// version.json in the application data directory: the release version the user chose to
// skip and the id of the last message of the day shown. Read and written whole; every
// write replaces the file atomically. The data directory is passed in (none: there is no
// data directory). The application calls these from the UI thread only.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/backend/ids.hpp"

namespace orvane::vfs::json {
class Reader;
}

namespace orvane::backend {

inline constexpr std::string_view kVersionFile = "version.json";

struct VersionFile {
    std::optional<std::string> skipped_version;
    std::optional<std::string> last_motd_id;
    friend bool operator==(const VersionFile&, const VersionFile&) = default;
};

bool json_read(vfs::json::Reader& r, VersionFile& out);

// The file's text: the present members in pretty JSON and a line feed ("{}\n" for none).
std::string version_file_text(const VersionFile& record);

// The empty record without a data directory or without a regular file (links followed).
// Fails with "read <path>: <cause>" or "parse <path>: <cause>".
std::expected<VersionFile, std::string> load_version_file(const DataDir& data_dir);

// Fails with "application data directory unavailable" without a data directory, with
// "`last_motd_id` is not valid UTF-8" (or `skipped_version`) for a text JSON cannot carry,
// leaving the file as it was, else with the system's error; the directory is not created.
std::expected<void, std::string> save_version_file(const DataDir& data_dir,
                                                   const VersionFile& record);

// Load, set one member, save; the other member is written back unchanged. A failed load
// writes nothing and returns its error.
std::expected<void, std::string> save_last_motd_id(const DataDir& data_dir, std::string_view id);
std::expected<void, std::string> save_skipped_version(const DataDir& data_dir,
                                                      std::string_view version);

}  // namespace orvane::backend
