#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/transfer/listing_tabs.hpp"
#include "orvane/core/transfer/row_label.hpp"

namespace orvane::core::transfer {
namespace {

struct Listing {
    std::string cwd;
};
struct Preview {
    std::string file;
};
using Tab = std::variant<Listing, Preview>;

std::vector<std::string> listing_cwds(const std::vector<Tab>& tabs) {
    std::vector<std::string> out;
    for (const Listing* l : collect_listing_tabs<Listing>(tabs))
        out.push_back(l->cwd);
    return out;
}

TEST(transfer_labels, CollectListingTabsSkipsPreviews) {
    EXPECT_TRUE(listing_cwds({}).empty());
    EXPECT_TRUE(listing_cwds({Preview{"x"}, Preview{"y"}}).empty());
    const std::vector<Tab> tabs{Preview{"p"}, Listing{"/A"}, Preview{"q"}, Listing{"/B"}};
    EXPECT_EQ(listing_cwds(tabs), (std::vector<std::string>{"/A", "/B"}));
    const auto picked = collect_listing_tabs<Listing>(tabs);
    EXPECT_EQ(picked[0], &std::get<Listing>(tabs[1])) << "borrowed, not copied";
}

TEST(transfer_labels, RowLabel) {
    struct Case {
        std::optional<std::string> label;
        std::string path;
        std::optional<std::string> expected;
    };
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
