// The commands that move a panel or change what its listing shows: opening the cursor
// entry, volumes, mount URIs, typed paths, in-mount paths, reloads, the visible rows and
// the two display settings.

#include <algorithm>
#include <cctype>

#include "handlers.hpp"
#include "orvane/core/app/typed_path.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/uri.hpp"

namespace orvane::core::app {

namespace {

// Values of a volume entry's kind. Kind 1 is opened by connecting to its URI through the registry;
// kind 0 is a directory of the local disk.
constexpr std::uint64_t kConnectVolume = 1;
constexpr std::uint64_t kLocalVolume = 0;

// The cast to unsigned char is needed because isspace is undefined for negative values, which
// bytes of UTF-8 names can have as plain char. The result is a view into the caller's text and
// must not outlive it.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// --- Typed paths -----------------------------------------------------------------------------

std::expected<TypedPathTarget, std::string> resolve_typed_path(const PanelState& panel,
                                                               std::string_view text,
                                                               const vfs::MountRegistry& registry) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::unexpected("empty path");
    // Text equal to what the panel displays leads back to the place already open, before any
    // parsing and without a new connection.
    if (t == panel.mount->display_path(panel.path))
        return TypedPathTarget{panel.path, panel.mount, panel.active_volume};

    const std::size_t colon = t.find(':');
    const bool has_uri_sep = t.find("://") != std::string_view::npos;
    if (!has_uri_sep && colon != std::string_view::npos && colon != 0 && colon + 1 < t.size() &&
        t[colon + 1] == '/') {
        const std::string_view scheme = t.substr(0, colon);
        auto path = vfs::VPath::make(t.substr(colon + 1));
        if (!path) return std::unexpected(path.error().to_string());
        // The mount already open wins over the volume list, so a panel on that scheme keeps its
        // present connection and volume index.
        if (panel.mount->scheme() == scheme)
            return TypedPathTarget{std::move(*path), panel.mount, panel.active_volume};
        const auto& volumes = panel.volumes;
        const auto match = std::find_if(volumes.begin(), volumes.end(), [scheme](const auto& v) {
            // A local entry holds a disk path and not a URI, so its scheme cannot be read from the
            // entry and is fixed as file.
            if (v.kind == kLocalVolume) return scheme == "file";
            return vfs::uri_scheme(v.uri) == scheme;
        });
        if (match == volumes.end())
            return std::unexpected("no volume for scheme " + std::string(scheme));
        if (match->kind != kConnectVolume)
            return std::unexpected("no connect volume for scheme " + std::string(scheme));
        auto mount = registry.connect(match->uri);
        if (!mount) return std::unexpected(mount.error().to_string());
        return TypedPathTarget{std::move(*path), std::move(*mount),
                               static_cast<std::size_t>(match - volumes.begin())};
    }
    if (has_uri_sep) {
        // The whole URI goes to connect and the panel starts at the root of the resulting mount;
        // no path is split off here.
        auto mount = registry.connect(t);
        if (!mount) return std::unexpected(mount.error().to_string());
        // Stays at the panel's current volume unless a connect entry has exactly this URI.
        std::size_t volume = panel.active_volume;
        for (std::size_t i = 0; i < panel.volumes.size(); ++i) {
            if (panel.volumes[i].kind == kConnectVolume && panel.volumes[i].uri == t) {
                volume = i;
                break;
            }
        }
        return TypedPathTarget{vfs::VPath::root(), std::move(*mount), volume};
    }
    // An absolute path means the local disk, whatever mount the panel shows at the moment.
    if (t.front() == '/') {
        auto path = vfs::VPath::from_host_path(std::filesystem::path(std::string(t)));
        if (!path) return std::unexpected(path.error().to_string());
        // Index 0 also stands when the list holds no local volume.
        std::size_t volume = 0;
        for (std::size_t i = 0; i < panel.volumes.size(); ++i) {
            if (panel.volumes[i].kind == kLocalVolume) {
                volume = i;
                break;
            }
        }
        return TypedPathTarget{std::move(*path), registry.local_mount(), volume};
    }
    return std::unexpected("invalid path: " + std::string(t));
}

// A returned string is the failure text; an empty optional means the path exists and is a
// directory.
std::optional<std::string> ensure_directory(const vfs::Mount& mount, const vfs::VPath& path) {
    auto st = mount.stat(path);
    if (!st) return st.error().to_string();
    if (!st->is_dir) return std::string("not a directory");
    return std::nullopt;
}

// --- Handlers with names of their own ----------------------------------------------------------

void AppState::open_selected(bool side) {
    // The entry under the cursor decides: the parent row goes up, a directory is entered, and a
    // file is opened only if the registry finds a container protocol for its name. Other files end
    // the call without a message.
    PanelState& p = panel(side);
    if (p.interaction_lock || p.cursor >= p.entries.size()) return;
    // Taken as a copy, so the name stays valid whatever the steps below do to the panel's entries.
    const panel::EntryLite entry = p.entries[p.cursor];
    if (entry.is_parent) {
        const RegistryGuard guard = registry();
        p.go_up(*guard);
        return;
    }
    if (entry.is_dir) {
        const RegistryGuard guard = registry();
        p.enter_selected(*guard);
        return;
    }
    std::optional<vfs::ResolvedProto> proto;
    {
        // The block releases this guard before the synchronous open below acquires another one.
        const RegistryGuard guard = registry();
        proto = guard->resolve_proto_for_container(entry.name);
    }
    if (!proto) return;
    auto container = p.path.join(entry.name);
    if (!container) return;
    // Made before the switch, while the panel still holds the mount and path of the directory that
    // contains the file.
    panel::NavLocation origin = panel::NavLocation::make(*p.mount, p.path, p.active_volume);
    // With background listing the panel only receives a request and this call returns. Otherwise
    // the container is opened right here, the caller waits for it, and a failure goes to the
    // status line.
    if (p.background_listing) {
        p.begin_container_open(panel::ContainerOpenRequest{
            std::move(*container), std::move(*proto), std::move(origin), entry.name.str(), p.mount});
        return;
    }
    vfs::FsExpected<std::shared_ptr<const vfs::Mount>> opened = [&] {
        const RegistryGuard guard = registry();
        return guard->open_container(*p.mount, std::move(*container), *proto);
    }();
    if (!opened) {
        p.set_status(i18n::messages::error_connect(opened.error().to_string()));
        return;
    }
    // Removes the text of an earlier failure before the container is shown.
    p.status_message.reset();
    p.switch_mount(std::move(*opened), vfs::VPath::root(), p.active_volume, std::move(origin),
                   entry.name.str());
}

// Returns whether the panel was switched. An index past the list gives false without a message; a
// failed connect gives false, puts the error in the status line and leaves the panel where it was.
bool AppState::connect_volume(bool side, std::size_t index) {
    PanelState& p = panel(side);
    if (index >= p.volumes.size()) return false;
    const panel::VolumeEntry entry = p.volumes[index];
    if (entry.kind == kConnectVolume) {
        vfs::FsExpected<std::shared_ptr<const vfs::Mount>> mount = [&] {
            const RegistryGuard guard = registry();
            return guard->connect(entry.uri);
        }();
        if (!mount) {
            p.set_status(i18n::messages::error_connect(mount.error().to_string()));
            return false;
        }
        p.switch_mount(std::move(*mount), vfs::VPath::root(), index, std::nullopt, std::nullopt);
        return true;
    }
    panel::MountRef local;
    {
        const RegistryGuard guard = registry();
        local = guard->local_mount();
    }
    // A local entry's URI text is a path of the local disk; one that is none shows the root.
    vfs::VPath dir = vfs::VPath::make(entry.uri).value_or(vfs::VPath::root());
    p.switch_mount(std::move(local), std::move(dir), index, std::nullopt, std::nullopt);
    return true;
}

void AppState::toggle_list_column(ui_model::ListColumnId column, bool visible) {
    // The name column cannot be toggled, so a request to hide it changes nothing and saves
    // nothing.
    if (column == ui_model::ListColumnId::Name) return;
    const auto present = std::find(list_columns.begin(), list_columns.end(), column);
    if (visible) {
        if (present == list_columns.end()) {
            list_columns.push_back(column);
            // Keeps the columns in the order of their enum values, regardless of the order in
            // which they were switched on.
            std::stable_sort(list_columns.begin(), list_columns.end(),
                             [](ui_model::ListColumnId a, ui_model::ListColumnId b) {
                                 return static_cast<int>(a) < static_cast<int>(b);
                             });
        }
    } else {
        std::erase(list_columns, column);
    }
    // The stored settings are read again so that only the visible columns are replaced and the
    // saved widths are written back unchanged.
    ListColumnsSettings stored = load_list_columns();
    stored.layout.visible = list_columns;
    (void)save_list_columns(stored.layout, stored.widths);
}

// --- Steps of apply ------------------------------------------------------------------------------

namespace handlers {

void run(AppState& state, cmd::OpenSelected&) {
    state.open_selected(state.active_side);
    state.save_tab_sessions();
}

// Records the rows on screen and requests metadata for them plus a margin on both sides. Were the
// margin 8, then 100 entries with first row 40 and 20 rows would give begin 32, span 28 and end
// 68, so rows 32 to 67 are requested. The parent row is left out.
void run(AppState& state, cmd::SetVisibleRange& c) {
    PanelState& p = state.panel(c.side);
    const std::size_t n = p.entries.size();
    const std::uint64_t count = c.row_count == 0 ? 1 : c.row_count;
    // A first row past the end becomes the last row, so the subtraction for room below yields at
    // least 1 and cannot wrap.
    p.visible_start =
        n == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(c.first_row, n - 1));
    p.visible_count = static_cast<std::size_t>(count);
    // Stored unclamped and even for an empty listing; MovePage reads it, and page_delta limits it
    // there.
    state.page_rows[c.side] = count;
    if (n == 0) return;
    const std::size_t begin =
        p.visible_start > panel::kMetaWindowMargin ? p.visible_start - panel::kMetaWindowMargin : 0;
    // Saturating: the reported count may be any 64-bit value.
    const std::uint64_t room = n - p.visible_start;
    const std::uint64_t span = std::min<std::uint64_t>(count, room) + panel::kMetaWindowMargin;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(p.visible_start + span, n));
    for (std::size_t row = begin; row < end; ++row) {
        if (!p.entries[row].is_parent) p.request_entry_meta(row);
    }
}

