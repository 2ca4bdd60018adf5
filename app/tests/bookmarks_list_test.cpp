// The bookmarks list's state without a window: search in both variants, selection with the
// rename arming, the confirm rules, key selection, the drop indicator, the drop zones and
// the move a drop makes, and the slot badges.

#include <gtest/gtest.h>

#include "orvane/app/bookmarks/bookmarks_list.hpp"

namespace {

using namespace orvane::app::bookmarks;
using orvane::core::bookmarks_store::BookmarkKind;
using Kind = ConfirmAction::Kind;

Row place(std::string id, std::uint64_t depth, std::string label = {}) {
    Row row;
    row.label = label.empty() ? id : std::move(label);
    row.id = std::move(id);
    row.depth = depth;
    row.kind = BookmarkKind::place;
    return row;
}

Row group(std::string id, std::uint64_t depth, bool expanded, bool children,
          std::string label = {}) {
    Row row = place(std::move(id), depth, std::move(label));
    row.kind = BookmarkKind::group;
    row.expanded = expanded;
    row.has_children = children;
    return row;
}

std::vector<std::string> ids(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows)
        out.push_back(row.id);
    return out;
}

// Work (open) > Docs, Notes; Home; Archive (shut, with children)
std::vector<Row> tree() {
    return {group("work", 0, true, true, "Work"), place("docs", 1, "Docs"),
            place("notes", 1, "Notes"), place("home", 0, "Home"),
            group("archive", 0, false, true, "Archive")};
}

// ---- Search

TEST(BookmarksListSearch, PopoverBlankQueriesShowEverythingAndOthersAskTheSource) {
    std::vector<std::string> asked;
    BookmarksListDelegate d(false, [&](std::string_view query) {
        asked.emplace_back(query);
        return std::vector<Row>{place("docs", 0, "Docs")};
    });
    d.set_all_rows(tree());
    for (const char* query : {"", "   ", "\t \n"}) {
        d.search_rows(query);
        EXPECT_EQ(d.rows().size(), 5u) << '"' << query << '"';
        EXPECT_TRUE(d.query_empty());
    }
    EXPECT_TRUE(asked.empty());
    d.search_rows("  DoC ");
    EXPECT_EQ(asked, std::vector<std::string>{"DoC"});
    EXPECT_FALSE(d.query_empty());
    EXPECT_EQ(ids(d.rows()), std::vector<std::string>{"docs"});
    EXPECT_EQ(d.selected(), 0u);
}

TEST(BookmarksListSearch, PopoverQueryWithoutMatchLeavesNoRowAndNoSelection) {
    BookmarksListDelegate d(false, [](std::string_view) { return std::vector<Row>{}; });
    d.set_all_rows(tree());
    d.search_rows("zzz");
    EXPECT_TRUE(d.rows().empty());
    EXPECT_EQ(d.selected(), std::nullopt);
    EXPECT_EQ(d.confirm_row().kind, Kind::None);
}

TEST(BookmarksListSearch, PickerKeepsItsTopRowAndMatchesLabelsInAnyCase) {
    BookmarksListDelegate d(true);
    d.set_all_rows({group("__bookmark_picker_root__", 0, true, true, "Bookmarks"),
                    group("work", 1, true, true, "Work Stuff"), group("photos", 1, false, false, "Photos"),
                    group("workshop", 2, false, false, "WORKSHOP")});
    const struct {
        const char* query;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"__bookmark_picker_root__", "work", "photos", "workshop"}},
        {"  ", {"__bookmark_picker_root__", "work", "photos", "workshop"}},
        {"wOrK", {"__bookmark_picker_root__", "work", "workshop"}},
        {"nothing", {"__bookmark_picker_root__"}},
        // Ids are not searched.
        {"photos-id", {"__bookmark_picker_root__"}},
        {"bookmarks", {"__bookmark_picker_root__"}},
    };
    for (const auto& c : cases) {
        d.search_rows(c.query);
        EXPECT_EQ(ids(d.rows()), c.want) << c.query;
        EXPECT_EQ(d.selected(), 0u) << c.query;
    }
}

