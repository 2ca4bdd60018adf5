// The commands of the bookmark tree, of UI plug-in actions, dialogs and answers, and of
// preview tabs. None of them is gated.

#include <algorithm>

#include "handlers.hpp"
#include "orvane/core/panel/mount_for_uri.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/uri.hpp"

namespace orvane::core::app {

using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;

namespace {

// The same kind values are defined in locations.cpp; the two sets have to stay equal.
constexpr std::uint64_t kConnectVolume = 1;
constexpr std::uint64_t kLocalVolume = 0;
constexpr std::uint8_t kSlotCount = 10;

ui_model::PanelId panel_id(bool side) {
    return side ? ui_model::PanelId::Right : ui_model::PanelId::Left;
}

// Whether the plug-in may have the host connect the URI: the local disk, or a scheme of
// its own manifest. A UI plug-in must not reach another plug-in's file system, which runs
// with that plug-in's network and credential grants.
std::optional<std::string> plugin_connect_refusal(const plugin_catalog::PluginCatalog& catalog,
                                                  std::string_view plugin_id,
                                                  std::string_view uri) {
    // A URI without a scheme yields no value here. That equals neither file nor a declared scheme,
    // so the URI is refused.
    const std::optional<std::string_view> scheme = vfs::uri_scheme(uri);
    if (scheme == "file") return std::nullopt;
    const plugin_catalog::CatalogEntry* entry = catalog.entry(plugin_id);
    // A plug-in that is missing from the catalog or declares no file system gets no scheme beyond
    // file.
    if (scheme && entry && entry->manifest.vfs) {
        for (const vfs::ProtocolDecl& proto : entry->manifest.vfs->protocols) {
            const auto& schemes = proto.uri_schemes;
            if (std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end())
                return std::nullopt;
        }
    }
    return "the plug-in " + std::string(plugin_id) + " may not open " +
           std::string(scheme.value_or("this")) + " URIs";
}

// The place a bookmark leads to, on the side; errors go to the side's status line and a
// success saves the tabs.
void open_bookmark_place(AppState& state, bool side, const bookmarks_store::BookmarkNode& node) {
    // Groups, places without a target and places marked invalid are skipped without a message.
    if (!node.is_place() || !node.target) return;
    const auto& bookmarks = state.bookmarks.bookmarks();
    if (bookmarks && bookmarks->invalid_place_ids.contains(node.id)) return;
    // The target is passed by value, so the moves inside open_bookmark_target empty a copy and not
    // the stored bookmark.
    if (auto opened = state.open_bookmark_target(side, *node.target); !opened) {
        state.panel(side).set_status(std::move(opened.error()));
        return;
    }
    state.save_tab_sessions();
}

}  // namespace

// --- Bookmarks -------------------------------------------------------------------------------

std::expected<void, std::string> AppState::open_bookmark_target(
    bool side, bookmarks_store::BookmarkTarget target) {
    // The path is checked before the mount is requested, so a malformed bookmark fails without a
    // connection attempt.
    auto path = vfs::VPath::make(target.path);
    if (!path) return std::unexpected(path.error().to_string());
    // A missing or empty mount URI means the local disk.
    const std::string uri =
        target.mount_uri && !target.mount_uri->empty() ? *target.mount_uri : "file:///";
    std::expected<panel::MountRef, std::string> mount = [&] {
        const RegistryGuard guard = registry();
        return panel::mount_for_uri(*guard, uri);
    }();
    if (!mount) return std::unexpected(std::move(mount.error()));
    PanelState& p = panel(side);
    const bool local = uri == "file:///" || vfs::uri_scheme(uri) == "file";
    std::size_t volume = 0;
    for (std::size_t i = 0; i < p.volumes.size(); ++i) {
        const panel::VolumeEntry& v = p.volumes[i];
        // A local target takes the first local volume, any other the connect entry with exactly
        // the same URI. With the volumes local, a, b, a target on b gives 2; without a match the
        // index stays 0.
        if (local ? v.kind == kLocalVolume : (v.kind == kConnectVolume && v.uri == uri)) {
            volume = i;
            break;
        }
    }
    p.switch_mount_highlighted(std::move(*mount), std::move(*path), volume,
                               std::move(target.focused_entry));
    return {};
}

// --- Plug-in answers -------------------------------------------------------------------------

void AppState::apply_host_commands(bool side, std::string_view plugin_id, HostCommand command) {
    // Uses the registration the plug-in has now, or 0 if it has none. Dialog answers go to the
    // function below directly, with the registration stored when the dialog was shown.
    apply_plugin_host_command(side, plugin_id, ui_registry.registration_of(plugin_id).value_or(0),
                              std::move(command));
}

void AppState::apply_plugin_host_command(bool side, std::string_view plugin_id,
                                         ui_plugins::Registration registration,
                                         HostCommand command) {
    // A new dialog replaces whichever one is open, even that of another plug-in. The side and
    // registration are stored with it, so later events and commands of the dialog reach the same
    // panel and the same registration.
    if (auto* show = std::get_if<HostCommand::ShowDialog>(&command.value)) {
        plugin_dialog.reset();
        plugin_dialog = PluginDialogState{std::string(plugin_id), std::move(show->dialog), {},
                                          side, registration};
        return;
    }
    if (std::holds_alternative<HostCommand::CloseDialog>(command.value)) {
        plugin_dialog.reset();
        return;
    }
    // This has to happen before the mapping, because map_host_command does not pass the plug-in's
    // id on. The refusal appears on the panel that would have received the mount: side false with
    // opposite true gives side true.
    if (auto* connect = std::get_if<HostCommand::ConnectMountUri>(&command.value)) {
        if (auto refusal = plugin_connect_refusal(plugin_catalog, plugin_id, connect->uri)) {
            panel(side != connect->opposite)
                .set_status(i18n::messages::error_connect(*refusal));
            return;
        }
    }
    // The command is taken out first: nothing of this call is held across the nested apply.
    std::optional<AppCommand> mapped = map_host_command(std::move(command), side);
    // The mapped command passes the gate in apply like any other, so a panel-gated one is dropped
    // while a plug-in dialog is still open.
    if (mapped) apply(std::move(*mapped));
}

void AppState::apply_dialog_response(DialogResponse response) {
    // Keep changes nothing. Replace, Patch and a host command need an open dialog and have no
    // effect without one, as the dialog may have closed while the answer was on its way.
    std::visit(
        [this](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, DialogResponse::Keep>) {
            } else if constexpr (std::is_same_v<R, DialogResponse::Replace>) {
                if (!plugin_dialog) return;
                plugin_dialog->dialog = std::move(r.dialog);
                // Patched values are keyed by node id; if kept, they would carry over to nodes
                // with the same id in the new dialog.
                plugin_dialog->bindings.clear();
            } else if constexpr (std::is_same_v<R, DialogResponse::Patch>) {
                if (!plugin_dialog) return;
                // A patch overwrites the values of the nodes it names and leaves earlier patches
                // of other nodes in force.
                for (auto& [node_id, value] : r.bindings)
                    plugin_dialog->bindings.insert_or_assign(std::move(node_id), std::move(value));
            } else if constexpr (std::is_same_v<R, DialogResponse::Close>) {
                plugin_dialog.reset();
            } else {
                if (!plugin_dialog) return;
                // The side and id are copied out because the command may close or replace the
                // dialog. The callee holds the id as a string_view, which would dangle if it
                // pointed into plugin_dialog.
                const bool side = plugin_dialog->side;
                const std::string plugin_id = plugin_dialog->plugin_id;
                apply_plugin_host_command(side, plugin_id, plugin_dialog->registration,
                                          std::move(r.command));
            }
        },
        response.value);
}

