/*
 * Tests how list columns are named and which of them a layout shows. The first tests turn id text
 * into a ListColumnId and back. The layout tests give ListColumnLayout a visible list, pass the
 * supported columns to effective_columns and compare the result. The table tests print the input
 * with both results on failure, so a broken row can be found without a debugger.
 */
#include "orvane/ui_model/list_column.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::ui_model {
namespace {

using Col = ListColumnId;
using Columns = std::vector<ListColumnId>;

// Listed in position order: the round-trip test compares each index with position(), and the
// "every column" case expects this very sequence back.
const Columns kAll{Col::Name,        Col::Size, Col::Modified, Col::Created,
                   Col::Permissions, Col::Mime, Col::Symlink};

std::string show(const std::optional<ListColumnId>& column) {
    return column ? column->to_string() : "none";
}

TEST(ListColumnIdTest, FromIdStr) {
    struct Case {
        std::string text;
        std::optional<ListColumnId> want;
    };
    // "date" and "mime_type" are aliases of Modified and Mime. The rows expecting nullopt show
    // that matching is exact: case, surrounding space, a prefix such as "siz" or a longer word
    // such as "sizes" all fail. The NUL row passes the length 5, because a std::string built from
    // the literal alone would stop at "size" and match.
    const Case cases[] = {
        {"name", Col::Name},
        {"size", Col::Size},
        {"modified", Col::Modified},
        {"created", Col::Created},
        {"permissions", Col::Permissions},
        {"mime", Col::Mime},
        {"symlink", Col::Symlink},
        {"date", Col::Modified},
        {"mime_type", Col::Mime},
        {"", std::nullopt},
        {"Name", std::nullopt},
        {"name ", std::nullopt},
        {" size", std::nullopt},
        {"MIME", std::nullopt},
        {"mime-type", std::nullopt},
        {"modified\n", std::nullopt},
        {std::string("size\0", 5), std::nullopt},
        {"sizes", std::nullopt},
        {"siz", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListColumnId::from_id_str(c.text), c.want)
            << "text \"" << c.text << "\": got " << show(ListColumnId::from_id_str(c.text))
            << ", want " << show(c.want);
    }
}

TEST(ListColumnIdTest, IdStrIsCanonicalAndRoundTrips) {
    for (std::size_t i = 0; i < kAll.size(); ++i) {
        EXPECT_EQ(kAll[i].position(), i);
        EXPECT_EQ(ListColumnId::from_id_str(kAll[i].id_str()), kAll[i]) << kAll[i];
    }
    // Aliases are read but not written back: "date" parses to Modified, whose id_str is
    // "modified", and "mime_type" comes back as "mime".
    EXPECT_EQ(Col(Col::Modified).id_str(), "modified");
    EXPECT_EQ(Col(Col::Mime).id_str(), "mime");
}

TEST(ListColumnLayoutTest, DefaultShowsNameSizeModified) {
    ListColumnLayout layout;
    // Name is not stored in visible; effective_columns puts it in front. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(layout.visible, (Columns{Col::Size, Col::Modified}));
    EXPECT_EQ(layout.effective_columns(kAll), (Columns{Col::Name, Col::Size, Col::Modified}));
}

TEST(ListColumnLayoutTest, EffectiveColumns) {
    struct Case {
        const char* what;
        Columns visible;
        Columns supported;
        Columns want;
    };
    // The rows pin one rule: Name comes first, then the columns that are both visible and
    // supported, once each and in position order. For example, visible {Symlink, Size, Size} with
    // all columns supported gives {Name, Size, Symlink}. Neither input list decides the order, and
    // Name appears even when supported lacks it or is empty.
    const Case cases[] = {
        {"empty visible", {}, kAll, {Col::Name}},
        {"empty supported", {Col::Size, Col::Mime}, {}, {Col::Name}},
        {"both empty", {}, {}, {Col::Name}},
        {"duplicates, out of order",
         {Col::Symlink, Col::Size, Col::Size},
         kAll,
         {Col::Name, Col::Size, Col::Symlink}},
        {"order of visible ignored",
         {Col::Mime, Col::Created, Col::Modified, Col::Permissions},
         kAll,
         {Col::Name, Col::Modified, Col::Created, Col::Permissions, Col::Mime}},
        {"unsupported dropped",
         {Col::Size, Col::Mime},
         {Col::Name, Col::Size, Col::Modified},
         {Col::Name, Col::Size}},
        {"name in visible not doubled",
         {Col::Name, Col::Size, Col::Name},
         kAll,
         {Col::Name, Col::Size}},
        {"name first even when unsupported", {Col::Size}, {Col::Size}, {Col::Name, Col::Size}},
        {"supported duplicates and order",
         {Col::Symlink, Col::Created},
         {Col::Symlink, Col::Created, Col::Symlink},
         {Col::Name, Col::Created, Col::Symlink}},
        {"every column",
         {Col::Symlink, Col::Mime, Col::Permissions, Col::Created, Col::Modified, Col::Size},
         kAll,
         kAll},
    };
    auto show = [](const Columns& columns) {
        std::string out = "[";
        // A length above 1 means something already follows the "[", so the first column gets no
        // separator.
        for (ListColumnId c : columns)
            out += (out.size() > 1 ? ", " : "") + c.to_string();
        return out + "]";
    };
    for (const Case& c : cases) {
        ListColumnLayout layout{c.visible};
        Columns got = layout.effective_columns(c.supported);
        EXPECT_EQ(got, c.want) << c.what << ": visible " << show(c.visible) << " supported "
                               << show(c.supported) << ": got " << show(got) << ", want "
                               << show(c.want);
    }
}

TEST(ListColumnLayoutTest, UnsupportedColumnReturnsWhenSupported) {
    ListColumnLayout layout{{Col::Mime}};
    // Mime is left out of this result but must stay in visible; otherwise the next call, with
    // every column supported, could not bring it back.
    EXPECT_EQ(layout.effective_columns(Columns{Col::Name, Col::Size}), Columns{Col::Name});
    EXPECT_EQ(layout.effective_columns(kAll), (Columns{Col::Name, Col::Mime}));
    EXPECT_EQ(layout.visible, Columns{Col::Mime});
}

}  // namespace
}  // namespace orvane::ui_model