TEST(BookmarksListSearch, PickerConfirmNamesTheParentAndTheTopLevelAsNone) {
    BookmarksListDelegate d(true);
    d.set_all_rows({group("__bookmark_picker_root__", 0, true, true, "Bookmarks"),
                    group("work", 1, false, false, "Work")});
    d.search_rows("");
    EXPECT_EQ(d.confirm_row(), (ConfirmAction{Kind::Pick, "__bookmark_picker_root__", "Bookmarks",
                                              std::nullopt}));
    d.select_row(1);
    EXPECT_EQ(d.confirm_row(), (ConfirmAction{Kind::Pick, "work", "Work", "work"}));
}

// ---- Selection, confirm and the edit mode's rename arming

TEST(BookmarksListConfirm, BrowsingOpensPlacesAndFoldsGroupsOfTheSelectedRowOnly) {
    BookmarksListDelegate d(false);
    d.set_all_rows(tree());
    EXPECT_EQ(d.confirm_row().kind, Kind::None);  // nothing selected
    d.select_row(3);
    EXPECT_FALSE(d.rename_armed());
    EXPECT_EQ(d.confirm_row(), (ConfirmAction{Kind::OpenPlace, "home", "Home", std::nullopt}));
    d.select_row(0);
    EXPECT_EQ(d.confirm_row().kind, Kind::ToggleGroup);
    // Selecting the same row again arms nothing outside edit mode.
    d.select_row(0);
    EXPECT_FALSE(d.rename_armed());
    d.select_row(9);
    EXPECT_EQ(d.confirm_row().kind, Kind::None);
    EXPECT_EQ(d.selected_id(), std::nullopt);
}

TEST(BookmarksListConfirm, UnavailablePlacesAreNeverConfirmed) {
    BookmarksListDelegate d(false);
    std::vector<Row> rows = tree();
    rows[3].invalid = true;
    d.set_all_rows(rows);
    d.select_row(3);
    EXPECT_EQ(d.confirm_row().kind, Kind::None);
}

TEST(BookmarksListConfirm, EditModeRenamesOnlyOnASecondSelectOfTheSameRow) {
    BookmarksListDelegate d(false);
    d.set_all_rows(tree());
    d.set_interactive(true);
    d.select_row(1);
    EXPECT_FALSE(d.rename_armed());
    EXPECT_EQ(d.confirm_row().kind, Kind::None);
    d.select_row(2);  // another row: only selects
    EXPECT_FALSE(d.rename_armed());
    d.select_row(2);
    EXPECT_TRUE(d.rename_armed());
    EXPECT_EQ(d.confirm_row(), (ConfirmAction{Kind::BeginRename, "notes", "Notes", std::nullopt}));
    // One shot.
    EXPECT_FALSE(d.rename_armed());
    EXPECT_EQ(d.confirm_row().kind, Kind::None);
    // A search or leaving edit mode disarms.
    d.select_row(2);
    d.search_rows("");
    EXPECT_FALSE(d.rename_armed());
    d.select_row(0);
    d.select_row(0);
    d.set_interactive(false);
    EXPECT_FALSE(d.rename_armed());
}

TEST(BookmarksListSelection, MoveSelectionStopsAtTheEndsAndStartsFromEitherEnd) {
    const struct {
        std::size_t count;
        std::optional<std::size_t> from;
        int step;
        std::optional<std::size_t> want;
    } cases[] = {
        {5, std::nullopt, +1, 0}, {5, std::nullopt, -1, 4}, {5, 0, -1, 0}, {5, 0, +1, 1},
        {5, 2, -1, 1},            {5, 4, +1, 4},            {5, 3, +1, 4}, {1, 0, +1, 0},
        {1, 0, -1, 0},            {0, std::nullopt, +1, std::nullopt},
        {0, std::nullopt, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        BookmarksListDelegate d(false);
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.count; ++i)
            rows.push_back(place("p" + std::to_string(i), 0));
        d.set_all_rows(rows);
        d.set_selection(c.from);
        d.move_selection(c.step);
        EXPECT_EQ(d.selected(), c.want)
            << c.count << " rows, from " << (c.from ? int(*c.from) : -1) << " by " << c.step;
    }
}

