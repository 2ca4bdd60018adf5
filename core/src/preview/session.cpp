/*
 * Keeps the state of one preview: the panel entry it is bound to, how that entry can be read, and
 * the background export that gives a mount's file a host path for previewers that need one.
 * bind_source() drops the old source and resolves the new one, ensure_host_file() starts or
 * cancels the export, and content() turns the fields into what to show. A finished export changes
 * nothing until poll() collects it, so poll() has to be called repeatedly. Progress and outcome
 * come from the job through state guarded by its mutex; the cancel flag goes the other way.
 */
#include "orvane/core/preview/session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ostream>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/core/preview_match.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

tabs::PreviewSourceKey preview_source_key(const PanelState& panel) {
    tabs::PreviewSourceKey key;
    key.mount_id = panel.mount ? panel.mount->id() : std::string();
    key.directory = panel.path.str();
    // In an empty listing the cursor is past the end. The key then still tells the mount and
    // directory apart, but carries no entry name.
    if (panel.cursor < panel.entries.size()) {
        const EntryLite& entry = panel.entries[panel.cursor];
        key.name = entry.name;
        key.is_directory = entry.is_dir;
    }
    return key;
}

}  // namespace orvane::core::panel

namespace orvane::core::preview::session {

namespace fs = std::filesystem;
using materialize::PreviewTarget;

namespace {

constexpr std::string_view kQuickLook = "quicklook";

// The length from the host's metadata (links followed), 0 when it cannot be read.
std::uint64_t host_length(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool host_metadata_readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The result points into catalog, so it is valid only until that vector changes; nullptr means no
// spec has this id.
const PreviewerSpec* find_spec(const std::vector<PreviewerSpec>& catalog, std::string_view id) {
    auto it = std::find_if(catalog.begin(), catalog.end(),
                           [&](const PreviewerSpec& s) { return s.id == id; });
    return it == catalog.end() ? nullptr : &*it;
}

}  // namespace

std::string PreviewContent::to_string() const {
    struct Show {
        std::string operator()(const Empty&) const { return "Empty"; }
        std::string operator()(const Exporting& e) const {
            // An unknown total prints as "?", for example "Exporting(/tmp/a, total ?, copied 5)".
            return "Exporting(" + e.destination.native() + ", total " +
                   (e.total ? std::to_string(*e.total) : "?") + ", copied " +
                   std::to_string(e.copied) + ")";
        }
        std::string operator()(const Error& e) const { return "Error(" + e.message + ")"; }
        std::string operator()(const Ready& r) const {
            std::string target =
                std::holds_alternative<HostFile>(r.target)
                    ? "host " + std::get<HostFile>(r.target).path.native()
                    : "descriptor " + std::to_string(std::get<Descriptor>(r.target).generation);
            return "Ready(" + r.display_name + ", " + target + ", " + std::string(r.previewer_id) +
                   (r.is_default ? ", default)" : ")");
        }
    };
    return std::visit(Show{}, value);
}

std::ostream& operator<<(std::ostream& os, const PreviewContent& content) {
    return os << content.to_string();
}

// The first spec marked as default wins, then the first spec of all; an empty catalog still yields
// an id, though no spec stands behind it.
std::string_view default_previewer_id(const std::vector<PreviewerSpec>& catalog) {
    for (const PreviewerSpec& s : catalog) {
        if (s.is_default) return s.id;
    }
    return catalog.empty() ? kQuickLook : catalog.front().id;
}

// The id is chosen from the member catalog because specs has already been moved from; this relies
// on catalog being declared before previewer_id.
PreviewSession::PreviewSession(std::vector<PreviewerSpec> specs, PanelId side_)
    : catalog(std::move(specs)), previewer_id(default_previewer_id(catalog)), side(side_) {}

PreviewSession::~PreviewSession() {
    // Nobody shows the session's files any more.
    if (pending_removal) materialize::remove_export(*pending_removal);
    if (exported) materialize::remove_export(*exported);
    // An export that finished unpolled would leave its file behind; one still running
    // sees the flag and deletes its own.
    if (export_job) {
        export_job->cancel->store(true, std::memory_order_release);
        // Only a finished job is joined, so destruction does not wait for a copy in progress.
        if (export_job->is_finished()) {
            export_job->join();
            discard_destination(*export_job);
        }
    }
}

// Compares with a key built afresh from the panel, so moving the cursor is enough to make this
// false. It is also false before the first bind and after clear().
bool PreviewSession::is_bound_to(const panel::PanelState& panel) const {
    return source && *source == panel::preview_source_key(panel);
}

// Returns true when the source changed, even if the new one resolves to an error or to nothing;
// the same key keeps all state. Polling first lets a finished export of the old source become its
// host file, which is then released like any other.
bool PreviewSession::bind_source(const panel::PanelState& panel) {
    poll();
    PreviewSourceKey key = panel::preview_source_key(panel);
    if (source && *source == key) return false;

    cancel_export();
    // Must run before host_file is reset below, since it compares that path with the exported one.
    release_host_file();
    descriptor.reset();
    mount_source.reset();
    size.reset();
    display_name.reset();
    // Copied out because the key is moved into source on the next line.
    const bool is_directory = key.is_directory;
    source = std::move(key);
    host_file.reset();
    error.reset();

    PreviewTarget target = materialize::resolve_preview_target(panel);
    switch (target.kind) {
        case PreviewTarget::Kind::Nothing:
            break;
        case PreviewTarget::Kind::Error:
            error = std::move(target.message);
            break;
        case PreviewTarget::Kind::HostFile: {
            display_name = target.name;
            const std::uint64_t length = host_length(target.host_path);
            // When no previewer matches, the previous choice stays.
            if (auto id =
                    pick_previewer(catalog, target.name, is_directory, length, target.host_path))
                previewer_id = *id;
            host_file = HostFile{std::move(target.host_path), std::move(target.name), is_directory};
            // With mount_source empty and the old job cancelled, this cannot start an export: a
            // host file is shown from where it lies.
            ensure_host_file();
            break;
        }
        case PreviewTarget::Kind::MountFile: {
            auto path = panel.path.join(target.name);
            if (!path) {
                error = i18n::messages::preview_export_failed(path.error().to_string());
                break;
            }
            auto opened = panel.mount->open_file_descriptor_at(*path);
            if (!opened) {
                error = i18n::messages::preview_export_failed(opened.error().to_string());
                break;
            }
            // A failed stat or an unknown size counts as 0, and that 0 is also what the size rules
            // see.
            auto st = panel.mount->stat(*path);
            const std::uint64_t length = st && st->size ? *st->size : 0;
            size = length;
            if (auto id = pick_previewer_vfs(catalog, target.name, is_directory, length, **opened))
                previewer_id = *id;
            // A fresh number lets a viewer tell this descriptor from the one before, even when
            // both files have the same name.
            ++generation;
            descriptor = std::move(*opened);
            // Copies the name, which the next statement moves away. It must be set before
            // ensure_host_file(), which exports from it.
            mount_source = MountSource{path->str(), panel.mount, target.name};
            display_name = std::move(target.name);
            ensure_host_file();
            break;
        }
    }
    return true;
}

void PreviewSession::set_catalog(std::vector<PreviewerSpec> specs) {
    if (!find_spec(catalog, previewer_id)) previewer_id = default_previewer_id(specs);
    catalog = std::move(specs);
}

// Brings the export in line with the chosen previewer, so it has to follow any change of
// previewer_id or source. A previewer that can read a descriptor needs no export, and a running
// one is stopped.
void PreviewSession::ensure_host_file() {
    const PreviewerSpec* spec = current_spec();
    if (!spec || !spec->needs_host_file) {
        cancel_export();
        return;
    }
    // An exported copy that has vanished from the disk falls through and is exported again, as
    // mount_source is still there.
    if (host_file && !host_file->is_directory && host_metadata_readable(host_file->path)) return;
    if (!export_job && mount_source) {
        const std::string& mount_id = mount_source->mount->id();
        export_job = materialize::start_export_vfs(
            mount_source->mount, mount_source->path, mount_source->name,
            materialize::export_temp_path(mount_id, mount_source->name));
    }
}

// Removes the destination only if the job itself created it, so a file that was there before is
// left alone. The flag is copied out so that the removal runs without the lock. Callers join the
// job first, so the flag is final.
void PreviewSession::discard_destination(const materialize::ExportJob& job) {
    bool created = false;
    {
        std::lock_guard lock(job.shared->mutex);
        created = job.shared->shared.created;
    }
    if (created) materialize::remove_export(job.destination);
}

// Blocks until the export thread has ended, unlike clear(), which lets a running job go. Only
// after the join is it certain that nothing more is written to the destination.
void PreviewSession::cancel_export() {
    if (!export_job) return;
    materialize::ExportJob job = std::move(*export_job);
    export_job.reset();
    job.cancel->store(true, std::memory_order_release);
    job.join();
    discard_destination(job);
}

// Does not delete the exported copy at once: the path waits in pending_removal until the next
// poll(), so a viewer that still has it open gets time to let go. Only one path can wait, so an
// older one is removed here.
void PreviewSession::release_host_file() {
    if (!host_file) return;
    if (exported && host_file->path == *exported) {
        if (pending_removal) materialize::remove_export(*pending_removal);
        pending_removal = std::move(host_file->path);
        host_file.reset();
        exported.reset();
    }
    // Any other host file is the user's own: it stays as it is.
}

// The removal comes before the early return, so it happens on each call, with or without an
// export.
void PreviewSession::poll() {
    if (pending_removal) {
        materialize::remove_export(*pending_removal);
        pending_removal.reset();
    }
    if (!export_job || !export_job->is_finished()) return;
    // Taken out of the member first, so that ensure_host_file() can start a new export afterwards.
    materialize::ExportJob job = std::move(*export_job);
    export_job.reset();
    job.join();
    std::optional<std::expected<void, std::string>> outcome;
    {
        std::lock_guard lock(job.shared->mutex);
        outcome = job.shared->shared.outcome;
    }
    // The flag outranks the outcome: a copy that completed just before it was cancelled is still
    // thrown away.
    if (job.cancel->load(std::memory_order_acquire)) {
        discard_destination(job);
        error = i18n::messages::preview_cancelled();
    } else if (outcome && *outcome) {
        // An earlier export whose file went away leaves its folders behind.
        if (exported && *exported != job.destination) materialize::remove_export(*exported);
        host_file = HostFile{job.destination, job.name, false};
        exported = job.destination;
    } else {
        discard_destination(job);
        // A job that ended without recording an outcome gets a general message. The error stays
        // until the next source is bound or clear() runs.
        error = outcome ? outcome->error() : i18n::messages::preview_export_failed("export failed");
    }
}

void PreviewSession::clear() {
    // Raised before poll(), so a job that has already finished is discarded there instead of
    // becoming the host file. The cancellation error poll() then sets is wiped at the end.
    if (export_job) export_job->cancel->store(true, std::memory_order_release);
    poll();
    // The exported copy is only queued here; the next poll() or the destructor deletes it.
    release_host_file();
    source.reset();
    // The thread stops at its next chunk and deletes its partial file itself.
    export_job.reset();
    host_file.reset();
    descriptor.reset();
    mount_source.reset();
    size.reset();
    display_name.reset();
    error.reset();
}

const PreviewerSpec* PreviewSession::current_spec() const {
    return find_spec(catalog, previewer_id);
}

// A previewer_id that is not in the catalog turns the finished preview into an error, so Ready
// always names an existing spec.
PreviewContent PreviewSession::ready(
    std::variant<PreviewContent::HostFile, PreviewContent::Descriptor> target,
    std::string name) const {
    const PreviewerSpec* spec = current_spec();
    if (!spec)
        return {
            PreviewContent::Error{i18n::messages::preview_export_failed("previewer unavailable")}};
    return {PreviewContent::Ready{std::move(name), std::move(target), spec->id, spec->is_default}};
}

// The order of the tests is the precedence: an error hides everything, and a host file beats the
// descriptor. While a previewer that needs a host file waits for its export, the descriptor is
// passed over and Exporting is shown.
PreviewContent PreviewSession::content() const {
    if (error) return {PreviewContent::Error{*error}};
    if (host_file)
        return ready(PreviewContent::HostFile{host_file->path},
                     display_name.value_or(host_file->name));
    const PreviewerSpec* spec = current_spec();
    if (descriptor && display_name && (!spec || !spec->needs_host_file))
        return ready(PreviewContent::Descriptor{generation}, *display_name);
    if (export_job) {
        // Held while both numbers are copied, so total and copied belong to the same moment.
        std::lock_guard lock(export_job->shared->mutex);
        const materialize::ExportShared& s = export_job->shared->shared;
        return {PreviewContent::Exporting{export_job->destination, s.total, s.copied}};
    }
    return {PreviewContent::Empty{}};
}

// A host file is measured anew on each call, so the figure follows a file that grows and drops to
// 0 when it vanishes. Otherwise the size noted at binding is used.
std::optional<std::uint64_t> PreviewSession::status_file_size() const {
    if (host_file) return host_length(host_file->path);
    if (size) return size;
    if (export_job) {
        std::lock_guard lock(export_job->shared->mutex);
        return export_job->shared->shared.total;
    }
    return std::nullopt;
}

}  // namespace orvane::core::preview::session
