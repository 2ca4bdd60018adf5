// Building the application state on a private home directory: where the panels open, what
// the stored settings and tabs make of them, the volume list and the bookmarks.

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "settings_test_env.hpp"

namespace orvane::core::app {
namespace {

namespace fs = std::filesystem;
using vfs::testing::FakeFactory;

class AppStateStart : public orvane::core::testing::ProfileTest {
  protected:
    // Factories are registered before the state is built, because the volume list and the stored
    // tabs are worked out from them during the start.
    std::unique_ptr<AppState> start(
        std::vector<std::shared_ptr<vfs::VfsPluginFactory>> factories = {}) {
        auto registry = vfs::MountRegistry::make();
        EXPECT_TRUE(registry);
        for (auto& f : factories)
            registry->register_factory(std::move(f));
        return AppState::with_registries(std::move(*registry), {}, {});
    }
    static bool lists(const panel::PanelState& p, std::string_view name) {
        return std::any_of(p.entries.begin(), p.entries.end(),
                           [&](const panel::EntryLite& e) { return e.name == name; });
    }
    // A step of a tab's back or forward history with only its folder set.
    static NavLocationFile at(std::string cwd) { return NavLocationFile{std::nullopt, cwd, 0, {}}; }
};

TEST_F(AppStateStart, WithoutHistoryBothPanelsOpenAtHome) {
    std::unique_ptr<AppState> s = start();
    for (const panel::PanelState* p : {&s->left, &s->right}) {
        // The local mount has the id file-0; stored container addresses in the tests below are
        // built on that id.
        EXPECT_EQ(p->mount->id(), "file-0");
        EXPECT_EQ(p->path.str(), home_.string());
        EXPECT_EQ(p->tabs.size(), 1u);
        EXPECT_EQ(p->chrome_subscriptions, (std::array<bool, 4>{false, false, false, false}));
    }
    EXPECT_FALSE(s->active_side);
    EXPECT_TRUE(s->tasks.tasks().empty());
    EXPECT_FALSE(s->plugin_dialog);
    EXPECT_FALSE(s->pending_toast);
    EXPECT_EQ(s->action_bar.size(), 8u);
    EXPECT_TRUE(s->show_hidden_files);
    // With no settings file the text previewer gets its default limit, 2097152 bytes or 2 MiB.
    EXPECT_EQ(s->previewer_catalog, ui_model::preview::builtin_previewer_specs(2097152));
}

TEST_F(AppStateStart, WithoutAHomeDirectoryThePanelsOpenAtTheRoot) {
    no_home();
    std::unique_ptr<AppState> s =
        start({FakeFactory::with_protocols("zz", {{"p", {"zz"}, {}, true}})});
    EXPECT_EQ(s->left.path.str(), "/");
    EXPECT_EQ(s->right.path.str(), "/");
    ASSERT_EQ(s->left.volumes.size(), 1u);
    // The address is the scheme, "://" and a folder named after the factory. Without a home
    // directory that folder lies in /tmp, which gives the three slashes; with one it lies in tmp
    // under the home, as the next test shows.
    EXPECT_EQ(s->left.volumes[0].uri, "zz:///tmp/zz");
    EXPECT_EQ(s->right.volumes, s->left.volumes);
}

TEST_F(AppStateStart, TheVolumeListTakesTheFirstConnectProtocolWithASchemePerFactory) {
    // Of the first factory, "none" has no scheme and is passed over, "b" is taken with its first
    // scheme "bs", and "c" is left out because the factory already has its entry. The factory
    // "off" offers only a protocol whose last flag is false and gets no entry, so two remain.
    std::unique_ptr<AppState> s = start({
        FakeFactory::with_protocols("two", {{"none", {}, {}, true},
                                            {"b", {"bs", "bt"}, {}, true},
                                            {"c", {"cs"}, {}, true}}),
        FakeFactory::with_protocols("off", {{"o", {"os"}, {}, false}}),
        FakeFactory::with_protocols("one", {{"x", {"xs"}, {}, true}}),
    });
    const std::vector<panel::VolumeEntry>& v = s->left.volumes;
    ASSERT_EQ(v.size(), 2u);
    const std::string uri = "bs://" + (home_ / "tmp/two").string();
    EXPECT_EQ(v[0].uri, uri);
    EXPECT_EQ(v[0].display_uri, uri);
    EXPECT_EQ(v[0].kind, 1u);
    EXPECT_TRUE(v[0].label.starts_with("Connect: ")) << v[0].label;
    EXPECT_EQ(v[1].uri, "xs://" + (home_ / "tmp/one").string());
}

TEST_F(AppStateStart, StoredTabsComeBackWithoutTheTabsThatCannotOpen) {
    fs::create_directories(home_ / "a");
    fs::create_directories(home_ / "b");
    write(home_ / "pack.zip", "z");
    TabsFile file;
    // Deliberately past the end of the five stored tabs.
    file.left.active_tab = 7;
    file.left.tabs = {
        TabSessionFile{std::nullopt, (home_ / "a").string(), 0, {at(home_.string())}, {}},
        TabSessionFile{"gone://x", "/", 0, {}, {}},
        // A container of another run's mount: its id names something else now.
        TabSessionFile{"zip://zip-4/pack.zip", "/", 0, {}, {}},
        TabSessionFile{"zip://file-0" + (home_ / "pack.zip").string(), "/", 0, {}, {}},
        TabSessionFile{"file:///", (home_ / "b").string(), 0, {}, {at("/")}},
    };
    file.right.tabs = {TabSessionFile{std::nullopt, "/", 0, {}, {}}};
    ASSERT_TRUE(write_tabs_file(file));

    std::unique_ptr<AppState> s =
        start({FakeFactory::with_protocols("zip", {{"zip", {"zip"}, {"zip"}, false}})});
    // Of the five stored tabs "gone" has no factory and zip-4 names no fitting mount, which leaves
    // a, the zip container and b. The stored index 7 is then lowered to 2, the place of b among
    // those kept, not among those stored.
    ASSERT_EQ(s->left.tabs.size(), 3u);
    EXPECT_EQ(s->left.active_tab, 2u) << "lowered to the last tab";
    EXPECT_EQ(s->left.path.str(), (home_ / "b").string());
    // The active tab's place and history are read from the panel itself, those of the other tabs
    // from their listing.
    EXPECT_EQ(s->left.nav_forward.size(), 1u);
    const panel::TabSession::Listing* first = s->left.tabs[0].listing();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path.str(), (home_ / "a").string());
    ASSERT_EQ(first->nav_back.size(), 1u);
    EXPECT_EQ(first->nav_back[0].cwd.str(), home_.string());
    const panel::TabSession::Listing* container = s->left.tabs[1].listing();
    // The container opened because its address names file-0, the id the local mount has in this
    // run too.
    ASSERT_TRUE(container);
    EXPECT_EQ(container->mount->scheme(), "zip");
    EXPECT_EQ(s->right.path.str(), "/");
}

TEST_F(AppStateStart, AHistoryWhosePanelKeepsNoTabOpensAtHome) {
    TabsFile file;
    file.left.tabs = {TabSessionFile{std::nullopt, "/", 0, {}, {}}};
    file.right.tabs = {TabSessionFile{"gone://x", "/", 0, {}, {}}};
    ASSERT_TRUE(write_tabs_file(file));
    std::unique_ptr<AppState> s = start();
    // The left tab could have opened at "/", but a right panel left without tabs discards the
    // whole history, so both panels start at home.
    EXPECT_EQ(s->left.path.str(), home_.string());
    EXPECT_EQ(s->right.path.str(), home_.string());
}

TEST_F(AppStateStart, TheFirstLoadIsTheLeftPanelsAsStartWouldRunIt) {
    auto registry = vfs::MountRegistry::make();
    ASSERT_TRUE(registry);
    // No tabs file exists yet, so the load foreseen is that of the home directory on the local
    // mount.
    auto first = AppState::first_listing_load(*registry);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, home_.string());
    EXPECT_EQ(first->mount, registry->local_mount());