void run(AppState& state, cmd::ConnectVolume& c) {
    // The side becomes active even if the connection then fails, which is also where the error is
    // shown.
    state.active_side = c.side;
    (void)state.connect_volume(c.side, static_cast<std::size_t>(c.volume));
    state.save_tab_sessions();
}

void run(AppState& state, cmd::ToggleHiddenFiles&) {
    state.show_hidden_files = !state.show_hidden_files;
    // There is one setting for both panels, so both have to be told.
    state.left.set_show_hidden_files(state.show_hidden_files);
    state.right.set_show_hidden_files(state.show_hidden_files);
    (void)save_show_hidden_files(state.show_hidden_files);
}

void run(AppState& state, cmd::ConnectMountUri& c) {
    const bool side = c.side != (c.panel_target != 0);
    state.active_side = side;
    // The tab is created before the connect, so a failure leaves the new tab in place with the
    // error in the panel's status line.
    if (c.tab_target == 1) state.panel(side).new_tab();
    // A cwd that is not a valid path opens the mount at its root and does not fail the command.
    vfs::VPath dir = vfs::VPath::make(c.cwd).value_or(vfs::VPath::root());
    vfs::FsExpected<std::shared_ptr<const vfs::Mount>> mount = [&] {
        const RegistryGuard guard = state.registry();
        return guard->connect(c.uri);
    }();
    PanelState& p = state.panel(side);
    if (!mount) {
        p.set_status(i18n::messages::error_connect(mount.error().to_string()));
    } else {
        // The volume index is kept as it was: the URI is not looked up in the volume list here.
        p.switch_mount(std::move(*mount), std::move(dir), p.active_volume, std::nullopt,
                       std::nullopt);
    }
    state.save_tab_sessions();
}

