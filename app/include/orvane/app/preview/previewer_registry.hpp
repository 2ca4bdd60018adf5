#pragma once

// The root view's previewers, in registry order (text, Markdown, image, the system preview;
// the ones not built yet are left out). The order is also the catalog's, the viewer
// picker's and the cycling order. Every function that addresses one previewer finds the
// first entry whose id equals the wanted one byte for byte; when none does, it answers the
// operation's default (nothing done, false, none, an empty status bar).
//
// Each entry caches its previewer's id when it is added, so lookups never call `spec`
// (which may read settings.json); only `collect_catalog` does.
//
// UI thread only.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/preview_widgets/previewer.hpp"

namespace orvane::app {

using preview::PanelId;

struct PreviewerEntry {
    enum class Kind { Element, Native };

    Kind kind = Kind::Element;
    std::unique_ptr<preview::PreviewContributor> previewer;
    std::string id;  // the previewer description's id, taken once

    static PreviewerEntry element(std::unique_ptr<preview::ElementPreviewer> previewer);
    static PreviewerEntry native(std::unique_ptr<preview_native::NativePreviewer> previewer);

    preview::ElementPreviewer* as_element() const;
    preview_native::NativePreviewer* as_native() const;
};

class PreviewerRegistry {
  public:
    void add(PreviewerEntry entry);

    const std::vector<PreviewerEntry>& entries() const { return entries_; }
    // The first entry with the id; null when none has it.
    const PreviewerEntry* find(std::string_view id) const;

    // The specs of every entry, in registry order.
    std::vector<ui_model::preview::PreviewerSpec> collect_catalog() const;

  private:
    std::vector<PreviewerEntry> entries_;
};

// ---- Binding

void bind_previewer(const PreviewerRegistry& registry, std::string_view id,
                    const preview::PreviewSource& source);
// Unbinds the side on every entry whose id differs from `id`.
void unbind_other_previewers(const PreviewerRegistry& registry, std::string_view id,
                             PanelId side);
// Unbinds the side on every entry, in registry order.
void unbind_all_previewers(const PreviewerRegistry& registry, PanelId side);
// Every entry, with the side's tab ids in tab order.
void retain_previewer_tabs(const PreviewerRegistry& registry, PanelId side,
                           std::span<const std::uint64_t> tab_ids);

// ---- What the pane shows

preview::StatusBar previewer_status_bar(const PreviewerRegistry& registry, std::string_view id,
                                        PanelId side);
// None unless the found entry is native.
QWidget* native_previewer_view(const PreviewerRegistry& registry, std::string_view id,
                               PanelId side);
// None unless the found entry is element-drawn.
QWidget* element_previewer_render_body(const PreviewerRegistry& registry, std::string_view id,
                                       PanelId side);

// ---- Keyboard and commands

bool previewer_captures_tab(const PreviewerRegistry& registry, std::string_view id,
                            PanelId side);
bool previewer_holds_focus(const PreviewerRegistry& registry, std::string_view id,
                           PanelId side);
// The focus handles of every entry, registry order, appended.
std::vector<QPointer<QWidget>> collect_previewer_focus_handles(const PreviewerRegistry& registry);
// The first command of the found previewer's table whose keystroke is `keystroke` and
// whose id is among its active commands on the side; none when no command qualifies.
std::optional<std::string> previewer_command_lookup(const PreviewerRegistry& registry,
                                                    std::string_view id, PanelId side,
                                                    std::string_view keystroke);
void perform_previewer_command(const PreviewerRegistry& registry, std::string_view id,
                               PanelId side, std::string_view command_id);

// The localised name of a previewer id: "text", "image", "markdown" and "quicklook" have
// theirs; any other id comes back unchanged.
std::string viewer_label(std::string_view id);

}  // namespace orvane::app
