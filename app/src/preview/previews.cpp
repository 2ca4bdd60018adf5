/*
 * Ties the previewers to the main view: one host object, a child of the root, owns the registry
 * and serves a preview pane on each side. Each sync pass hands it a snapshot, from which it first
 * tells the previewers which tabs still exist and then updates or clears the panes. The free
 * functions find the host by its object name and answer questions about keys and focus for
 * whichever previewer a side shows. Without a host, or with nothing shown, they answer false and
 * leave the key to the caller.
 */
#include "orvane/app/preview/previews.hpp"

#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/preview/preview_pane.hpp"
#include "orvane/app/preview/system_previewer.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/tab_host.hpp"

namespace orvane::app::previews {

namespace {

// The constructor sets this name and previews_of() searches for it, so no other direct child of
// the root may use it.
constexpr const char* kHostName = "orvane-previews";

// False means left and true means right throughout; the same bool indexes panes_.
ui_model::PanelId panel_id(bool side) {
    return side ? ui_model::PanelId::Right : ui_model::PanelId::Left;
}

const core::app::PanelSnapshot& side_of(const core::app::AppSnapshot& s, bool side) {
    return side ? s.right : s.left;
}

}  // namespace

// The order matters: the registry must be full before the catalog and the focus handles are
// collected, as both are taken once, and before the panes and the sync callback can ask for a
// previewer.
PreviewHost::PreviewHost(Orvane& root, PreviewParts parts) : QObject(&root), root_(root) {
    setObjectName(QString::fromLatin1(kHostName));
    for (PreviewerEntry& entry : parts.previewers)
        registry_.add(std::move(entry));
    // Registered last, so the system previewer comes at the end of the catalog.
    if (parts.system_preview) {
        SystemPreviewParts system{parts.executor, parts.opener, parts.thumbnailer};
        registry_.add(PreviewerEntry::native(std::make_unique<SystemPreviewer>(std::move(system))));
    }
    // The catalog is what is built, so pickers, cycling and sessions offer nothing else.
    if (core::app::AppState* state = root.state().state())
        state->set_previewer_catalog(registry_.collect_catalog());
    focus_handles_ = collect_previewer_focus_handles(registry_);

    for (bool side : {false, true}) {
        auto* pane = new PreviewPane(root, *this, side);
        panes_[side] = pane;
        if (panel::PanelView* view = panel::panel_view(root, side))
            view->set_preview_pane(pane);
    }
    // The root keeps this callback, so it holds a guarded pointer and does nothing once the host
    // is gone.
    QPointer<PreviewHost> self(this);
    root.on_sync([self](const core::app::AppSnapshot& snapshot) {
        if (self) self->sync(snapshot);
    });
}

PreviewHost::~PreviewHost() {
    // The panes go with the panel views; the previewers (and their views) go here.
    for (const QPointer<PreviewPane>& pane : panes_)
        if (pane) pane->clear();
}

void PreviewHost::sync(const core::app::AppSnapshot& snapshot) {
    // Previewers drop what they keep for tabs that are gone, left side first.
    for (bool side : {false, true}) {
        // Ids of all tabs on the side, not just the visible one, so a previewer keeps its state
        // for tabs in the background.
        std::vector<std::uint64_t> ids;
        for (const auto& tab : side_of(snapshot, side).tabs)
            ids.push_back(tab.id);
        retain_previewer_tabs(registry_, panel_id(side), ids);
    }
    hosts_.set_above(root_.native_previews_above());
    for (bool side : {false, true}) {
        PreviewPane* pane = panes_[side];
        if (!pane) continue;
        const core::app::PanelSnapshot& panel = side_of(snapshot, side);
        if (panel.is_preview)
            pane->sync(panel);
        else
            pane->clear();
    }
}

// An empty string means that nothing is shown; callers test for it before they go to the registry.
std::string PreviewHost::shown_previewer(bool side) const {
    return panes_[side] ? panes_[side]->shown_previewer() : std::string();
}

QWidget* PreviewHost::focus_target(bool side) const {
    if (!panes_[side]) return nullptr;
    const core::app::AppSnapshot s = root_.state().snapshot_cached();
    // The pane outlives the preview mode of its panel, so the snapshot decides whether it may be
    // given the focus.
    return side_of(s, side).is_preview ? panes_[side]->focus_target() : nullptr;
}

PreviewHost& install_previews(Orvane& root, PreviewParts parts) {
    // A second call returns the existing host and ignores the new parts.
    if (PreviewHost* host = previews_of(root)) return *host;
    auto* host = new PreviewHost(root, std::move(parts));
    root.request_sync();
    return *host;
}

PreviewHost* previews_of(const Orvane& root) {
    // The search is by name on a plain QObject, so the cast relies on the name alone. It gives
    // null before install_previews() has run.
    return static_cast<PreviewHost*>(
        root.findChild<QObject*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly));
}

std::shared_ptr<const std::function<void()>> host_notify(Orvane& root) {
    QPointer<Orvane> held(&root);
    // The callback may outlive the root, hence the guarded pointer. Copies of the returned pointer
    // share one function.
    return std::make_shared<const std::function<void()>>([held] {
        if (!held) return;
        // Deferred, so a previewer that asks from inside a pass never dispatches within it:
        // the tab operations it queued (a modified mark) are applied, then the view redraws.
        QMetaObject::invokeMethod(
            held.data(),
            [held] {
                if (!held) return;
                tab_host::drain_tab_ops(*held);
                held->request_sync();
                held->flush_sync();
            },
            Qt::QueuedConnection);
    });
}

// ---- What the navigation asks

bool preview_handle_enter(Orvane& root, bool side) {
    PreviewHost* host = previews_of(root);
    if (!host) return false;
    const std::string id = host->shown_previewer(side);
    if (id.empty()) return false;
    const auto command = previewer_command_lookup(host->registry(), id, panel_id(side), "enter");
    // No active command for "enter" means the key was not used. True says a command was handed
    // over, not that it succeeded.
    if (!command) return false;
    perform_previewer_command(host->registry(), id, panel_id(side), *command);
    return true;
}

bool preview_captures_tab(const Orvane& root, bool side) {
    PreviewHost* host = previews_of(root);
    if (!host) return false;
    const std::string id = host->shown_previewer(side);
    return !id.empty() && previewer_captures_tab(host->registry(), id, panel_id(side));
}

bool preview_holds_focus(const Orvane& root, bool side) {
    PreviewHost* host = previews_of(root);
    if (!host) return false;
    const std::string id = host->shown_previewer(side);
    return !id.empty() && previewer_holds_focus(host->registry(), id, panel_id(side));
}

}  // namespace orvane::app::previews