TEST(BookmarksListSelection, ChevronFoldsGroupsButNotTheScopeRowNorInThePicker) {
    BookmarksListDelegate d(false);
    d.set_all_rows(tree());
    EXPECT_TRUE(d.has_chevron_handler(0));
    EXPECT_FALSE(d.has_chevron_handler(1));
    d.set_scope(true, "work");
    EXPECT_FALSE(d.has_chevron_handler(0));
    EXPECT_TRUE(d.has_chevron_handler(4));
    BookmarksListDelegate picker(true);
    picker.set_all_rows(tree());
    EXPECT_FALSE(picker.has_chevron_handler(0));
}

// ---- Drop indicator and zones

struct IndicatorCase {
    std::vector<std::uint64_t> depths;
    DropPair recorded;
    // Per row: 'a' line above, 'b' line below, 'i' into, '.' nothing.
    std::string want;
};

TEST(BookmarksListDrop, IndicatorOverDepthSequences) {
    using P = DropPosition;
    const IndicatorCase cases[] = {
        {{0, 0, 0}, {1, P::Before}, ".a."},
        {{0, 0, 0}, {1, P::Into}, ".i."},
        // After a row followed by one of its depth: the line sits on top of the next.
        {{0, 0, 0}, {0, P::After}, ".a."},
        // After the last row: under it.
        {{0, 0, 0}, {2, P::After}, "..b"},
        // After a row whose next is shallower: under it.
        {{0, 1, 0}, {1, P::After}, ".b."},
        // After an open group (its child follows, deeper): no line.
        {{0, 1, 1}, {0, P::After}, "..."},
        {{0, 0, 0}, {0, P::None}, "..."},
        // A recorded target past the rows draws nothing.
        {{0, 0}, {5, P::After}, ".."},
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.depths.size(); ++i)
            rows.push_back(place("r" + std::to_string(i), c.depths[i]));
        std::string got;
        for (std::size_t n = 0; n < rows.size(); ++n) {
            const DropIndicator ind = drop_indicator(rows, n, c.recorded);
            got += ind.into ? 'i' : ind.line_above ? 'a' : ind.line_below ? 'b' : '.';
            EXPECT_LE(int(ind.into) + int(ind.line_above) + int(ind.line_below), 1);
        }
        EXPECT_EQ(got, c.want) << "target " << c.recorded.target << " position "
                               << int(c.recorded.position);
    }
}

TEST(BookmarksListDrop, NormalisationTurnsBeforeIntoAfterTheSameDepthNeighbour) {
    using P = DropPosition;
    const struct {
        std::vector<std::uint64_t> depths;
        DropPair in;
        DropPair want;
    } cases[] = {
        {{0, 0}, {1, P::Before}, {0, P::After}},
        {{0, 1}, {1, P::Before}, {1, P::Before}},  // first child of a group
        {{1, 0}, {1, P::Before}, {1, P::Before}},  // below a deeper row
        {{0, 0}, {0, P::Before}, {0, P::Before}},  // the first row
        {{0, 0}, {1, P::After}, {1, P::After}},
        {{0, 0}, {1, P::Into}, {1, P::Into}},
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.depths.size(); ++i)
            rows.push_back(place("r" + std::to_string(i), c.depths[i]));
        EXPECT_EQ(normalise_zone(rows, c.in), c.want);
    }
}

