#pragma once

// PreviewSession: the state behind a preview tab: which entry of which panel it shows,
// with which previewer, how the previewer reaches the file (a host path, or an open
// descriptor of the entry's mount), the size for the status bar, the export of the file
// to a host file when the previewer needs a path, and the message shown when something
// failed. The session says which previewer, which file and which state; the views draw.
//
// Thread safety: owned by the UI thread, which alone calls its operations. The only
// other thread is the one of a running export, which shares the job's record (behind its
// mutex) and cancel flag; content, status_file_size and poll read the record under the
// lock and never block. cancel_export, used when rebinding and when the previewer no
// longer needs a host file, waits for the export thread to notice the flag (at most one
// chunk of 65,536 bytes).

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/tabs.hpp"
#include "orvane/core/preview/materialize.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/ui_model/preview.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::panel {

// The source key of the panel's cursor entry: the mount id, the directory, the entry's
// name and directory flag (empty name and false when the cursor is on no entry).
tabs::PreviewSourceKey preview_source_key(const PanelState& panel);

}  // namespace orvane::core::panel

namespace orvane::core::preview::session {

using tabs::PreviewSourceKey;
using ui_model::PanelId;
using ui_model::preview::PreviewerSpec;

// What the preview shows.
struct PreviewContent {
    // Nothing: no entry, the parent row, a directory of a mount without host paths, or a
    // previewer that needs a host file while there is none and no export runs.
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Exporting {
        std::filesystem::path destination;
        std::optional<std::uint64_t> total;
        std::uint64_t copied = 0;
        friend bool operator==(const Exporting&, const Exporting&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct HostFile {
        std::filesystem::path path;
        friend bool operator==(const HostFile&, const HostFile&) = default;
    };
    // The descriptor itself is handed out by the application state; the generation tells
    // a view whether it holds the current one.
    struct Descriptor {
        std::uint64_t generation = 0;
        friend bool operator==(const Descriptor&, const Descriptor&) = default;
    };
    struct Ready {
        std::string display_name;
        std::variant<HostFile, Descriptor> target;
        std::string_view previewer_id;
        bool is_default = false;
        friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<Empty, Exporting, Error, Ready> value;

    friend bool operator==(const PreviewContent&, const PreviewContent&) = default;
    // "Empty", "Exporting(path, total ?, copied 0)", "Error(text)",
    // "Ready(name, host path | descriptor 3, text, default)".
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& os, const PreviewContent& content);

// The host file the previewer is given.
struct HostFile {
    std::filesystem::path path;
    std::string name;
    bool is_directory = false;
};

// A file of a mount without host paths, kept to export it when needed.
struct MountSource {
    std::string path;  // the in-mount path
    panel::MountRef mount;
    std::string name;
};

class PreviewSession final : public tabs::PreviewSessionSlot {
  public:
    // --- The record ---------------------------------------------------------------------

    std::optional<std::uint64_t> size;  // of a file of another mount, from its stat
    std::vector<PreviewerSpec> catalog;
    std::optional<PreviewSourceKey> source;
    std::optional<materialize::ExportJob> export_job;
    std::optional<HostFile> host_file;
    std::optional<MountSource> mount_source;
    std::optional<std::string> display_name;
    std::optional<std::string> error;  // a complete message shown instead of the preview
    std::optional<std::filesystem::path> pending_removal;  // deleted at the next poll
    std::string_view previewer_id;                         // a previewer's id, or "quicklook"
    std::shared_ptr<const vfs_types::Descriptor> descriptor;
    std::uint64_t generation = 0;  // raised whenever a file of another mount is bound
    PanelId side = PanelId::Left;
    // The host file this session exported, the only kind of file it ever deletes.
    std::optional<std::filesystem::path> exported;

    // --- Building -----------------------------------------------------------------------

    // Bound to nothing, previewer as set_catalog picks it for a fresh session.
    PreviewSession(std::vector<PreviewerSpec> catalog, PanelId side);
    // Deletes the exported files it holds, waits to remove or has not collected yet; lets
    // a running export go, which then deletes its partial file.
    ~PreviewSession() override;
    PreviewSession(const PreviewSession&) = delete;
    PreviewSession& operator=(const PreviewSession&) = delete;

    // --- Binding ------------------------------------------------------------------------

    // Rebinds to the panel's cursor entry when its source key differs from source; true
    // when it rebound. Any failure becomes the error message.
    bool bind_source(const panel::PanelState& panel);
    // Whether source equals the panel's source key (false when bound to nothing).
    bool is_bound_to(const panel::PanelState& panel) const;
    // Drops everything that binds the session to a file; a running export is cancelled
    // without waiting. Catalog, previewer, generation, side and a pending removal stay.
    void clear() override;

    // --- Previewer ------------------------------------------------------------------------

    // Replaces the catalog; the previewer stays when the old catalog had it, else becomes
    // the first default previewer, else the first one, else "quicklook".
    void set_catalog(std::vector<PreviewerSpec> catalog);
    // Starts an export when the current previewer needs a host file that is not there,
    // cancels one that is no longer needed.
    void ensure_host_file();

    // --- Exports ------------------------------------------------------------------------

    // Collects a finished export (ready, cancelled or failed) and deletes a pending file.
    void poll();
    // Stops a running export, waits for its thread and deletes what it wrote.
    void cancel_export();
    // Lets go of the host file; one this session exported is deleted at the next poll.
    void release_host_file();

    // --- Reading ------------------------------------------------------------------------

    PreviewContent content() const;
    // The host file's current length (0 when unreadable), else the mount's size, else an
    // export's total.
    std::optional<std::uint64_t> status_file_size() const;

  private:
    const PreviewerSpec* current_spec() const;
    PreviewContent ready(std::variant<PreviewContent::HostFile, PreviewContent::Descriptor> target,
                         std::string name) const;
    // Deletes the job's destination when its thread created it.
    static void discard_destination(const materialize::ExportJob& job);
};

// The default previewer of a catalog: the first default previewer, else the first one, else
// "quicklook".
std::string_view default_previewer_id(const std::vector<PreviewerSpec>& catalog);

}  // namespace orvane::core::preview::session
