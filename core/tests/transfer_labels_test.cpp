/*
 * Checks two helpers of the transfer code: one picks the listing tabs out of a mixed list of
 * sessions, the other finds the label for a path. Small builders make a session of either kind
 * from a string. The picked pointers are turned into path strings, so that results can be compared
 * by value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/core/transfer/listing_tabs.hpp"
#include "orvane/core/transfer/row_label.hpp"

namespace orvane::core::transfer {
namespace {

using tabs::TabSession;

TabSession listing_at(const char* path) {
    TabSession::Listing listing;
    // The result is unwrapped without a check, so path has to be one that VPath::make accepts.
    listing.path = vfs::VPath::make(path).value();
    return TabSession{std::move(listing)};
}

TabSession preview_of(const char* location) {
    TabSession::Preview preview;
    preview.location = location;
    return TabSession{std::move(preview)};
}

std::vector<std::string> listing_paths(const std::vector<TabSession>& tabs) {
    std::vector<std::string> out;
    // The pointers lead into tabs; the strings are copied out while that vector is still alive.
    for (const TabSession::Listing* l : collect_listing_tabs(tabs))
        out.push_back(l->path.str());
    return out;
}

TEST(transfer_labels, CollectListingTabsSkipsPreviews) {
    EXPECT_TRUE(listing_paths({}).empty());
    EXPECT_TRUE(listing_paths({preview_of("preview://x"), preview_of("preview://y")}).empty());
    const std::vector<TabSession> tabs{preview_of("preview://p"), listing_at("/A"),
                                       preview_of("preview://q"), listing_at("/B")};
    EXPECT_EQ(listing_paths(tabs), (std::vector<std::string>{"/A", "/B"}));
    const auto picked = collect_listing_tabs(tabs);
    // Compares addresses, not contents: the first pick must be the Listing held inside tabs[1].
    EXPECT_EQ(picked[0], tabs[1].listing()) << "borrowed, not copied";
}

TEST(transfer_labels, RowLabel) {
    struct Case {
        std::optional<std::string> label;
        std::string path;
        std::optional<std::string> expected;
    };
    // A given label wins even when it is empty. Without one the last real part of the path counts:
    // trailing slashes and "." are passed over, so "/Volumes/Data/." gives "Data", while a path
    // ending in ".." or without a name gives nothing. A byte that is not valid UTF-8, here 0xff,
    // comes out as U+FFFD.
    const Case cases[] = {
        {"Work", "/Volumes/Data", "Work"},
        {"", "/Volumes/Data", ""},
        {std::nullopt, "/Volumes/Data/Projects///", "Projects"},
        {std::nullopt, "/Volumes/Data/\xc3\x89t\xc3\xa9/", "\xc3\x89t\xc3\xa9"},
        {std::nullopt, "/", std::nullopt},
        {std::nullopt, "///", std::nullopt},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, "/Volumes/Data/..", std::nullopt},
        {std::nullopt, ".", std::nullopt},
        {std::nullopt, "/Volumes/Data/.", "Data"},
        {std::nullopt, "./docs", "docs"},
        {std::nullopt, "a//b", "b"},
        {std::nullopt, "notes", "notes"},
        {std::nullopt, "/x/bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_label(c.label, c.path), c.expected)
            << "label " << c.label.value_or("<none>") << ", path '" << c.path << "'";
    }
}

}  // namespace
}  // namespace orvane::core::transfer
