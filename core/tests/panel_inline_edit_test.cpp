/*
 * Exercises the naming of entries inside the list, for new directories and for renames. Creating
 * puts a placeholder row into the listing and opens an edit on it, while renaming opens the edit
 * on the cursor's row. A commit trims the text, checks it against the name rules and the listed
 * entries, and only then calls the mount. A refused name leaves the edit open with a status
 * message; an accepted one closes it and brings the cursor to the new name, in background mode
 * only after the listing has loaded.
 */
#include <gtest/gtest.h>

#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;

class PanelInlineEditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.fs.add_file("/d/Readme.md", "r");
        t.fs.add_file("/d/other.txt", "o");
        t.fs.add_file("/d/.hidden", "h");
        mount = t.mount();
    }
    PanelState panel(std::string_view dir = "/d") {
        return PanelState::open(mount, vp(dir), {}, 0);
    }
    // Commits with stderr captured; gives the result.
    bool commit(PanelState& p, std::string text) {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one stderr capture at a time, so nothing may return between the start
        // of the capture and the call that ends it.
        const bool ok = p.commit_inline_edit(std::move(text));
        ::testing::internal::GetCapturedStderr();
        return ok;
    }
    // Reads the whole call log, so a test must clear it first if it wants to count only its own
    // renames.
    std::vector<std::string> renames() {
        std::vector<std::string> out;
        for (const std::string& c : t.fs.calls())
            if (c.starts_with("rename_at")) out.push_back(c);
        return out;
    }
    TestFs t;
    MountRef mount;
};

TEST_F(PanelInlineEditTest, TheProposedNameAndThePlaceholder) {
    t.fs.add_dir("/d/New folder");
    // Taken names are compared without regard to case, so this one blocks "New folder 2" and the
    // proposal moves on to 3.
    t.fs.add_dir("/d/new FOLDER 2");
    PanelState p = panel();
    p.begin_create_dir();
    ASSERT_TRUE(p.inline_edit);
    EXPECT_EQ(p.inline_edit->text, "New folder 3");
    EXPECT_EQ(p.inline_edit->row, 1u);
    EXPECT_EQ(p.entries[1].name, "New folder 3");
    EXPECT_TRUE(p.entries[1].is_dir);
    EXPECT_EQ(p.cursor, 1u);
    p.begin_create_dir();  // an edit is open: nothing
    // A second placeholder would have pushed the existing folder down from row 2.
    EXPECT_EQ(p.entries[2].name, "New folder");

    t.fs.add_file("/root.txt", "");
    PanelState root = panel("/");
    root.begin_create_dir();
    // The root has no parent row, so the placeholder goes to the very top.
    EXPECT_EQ(root.inline_edit->row, 0u);
    EXPECT_EQ(root.inline_edit->text, "New folder");
}

TEST_F(PanelInlineEditTest, CancelShiftsTheRows) {
    // Rows: .. [placeholder] Readme.md other.txt x0 x1
    PanelState p = panel();
    t.fs.add_file("/d/x0", "");
    t.fs.add_file("/d/x1", "");
    // The two files were added after the panel was opened, so they are listed only after a reload.
    p.reload();
    p.begin_create_dir();
    ASSERT_EQ(p.entries.size(), 6u);
    // Row 3 lies below the placeholder in row 1. Once that row is gone the same entry is row 2,
    // and the selection has to move with it.
    p.selection.insert(3);
    p.cancel_inline_edit();
    EXPECT_FALSE(p.inline_edit);
    EXPECT_EQ(p.cursor, 1u);  // the old row 2
    EXPECT_EQ(p.entries[1].name, "other.txt");
    EXPECT_EQ(indices(p.selection), "2");
    EXPECT_EQ(p.entries.size(), 5u);

    // The placeholder as the only row.
    t.fs.add_dir("/empty");
    PanelState root = PanelState::open(t.mount(), vp("/"), {}, 0);
    // Emptying the list by hand leaves the placeholder with no neighbour to pass the cursor to, so
    // cursor and anchor must fall back to 0.
    root.entries.clear();
    root.begin_create_dir();
    ASSERT_EQ(root.entries.size(), 1u);
    root.cancel_inline_edit();
    EXPECT_TRUE(root.entries.empty());
    EXPECT_EQ(root.cursor, 0u);
    EXPECT_EQ(root.anchor, 0u);
}

