/*
 * Stores the skipped version and the last message id as a small JSON file in the data folder.
 * Saving one value loads the record, changes that field and writes the whole file back, so the
 * other value survives. Loading treats a missing file as an empty record but reports one that
 * cannot be read or parsed.
 */
#include "orvane/backend/version_store.hpp"

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/pretty_json.hpp"
#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::backend {

namespace fs = std::filesystem;
namespace json = vfs::json;

// Both fields are optional, so a file holding just one of them, or an empty object, is valid.
bool json_read(json::Reader& r, VersionFile& out) {
    static const auto table = json::Record<VersionFile>("VersionFile")
                                  .optional("skipped_version", &VersionFile::skipped_version)
                                  .optional("last_motd_id", &VersionFile::last_motd_id);
    return table.read(r, out);
}

namespace {

// An unset field is left out, and reading the text back leaves it unset again. The writer is
// returned unfinished, because the two callers end it differently: one with take, the other with
// finish, which can report an error.
core::PrettyJsonWriter rendered(const VersionFile& record) {
    core::PrettyJsonWriter w;
    w.begin_object();
    if (record.skipped_version) {
        w.key("skipped_version");
        w.string_value(*record.skipped_version);
    }
    if (record.last_motd_id) {
        w.key("last_motd_id");
        w.string_value(*record.last_motd_id);
    }
    w.end_object();
    return w;
}

}  // namespace

std::string version_file_text(const VersionFile& record) {
    return rendered(record).take() + "\n";
}

// No data folder, no file, or something other than a regular file gives an empty record. The error
// code overload keeps a failed lookup from throwing; it counts as no file.
std::expected<VersionFile, std::string> load_version_file(const DataDir& data_dir) {
    if (!data_dir) return VersionFile{};
    const fs::path file = *data_dir / kVersionFile;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return VersionFile{};
    auto bytes = core::read_file_bytes(file);
    if (!bytes) return std::unexpected("read " + file.string() + ": " + bytes.error().to_string());
    if (!vfs_types::is_valid_utf8(*bytes))
        return std::unexpected("read " + file.string() + ": file is not valid UTF-8");
    auto record = json::read_document<VersionFile>(*bytes);
    if (!record)
        return std::unexpected("parse " + file.string() + ": " + record.error().to_string());
    return std::move(*record);
}

// Without a data folder loading succeeds but saving fails, since the value would be lost.
std::expected<void, std::string> save_version_file(const DataDir& data_dir,
                                                   const VersionFile& record) {
    if (!data_dir) return std::unexpected(std::string("application data directory unavailable"));
    // A text that is not UTF-8 would read back as another version or message, or not at all.
    auto text = rendered(record).finish();
    if (!text) return std::unexpected(text.error().to_string());
    *text += '\n';
    auto written = core::write_file_atomically(*data_dir / kVersionFile, *text);
    if (!written) return std::unexpected(written.error().to_string());
    return {};
}

namespace {

// If loading fails, nothing is written, so a damaged file is left as it is and not replaced by a
// record with a single field.
template <class Change>
std::expected<void, std::string> update_version_file(const DataDir& data_dir, Change change) {
    auto record = load_version_file(data_dir);
    if (!record) return std::unexpected(std::move(record.error()));
    change(*record);
    return save_version_file(data_dir, *record);
}

}  // namespace

std::expected<void, std::string> save_last_motd_id(const DataDir& data_dir, std::string_view id) {
    return update_version_file(data_dir,
                               [&](VersionFile& record) { record.last_motd_id = std::string(id); });
}

// Replaces the earlier skipped version; only one is remembered.
std::expected<void, std::string> save_skipped_version(const DataDir& data_dir,
                                                      std::string_view version) {
    return update_version_file(
        data_dir, [&](VersionFile& record) { record.skipped_version = std::string(version); });
}

}  // namespace orvane::backend
