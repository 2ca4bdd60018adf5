/*
 * Saves and loads the three smaller profile files, for tabs, layout and keymap, through their
 * store functions and compares the bytes on disk with the text each store should produce. Without
 * an override path a store works in the profile folder; with one it uses that path alone. Loads
 * turn a missing or unusable file into a default or an empty result, while failed saves report
 * false and leave earlier content in place.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/core/settings/layout_store.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "settings_test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::core;

class SettingsProfileStores : public orvane::core::testing::ProfileTest {
  protected:
    // Both sides get the same tab, so cwd alone tells one sample from another.
    static TabsFile one_tab(const std::string& cwd) {
        TabsFile tabs;
        tabs.left.tabs = {TabSessionFile{"file:///", cwd, 0, {}, {}}};
        tabs.right.tabs = tabs.left.tabs;
        return tabs;
    }
};

TEST_F(SettingsProfileStores, EachStoreRoundTripsInTheProfile) {
    ASSERT_TRUE(write_tabs_file(one_tab("/a")));
    EXPECT_EQ(read_tabs_file(), one_tab("/a"));
    // The tabs go into history.json, and the file holds exactly the text from tabs_text.
    EXPECT_EQ(read(profile() / "history.json"), tabs_text(one_tab("/a")));

    const Layout layout{{1200, 800}, 0.3f, 100};
    ASSERT_TRUE(save_layout(layout));
    EXPECT_EQ(load_layout(), layout);
    EXPECT_EQ(read(profile() / "layout.json"), layout_text(layout));

    const KeymapFile keymap{1, {{"FileList", {{"cmd-i", std::nullopt}}}}};
    ASSERT_TRUE(save_keymap(keymap));
    EXPECT_EQ(load_keymap(), keymap);

    // A reset stores version 1 with an empty list.
    ASSERT_TRUE(save_keymap(KeymapFile{}));
    EXPECT_EQ(read(profile() / "keymap.json"), "{\n  \"version\": 1,\n  \"keymap\": []\n}");
}

TEST_F(SettingsProfileStores, OverridePathsReplaceTheProfile) {
    const fs::path dir = root_ / "elsewhere/deeper";
    ASSERT_TRUE(write_tabs_file(one_tab("/b"), dir / "h.json"));
    ASSERT_TRUE(save_layout(Layout{}, dir / "l.json"));
    ASSERT_TRUE(save_keymap(KeymapFile{}, dir / "k.json"));
    EXPECT_EQ(read_tabs_file(dir / "h.json"), one_tab("/b"));
    EXPECT_EQ(read(dir / "l.json"), layout_text(Layout{}));
    EXPECT_EQ(load_keymap(dir / "k.json"), KeymapFile{});
    // The saves created elsewhere/deeper on their own, yet an override must not bring the profile
    // folder into being.
    EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(SettingsProfileStores, UnusableFilesGiveDefaults) {
    // The brace is never closed, so the text is not valid JSON for any of the three readers.
    for (const char* name : {"history.json", "layout.json", "keymap.json"})
        write(profile() / name, "{\"version\": 9");
    EXPECT_EQ(read_tabs_file(), std::nullopt);
    EXPECT_EQ(load_layout(), Layout{});
    EXPECT_EQ(load_keymap(), KeymapFile{});
    // The splitter value itself is readable, but one bad byte discards the whole document and
    // nothing is taken from it.
    write(profile() / "layout.json", "{\"panel_splitter\": 0.9, \"x\": \"\xFF\"}");
    EXPECT_EQ(load_layout(), Layout{}) << "not UTF-8";
    write(profile() / "layout.json", "{\"panel_splitter\": 0.9}");
    // The same value in a valid document is used, but limited: 0.9 becomes 0.8.
    EXPECT_EQ(load_layout().panel_splitter, 0.8f);
}

TEST_F(SettingsProfileStores, WithoutAProfileLoadsGiveDefaultsAndSavesWriteNothing) {
    no_home();
    EXPECT_EQ(read_tabs_file(), std::nullopt);
    EXPECT_EQ(load_layout(), Layout{});
    EXPECT_EQ(load_keymap(), KeymapFile{});
    // Having no home is not an error for these stores: the saves report success and write nothing.
    // The saves of settings.json fail in the same situation.
    EXPECT_TRUE(write_tabs_file(one_tab("/")));
    EXPECT_TRUE(save_layout(Layout{}));
    EXPECT_TRUE(save_keymap(KeymapFile{}));
    EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

TEST_F(SettingsProfileStores, SymlinkedHistoryStaysALink) {
    const fs::path real = root_ / "dotfiles/history.json";
    write(real, "old");
    fs::create_directories(profile());
    fs::create_symlink(real, profile() / "history.json");
    ASSERT_TRUE(write_tabs_file(one_tab("/c")));
    // Replacing the link with a regular file would cut the profile off from the dotfiles copy, so
    // the save has to write through to the target.
    EXPECT_TRUE(fs::is_symlink(profile() / "history.json"));
    EXPECT_EQ(read(real), tabs_text(one_tab("/c")));
}

TEST_F(SettingsProfileStores, FailedWriteLeavesTheOldFile) {
    ASSERT_TRUE(write_tabs_file(one_tab("/old")));
    // Permissions do not bind root: the saves run as a user they bind.
    orvane::vfs::testing::hand_to_unprivileged(root_);
    // Without write permission the folder can still be listed and entered, but no entry can be
    // created or replaced in it.
    fs::permissions(profile(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(orvane::vfs::testing::run_unprivileged([&] {
        EXPECT_FALSE(write_tabs_file(one_tab("/new")));
        EXPECT_FALSE(save_layout(Layout{}));
    }));
    // Write permission comes back before the checks, since deleting the folder's entries later
    // needs it too.
    fs::permissions(profile(), fs::perms::owner_all);
    EXPECT_EQ(read_tabs_file(), one_tab("/old"));
    // layout.json did not exist before, so the failed save must not leave even a partial file.
    EXPECT_FALSE(fs::exists(profile() / "layout.json"));
}

TEST_F(SettingsProfileStores, ParentThatIsAFileFailsTheSave) {
    write(root_ / "blocker", "x");
    // The parent path is a regular file, so it can neither be created as a folder nor hold the new
    // file.
    EXPECT_FALSE(save_layout(Layout{}, root_ / "blocker/layout.json"));
    EXPECT_FALSE(save_keymap(KeymapFile{}, root_ / "blocker/keymap.json"));
    EXPECT_FALSE(write_tabs_file(one_tab("/"), root_ / "blocker/history.json"));
}

}  // namespace