    fs::create_directories(home_ / "a");
    fs::create_directories(home_ / "b");
    TabsFile file;
    // Past the end again: with two tabs the index 5 is lowered to 1, so the load must be for b. It
    // has to follow the same rule as the real start, or the read made ahead would be for the wrong
    // folder.
    file.left.active_tab = 5;
    file.left.tabs = {TabSessionFile{std::nullopt, (home_ / "a").string(), 0, {}, {}},
                      TabSessionFile{"file:///", (home_ / "b").string(), 0, {}, {}}};
    file.right.tabs = {TabSessionFile{std::nullopt, "/", 0, {}, {}}};
    ASSERT_TRUE(write_tabs_file(file));
    first = AppState::first_listing_load(*registry);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, (home_ / "b").string());

    // Telling where a tab on another mount opens would connect that mount.
    file.right.tabs.push_back(TabSessionFile{"zip://file-0/x.zip", "/", 0, {}, {}});
    ASSERT_TRUE(write_tabs_file(file));
    EXPECT_FALSE(AppState::first_listing_load(*registry));
}

TEST_F(AppStateStart, BothPanelsTakeTheReadMadeAheadOfThemWithOrWithoutHistory) {
    // The round without history comes first, since the tabs file written by the other would still
    // be there. Each round also makes a late file of its own name: the first round's file is
    // already in the folder when the second one reads it.
    for (const bool history : {false, true}) {
        SCOPED_TRACE(history);
        if (history) {
            TabsFile file;
            file.left.tabs = {TabSessionFile{std::nullopt, home_.string(), 0, {}, {}}};
            file.right.tabs = file.left.tabs;
            ASSERT_TRUE(write_tabs_file(file));
        }
        auto registry = vfs::MountRegistry::make();
        ASSERT_TRUE(registry);
        auto first = AppState::first_listing_load(*registry);
        ASSERT_TRUE(first);
        // The read is finished before the state exists, and both panels are then served from this
        // one result.
        auto read = panel::listing_load::ListingLoadContext::run(std::move(*first));
        // Made after the read: a panel that reads the folder itself shows it.
        write(home_ / (history ? "late-2" : "late-1"), "");
        int taken = 0;
        const panel::ListingSource ahead = [&](const panel::listing_load::ListingLoadContext& c)
            -> std::optional<panel::listing_load::ListingOutcome> {
            // Declines other folders and any request after the second, which makes a panel read
            // for itself. The count therefore stops at 2, and reaching it means that the read was
            // asked for twice.
            if (c.path != home_.string() || taken == 2) return std::nullopt;
            ++taken;
            // Each panel gets a copy, as the read must still be whole for the second one.
            return panel::copy_listing(read);
        };
        std::unique_ptr<AppState> s =
            AppState::with_registries(std::move(*registry), {}, {}, ahead);
        EXPECT_EQ(taken, 2);
        for (const panel::PanelState* p : {&s->left, &s->right}) {
            EXPECT_EQ(p->path.str(), home_.string());
            // The late file is on disk but not in the read, so its absence proves that the panel
            // did not list the folder again.
            EXPECT_FALSE(lists(*p, history ? "late-2" : "late-1"));
            EXPECT_TRUE(p->stat_pending);
        }
    }
}

