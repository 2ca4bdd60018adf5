#pragma once

// The previews of the main window: the previewer registry, the native preview hosts and
// one preview pane per side ("preview-pane-<side>"), which the panel views show in place
// of the list stack while a preview tab is active. `install_previews` builds them, owned by
// a child object of the root view, hands the registry's specs to the state as the
// previewer catalog and joins the root's sync pass: each pass first tells every previewer
// which tabs of each side still exist, then each pane binds the chosen previewer (or, on a
// listing tab, unbinds them all and clears its native host).
//
// The keyboard: the root view already redraws on every focus change, so the previewers'
// focus handles, collected here once, need no listeners of their own.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/preview/native_preview_hosts.hpp"
#include "orvane/app/preview/preview_pane.hpp"
#include "orvane/app/preview/previewer_registry.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/platform/thumbnailer.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::previews {

struct PreviewParts {
    // Placed ahead of the system preview, in this order (where the text, Markdown and image
    // previewers go).
    std::vector<PreviewerEntry> previewers;
    bool system_preview = true;
    std::shared_ptr<panel::JobExecutor> executor;        // null: Qt's pool
    std::shared_ptr<platform::Opener> opener;            // null: the desktop's
    std::shared_ptr<platform::Thumbnailer> thumbnailer;  // null: the session bus's
};

class PreviewHost final : public QObject {
  public:
    PreviewHost(Orvane& root, PreviewParts parts);
    ~PreviewHost() override;

    PreviewerRegistry& registry() { return registry_; }
    NativePreviewHosts& hosts() { return hosts_; }
    PreviewPane* pane(bool side) const { return panes_[side]; }
    const std::vector<QPointer<QWidget>>& focus_handles() const { return focus_handles_; }

    // The chosen previewer of the side's ready content; empty when nothing is ready.
    std::string shown_previewer(bool side) const;
    // The widget that takes the keyboard for the side's preview: the body for "text",
    // otherwise the pane; null when the side shows no preview.
    QWidget* focus_target(bool side) const;

  private:
    void sync(const core::app::AppSnapshot& snapshot);

    Orvane& root_;
    PreviewerRegistry registry_;
    NativePreviewHosts hosts_;
    std::array<QPointer<PreviewPane>, 2> panes_;
    std::vector<QPointer<QWidget>> focus_handles_;
};

// After `panel::install_panel_views`: builds the previews once; later calls return them.
PreviewHost& install_previews(Orvane& root, PreviewParts parts = {});
// Null before `install_previews`.
PreviewHost* previews_of(const Orvane& root);

// The host-notify callable that element previewers are built with: on a later turn it
// applies the queued tab operations and asks the root view for a sync pass; nothing once
// the view is gone. Shared; UI thread.
std::shared_ptr<const std::function<void()>> host_notify(Orvane& root);

// ---- What the navigation asks (false, nothing, without previews)

// Runs the first command of the side's previewer bound to "enter" that can run now.
bool preview_handle_enter(Orvane& root, bool side);
bool preview_captures_tab(const Orvane& root, bool side);
bool preview_holds_focus(const Orvane& root, bool side);

}  // namespace orvane::app::previews
