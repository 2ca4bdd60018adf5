/*
 * Turns the panel's entry list into what its users read: display rows for the visible window,
 * details of one entry, and full paths for transfers and drags. The panel itself is not changed.
 * Entries, selection and cursor are tied together by row index, and paths are made by joining an
 * entry's name to the panel's path. A parent row stands for the folder above, so its location
 * comes from parent_target and it is left out of transfers and drags.
 */
#include <algorithm>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core::panel {

// The host path is set just for the "file" scheme; on other mounts it stays empty.
HostEntry host_entry(const vfs::Mount& mount, const vfs::VPath& path, const EntryLite& row) {
    HostEntry h;
    h.display_path = mount.display_path(path);
    if (mount.scheme() == "file") h.host_path = path.str();
    h.name = row.name;
    h.mime = row.mime.to_optional();
    h.is_dir = row.is_dir;
    return h;
}

// Inside a folder the target is its parent on the same mount. At a root it is the cwd of
// container_parent, on container_parent_mount if that is set, and without a container it is the
// path itself. The mount pointer is borrowed from the panel and must not outlive it.
std::pair<vfs::VPath, const vfs::Mount*> PanelState::parent_target() const {
    if (auto parent = path.parent()) return {std::move(*parent), mount.get()};
    const vfs::Mount* outer = container_parent_mount ? container_parent_mount.get() : mount.get();
    return {container_parent ? container_parent->cwd : path, outer};
}

std::vector<ListingRow> PanelState::visible_rows() const {
    std::vector<ListingRow> rows;
    // Both ends are cut to the list: with 100 entries, a start of 90 and a count of 20 give rows
    // 90 to 99, and a start past the end gives none.
    const std::size_t begin = std::min(visible_start, entries.size());
    const std::size_t end = std::min(entries.size(), visible_start + visible_count);
    if (begin >= end) return rows;
    rows.reserve(end - begin);
    const meta::MetaCache::DirView cached = meta_cache.dir(mount->id(), path.str());
    for (std::size_t i = begin; i < end; ++i) {
        const EntryLite& e = entries[i];
        ListingRow r;
        // The row shows text; the entry keeps the exact bytes that operations use.
        r.name = vfs_types::utf8_lossy(e.name);
        r.is_dir = e.is_dir;
        r.is_parent = e.is_parent;
        r.selected = selection.contains(i);
        if (e.is_parent) {
            auto [target, target_mount] = parent_target();
            r.host = host_entry(*target_mount, target, e);
            r.size = MetaValue<std::uint64_t>::absent();
            r.mime = MetaValue<std::string>::absent();
            r.permissions = MetaValue<std::uint32_t>::absent();
            r.modified = MetaValue<vfs_types::Timestamp>::absent();
            r.created = MetaValue<vfs_types::Timestamp>::absent();
            r.symlink = MetaValue<bool>::of(false);
            rows.push_back(std::move(r));
            continue;
        }
        auto joined = path.join(e.name);
        if (joined) {
            r.host = host_entry(*mount, *joined, e);
        } else {
            // A name that cannot be joined still gets a row, with the bare name as display path
            // and no host path.
            r.host = HostEntry{e.name.str(), std::nullopt, e.name.str(), e.mime.to_optional(), e.is_dir};
        }
        if (const meta::EntryMeta* m = cached.find(e.name)) {
            // The size in a folder's metadata is not shown; its measured total goes into dir_size
            // below.
            r.size = e.is_dir ? MetaValue<std::uint64_t>::absent()
                              : MetaValue<std::uint64_t>::from(m->size);
            r.permissions = MetaValue<std::uint32_t>::from(m->permissions);
            r.modified = MetaValue<vfs_types::Timestamp>::from(m->modified);
            r.created = MetaValue<vfs_types::Timestamp>::from(m->created);
            r.symlink = MetaValue<bool>::of(m->is_symlink);
            r.mime =
                MetaValue<std::string>::from(e.mime ? e.mime.to_optional() : m->mime.to_optional());
        } else {
            r.mime = e.mime ? MetaValue<std::string>::of(std::string(e.mime.view()))
                            : MetaValue<std::string>::not_loaded();
        }
        if (e.is_dir && joined) r.dir_size = dir_sizes.get(mount->id(), joined->as_str());
        if (const auto it = entry_decorations.find(e.name.str()); it != entry_decorations.end())
            r.tone = it->second;
        r.size_queued =
            std::any_of(dir_size_requests.begin(), dir_size_requests.end(),
                        [&](const dir_size::DirSizeRequest& q) { return q.name == e.name; });
        // After abandon_dir_size_work the current name is empty, so no row shows as scanning even
        // if the job is still in flight.
        r.size_scanning = dir_size_in_flight && dir_size_current == e.name;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<EntryInfo> PanelState::entry_info(std::size_t index) const {
    if (index >= entries.size()) return std::nullopt;
    const EntryLite& e = entries[index];
    EntryInfo info{e.name.str(), {}, e.is_dir, e.is_parent, selection.contains(index)};
    if (e.is_parent) {
        auto [target, target_mount] = parent_target();
        info.host = host_entry(*target_mount, target, e);
        return info;
    }
    auto joined = path.join(e.name);
    // Unlike visible_rows, a name that cannot be joined gives no result here.
    if (!joined) return std::nullopt;
    info.host = host_entry(*mount, *joined, e);
    return info;
}

std::vector<vfs::VPath> PanelState::transfer_paths() const {
    std::vector<vfs::VPath> paths;
    if (!active_tab_is_listing()) return paths;
    // The bit set hands out indices in ascending order: list order by construction.
    selection.for_each([&](std::size_t i) {
        if (i >= entries.size() || entries[i].is_parent) return;
        if (auto joined = path.join(entries[i].name)) paths.push_back(std::move(*joined));
    });
    if (!paths.empty()) return paths;
    // The cursor row is the fallback when the selection yields no path, for example when just the
    // parent row is selected.
    if (cursor < entries.size() && !entries[cursor].is_parent) {
        if (auto joined = path.join(entries[cursor].name)) paths.push_back(std::move(*joined));
    }
    return paths;
}

std::vector<vfs::VPath> PanelState::drag_paths(std::size_t index) const {
    if (index < entries.size() && entries[index].is_parent) return {};
    // Dragging a selected row takes the whole selection: with rows 2 and 5 selected, a drag of 5
    // carries both, while a drag of 3 carries row 3 alone.
    if (!selection.empty() && selection.contains(index)) return transfer_paths();
    if (index < entries.size()) {
        if (auto joined = path.join(entries[index].name)) return {std::move(*joined)};
    }
    return {};
}

}  // namespace orvane::core::panel
