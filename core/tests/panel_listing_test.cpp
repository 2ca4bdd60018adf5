/*
 * Checks how a directory becomes panel rows, first as a bare load and then as a reload applied to
 * a live panel. The first fixture runs a ListingLoadContext to its end on the calling thread and
 * compares the rows, summary, error and columns it returns. The second opens a PanelState on the
 * same mount and splits a reload in two: scheduling raises listing_generation and takes the
 * interaction lock, and the outcome is applied later. An outcome counts only if it carries the
 * current generation, which is why many tests save that number before they schedule.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orvane/core/panel/sort.hpp"
#include "orvane/vfs/uri.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;
using listing_load::ListingLoadContext;
using ui_model::ListColumnId;

// Joins the columns in the order given, so a comparison with the result pins their order as well
// as their presence. An empty list gives "".
std::string columns(const std::vector<ListColumnId>& cols) {
    std::string out;
    for (const ListColumnId c : cols)
        out += (out.empty() ? "" : " ") + c.to_string();
    return out;
}

// Gives each test its own tree and mount, so files added in a test body do not reach the next
// test.
class PanelListingTest : public ::testing::Test {
  protected:
    // /docs mixes upper and lower case, a hidden file and a directory. /dots holds hidden names
    // only, so without hidden files its listing is just the parent row.
    void SetUp() override {
        t.fs.add_file("/docs/b.txt", "bb");
        t.fs.add_file("/docs/A.md", "a");
        t.fs.add_file("/docs/.hidden", "h");
        t.fs.add_dir("/docs/sub");
        t.fs.add_file("/dots/.one", "1");
        t.fs.add_dir("/dots/.two");
        mount = t.mount();
    }
    // Leaves name_order_descending unset, so the rows come back unsorted: /docs gives b.txt before
    // A.md, as they were added. The panel tests see sorted rows instead.
    listing_load::ListingOutcome load(std::string path, bool hidden = false, bool at_root = false) {
        return ListingLoadContext::run(ListingLoadContext(std::move(path), mount, hidden, at_root));
    }

    TestFs t;
    MountRef mount;
};

TEST_F(PanelListingTest, ParentRowUnderASubdirectoryAndAtAContainerRoot) {
    EXPECT_EQ(row_names(load("/docs").entries), ".. b.txt A.md sub/");
    // "/" gets a parent row only when at_root is set, as for a container root, from which going up
    // still leads somewhere.
    EXPECT_EQ(row_names(load("/").entries), "docs/ dots/");
    EXPECT_EQ(row_names(load("/", false, true).entries), ".. docs/ dots/");
    const auto out = load("/docs", true);
    EXPECT_EQ(row_names(out.entries), ".. b.txt A.md .hidden sub/");
    EXPECT_TRUE(out.entries[0].is_parent);
    EXPECT_FALSE(out.entries[0].mime);
}

TEST_F(PanelListingTest, HiddenNamesAreDroppedButCounted) {
    const auto out = load("/dots");
    EXPECT_EQ(row_names(out.entries), "..");
    // The counts cover what was read, not what is shown: .one is the one file and .two the one
    // directory, though neither has a row.
    EXPECT_EQ(out.summary.file_count, 1u);
    EXPECT_EQ(out.summary.dir_count, 1u);
    // The load fills in no sizes and no stat time. It hands back a stat source, from which these
    // can be had later.
    EXPECT_FALSE(out.summary.total_bytes);
    EXPECT_FALSE(out.summary.stat_elapsed_ms);
    EXPECT_TRUE(out.stat_source);
}

TEST_F(PanelListingTest, RowsCarryMimeAndLowerCaseKeys) {
    t.fs.add_file("/docs/Ärger.TXT", "");
    t.fs.add_file("/docs/über", "");
    const auto out = load("/docs");
    // Fatal on a mismatch, because the checks below reach rows by fixed index.
    ASSERT_EQ(row_names(out.entries), ".. b.txt A.md sub/ Ärger.TXT über");
    EXPECT_EQ(out.entries[1].mime.view(), "text/plain");
    EXPECT_FALSE(out.entries[3].mime);
    // Only a name that is not ASCII and that lower-casing changes keeps a second copy.
    EXPECT_EQ(out.entries[2].lower_name, "");
    // The capital Ä makes this name differ from its lower-case form, so the key is stored. The row
    // for "über" is not ASCII either, but it is lower case already and its key stays empty.
    EXPECT_EQ(out.entries[4].lower_name, "ärger.txt");
    EXPECT_EQ(out.entries[5].lower_name, "");
    // With an empty key the match works from the name itself and still ignores ASCII case: "A.md"
    // starts with "a.m". The next prefix is longer than the name and must fail.
    EXPECT_TRUE(out.entries[2].lower_starts_with("a.m"));
    EXPECT_FALSE(out.entries[2].lower_starts_with("a.md."));
    EXPECT_TRUE(out.entries[4].lower_starts_with("ärger.t"));
    // The prefix has to be in lower case already. It is compared with the key "ärger.txt" as it
    // stands, so a capital Ä does not match.
    EXPECT_FALSE(out.entries[4].lower_starts_with("Ärger"));
    EXPECT_TRUE(out.entries[5].lower_starts_with("üb"));
}

// A byte past 0x7f anywhere in the name, in a whole word of it or in the bytes after the
// last whole word, makes the name's key its full lower-case mapping.
TEST(LowerNameKey, AnyNonAsciiByteGivesTheMapping) {
    // Taking a word as eight bytes, "ABCDEFGH" fills exactly one. In "ABCDEFGÄ" the two bytes of Ä
    // are the eighth and ninth, so they straddle the boundary. In "abcdefghijklmnoPÉ" two full
    // ASCII words come first and É lies wholly in the tail.
    const struct {
        std::string_view name;
        std::string_view key;
    } cases[] = {
        {"", ""},
        {"README.md", ""},
        {"ABCDEFGH", ""},
        {"Ärger.txt", "ärger.txt"},
        {"ABCDEFGÄ", "abcdefgä"},
        {"abcdefgh-Ä", "abcdefgh-ä"},
        {"abcdefghijklmnoPÉ", "abcdefghijklmnopé"},
        {"ä", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_name_key(c.name), c.key) << c.name;
}

TEST_F(PanelListingTest, ALoadAskedForTheNameOrderGivesThePanelsOrder) {
    // B.txt and b.TXT differ from the fixture's b.txt only in case, as a.md does from A.md, so the
    // order among such equals is compared too.
    for (const char* name : {"Ärger.TXT", "über", "a.md", "B.txt", "b.TXT", "zeta"})
        t.fs.add_file(std::string("/docs/") + name, "");
    t.fs.add_dir("/docs/Alpha");
    for (const bool hidden : {false, true}) {
        for (const bool desc : {false, true}) {
            ListingLoadContext context("/docs", mount, hidden, false);
            // Setting this field at all asks for a sorted load: false means ascending, not
            // unsorted.
            context.name_order_descending = desc;
            const auto sorted = ListingLoadContext::run(std::move(context));
            EXPECT_EQ(sorted.sorted_by_name, desc);
            auto expected = load("/docs", hidden);
            EXPECT_FALSE(expected.sorted_by_name);
            meta::MetaCache cache;
            dir_size::DirSizes sizes;
            const vfs::VPath dir = vp("/docs");
            // Skips row 0, so the parent row stays on top in both directions. The empty caches are
            // enough here because the order is by name.
            sort::sort_entries(std::span<EntryLite>(expected.entries.edit()).subspan(1),
                               {desc, ListColumnId::Name, "m", &dir, &cache, &sizes});
            EXPECT_EQ(row_names(sorted.entries), row_names(expected.entries));
            // Equal names are not enough: a sort that moved the names but left the keys or MIME
            // texts behind would pass the check above.
            for (std::size_t i = 0; i < sorted.entries.size(); ++i) {
                EXPECT_EQ(sorted.entries[i].lower_name, expected.entries[i].lower_name);
                EXPECT_EQ(sorted.entries[i].mime, expected.entries[i].mime);
            }
        }
    }
}

// A row's MIME text travels with its Name key by number, and a folder of more types than
// there are numbers still gives every row its own.
TEST_F(PanelListingTest, RowsOfAFolderOfManyTypesKeepTheirMimeTexts) {
    std::set<std::string> types;
    std::map<std::string, std::string> expected;
    std::string ext;
    // Walks every extension of the given length depth first. The lambda receives itself as self
    // because it has no name to call itself by, and ext is the shared path, pushed before each
    // step down and popped after it.
    const auto visit = [&](auto&& self, std::size_t letters) -> void {
        if (types.size() >= 200) return;
        if (ext.size() == letters) {
            // The number is the count of names accepted so far, so it grows only when a new type
            // is found and no two accepted names are equal.
            const std::string name = "f" + std::to_string(expected.size()) + "." + ext;
            const auto mime = vfs::mime_from_name(name, false);
            // Keeps one name per distinct type: insert reports false for a type already seen, and
            // that extension is passed over.
            if (mime && types.insert(*mime).second) expected[name] = *mime;
            return;
        }
        for (char c = 'a'; c <= 'z'; ++c) {
            ext.push_back(c);
            self(self, letters);
            ext.pop_back();
        }
    };
    for (std::size_t letters = 1; letters <= 3; ++letters)
        visit(visit, letters);
    // Fails here, before any file is made, if extensions of up to three letters do not yield 200
    // types.
    ASSERT_EQ(types.size(), 200u);
    for (const auto& [name, mime] : expected)
        t.fs.add_file("/many/" + name, "");
    t.fs.add_dir("/many/sub");
    ListingLoadContext context("/many", mount, false, false);
    context.name_order_descending = false;
    const auto out = ListingLoadContext::run(std::move(context));
    // The two extra rows are the parent row and sub, so 202 in all.
    ASSERT_EQ(out.entries.size(), expected.size() + 2);
    for (const EntryLite& row : out.entries) {
        if (row.is_dir) {
            EXPECT_FALSE(row.mime) << row.name;
            continue;
        }
        EXPECT_EQ(row.mime.view(), expected[row.name.str()]) << row.name;
    }
}

TEST_F(PanelListingTest, AFailedReadGivesNoRowsAndTheErrorText) {
    const auto out = load("/missing");
    // A failed read is reported inside the outcome and not thrown, so the caller applies it the
    // same way as a good one.
    EXPECT_EQ(out.error, "not found");
    EXPECT_TRUE(out.entries.empty());
    EXPECT_EQ(columns(out.supported_columns), "name");
    EXPECT_EQ(out.summary.file_count + out.summary.dir_count, 0u);
    EXPECT_FALSE(out.stat_source);
}

TEST_F(PanelListingTest, SupportedColumnsBySchemeAndBySampleStat) {
    const std::string all = "name size modified created permissions mime symlink";
    const auto docs = load("/docs");
    for (const char* uri : {"file:///", "git:///repo:main"}) {
        const auto m = t.mount("x-1", uri);
        EXPECT_EQ(columns(listing_load::supported_columns(*m, vp("/docs"), docs.entries)), all)
            << uri;
    }
    // The first row's stat decides, and a MIME text of the row itself adds Mime.
    EXPECT_EQ(columns(listing_load::supported_columns(*mount, vp("/docs"), docs.entries)), all);
    // An empty directory falls back to its own stat: no MIME anywhere.
    t.fs.add_dir("/empty");
    EXPECT_EQ(columns(listing_load::supported_columns(*mount, vp("/empty"), {})),
              "name size modified created permissions symlink");
    // A row that cannot be statted falls back to the directory too.
    t.fs.add_listed_name("/empty", "ghost.txt", false);
    // ghost.txt is listed but has no stat. Size, times, permissions and symlink therefore come
    // from the stat of /empty, and Mime from the row's own name, which together make the full set.
    const auto ghost = load("/empty");
    EXPECT_EQ(columns(listing_load::supported_columns(*mount, vp("/empty"), ghost.entries)), all);
    // No sample at all: Name, and Mime from the row.
    EXPECT_EQ(columns(listing_load::supported_columns(*mount, vp("/nowhere"), ghost.entries)),
              "name mime");
}

class PanelReloadTest : public PanelListingTest {
  protected:
    // open lists the directory before the flag is set, so the panel starts with its rows in place.
    // From then on a reload is only scheduled, and the test decides when its outcome arrives.
    PanelState background_panel(std::string_view dir) {
        PanelState p = PanelState::open(mount, vp(dir), {}, 0);
        p.background_listing = true;
        return p;
    }
};

TEST_F(PanelReloadTest, AStaleOutcomeChangesNothing) {
    PanelState p = background_panel("/docs");
    p.cursor = 2;
    // Taken before the reload is scheduled, so it is one behind by the time the outcome is offered
    // below.
    const std::uint64_t gen = p.listing_generation;
    p.schedule_listing_reload();
    EXPECT_TRUE(p.listing_loading);
    ASSERT_TRUE(p.interaction_lock);
    EXPECT_FALSE(p.apply_listing_outcome(gen, load("/dots")));
    // The old rows stay in view while a load is under way. The panel's order puts directories
    // first and then sorts names without regard to case.
    EXPECT_EQ(row_names(p.entries), ".. sub/ A.md b.txt");
    EXPECT_EQ(p.cursor, 2u);
    EXPECT_TRUE(p.listing_loading);
    EXPECT_TRUE(p.interaction_lock);
}

TEST_F(PanelReloadTest, TwoReloadsApplyOnlyTheSecond) {
    PanelState p = background_panel("/docs");
    p.schedule_listing_reload();
    // Must be taken before the second reload, so that it belongs to the first one and can be
    // delivered late.
    auto first = p.listing_load_context();
    const std::uint64_t first_gen = p.listing_generation;
    const std::uint64_t first_lock = *p.interaction_lock;
    p.schedule_listing_reload();
    EXPECT_EQ(p.listing_generation, first_gen + 1);
    EXPECT_EQ(*p.interaction_lock, first_lock + 1);
    EXPECT_TRUE(run_background_load(p));
    EXPECT_FALSE(p.listing_loading);
    EXPECT_FALSE(p.interaction_lock);
    // The first load finishes last. Its rows are good, but its generation is out of date, so it
    // must not replace what the second one applied.
    EXPECT_FALSE(p.apply_listing_outcome(first_gen, ListingLoadContext::run(std::move(first))));
}

TEST_F(PanelReloadTest, ReloadsAreRefusedOnAPreviewTabOrDuringAnEdit) {
    PanelState p = background_panel("/docs");
    const std::uint64_t gen = p.listing_generation;
    p.inline_edit = InlineEdit{"b.txt", 1, InlineEditKind::Rename};
    p.reload();
    p.reload_listing_now();
    // A refused reload leaves no trace: a raised generation would also invalidate a load already
    // on its way.
    EXPECT_EQ(p.listing_generation, gen);
    EXPECT_FALSE(p.listing_loading);
    p.inline_edit.reset();
    p.tabs.push_back(TabSession{TabSession::Preview{}});
    p.active_tab = 1;
    p.reload();
    EXPECT_EQ(p.listing_generation, gen);
    p.active_tab = 5;  // past the end counts as a listing tab
    p.reload();
    EXPECT_EQ(p.listing_generation, gen + 1);
}

TEST_F(PanelReloadTest, PendingFocusSurvivesAFailureAndIsAppliedAfterSuccess) {
    PanelState p = background_panel("/docs");
    p.pending_focus_name = "sub";
    p.schedule_listing_reload();
    ::testing::internal::CaptureStderr();
    // Returns true although the read failed, because the result tells whether the generation
    // matched. The failure shows in the status message and the emptied rows.
    EXPECT_TRUE(p.apply_listing_outcome(p.listing_generation, load("/missing")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "orvane [panel status]: Error: not found\n");
    EXPECT_EQ(p.status_message, "Error: not found");
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.cursor, 0u);
    // The name waits for a listing that can hold it. Clearing it on the failure would leave the
    // retry below with nothing to focus.
    EXPECT_EQ(p.pending_focus_name, "sub");
    p.schedule_listing_reload();
    EXPECT_TRUE(run_background_load(p));
    EXPECT_FALSE(p.status_message);
    EXPECT_FALSE(p.pending_focus_name);
    EXPECT_EQ(p.entries[p.cursor].name, "sub");
    EXPECT_EQ(p.anchor, p.cursor);
}

TEST_F(PanelReloadTest, ASuccessfulOutcomeClampsTheCursorAndResetsTheSelection) {
    PanelState p = background_panel("/docs");
    p.cursor = 3;
    p.visible_start = 2;
    p.selection.insert(1);
    p.extending_selection = true;
    // Sets the path directly, without navigating, so the cursor and selection made for the four
    // rows of /docs meet a listing of one row, and cursor 3 must become 0.
    p.path = vp("/dots");
    p.schedule_listing_reload();
    EXPECT_TRUE(run_background_load(p));
    EXPECT_EQ(row_names(p.entries), "..");
    EXPECT_EQ(p.cursor, 0u);
    EXPECT_EQ(p.anchor, 0u);
    EXPECT_TRUE(p.selection.empty());
    EXPECT_FALSE(p.extending_selection);
    EXPECT_EQ(p.visible_start, 2u);  // the view's own range stays
}

TEST_F(PanelReloadTest, ShowHiddenFilesReloadsOnlyOnAChange) {
    PanelState p = background_panel("/docs");
    const std::uint64_t gen = p.listing_generation;
    // Hidden files are off to begin with, so this call changes nothing and must not cost a reload.
    p.set_show_hidden_files(false);
    EXPECT_EQ(p.listing_generation, gen);
    p.set_show_hidden_files(true);
    EXPECT_EQ(p.listing_generation, gen + 1);
    EXPECT_TRUE(run_background_load(p));
    EXPECT_EQ(row_names(p.entries), ".. sub/ .hidden A.md b.txt");
}

TEST_F(PanelReloadTest, AScheduledReloadDropsTheStatPassAndTheDirectoryCache) {
    PanelState p = background_panel("/docs");
    ASSERT_TRUE(p.stat_source);
    EXPECT_TRUE(p.stat_pending);
    // Stand in for running work: the panel shares each flag with its worker, and a reload asks the
    // worker to stop by setting it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    p.arm_listing_stat_cancel(flag);
    auto dir_flag = std::make_shared<std::atomic<bool>>(false);
    p.dir_size_cancel = dir_flag;
    p.dir_size_requests.push_back({vp("/docs/sub"), "sub", mount, 0});
    p.dir_size_current = "x";
    EXPECT_GT(p.meta_cache.size(), 0u);  // the rows around the view
    // The stale mark checked below is wanted by a chrome that listens for reloads, so the
    // subscription has to come first.
    p.chrome_subscriptions[kListingReloaded] = true;
    p.chrome_stale = false;
    p.schedule_listing_reload();
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(dir_flag->load());
    EXPECT_TRUE(p.dir_size_requests.empty());
    EXPECT_FALSE(p.dir_size_current);
    EXPECT_FALSE(p.stat_source);
    EXPECT_FALSE(p.stat_pending);
    EXPECT_EQ(p.stat_generation, 0u);
    EXPECT_EQ(p.meta_cache.size(), 0u);
    EXPECT_TRUE(p.chrome_stale);
    // Drawn while loading, the chrome saw the old rows: the outcome marks it again.
    p.chrome_stale = false;
    const std::uint64_t stale = p.listing_generation - 1;
    // A refused outcome must not mark the chrome either, since no rows changed.
    EXPECT_FALSE(p.apply_listing_outcome(stale, ListingLoadContext::run(p.listing_load_context())));
    EXPECT_FALSE(p.chrome_stale);
    EXPECT_TRUE(run_background_load(p));
    EXPECT_TRUE(p.chrome_stale);
}

}  // namespace
}  // namespace orvane::core::panel
