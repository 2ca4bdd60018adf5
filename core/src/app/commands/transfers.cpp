// The commands that start and steer transfers: copy, move and delete of panel entries,
// drops, and what the transfer dialog and the task list send to a task.

#include <memory>

#include "handlers.hpp"
#include "orvane/core/transfer/drop.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

using transfer::TransferKind;
using transfer::TransferRequest;

namespace {

// Every kind other than Copy and Move falls to the delete wording, so a new TransferKind would be
// reported as a delete until it gets its own case.
std::string nothing_to(TransferKind kind) {
    switch (kind) {
        case TransferKind::Copy: return i18n::messages::error_nothing_to_copy();
        case TransferKind::Move: return i18n::messages::error_nothing_to_move();
        default: return i18n::messages::error_nothing_to_delete();
    }
}

// The tab test comes first, so the mount is asked for its capabilities only when the active tab is
// a listing. A panel showing anything else counts as not writable, and callers then report it as
// read-only.
bool writable(const PanelState& p) {
    return p.active_tab_is_listing() && p.mount->fs_info().capabilities.writable;
}

// The last step of every start: the named panel's status cleared, an open plug-in dialog
// closed, the modal task started.
void start_modal(AppState& state, bool side, TransferRequest request) {
    // Reached only with a finished request, so a refusal set while preparing stays on screen and
    // an older message goes once a task really starts.
    state.panel(side).status_message.reset();
    state.plugin_dialog.reset();
    state.tasks.start_modal(std::move(request));
}

// A preserve option: the entry's copy and, while the worker runs, the worker's.
template <typename Field, typename Setter>
void set_option(AppState& state, bool value, Field field, Setter setter) {
    transfer::TaskEntry* entry = state.tasks.modal_entry();
    // Without a modal task there is nothing to set, and the option is dropped silently.
    if (!entry) return;
    // The stored request changes even when no worker is running, so a start made later from that
    // request still carries the choice.
    entry->request.*field = value;
    if (entry->handle) ((*entry->handle).*setter)(value);
}

}  // namespace

// --- Preparing requests ----------------------------------------------------------------------

std::optional<TransferRequest> AppState::prepare_transfer(bool source_side, bool destination_side,
                                                          std::vector<vfs::VPath> paths,
                                                          TransferKind kind) {
    PanelState& src = panel(source_side);
    const PanelState& dst = panel(destination_side);
    // A source tab that is not a listing ends the call without a message, unlike the two refusals
    // below.
    if (!src.active_tab_is_listing()) return std::nullopt;
    // Both refusals go to the source panel, even though here it is the destination that cannot be
    // written. The destination is tested first, so an empty selection aimed at a read-only panel
    // reports the read-only error.
    if (!writable(dst)) {
        src.set_status(i18n::messages::error_read_only());
        return std::nullopt;
    }
    if (paths.empty()) {
        src.set_status(nothing_to(kind));
        return std::nullopt;
    }
    TransferRequest r;
    r.kind = kind;
    r.sources = std::move(paths);
    // The destination is the folder the other panel shows now. Path, mount id and mount are all
    // taken in this one call, so they describe the same moment even if a panel navigates
    // afterwards.
    r.destination = dst.path;
    r.source_dir = src.path;
    r.source_mount_id = src.mount->id();
    r.destination_mount_id = dst.mount->id();
    r.destination_label = dst.mount->display_path(dst.path);
    r.source_label = src.mount->display_path(src.path);
    r.src_fs = src.mount;
    r.dst_fs = dst.mount;
    return r;
}

