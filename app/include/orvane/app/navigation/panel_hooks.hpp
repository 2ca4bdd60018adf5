#pragma once

// Hooks the navigation into the panel views once they are installed: each list carries the
// "FileList" listeners, types into the quick search with the keys no binding consumed, and
// hands its left clicks to the row-click rule; the list region gets the "QuickSearch"
// context while a search runs on that side, the list stack its "panel-search-<side>" strip,
// and the row under inline edit the inline-edit field ("InlineEdit", Escape cancels).
//
// UI thread only; the hooks are children of the widgets they serve.

#include <memory>

#include "orvane/app/navigation/root_nav_host.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::navigation {

// After `panel::install_panel_views`: attaches the navigation and hooks both panels.
std::shared_ptr<Navigation> install_navigation(Orvane& root, NavigationParts parts = {});

}  // namespace orvane::app::navigation