TEST(BookmarksListDrop, ZonesOfPlacesGroupsAndEmptyGroups) {
    using P = DropPosition;
    const std::vector<Row> rows = {place("p", 0), group("open", 0, true, true),
                                   place("child", 1), group("empty", 0, false, false),
                                   group("shut", 0, false, true)};
    const struct {
        std::size_t n;
        int y;
        DropPair want;
    } cases[] = {
        {0, 0, {0, P::Before}},  {0, 10, {0, P::Before}}, {0, 20, {0, P::After}},
        {0, 31, {0, P::After}},  {1, 1, {1, P::Before}},  {1, 16, {1, P::Into}},
        // The open group's bottom strip is "before its first child".
        {1, 30, {2, P::Before}}, {3, 0, {3, P::Into}},    {3, 27, {3, P::Into}},
        {3, 29, {3, P::After}},  {4, 30, {4, P::After}},  {4, 2, {4, P::Before}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zone_at(rows, c.n, c.y), c.want) << "row " << c.n << " y " << c.y;
    EXPECT_EQ(zone_at(rows, 9, 0), std::nullopt);
}

TEST(BookmarksListDrop, DragOverRecordsOnceAndAsksToOpenACollapsedGroup) {
    BookmarksListDelegate d(false);
    d.set_all_rows(tree());
    std::optional<std::string> expand;
    EXPECT_TRUE(d.drag_over({3, DropPosition::Before}, &expand));
    EXPECT_EQ(d.drop(), (DropPair{3, DropPosition::Before}));  // row 2 is deeper
    EXPECT_FALSE(d.drag_over({3, DropPosition::Before}, &expand));
    EXPECT_EQ(expand, std::nullopt);
    EXPECT_TRUE(d.drag_over({4, DropPosition::Into}, &expand));
    EXPECT_EQ(expand, "archive");
    expand.reset();
    d.drag_over({0, DropPosition::Into}, &expand);  // open already
    EXPECT_EQ(expand, std::nullopt);
    d.set_drag_source("home");
    EXPECT_EQ(d.take_drop(), (DropPair{0, DropPosition::Into}));
    EXPECT_EQ(d.drag_source_id(), std::nullopt);
    EXPECT_EQ(d.take_drop(), std::nullopt);
    EXPECT_FALSE(d.end_drag());
}

TEST(BookmarksListDrop, DropMoveWithAndWithoutARecordedPair) {
    using P = DropPosition;
    using M = BookmarkMovePosition;
    const std::vector<Row> rows = tree();
    // Onto itself: nothing.
    EXPECT_EQ(drop_move(rows, "home", 3, DropPair{3, P::Into}), std::nullopt);
    EXPECT_EQ(drop_move(rows, "home", 7, std::nullopt), std::nullopt);
    EXPECT_EQ(drop_move(rows, "home", 1, DropPair{1, P::Before}),
              (MoveRequest{"home", "docs", M::Before}));
    // The recorded row went out of range: the dropped-on row.
    EXPECT_EQ(drop_move(rows, "home", 2, DropPair{17, P::After}),
              (MoveRequest{"home", "notes", M::After}));
    // No recorded pair: into a group, and around a place by where the dragged row lies.
    EXPECT_EQ(drop_move(rows, "home", 4, std::nullopt), (MoveRequest{"home", "archive", M::Into}));
    EXPECT_EQ(drop_move(rows, "home", 1, std::nullopt), (MoveRequest{"home", "docs", M::Before}));
    EXPECT_EQ(drop_move(rows, "docs", 3, std::nullopt), (MoveRequest{"docs", "home", M::After}));
    EXPECT_EQ(drop_move(rows, "gone", 1, std::nullopt), (MoveRequest{"gone", "docs", M::After}));
}

// ---- Badges

TEST(BookmarksListBadges, EverySlotValueAndItsDrawnForm) {
    for (int slot = 0; slot <= 255; ++slot) {
        const std::string badge = bookmark_slot_badge(std::uint8_t(slot));
        if (slot >= 1 && slot <= 9) {
            EXPECT_EQ(badge, "\u2318" + std::to_string(slot));
            EXPECT_EQ(slot_badge_display(badge), "Ctrl+" + std::to_string(slot));
        } else if (slot == 10) {
            EXPECT_EQ(badge, "\u23180");
            EXPECT_EQ(slot_badge_display(badge), "Ctrl+0");
        } else {
            EXPECT_EQ(badge, "") << slot;
            EXPECT_EQ(slot_badge_display(badge), "");
        }
        EXPECT_EQ(slot_badge_display(badge).find("\u2318"), std::string::npos);
    }
    EXPECT_EQ(slot_badge_text(std::nullopt), "");
    EXPECT_EQ(slot_badge_text(std::uint8_t(3)), "\u23183");
}

}  // namespace