// Builds a request for paths that come from outside the panels and are read through the local
// mount. No source panel exists, so refusals appear on the destination panel.
std::optional<TransferRequest> AppState::prepare_external_transfer(bool destination_side,
                                                                   std::vector<vfs::VPath> paths,
                                                                   TransferKind kind) {
    PanelState& dst = panel(destination_side);
    if (!writable(dst)) {
        dst.set_status(i18n::messages::error_read_only());
        return std::nullopt;
    }
    if (paths.empty()) {
        dst.set_status(nothing_to(kind));
        return std::nullopt;
    }
    panel::MountRef local;
    {
        // The block drops the registry guard as soon as the mount is fetched. Locking the registry
        // again on this thread while the guard lives aborts in a debug build and would otherwise
        // wait forever.
        const RegistryGuard guard = registry();
        local = guard->local_mount();
    }
    TransferRequest r;
    r.kind = kind;
    // Reads the first path, so it has to stay above the move of the list and below the check for
    // an empty one. With several paths the label names only the first.
    r.source_label = local->display_path(paths.front());
    r.sources = std::move(paths);
    r.destination = dst.path;
    // The paths belong to no panel folder, so the root serves as their source folder.
    r.source_dir = vfs::VPath::root();
    r.source_mount_id = local->id();
    r.destination_mount_id = dst.mount->id();
    r.destination_label = dst.mount->display_path(dst.path);
    // Moved last because the label and the mount id above still read from it.
    r.src_fs = std::move(local);
    r.dst_fs = dst.mount;
    return r;
}

// --- Starting --------------------------------------------------------------------------------

void AppState::begin_copy_or_move(bool is_move) {
    std::vector<vfs::VPath> paths = panel(active_side).transfer_paths();
    std::optional<TransferRequest> request = prepare_transfer(
        active_side, !active_side, std::move(paths), is_move ? TransferKind::Move : TransferKind::Copy);
    // An empty result means prepare_transfer has already set any message there is to show, so
    // nothing is added here.
    if (!request) return;
    start_modal(*this, active_side, std::move(*request));
}

// Does its own checks instead of calling prepare_transfer: one panel is both source and
// destination here, so that same panel must be writable and receives the messages.
void AppState::begin_delete() {
    PanelState& p = panel(active_side);
    if (!writable(p)) {
        p.set_status(i18n::messages::error_read_only());
        return;
    }
    std::vector<vfs::VPath> paths = p.transfer_paths();
    if (paths.empty()) {
        p.set_status(i18n::messages::error_nothing_to_delete());
        return;
    }
    // This one capability decides the label, the default way of deleting and whether the dialog
    // may choose. With a trash, delete_permanent starts false and trash_available true; without
    // one, the two are swapped.
    const bool trash = p.mount->fs_info().capabilities.trash;
    // The names must be collected before the paths are moved into the request. A path without a
    // file name adds an empty string, so names and sources keep the same length and order.
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(paths.size());
    for (const vfs::VPath& path : paths)
        names->emplace_back(path.file_name().value_or(std::string_view()));
    TransferRequest r;
    r.kind = TransferKind::Delete;
    r.sources = std::move(paths);
    // A delete writes nowhere else, so the panel's own folder and mount id fill the destination
    // fields, and dst_fs is left unset.
    r.destination = p.path;
    r.source_dir = p.path;
    r.source_mount_id = p.mount->id();
    r.destination_mount_id = p.mount->id();
    r.destination_label =
        trash ? i18n::messages::delete_trash() : i18n::messages::delete_forever();
    r.source_label = p.mount->display_path(p.path);
    r.names = std::move(names);
    r.src_fs = p.mount;
    r.delete_permanent = !trash;
    r.trash_available = trash;
    start_modal(*this, active_side, std::move(r));
}

// --- Steps of apply ------------------------------------------------------------------------------

