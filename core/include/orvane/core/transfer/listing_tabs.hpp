#pragma once

// Picking a panel's listing tabs out of its tab strip, for the tab history writer.

#include <variant>
#include <vector>

namespace orvane::core::transfer {

// Pointers to the Listing alternative of every tab that holds one, in tab order; tabs of
// other kinds are passed over. Tabs is any range of std::variant values that has Listing
// among its alternatives. The pointers borrow from tabs: they must not outlive it or any
// change to it.
template <class Listing, class Tabs>
std::vector<const Listing*> collect_listing_tabs(const Tabs& tabs) {
    std::vector<const Listing*> listings;
    for (const auto& tab : tabs) {
        if (const Listing* listing = std::get_if<Listing>(&tab)) listings.push_back(listing);
    }
    return listings;
}

}  // namespace orvane::core::transfer
