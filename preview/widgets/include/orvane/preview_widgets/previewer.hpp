#pragma once

// The previewer interface: a previewer shows one kind of file in the preview pane of a
// panel side. The host (the root view and its panes) owns every previewer for the life of
// the window, picks one per preview tab by its spec, and drives it per side: `bind` on
// every sync pass while the tab's content is ready (so a bind of the file already shown
// returns at once), `unbind` when another previewer is chosen or nothing is ready,
// `retain_tabs` on every pass with the ids of the side's tabs.
//
// Two kinds differ only in how the body is drawn: an element previewer hands out a body
// widget (`render_body`), a native previewer a view that the pane's native host places
// over the body area (`view`). Both are the side's long-lived widget, owned by the
// previewer, never one made per pass.
//
// UI thread only. Background work of a previewer applies its result on the UI thread and
// then asks the host to redraw; no operation here may wait for such work.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ui_model/host.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/ui_model/preview.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::preview {

using ui_model::PanelId;

// One row of a previewer's static command table.
struct PreviewCommand {
    std::string_view id;         // what `perform` takes ("text.begin_edit")
    std::string_view label_key;  // localisation key of the label ("preview.edit")
    std::optional<std::string_view> keystroke;  // "enter", "escape", "cmd-s"; none: no key
};

// What a previewer adds to the pane's rows: per-side widgets it owns. The pane places
// toolbar_start at the left of the toolbar row and toolbar_end at its right; status_start
// and status_end after the file size in the status row, before the viewer picker. It
// reparents them only when a list changes.
struct StatusBar {
    std::vector<QPointer<QWidget>> toolbar_start;
    std::vector<QPointer<QWidget>> toolbar_end;
    std::vector<QPointer<QWidget>> status_start;
    std::vector<QPointer<QWidget>> status_end;

    friend bool operator==(const StatusBar&, const StatusBar&) = default;
};

// The argument of `bind`, built by the pane for one call; a previewer copies what it keeps.
struct PreviewSource {
    // The entry's name as the listing shows it (one component): file name and extension.
    std::string path;
    // The local file itself or the exported copy; none for a file that lives only in a
    // mount without host paths and needed no copy.
    std::optional<std::filesystem::path> host_path;
    // Without a host path: the session's count of such files bound so far; an equal value
    // on the same side is the file already shown.
    std::uint64_t source_generation = 0;
    ui_model::host::TabRef tab;
    // Without a host path: the file, read through its byte stream.
    std::shared_ptr<const vfs_types::Descriptor> file;
    PanelId side = PanelId::Left;
    // The host path is the entry's own file (not a copy) and not a directory.
    bool editable = false;
};

class PreviewContributor {
  public:
    virtual ~PreviewContributor() = default;

    // ---- What it is

    virtual ui_model::preview::PreviewerSpec spec() const = 0;
    // The static command table, in a fixed order.
    virtual std::span<const PreviewCommand> commands() const { return {}; }
    // The ids of the commands that can run now on that side.
    virtual std::vector<std::string> active_commands(PanelId side) const { return {}; }

    // ---- Keyboard

    // True while the previewer on that side wants Tab for itself.
    virtual bool captures_tab(PanelId side) const { return false; }
    // True while the keyboard focus is inside the previewer's part of that side.
    virtual bool holds_focus(PanelId side) const { return false; }
    // Every focusable part, both sides; made at construction and kept for life.
    virtual std::vector<QPointer<QWidget>> focus_handles() const { return {}; }

    // ---- Binding

    // Shows (or keeps showing) the source's file on the source's side.
    virtual void bind(const PreviewSource& source) = 0;
    // Releases what the side shows; nothing bound: nothing happens.
    virtual void unbind(PanelId side) = 0;
    // Drops per-tab state of the side's tabs whose ids are not listed.
    virtual void retain_tabs(PanelId side, std::span<const std::uint64_t> tab_ids) {}

    // ---- The rows and the commands

    virtual StatusBar status_bar(PanelId side) { return {}; }
    // Runs the command on that side; an unknown id does nothing.
    virtual void perform(PanelId side, std::string_view command_id) {}
};

// Draws its body with widgets of its own.
class ElementPreviewer : public PreviewContributor {
  public:
    // The side's body widget; null when it has none.
    virtual QWidget* render_body(PanelId side) = 0;
};

// A focus handle holds the focus while the application's focus widget is the handle or
// lies inside it; a handle that is gone holds nothing.
bool handle_holds_focus(const QWidget* handle);

}  // namespace orvane::preview

namespace orvane::preview_native {

// Shows a view per side that the pane's native host places over the body area.
class NativePreviewer : public preview::PreviewContributor {
  public:
    // The side's view, made on first use; null when it has none.
    virtual QWidget* view(preview::PanelId side) = 0;
};

}  // namespace orvane::preview_native
