#pragma once

// TabSession: one tab of a panel, a listing tab or a preview tab. Plain values; the
// preview session behind a preview tab is shared with the previewer that shows it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/nav_location.hpp"
#include "orvane/core/panel/selection.hpp"
#include "orvane/ui_model/list_column.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::tabs {

using nav_location::NavLocation;
using panel::MountRef;

// What a preview tab shows. The preview session implements it; the tabs only clear it
// when the tab goes away, which stops whatever the session runs.
class PreviewSessionSlot {
  public:
    virtual ~PreviewSessionSlot() = default;
    virtual void clear() = 0;
};

// The source a preview follows: equal in all four fields means the same source.
struct PreviewSourceKey {
    std::string mount_id;
    std::string directory;
    std::string name;
    bool is_directory = false;
    friend bool operator==(const PreviewSourceKey&, const PreviewSourceKey&) = default;
};

struct TabSession {
    struct Listing {
        MountRef mount;
        vfs::VPath path = vfs::VPath::root();
        std::vector<NavLocation> nav_back;
        std::vector<NavLocation> nav_forward;
        std::optional<NavLocation> container_parent;
        MountRef container_parent_mount;  // null: none
        std::optional<std::string> container_parent_focus;
        panel::Selection selection;
        std::string title;
        std::optional<std::string> icon;
        std::uint64_t id = 0;  // 0: not assigned yet
        std::size_t active_volume = 0;
        std::size_t cursor = 0;
        std::size_t anchor = 0;
        std::size_t visible_start = 0;
        std::size_t visible_count = 30;
        ui_model::ListColumnId sort_column = ui_model::ListColumnId::Name;
        bool sort_descending = false;
        bool modified = false;
        bool extending_selection = false;
    };

    struct Preview {
        std::shared_ptr<PreviewSessionSlot> session;
        // "preview://{mount id}/{path}?from={left|right}"
        std::string location;
        std::string title;
        std::optional<std::string> icon;
        std::uint64_t id = 0;
        // The tab that was active when this one was made.
        std::size_t return_index = 0;
        bool modified = false;
        ui_model::PanelId source_side = ui_model::PanelId::Left;
    };

    std::variant<Listing, Preview> value;

    // A listing tab at the directory: title and icon from the mount, empty histories and
    // selection, no container fields, id 0, sorted by Name ascending.
    static TabSession for_mount_with_history(MountRef mount, vfs::VPath path,
                                             std::size_t active_volume, std::size_t visible_count);
    // A fresh listing tab at the template's place with its volume, row count and sort.
    static TabSession for_mount(const Listing& tab);

    bool is_listing() const { return std::holds_alternative<Listing>(value); }
    Listing* listing() { return std::get_if<Listing>(&value); }
    const Listing* listing() const { return std::get_if<Listing>(&value); }
    Preview* preview() { return std::get_if<Preview>(&value); }
    const Preview* preview() const { return std::get_if<Preview>(&value); }

    std::uint64_t id() const;
    void set_id(std::uint64_t id);
    const std::string& title() const;
    std::string& title();
    const std::optional<std::string>& icon() const;
    std::optional<std::string>& icon();
    bool modified() const;
    bool& modified();
};

}  // namespace orvane::core::tabs
