/*
 * Builds listing tabs for a mount and gives uniform access to the fields that the kinds of tab
 * share. A tab session wraps a variant, and the accessors visit it, so callers read or change the
 * id, title, icon and modified flag without knowing which kind is held.
 */
#include "orvane/core/panel/tabs.hpp"

#include "orvane/vfs/mount.hpp"

namespace orvane::core::tabs {

TabSession TabSession::for_mount_with_history(MountRef mount, vfs::VPath path,
                                              std::size_t active_volume,
                                              std::size_t visible_count) {
    Listing tab;
    // The title is asked for while mount and path are still intact; both are moved into the tab
    // below.
    vfs_types::ChromeTitle t = mount->title(path);
    tab.title = std::move(t.title);
    tab.icon = std::move(t.icon);
    tab.mount = std::move(mount);
    tab.path = std::move(path);
    tab.active_volume = active_volume;
    tab.visible_count = visible_count;
    return TabSession{std::move(tab)};
}

TabSession TabSession::for_mount(const Listing& from) {
    TabSession made =
        for_mount_with_history(from.mount, from.path, from.active_volume, from.visible_count);
    // Never null here, since the session just made wraps a Listing. Sorting is carried over by
    // hand; the id and modified flag keep a new Listing's values.
    Listing& tab = *made.listing();
    tab.sort_column = from.sort_column;
    tab.sort_descending = from.sort_descending;
    return made;
}

std::uint64_t TabSession::id() const {
    return std::visit([](const auto& t) { return t.id; }, value);
}

void TabSession::set_id(std::uint64_t id) {
    std::visit([id](auto& t) { t.id = id; }, value);
}

const std::string& TabSession::title() const {
    // The spelled-out return type matters: without it the lambda would return a copy and the
    // reference would dangle.
    return std::visit([](const auto& t) -> const std::string& { return t.title; }, value);
}

std::string& TabSession::title() {
    return std::visit([](auto& t) -> std::string& { return t.title; }, value);
}

const std::optional<std::string>& TabSession::icon() const {
    return std::visit([](const auto& t) -> const std::optional<std::string>& { return t.icon; },
                      value);
}

std::optional<std::string>& TabSession::icon() {
    return std::visit([](auto& t) -> std::optional<std::string>& { return t.icon; }, value);
}

bool TabSession::modified() const {
    return std::visit([](const auto& t) { return t.modified; }, value);
}

bool& TabSession::modified() {
    return std::visit([](auto& t) -> bool& { return t.modified; }, value);
}

}  // namespace orvane::core::tabs