void run(AppState& state, cmd::ReloadPanel& c) {
    PanelState& p = state.panel(c.side);
    if (p.background_listing)
        p.schedule_listing_reload();
    else
        p.reload_listing_now();
    state.save_tab_sessions();
}

void run(AppState& state, cmd::ToggleListColumn& c) {
    state.toggle_list_column(c.column, c.visible);
}

void run(AppState& state, cmd::NavigateTo& c) {
    PanelState& p = state.panel(c.side);
    // A preview tab has no listing to move, so the command is dropped; so is a path that does not
    // parse, without a message.
    if (!p.active_tab_is_listing()) return;
    auto path = vfs::VPath::make(c.path);
    if (!path) return;
    p.navigate_to(std::move(*path));
    state.save_tab_sessions();
}

void run(AppState& state, cmd::GoToTypedPath& c) {
    if (!state.panel(c.side).active_tab_is_listing()) return;
    // The guard ends with the lambda, so the directory check and the switch below run without
    // holding the registry.
    std::expected<TypedPathTarget, std::string> target = [&] {
        const RegistryGuard guard = state.registry();
        return resolve_typed_path(state.panel(c.side), c.text, *guard);
    }();
    PanelState& p = state.panel(c.side);
    if (!target) {
        p.set_status(std::move(target.error()));
        return;
    }
    // Checked before the switch, so a missing path or a file leaves the panel where it was, with
    // the reason in the status line.
    if (auto error = ensure_directory(*target->mount, target->path)) {
        p.set_status(std::move(*error));
        return;
    }
    p.switch_mount(std::move(target->mount), std::move(target->path), target->volume,
                   std::nullopt, std::nullopt);
    state.save_tab_sessions();
}

}  // namespace handlers

}  // namespace orvane::core::app
