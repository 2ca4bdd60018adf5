/*
 * Keeps the installation id in a file of the data folder and derives the device id from the
 * system's machine id. The installation id is trimmed on writing and on reading, so a stored value
 * comes back the same. The device id is the hex SHA-256 of a fixed prefix plus the trimmed machine
 * id; it is stored nowhere here and is worked out again at each call.
 */
#include "orvane/backend/ids.hpp"

// The digest's own functions need none of OpenSSL's providers, whose set-up takes some
// 2 MiB of the process; every start works out the device id.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "orvane/backend/config.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/text.hpp"
#include "orvane/vfs_types/io_error.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::backend {

namespace fs = std::filesystem;

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// An empty optional means that there is no id yet: no data folder, no regular file, or nothing but
// white space. An error means that a file is there but cannot be used, so a caller can tell the
// two apart.
std::expected<std::optional<std::string>, std::string> read_install_id(const DataDir& data_dir) {
    if (!data_dir) return std::nullopt;
    const fs::path file = *data_dir / kInstallIdFile;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return std::unexpected("read " + file.string() + ": " + bytes.error().to_string());
    if (!vfs_types::is_valid_utf8(*bytes))
        return std::unexpected("read " + file.string() + ": file is not valid UTF-8");
    const std::string_view id = core::text::trim_white_space(*bytes);
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

std::expected<void, std::string> write_install_id(const DataDir& data_dir, std::string_view id) {
    if (!data_dir) return std::unexpected(std::string("application data directory unavailable"));
    // Only what read_install_id gives back the same is stored.
    if (!vfs_types::is_valid_utf8(id))
        return std::unexpected(core::not_utf8_error("the installation id").to_string());
    std::string content(core::text::trim_white_space(id));
    if (content.empty()) return std::unexpected(std::string("the installation id is blank"));
    content += '\n';
    // The folder may not exist before the first write.
    if (auto made = core::create_directory_tree(*data_dir); !made)
        return std::unexpected(made.error().to_string());
    if (auto written = core::write_file_atomically(*data_dir / kInstallIdFile, content); !written)
        return std::unexpected(written.error().to_string());
    return {};
}

// The order matters: the first file that opens decides the device id, and the second is a
// fallback.
std::vector<fs::path> machine_id_sources() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::expected<std::string, std::string> resolve_device_id() {
    const auto sources = machine_id_sources();
    return resolve_device_id(sources);
}

// A source that cannot be opened or measured is passed over. Once one is open, its content settles
// the result: a read error ends the search instead of moving on to another source.
std::expected<std::string, std::string> resolve_device_id(std::span<const fs::path> sources) {
    // First the size of the value, then the value itself.
    for (const auto& path : sources) {
        const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        struct stat st {};
        if (!file || ::fstat(::fileno(file.get()), &st) != 0) continue;
        std::string buffer(static_cast<std::size_t>(st.st_size), '\0');
        // A shorter read leaves zeros, which the cut at the first NUL removes.
        std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (std::ferror(file.get())) return std::unexpected(std::string("sysctl HW_UUID"));
        if (const auto nul = buffer.find('\0'); nul != std::string::npos) buffer.resize(nul);
        return device_id_from_platform_uuid(vfs_types::utf8_lossy(buffer));
    }
    return std::unexpected(std::string("sysctl HW_UUID size"));
}

std::string device_id_domain_prefix() {
    std::string prefix(kAppName);
    prefix += ":hw-uuid:sha256";
    return prefix;
}

// The trim makes "abc\n" and "abc" give the same id. Any change to the prefix, the trimming or the
// digest would give every machine a new device id.
std::string device_id_from_platform_uuid(std::string_view uuid_text) {
    const std::string_view trimmed = core::text::trim_white_space(uuid_text);
    std::string input = device_id_domain_prefix();
    input += trimmed;
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, input.data(), input.size());
    SHA256_Final(digest.data(), &context);
    return hex_digest(digest);
}

// Two lower-case digits per byte, high half first: 0xAF gives "af", and a 32-byte digest gives 64
// characters.
std::string hex_digest(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace orvane::backend