TEST_F(PanelInlineEditTest, NameRulesKeepTheEditOpen) {
    struct Case {
        std::string typed, want_status;
    };
    // Blanks are trimmed before the rules apply, so "   " counts as empty and " .. " as "..". The
    // explicit length 3 keeps the NUL inside the string, where a plain literal would end at "a".
    // README.MD collides with Readme.md because case is ignored.
    const Case cases[] = {
        {"   ", "Empty name"},           {"a/b", "Invalid name"},
        {"a\\b", "Invalid name"},        {std::string("a\0b", 3), "Invalid name"},
        {" .. ", "Invalid name"},        {".", "Invalid name"},
        {"README.MD", "Already exists"},
    };
    for (const Case& c : cases) {
        PanelState p = panel();
        p.begin_create_dir();
        EXPECT_FALSE(commit(p, c.typed)) << "\"" << c.typed << "\"";
        EXPECT_EQ(p.status_message, c.want_status) << "\"" << c.typed << "\"";
        EXPECT_TRUE(p.inline_edit) << "\"" << c.typed << "\"";
        EXPECT_EQ(p.entries[1].name, "New folder");
    }
    // The mount's answer counts too: a hidden name that is not listed.
    PanelState p = panel();
    p.begin_create_dir();
    // The listing does not show this name, so the check against the rows finds nothing and the
    // refusal comes from the mount.
    EXPECT_FALSE(commit(p, ".hidden"));
    EXPECT_EQ(p.status_message, "Already exists");
    EXPECT_TRUE(p.inline_edit);
}

TEST_F(PanelInlineEditTest, CreateTrimsAndReadsTheListing) {
    PanelState p = panel();
    p.begin_create_dir();
    EXPECT_TRUE(commit(p, "  Fresh \t"));
    EXPECT_FALSE(p.inline_edit);
    EXPECT_TRUE(t.fs.exists("/d/Fresh"));
    // The listing is read again before commit returns, so the cursor can already stand on the new
    // entry.
    EXPECT_EQ(p.entries[p.cursor].name, "Fresh");
}

TEST_F(PanelInlineEditTest, Renames) {
    PanelState p = panel();
    p.place_cursor_on_name("Readme.md");
    p.begin_rename();
    ASSERT_TRUE(p.inline_edit);
    t.fs.clear_calls();
    EXPECT_TRUE(commit(p, "Readme.md"));  // unchanged: nothing called
    EXPECT_TRUE(renames().empty());
    EXPECT_FALSE(p.inline_edit);

    p.begin_rename();
    // Case is ignored against the other rows, so this collides with other.txt. The edit stays
    // open, and the next commit therefore needs no new begin_rename.
    EXPECT_FALSE(commit(p, "OTHER.txt"));
    EXPECT_EQ(p.status_message, "Already exists");
    EXPECT_TRUE(commit(p, " README.md "));  // a case-only change reaches the mount
    // The log was cleared before the first commit, so a count of one also shows that neither the
    // unchanged name nor the refused one reached the mount.
    EXPECT_EQ(renames().size(), 1u);
    EXPECT_TRUE(t.fs.exists("/d/README.md"));
    EXPECT_EQ(p.entries[p.cursor].name, "README.md");

    // Row 0 is the parent row, which cannot be renamed.
    p.cursor = 0;
    ::testing::internal::CaptureStderr();
    p.begin_rename();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status_message, "Nothing to rename");
    EXPECT_FALSE(p.inline_edit);
}

TEST_F(PanelInlineEditTest, ReadOnlyMountsAndPreviewTabs) {
    t.fs.set_capabilities(vfs_types::FsCapabilities{});
    // The panel gets a mount taken after the capabilities were emptied, and not the one made in
    // SetUp.
    PanelState p = PanelState::open(t.mount(), vp("/d"), {}, 0);
    ::testing::internal::CaptureStderr();
    p.begin_rename();
    p.begin_create_dir();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status_message, "Read-only");
    EXPECT_FALSE(p.inline_edit);
}

TEST_F(PanelInlineEditTest, WithBackgroundListingTheCursorLandsOnceTheOutcomeArrives) {
    PanelState p = panel();
    p.background_listing = true;
    p.begin_create_dir();
    EXPECT_TRUE(commit(p, "Made"));
    // The directory exists by now, but its row does not: the panel has to remember the name until
    // the load delivers the new listing.
    EXPECT_TRUE(p.listing_loading);
    ASSERT_TRUE(run_background_load(p));
    EXPECT_EQ(p.entries[p.cursor].name, "Made");

    p.place_cursor_on_name("other.txt");
    p.begin_rename();
    EXPECT_TRUE(commit(p, "Zed.txt"));
    ASSERT_TRUE(run_background_load(p));
    // A rename takes the same path, so the cursor ends on the new name even where the sort order
    // moves its row.
    EXPECT_EQ(p.entries[p.cursor].name, "Zed.txt");
}

}  // namespace
}  // namespace orvane::core::panel
