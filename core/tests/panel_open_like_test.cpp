// A panel opened beside another on the same folder takes that panel's rows instead of
// reading the folder again; on any other folder, or with other switches, it reads its own.
// A read made ahead of the panel is taken in place of its first read.

#include <gtest/gtest.h>

#include <functional>

#include "orvane/vfs/testing/memory_fs.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using testing::row_names;
using testing::TestFs;
using testing::vp;

std::vector<TabSession> tabs_at(const MountRef& mount, std::string_view path) {
    std::vector<TabSession> tabs;
    tabs.push_back(TabSession::for_mount_with_history(mount, vp(path), 0, 30));
    return tabs;
}

TEST(PanelOpenLike, TheSameFolderIsReadOnceAndItsStatPassStillRuns) {
    TestFs t;
    t.fs.add_file("/d/b.txt", "bb");
    t.fs.add_file("/d/a.txt", "a");
    t.fs.add_dir("/d/sub");
    t.fs.add_file("/e/x", "");
    const MountRef mount = t.mount();
    const PanelState left = PanelState::open(mount, vp("/d"), {}, 0);
    // Added after the first read: only a panel that reads again can show it.
    t.fs.add_file("/d/c.txt", "");

    PanelState right = PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, false, left);
    EXPECT_EQ(row_names(right.entries), row_names(left.entries));
    EXPECT_EQ(right.listing_summary, left.listing_summary);
    EXPECT_EQ(right.supported_columns, left.supported_columns);
    ASSERT_TRUE(testing::run_stat_pass(right));
    EXPECT_EQ(right.listing_summary.total_bytes, 3u);
    EXPECT_TRUE(left.stat_pending);  // the left panel's own pass is still to run

    const PanelState other = PanelState::from_tabs_like(tabs_at(mount, "/e"), 0, {}, false, left);
    EXPECT_EQ(row_names(other.entries), ".. x");
    const PanelState hidden = PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, true, left);
    EXPECT_EQ(row_names(hidden.entries), ".. sub/ a.txt b.txt c.txt");
}

// A source that answers the read of one folder, made beforehand, and records what it was
// asked for.
struct ReadAheadOf {
    std::string path;
    std::optional<listing_load::ListingOutcome> read = {};
    std::vector<std::string> asked = {};

    ListingSource source() {
        return [this](const listing_load::ListingLoadContext& context)
                   -> std::optional<listing_load::ListingOutcome> {
            asked.push_back(context.path);
            if (context.path != path || !read) return std::nullopt;
            return std::exchange(read, std::nullopt);
        };
    }
};

// Two panels on one read share its rows; whatever one of them does to its rows leaves the
// other's as they were, in the same order.
TEST(PanelOpenLike, ARowChangeInOnePanelDoesNotShowInTheOther) {
    struct Case {
        const char* what;
        std::function<void(PanelState&)> change;
        const char* changed;
    };
    const std::vector<Case> cases = {
        {"sorted the other way", [](PanelState& p) { p.cycle_sort(ui_model::ListColumnId::Name); },
         ".. sub/ b.txt a.txt"},
        {"sorted by size",
         [](PanelState& p) {
             ASSERT_TRUE(testing::run_stat_pass(p));
             p.cycle_sort(ui_model::ListColumnId::Size);
             while (testing::run_row_meta(p)) {
             }
         },
         ".. sub/ b.txt a.txt"},
        {"a new folder's row", [](PanelState& p) { p.begin_create_dir(); },
         ".. New folder/ sub/ a.txt b.txt"},
        {"read again", [](PanelState& p) { p.reload_listing_now(); }, ".. sub/ a.txt b.txt c.txt"},
    };
    for (const bool read_ahead : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (read_ahead ? ", read ahead" : ""));
            TestFs t;
            t.fs.add_file("/d/b.txt", "bbb");
            t.fs.add_file("/d/a.txt", "a");
            t.fs.add_dir("/d/sub");
            const MountRef mount = t.mount();
            PanelState left = PanelState::open(mount, vp("/d"), {}, 0);
            // As at start-up: one read ahead, a copy of it for the second panel.
            ReadAheadOf first{.path = "/d"};
            ReadAheadOf second{.path = "/d"};
            if (read_ahead) {
                listing_load::ListingLoadContext context("/d", mount, false, false);
                context.name_order_descending = false;
                first.read = listing_load::ListingLoadContext::run(std::move(context));
                second.read = copy_listing(*first.read);
                left = PanelState::from_tabs(tabs_at(mount, "/d"), 0, {}, false, first.source());
            }
            PanelState right =
                read_ahead
                    ? PanelState::from_tabs(tabs_at(mount, "/d"), 0, {}, false, second.source())
                    : PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, false, left);
            EXPECT_TRUE(right.entries.shares_with(left.entries));
            t.fs.add_file("/d/c.txt", "");

            c.change(right);
            EXPECT_EQ(row_names(right.entries), c.changed);
            EXPECT_EQ(row_names(left.entries), ".. sub/ a.txt b.txt");
            EXPECT_FALSE(right.entries.shares_with(left.entries));
        }
    }
}