// --- Steps of apply ------------------------------------------------------------------------------

namespace handlers {

// The facet answers off the UI thread (take_plugin_calls); the answer comes back as
// ApplyPluginAnswer.
void run(AppState& state, cmd::PluginAction& c) {
    auto work = state.ui_registry.plugin_call_work(state.panel(c.side), c.side, c.plugin_id,
                                                   std::move(c.action));
    // Without work there is nothing to queue, and the action ends here without a message.
    if (work) state.queue_plugin_call(std::move(*work));
}

// The event goes to the registration that showed the dialog, with the dialog's panel
// described as the event's side.
void run(AppState& state, cmd::PluginDialogEvent& c) {
    const std::optional<PluginDialogState>& open = state.plugin_dialog;
    // An event counts only if both the plug-in and the dialog id match the open dialog, so one
    // left over from a closed or replaced dialog is dropped.
    if (!open || open->plugin_id != c.plugin_id || open->dialog.id != c.dialog_id) return;
    const PanelState& dialog_panel = state.panel(open->side);
    auto work = state.ui_registry.plugin_call_work(
        dialog_panel, c.side, open->registration,
        ui_plugins::DialogCall{c.dialog_id, std::move(c.event)});
    // The plug-in is gone: nothing would ever close its dialog, which holds the window.
    if (!work) return state.apply_dialog_response(DialogResponse{DialogResponse::Close{}});
    // A host command in the response acts on the dialog's panel, where it was asked.
    work->key = ui_plugins::plugin_call_key(dialog_panel, open->side, open->registration);
    state.queue_plugin_call(std::move(*work));
}

void run(AppState& state, cmd::ApplyPanelChrome& c) {
    state.apply_panel_chrome(c.side, std::move(c.outcome));
}

// The outcome is moved on, so the command is empty afterwards.
void run(AppState& state, cmd::ApplyPluginAnswer& c) {
    state.apply_plugin_answer(std::move(c.outcome));
}

void run(AppState& state, cmd::PreviewInOtherPanel&) {
    const bool side = state.active_side;
    const PanelState& source = state.panel(side);
    if (!source.active_tab_is_listing()) return;
    // Checked before the toggle, so with nothing to preview under the cursor the command neither
    // opens a preview nor closes the one in the other panel.
    if (!panel::cursor_preview_source(source, panel_id(side))) return;
    PanelState& target = state.panel(!side);
    // Running the command a second time closes the preview that belongs to this side; otherwise a
    // tab is opened or the existing one updated.
    if (panel::is_preview_open_for_source(target, panel_id(side)))
        panel::close_preview_tab(target);
    else
        panel::open_or_update_preview_tab(target, panel_id(side), source,
                                          state.previewer_catalog);
}

void run(AppState& state, cmd::CancelPreviewExport&) {
    for (PanelState* p : {&state.left, &state.right}) {
        // Also protects the dereference of preview() below, which relies on the active tab being a
        // preview and not a listing.
        if (p->active_tab_is_listing()) continue;
        preview::session::PreviewSession* session =
            panel::preview_session(*p->tabs[p->active_tab].preview());
        // Only raises the job's flag; nothing here waits for the export to stop.
        if (session && session->export_job && session->export_job->cancel)
            session->export_job->cancel->store(true);
    }
}

void run(AppState& state, cmd::SetPreviewer& c) {
    PanelState& p = state.panel(c.side);
    if (p.active_tab_is_listing()) return;
    preview::session::PreviewSession* session =
        panel::preview_session(*p.tabs[p.active_tab].preview());
    if (!session) return;
    // An id that is not in the session's catalog leaves the current previewer in place;
    // ensure_host_file runs either way.
    for (const auto& spec : session->catalog) {
        if (spec.id == c.previewer_id) {
            session->previewer_id = spec.id;
            break;
        }
    }
    session->ensure_host_file();
}

void run(AppState& state, cmd::JumpBookmarkSlot& c) {
    if (!state.bookmarks.usable()) return;
    const bool side = state.active_side;
    const bookmarks_store::BookmarkNode* node =
        static_cast<std::uint8_t>(c.slot - 1) < kSlotCount ? state.bookmarks.slot_holder(c.slot)
                                                           : nullptr;
    if (!node) {
        state.pending_toast = i18n::messages::bookmarks_slot_empty(c.slot);
        return;
    }
    // A group has no place to open, so the bookmark view is rooted at it and the panel stays where
    // it is.
    if (node->is_group()) {
        state.bookmarks_view_root = node->id;
        return;
    }
    open_bookmark_place(state, side, *node);
}

void run(AppState& state, cmd::OpenBookmark& c) {
    if (!state.bookmarks.usable()) return;
    // An id that no longer exists finds no node, and the command ends without a message.
    if (const bookmarks_store::BookmarkNode* node = state.bookmarks.find_node(c.node_id))
        open_bookmark_place(state, state.active_side, *node);
}

void run(AppState& state, cmd::SetBookmarksViewRoot& c) {
    if (state.bookmarks_available()) state.bookmarks_view_root = std::move(c.group_id);
}

void run(AppState& state, cmd::AssignBookmarkSlot& c) {
    if (!state.bookmarks.usable()) return;
    auto assigned = state.assign_slot(c.node_id, c.enable, c.slot, c.replace);
    // Only a slot held by another bookmark is reported, with its number; other failures pass
    // without a toast.
    if (!assigned && assigned.error().kind() == bookmarks_store::SlotError::Taken)
        state.pending_toast = i18n::messages::bookmarks_slot_taken(assigned.error().slot());
}

// Needs no usable bookmarks, unlike the commands around it, so a view root can be dropped in any
// state.
void run(AppState& state, cmd::ClearBookmarksViewRoot&) {
    state.bookmarks_view_root.reset();
}

void run(AppState& state, cmd::ToggleBookmarkGroup& c) {
    if (state.bookmarks.usable()) state.toggle_group_expanded(c.group_id);
}

void run(AppState& state, cmd::MutateBookmarks& c) {
    (void)state.mutate_bookmarks_ui(std::move(c.mutation));
}

}  // namespace handlers

}  // namespace orvane::core::app
