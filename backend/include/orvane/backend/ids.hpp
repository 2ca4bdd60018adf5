#pragma once

// The two identifiers sent to the backend: the device id, a SHA-256 digest of the
// machine's id that names the machine without revealing it, and the installation id, a
// random UUID kept in "install_id" in the application data directory.
//
// Nothing here keeps state; every function may run on any thread. The data directory is
// passed in (none: there is no data directory).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::backend {

using DataDir = std::optional<std::filesystem::path>;

inline constexpr std::string_view kInstallIdFile = "install_id";

// ---- Installation id

// The trimmed content of install_id; none without a data directory, without a regular
// file there (links followed) or when the file holds only white space. Fails with
// "read <path>: <cause>" when the file cannot be read or is not UTF-8.
std::expected<std::optional<std::string>, std::string> read_install_id(const DataDir& data_dir);

// Stores the trimmed id and a line feed atomically, creating the data directory first.
// Fails with "application data directory unavailable" without one, with "the installation
// id is not valid UTF-8" or "the installation id is blank" for an id that would not read
// back (the file is left as it was), else with the system's error text.
std::expected<void, std::string> write_install_id(const DataDir& data_dir, std::string_view id);

// ---- Device id

// The machine-id files tried in order.
std::vector<std::filesystem::path> machine_id_sources();

// device_id_from_platform_uuid of the first source that opens and reports its size, read
// up to that size and cut at the first NUL. Fails with "sysctl HW_UUID size" when no
// source can be opened and sized, "sysctl HW_UUID" when reading it fails.
std::expected<std::string, std::string> resolve_device_id();
std::expected<std::string, std::string> resolve_device_id(
    std::span<const std::filesystem::path> sources);

// 64 lower-case hex digits: SHA-256 over the 21-byte domain prefix and the trimmed text.
std::string device_id_from_platform_uuid(std::string_view uuid_text);

// The fixed text that makes the digest this program's own.
std::string device_id_domain_prefix();

// Each byte as two lower-case hex digits.
std::string hex_digest(std::span<const std::uint8_t> bytes);

}  // namespace orvane::backend
