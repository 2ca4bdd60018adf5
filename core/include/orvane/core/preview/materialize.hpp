#pragma once

// Exports of previewed files: a file of a mount without host paths is copied into a host
// file for previewers that need a path (the system preview), on a thread of its own.
//
// Where exports go: the per-user folder of the platform layer (mode 0700), then a folder
// unique to this run, then one folder per export, then the mount id and the entry name.
// Folders are made 0700 and files 0600, with O_EXCL and without following links, so two
// exports never share a file and nothing planted in the way is written through. Only
// files this run exported are ever deleted.
//
// Thread safety: an ExportJob belongs to the UI thread. Its thread touches only its own
// mount handle, its destination, the cancel flag (read before every chunk) and the shared
// record, which it locks briefly to set the total, add to the count and store the outcome.
// Several exports may run at once.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/core/panel/entry.hpp"

namespace orvane::core::panel {
class PanelState;
}

namespace orvane::core::preview::materialize {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What an export thread and its session share, behind ExportRecord::mutex.
struct ExportShared {
    // The size from the mount's stat; absent until the stat, and when it gives none.
    std::optional<std::uint64_t> total;
    // Absent while the export runs; an error is the complete user-facing message.
    std::optional<std::expected<void, std::string>> outcome;
    // Bytes written to the destination so far.
    std::uint64_t copied = 0;
    // The thread created the destination file, so it is this run's to delete.
    bool created = false;
};

struct ExportRecord {
    std::mutex mutex;
    ExportShared shared;
};

// A running export as its session keeps it. Dropping a job whose thread still runs sets
// the cancel flag and hands the thread to the let-go exports, without waiting for it: it
// stops at its next chunk and deletes its partial file, and is joined once it has ended
// (at the latest when the process exits, which waits for it).
struct ExportJob {
    std::filesystem::path destination;
    std::string name;
    CancelFlag cancel;
    std::shared_ptr<ExportRecord> shared;
    // Set by the thread as its last step.
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;

    ExportJob() = default;
    ExportJob(ExportJob&&) noexcept = default;
    ExportJob& operator=(ExportJob&& other) noexcept;
    ~ExportJob();

    // Whether the thread has stored its outcome; never blocks.
    bool is_finished() const;
    // Waits for the thread; nothing when it was joined or let go already.
    void join();

  private:
    // Cancels a thread that still runs and hands it to the let-go exports.
    void let_go();
};

// Waits until every export thread that a dropped job let go has ended and joins them.
// Blocks for as long as the slowest of them takes to reach its next chunk.
void join_let_go_exports();

// Starts copying the file at path (a mount path as text) of mount to destination on a
// new thread. The outcome is done, the cancelled message, or a message of
// export_error_text for the failing step: "stat" (also for a directory: "directory export
// not supported"), "open_read", "create", "read" or "write".
ExportJob start_export_vfs(panel::MountRef mount, std::string path, std::string name,
                           std::filesystem::path destination);

// Writes "orvane preview export ({context}): {error}" to standard error and gives the
// message "Preview export failed: {error}".
std::string export_error_text(std::string_view context, std::string_view error);

// A fresh destination for an export of the entry name of the mount: the per-user export
// folder, this run's folder, a folder no other export of this run uses, the mount id and
// the name. Touches nothing; the export makes the folders.
std::filesystem::path export_temp_path(std::string_view mount_id, std::string_view name);

// Whether the host path lies in a folder of this run's exports (a component equals this
// run's folder name, which no earlier run or other user shares).
bool is_in_preview_temp_dir(const std::filesystem::path& path);

// Deletes an exported file and the folders of its export when they are empty, ignoring
// errors; a path outside this run's exports is left alone.
void remove_export(const std::filesystem::path& path);

// What a panel's cursor entry is to a preview.
struct PreviewTarget {
    enum class Kind : std::uint8_t { Nothing, Error, HostFile, MountFile };
    Kind kind = Kind::Nothing;
    std::string message;              // Error
    std::filesystem::path host_path;  // HostFile
    std::string name;                 // HostFile, MountFile
};

// Nothing for no entry or the parent row and for a directory of a mount without host
// paths; MountFile for any other entry of such a mount; HostFile when the entry has a
// host path whose metadata can be read; Error with the export message of context
// "resolve path" when the name cannot be joined, "host path" ("not found") when the
// metadata cannot be read.
PreviewTarget resolve_preview_target(const panel::PanelState& panel);

}  // namespace orvane::core::preview::materialize
