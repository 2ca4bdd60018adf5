/*
 * Answers questions about rows and tabs without changing the panels. The central one is
 * list_row_context, which gathers what is known of a row: its mount, its kind and whether the host
 * system can reach it. For mounts other than local files it relies on drag_host_entries, which
 * also serves drags directly.
 */
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/preview/preview_tabs.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::app {

namespace {

constexpr std::string_view kAppBundleSuffix = ".app";

}  // namespace

std::optional<panel::EntryInfo> AppState::entry_info(bool side, std::size_t row) const {
    return panel(side).entry_info(row);
}

std::vector<vfs::VPath> AppState::drag_paths(bool side, std::size_t row) const {
    return panel(side).drag_paths(row);
}

// Paths without a host path are left out, so the result may be shorter than the input, or empty,
// and its positions need not match those of paths.
std::vector<DragHostEntry> AppState::drag_host_entries(bool side,
                                                       std::span<const vfs::VPath> paths) const {
    const vfs::Mount& mount = *panel(side).mount;
    const bool local = mount.scheme() == "file";
    std::vector<DragHostEntry> out;
    for (const vfs::VPath& path : paths) {
        std::string host;
        // The mount's own host path is preferred; on a local mount without one, the path itself
        // already is a host path.
        if (auto h = mount.host_path(path)) {
            host = h->string();
        } else if (local) {
            host = path.str();
        } else {
            continue;
        }
        // A failed stat does not drop the entry; it is then listed as something other than a
        // directory.
        const auto st = mount.stat(path);
        out.push_back(DragHostEntry{std::move(host), st && st->is_dir});
    }
    return out;
}

std::optional<ListRowContext> AppState::list_row_context(bool side, std::size_t row) const {
    const PanelState& p = panel(side);
    if (!p.active_tab_is_listing()) return std::nullopt;
    std::optional<panel::EntryInfo> info = p.entry_info(row);
    if (!info) return std::nullopt;

    ListRowContext c;
    c.scheme = std::string(p.mount->scheme().value_or("mount"));
    c.name = std::move(info->name);
    c.row = row;
    c.side = side;
    c.browsable = true;
    c.writable = p.mount->fs_info().capabilities.writable;
    c.modifiable = c.writable;
    c.is_parent = info->is_parent;
    if (c.scheme == "file") {
        c.has_host_paths = !c.is_parent;
        c.host_access = HostAccess::Local;
    } else {
        // One reachable path is enough: if 1 of 3 has a host path, access is SomeHost, and only
        // with 0 is it NoHost.
        const std::vector<vfs::VPath> paths = p.drag_paths(row);
        c.has_host_paths = !drag_host_entries(side, paths).empty();
        c.host_access = c.has_host_paths ? HostAccess::SomeHost : HostAccess::NoHost;
    }
    if (info->is_dir) {
        c.is_dir = true;
        // The same rule as opening: a bare ".app" is no bundle.
        c.is_app_bundle =
            c.name.size() > kAppBundleSuffix.size() && c.name.ends_with(kAppBundleSuffix);
    } else {
        // The registry stays locked just for this lookup, which directories do not need; the stat
        // calls made above run before the lock is taken.
        const RegistryGuard guard = registry();
        c.container_openable = guard->resolve_proto_for_container(c.name).has_value();
    }
    return c;
}

// Null while a listing is active, and also for a preview tab that has no session.
std::shared_ptr<const vfs_types::Descriptor> AppState::preview_file_descriptor(bool side) const {
    const PanelState& p = panel(side);
    if (p.active_tab_is_listing()) return nullptr;
    const preview::session::PreviewSession* session =
        panel::preview_session(*p.tabs[p.active_tab].preview());
    return session ? session->descriptor : nullptr;
}

}  // namespace orvane::core::app
