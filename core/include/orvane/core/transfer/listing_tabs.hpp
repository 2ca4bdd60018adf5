#pragma once

// Picking a panel's listing tabs out of its tab strip, for the tab history writer.

#include <span>
#include <vector>

#include "orvane/core/panel/tabs.hpp"

namespace orvane::core::transfer {

// The listing state of every listing tab, in tab order; preview tabs are passed over. The
// pointers borrow from the panel's tabs: they must not outlive them or any change to them.
inline std::vector<const tabs::TabSession::Listing*> collect_listing_tabs(
    std::span<const tabs::TabSession> panel_tabs) {
    std::vector<const tabs::TabSession::Listing*> listings;
    for (const tabs::TabSession& tab : panel_tabs) {
        if (const tabs::TabSession::Listing* listing = tab.listing()) listings.push_back(listing);
    }
    return listings;
}

}  // namespace orvane::core::transfer