TEST(PanelOpenLike, AReadMadeAheadIsTakenInsteadOfReadingAndElseThePanelReads) {
    TestFs t;
    t.fs.add_file("/d/a.txt", "a");
    t.fs.add_file("/e/x", "");
    const MountRef mount = t.mount();
    ReadAheadOf ahead{.path = "/d"};
    {
        listing_load::ListingLoadContext context("/d", mount, false, false);
        context.name_order_descending = false;
        ahead.read = listing_load::ListingLoadContext::run(std::move(context));
    }
    // Added after the read ahead: a panel that takes it does not show it.
    t.fs.add_file("/d/b.txt", "bb");

    PanelState left = PanelState::from_tabs(tabs_at(mount, "/d"), 0, {}, false, ahead.source());
    EXPECT_EQ(row_names(left.entries), ".. a.txt");
    EXPECT_FALSE(left.listing_loading);
    ASSERT_TRUE(testing::run_stat_pass(left));
    EXPECT_EQ(left.listing_summary.total_bytes, 1u);

    // Taken once: the next panel on the folder reads it, one elsewhere reads its own.
    const PanelState again =
        PanelState::from_tabs(tabs_at(mount, "/d"), 0, {}, false, ahead.source());
    EXPECT_EQ(row_names(again.entries), ".. a.txt b.txt");
    const PanelState other =
        PanelState::from_tabs(tabs_at(mount, "/e"), 0, {}, false, ahead.source());
    EXPECT_EQ(row_names(other.entries), ".. x");
    EXPECT_EQ(ahead.asked, (std::vector<std::string>{"/d", "/d", "/e"}));

    // Beside a listed panel, a read ahead goes before the listed panel's rows.
    listing_load::ListingLoadContext context("/d", mount, false, false);
    context.name_order_descending = false;
    ahead.read = listing_load::ListingLoadContext::run(std::move(context));
    t.fs.add_file("/d/c.txt", "");
    const PanelState right =
        PanelState::from_tabs_like(tabs_at(mount, "/d"), 0, {}, false, left, ahead.source());
    EXPECT_EQ(row_names(right.entries), ".. a.txt b.txt");
}

TEST(PanelOpenLike, TheFirstLoadIsTheActiveListingTabsWithoutReading) {
    TestFs t;
    t.fs.add_dir("/d");
    const MountRef mount = t.mount();
    std::vector<TabSession> tabs = tabs_at(mount, "/d");
    auto first = PanelState::first_load(std::move(tabs), 0, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/d");
    EXPECT_EQ(first->mount, mount);
    EXPECT_TRUE(first->show_hidden_files);
    EXPECT_EQ(first->name_order_descending, false);
    EXPECT_FALSE(PanelState::first_load({}, 0, false));
}

}  // namespace
}  // namespace orvane::core::panel