TEST_F(AppStateStart, HiddenFilesAndTheTextLimitFollowVersionFourSettingsOnly) {
    write(home_ / ".secret", "s");
    struct Case {
        std::string text;
        bool hidden_shown;
        std::uint64_t limit;
    };
    // A file of version 3 is ignored as a whole, so neither its false nor its 10 takes effect. In
    // version 4 a missing key keeps its default: hidden files shown and a limit of 2097152. Text
    // that is no JSON gives both defaults.
    const std::vector<Case> cases = {
        {R"({"version": 3, "show_hidden_files": false, "preview": {"text_max_bytes": 10}})", true,
         2097152},
        {R"({"version": 4, "show_hidden_files": false})", false, 2097152},
        {R"({"version": 4, "preview": {}})", true, 2097152},
        {R"({"version": 4, "show_hidden_files": true, "preview": {"text_max_bytes": 1000}})",
         true, 1000},
        {"not json", true, 2097152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_settings(c.text);
        std::unique_ptr<AppState> s = start();
        EXPECT_EQ(s->show_hidden_files, c.hidden_shown);
        // The state and the panels hold a flag each; they must agree, and the listings must
        // already follow them at the start.
        EXPECT_EQ(s->left.show_hidden_files, c.hidden_shown);
        EXPECT_EQ(lists(s->left, ".secret"), c.hidden_shown);
        EXPECT_EQ(lists(s->right, ".secret"), c.hidden_shown);
        EXPECT_EQ(s->previewer_catalog, ui_model::preview::builtin_previewer_specs(c.limit));
    }
}

TEST_F(AppStateStart, BookmarksLoadOrKeepTheirFailureForOneNotice) {
    {
        // No bookmarks file exists here, which counts as available and gives no notice. The block
        // ends this state before the damaged file is written.
        std::unique_ptr<AppState> s = start();
        EXPECT_TRUE(s->bookmarks_available());
        EXPECT_FALSE(s->take_bookmarks_load_notice());
    }
    // The list is never closed, so the file cannot be parsed.
    write(profile() / "bookmarks.yml", "version: [broken");
    std::unique_ptr<AppState> s = start();
    EXPECT_FALSE(s->bookmarks_available());
    const std::optional<std::string> notice = s->take_bookmarks_load_notice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with("Bookmarks disabled: ")) << *notice;
    // Taking the notice clears it, so it is shown once, while the bookmarks stay disabled.
    EXPECT_FALSE(s->take_bookmarks_load_notice());
}

}  // namespace
}  // namespace orvane::core::app
