/*
 * Keeps the app's previewers in one ordered list and routes calls to them by id. An entry pairs an
 * owned previewer with a kind tag and its own copy of the id; the free functions look up one
 * entry, or walk the whole list, and forward the call for one panel side. An id that matches no
 * entry is not an error: the call then does nothing or gives back an empty, false or null result.
 * An entry must hold a non-null previewer, since calls go through it unchecked.
 */
#include "orvane/app/preview/previewer_registry.hpp"

#include <algorithm>

#include "orvane/i18n/messages.hpp"

namespace orvane::app {

// Reads the id while the argument still owns the previewer, because the pointer is null after the
// move. The id is copied, so lookups need no call to spec().
PreviewerEntry PreviewerEntry::element(std::unique_ptr<preview::ElementPreviewer> previewer) {
    PreviewerEntry entry;
    entry.kind = Kind::Element;
    entry.id = std::string(previewer->spec().id);
    entry.previewer = std::move(previewer);
    return entry;
}

PreviewerEntry PreviewerEntry::native(std::unique_ptr<preview_native::NativePreviewer> previewer) {
    PreviewerEntry entry;
    entry.kind = Kind::Native;
    entry.id = std::string(previewer->spec().id);
    entry.previewer = std::move(previewer);
    return entry;
}

// The kind tag stands in for a run-time type check. The cast holds because the factory that set
// Kind::Element took a previewer of that type, so kind and previewer must never be changed
// separately.
preview::ElementPreviewer* PreviewerEntry::as_element() const {
    return kind == Kind::Element ? static_cast<preview::ElementPreviewer*>(previewer.get())
                                 : nullptr;
}

preview_native::NativePreviewer* PreviewerEntry::as_native() const {
    return kind == Kind::Native ? static_cast<preview_native::NativePreviewer*>(previewer.get())
                                : nullptr;
}

// Repeated ids are not rejected: find() then returns the earlier entry, while the walks over the
// whole list reach both.
void PreviewerRegistry::add(PreviewerEntry entry) {
    entries_.push_back(std::move(entry));
}

// The result points into entries_, so use it at once and do not keep it across an add().
const PreviewerEntry* PreviewerRegistry::find(std::string_view id) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const PreviewerEntry& e) { return e.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

std::vector<ui_model::preview::PreviewerSpec> PreviewerRegistry::collect_catalog() const {
    std::vector<ui_model::preview::PreviewerSpec> specs;
    specs.reserve(entries_.size());
    for (const PreviewerEntry& entry : entries_)
        specs.push_back(entry.previewer->spec());
    return specs;
}

// ---- Binding

void bind_previewer(const PreviewerRegistry& registry, std::string_view id,
                    const preview::PreviewSource& source) {
    if (const PreviewerEntry* entry = registry.find(id)) entry->previewer->bind(source);
}

// An id that no entry has leaves nothing to spare, so every previewer is unbound from that side.
void unbind_other_previewers(const PreviewerRegistry& registry, std::string_view id,
                             PanelId side) {
    for (const PreviewerEntry& entry : registry.entries())
        if (entry.id != id) entry.previewer->unbind(side);
}

void unbind_all_previewers(const PreviewerRegistry& registry, PanelId side) {
    for (const PreviewerEntry& entry : registry.entries())
        entry.previewer->unbind(side);
}

void retain_previewer_tabs(const PreviewerRegistry& registry, PanelId side,
                           std::span<const std::uint64_t> tab_ids) {
    for (const PreviewerEntry& entry : registry.entries())
        entry.previewer->retain_tabs(side, tab_ids);
}

// ---- What the pane shows

preview::StatusBar previewer_status_bar(const PreviewerRegistry& registry, std::string_view id,
                                        PanelId side) {
    const PreviewerEntry* entry = registry.find(id);
    return entry ? entry->previewer->status_bar(side) : preview::StatusBar{};
}

QWidget* native_previewer_view(const PreviewerRegistry& registry, std::string_view id,
                               PanelId side) {
    const PreviewerEntry* entry = registry.find(id);
    // Null for an unknown id and also for an element previewer, whose widget comes from
    // element_previewer_render_body() instead.
    auto* native = entry ? entry->as_native() : nullptr;
    return native ? native->view(side) : nullptr;
}

QWidget* element_previewer_render_body(const PreviewerRegistry& registry, std::string_view id,
                                       PanelId side) {
    const PreviewerEntry* entry = registry.find(id);
    auto* element = entry ? entry->as_element() : nullptr;
    return element ? element->render_body(side) : nullptr;
}

// ---- Keyboard and commands

bool previewer_captures_tab(const PreviewerRegistry& registry, std::string_view id,
                            PanelId side) {
    const PreviewerEntry* entry = registry.find(id);
    return entry && entry->previewer->captures_tab(side);
}

bool previewer_holds_focus(const PreviewerRegistry& registry, std::string_view id,
                           PanelId side) {
    const PreviewerEntry* entry = registry.find(id);
    return entry && entry->previewer->holds_focus(side);
}

// Handles come in registry order. They are QPointers, which turn null when their widget is
// destroyed, so check each one before use.
std::vector<QPointer<QWidget>> collect_previewer_focus_handles(const PreviewerRegistry& registry) {
    std::vector<QPointer<QWidget>> handles;
    for (const PreviewerEntry& entry : registry.entries()) {
        std::vector<QPointer<QWidget>> own = entry.previewer->focus_handles();
        handles.insert(handles.end(), own.begin(), own.end());
    }
    return handles;
}

std::optional<std::string> previewer_command_lookup(const PreviewerRegistry& registry,
                                                    std::string_view id, PanelId side,
                                                    std::string_view keystroke) {
    const PreviewerEntry* entry = registry.find(id);
    if (!entry) return std::nullopt;
    const std::vector<std::string> active = entry->previewer->active_commands(side);
    for (const preview::PreviewCommand& command : entry->previewer->commands()) {
        // An inactive match does not end the search, since several commands may share a keystroke.
        // With "enter" on both "a" and "b" and only "b" active, the loop passes over "a" and
        // returns "b".
        if (command.keystroke != keystroke) continue;
        if (std::find(active.begin(), active.end(), command.id) != active.end())
            return std::string(command.id);
    }
    return std::nullopt;
}

// Does not check that the command is active on this side; previewer_command_lookup() does that for
// callers that start from a keystroke.
void perform_previewer_command(const PreviewerRegistry& registry, std::string_view id,
                               PanelId side, std::string_view command_id) {
    if (const PreviewerEntry* entry = registry.find(id))
        entry->previewer->perform(side, command_id);
}

std::string viewer_label(std::string_view id) {
    namespace m = i18n::messages;
    if (id == "text") return m::preview_viewer_editor();
    if (id == "image") return m::preview_viewer_image();
    if (id == "markdown") return m::preview_viewer_markdown();
    if (id == "quicklook") return m::preview_viewer_quick_look();
    // An id without a label of its own is shown unchanged, so "pdf" gives "pdf".
    return std::string(id);
}

}  // namespace orvane::app