namespace handlers {

void run(AppState& state, cmd::BeginCopy&) {
    state.begin_copy_or_move(false);
}

void run(AppState& state, cmd::BeginMove&) {
    state.begin_copy_or_move(true);
}

void run(AppState& state, cmd::BeginDelete&) {
    state.begin_delete();
}

void run(AppState& state, cmd::DropTransfer& c) {
    // A drop is ignored while a modal task exists or a name is being edited in either panel, since
    // it would start a second modal task or change the listing under the edit.
    if (state.tasks.modal_id() || state.left.inline_edit || state.right.inline_edit) return;
    // Tested here as well because the prepare functions would report such a target as read-only; a
    // drop on it is meant to end without a message.
    if (!state.panel(c.target_side).active_tab_is_listing()) return;
    const TransferKind kind = c.is_move ? TransferKind::Move : TransferKind::Copy;
    std::optional<TransferRequest> request;
    if (auto* host = std::get_if<cmd::HostPaths>(&c.source)) {
        auto paths = transfer::external_paths_to_vpaths(host->paths);
        // A failed conversion refuses the whole drop and shows the reason on the target panel; no
        // part of the list is transferred.
        if (!paths) {
            state.panel(c.target_side)
                .set_status(i18n::messages::error_generic(paths.error().to_string()));
            return;
        }
        request = state.prepare_external_transfer(c.target_side, std::move(*paths), kind);
    } else {
        // Dropping a panel's entries back onto the same panel does nothing. Paths from the host
        // have no source side and never reach this test.
        if (c.source_side == c.target_side) return;
        std::vector<vfs::VPath> paths;
        for (const std::string& text : std::get<cmd::PanelPaths>(c.source).paths) {
            // A text that does not form a valid path is skipped and the others still go. If none
            // is left, prepare_transfer reports that there is nothing to copy or move.
            if (auto path = vfs::VPath::make(text)) paths.push_back(std::move(*path));
        }
        request = state.prepare_transfer(c.source_side, c.target_side, std::move(paths), kind);
    }
    if (!request) return;
    start_modal(state, c.target_side, std::move(*request));
    // The same call QueueTransfer makes, here directly after the start, so a drop goes to the
    // queue without a further command from the dialog. It acts on the modal task, so start_modal
    // has to come first.
    state.tasks.dispatch_queued();
}

void run(AppState& state, cmd::CancelTransfer&) {
    state.tasks.cancel_modal();
}

void run(AppState& state, cmd::ResolveConflict& c) {
    // An id in the command wins; without one the answer goes to the modal task. This lets the task
    // list answer for a task that has left the dialog.
    const std::optional<std::uint64_t> id = c.task_id ? c.task_id : state.tasks.modal_id();
    if (!id) return;
    transfer::TaskEntry* entry = state.tasks.find(*id);
    // The task may have gone since the question was shown, or may have no worker; the answer is
    // then dropped.
    if (entry && entry->handle)
        entry->handle->resolve(static_cast<transfer::ConflictDecision>(c.decision));
}

void run(AppState& state, cmd::ProceedTransfer&) {
    state.tasks.proceed_modal();
}

void run(AppState& state, cmd::RunTransferInBackground&) {
    state.tasks.dispatch_run_now();
}

void run(AppState& state, cmd::QueueTransfer&) {
    state.tasks.dispatch_queued();
}

void run(AppState& state, cmd::SetDeletePermanent& c) {
    transfer::TaskEntry* entry = state.tasks.modal_entry();
    if (!entry) return;
    const bool trash = entry->request.trash_available;
    // Without a trash the result is permanent whatever was asked: value false with trash false
    // gives true. With a trash the user's choice stands.
    const bool effective = c.value || !trash;
    // Kept in the entry as well: a task queued now restarts from its stored request and
    // must delete the way the dialog said.
    entry->request.delete_permanent = effective;
    if (entry->handle) entry->handle->set_delete_permanent(effective, trash);
}

void run(AppState& state, cmd::SetPreservePermissions& c) {
    // The four preserve commands differ only in this pair. Field and setter must name the same
    // option, or the stored request and the running worker would disagree.
    set_option(state, c.value, &TransferRequest::preserve_permissions,
               &transfer::DetachedHandle::set_preserve_permissions);
}

void run(AppState& state, cmd::SetPreserveTimestamps& c) {
    set_option(state, c.value, &TransferRequest::preserve_timestamps,
               &transfer::DetachedHandle::set_preserve_timestamps);
}

void run(AppState& state, cmd::SetPreserveOwner& c) {
    set_option(state, c.value, &TransferRequest::preserve_owner,
               &transfer::DetachedHandle::set_preserve_owner);
}

void run(AppState& state, cmd::SetPreserveAttributes& c) {
    set_option(state, c.value, &TransferRequest::preserve_attributes,
               &transfer::DetachedHandle::set_preserve_attributes);
}

void run(AppState& state, cmd::TaskControl& c) {
    // Only 0 and 1 are told apart; any other number, such as 2 or 7, requeues the task.
    const auto control = c.action == 0   ? transfer::TaskControl::Run
                         : c.action == 1 ? transfer::TaskControl::Pause
                                         : transfer::TaskControl::Requeue;
    state.tasks.task_control(c.task_id, control);
}

}  // namespace handlers

}  // namespace orvane::core::app
