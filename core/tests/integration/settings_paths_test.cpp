/*
 * Checks how the paths of settings files and plug-in folders follow from the environment and from
 * two replaceable queries, one for the executable path and one for the home in the user database.
 * A test first sets HOME, XDG_DATA_HOME or a query and then calls the path functions, which give
 * an empty optional when no home is known. Where the exact spelling counts, the checks compare
 * native() text, because fs::path equality works by component and takes a//b for a/b. The last
 * test needs no environment and pins the two component comparison helpers.
 */
#include <gtest/gtest.h>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "settings_test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::core;

class SettingsPaths : public orvane::core::testing::ProfileTest {
  protected:
    void TearDown() override {
        // The query outlives the fixture object, so it is cleared here; otherwise
        // RealExecutablePathIsReadable could get a fake path left by another test.
        set_executable_path_query({});
        ProfileTest::TearDown();
    }
    static void executable_at(std::optional<fs::path> path) {
        // The path is captured by value because the query runs after this helper has returned. A
        // nullopt plays the part of an executable path that cannot be read.
        set_executable_path_query([path] { return path; });
    }
};

TEST_F(SettingsPaths, EveryFileHasItsPlaceUnderTheHomeDirectory) {
    ::setenv("HOME", "/home/ann", 1);
    const fs::path data = "/home/ann/.local/share/Orvane";
    const fs::path profile = data / "profiles/default";
    EXPECT_EQ(data_dir(), data);
    EXPECT_EQ(profile_dir(), profile);
    EXPECT_EQ(settings_path(), profile / "settings.json");
    EXPECT_EQ(history_path(), profile / "history.json");
    EXPECT_EQ(keymap_path(), profile / "keymap.json");
    EXPECT_EQ(layout_path(), profile / "layout.json");
    EXPECT_EQ(bookmarks_path(), profile / "bookmarks.yml");
    EXPECT_EQ(user_plugins_dir(), data / "plugins");
    EXPECT_EQ(user_plugins_path(), data / "plugins");
}

// The XDG base directory rules say to ignore a relative value and to treat an empty one as unset,
// so both fall back to .local/share under HOME.
TEST_F(SettingsPaths, DataHomeCountsOnlyWhenAbsolute) {
    ::setenv("HOME", "/home/ann", 1);
    const struct {
        const char* value;
        fs::path data;
    } cases[] = {
        {"/xdg/data", "/xdg/data/Orvane"},
        {"relative/data", "/home/ann/.local/share/Orvane"},
        {"", "/home/ann/.local/share/Orvane"},
    };
    for (const auto& c : cases) {
        ::setenv("XDG_DATA_HOME", c.value, 1);
        EXPECT_EQ(data_dir(), c.data) << "XDG_DATA_HOME=" << c.value;
    }
}

TEST_F(SettingsPaths, EmptyHomeFallsBackToTheUserDatabase) {
    ::setenv("HOME", "", 1);
    // The user database is the second source of the home, used when HOME is empty and, further
    // down, when it is unset.
    set_user_database_home_query([] { return std::optional<fs::path>("/db/ann"); });
    EXPECT_EQ(home_dir(), fs::path("/db/ann"));
    EXPECT_EQ(profile_dir(), fs::path("/db/ann/.local/share/Orvane/profiles/default"));
    ::unsetenv("HOME");
    EXPECT_EQ(home_dir(), fs::path("/db/ann"));
    // An empty path from the database counts as no home, so no path relative to the working
    // directory can arise from it.
    set_user_database_home_query([] { return std::optional<fs::path>(""); });
    EXPECT_EQ(home_dir(), std::nullopt);
}

TEST_F(SettingsPaths, WithoutHomeEveryPathIsEmptyButOverridesStay) {
    no_home();
    EXPECT_EQ(home_dir(), std::nullopt);
    EXPECT_EQ(data_dir(), std::nullopt);
    EXPECT_EQ(profile_dir(), std::nullopt);
    EXPECT_EQ(settings_path(), std::nullopt);
    EXPECT_EQ(history_path(), std::nullopt);
    EXPECT_EQ(keymap_path(), std::nullopt);
    EXPECT_EQ(layout_path(), std::nullopt);
    EXPECT_EQ(bookmarks_path(), std::nullopt);
    EXPECT_EQ(user_plugins_dir(), std::nullopt);
    // An override comes back as given, with no home needed and a relative one not made absolute.
    for (const fs::path& override_path : {fs::path("rel/x.json"), fs::path("/abs/y.json")}) {
        EXPECT_EQ(history_path(override_path)->native(), override_path.native());
        EXPECT_EQ(keymap_path(override_path)->native(), override_path.native());
        EXPECT_EQ(layout_path(override_path)->native(), override_path.native());
        EXPECT_EQ(bookmarks_path(override_path)->native(), override_path.native());
    }
    ::setenv("HOME", "/home/ann", 1);
    // A known home changes nothing: the relative override is not joined to the profile folder.
    EXPECT_EQ(layout_path(fs::path("rel/x.json"))->native(), "rel/x.json");
}

TEST_F(SettingsPaths, BundledPluginsFolderBesideTheExecutable) {
    const fs::path install = root_ / "install";
    fs::create_directories(install / "bin");
    // The folder is found from the executable's grandparent: install/bin/orvane leads to install,
    // then to share/orvane/plugins.
    const fs::path plugins = install / "share/orvane/plugins";

    executable_at(install / "bin/orvane");
    EXPECT_EQ(bundled_plugins_dir(), std::nullopt) << "missing folder";

    fs::create_directories(plugins.parent_path());
    write(plugins, "not a folder");
    EXPECT_EQ(bundled_plugins_dir(), std::nullopt) << "regular file";

    fs::remove(plugins);
    fs::create_directories(root_ / "elsewhere");
    // The result must be the path of the link itself, not its target.
    fs::create_directory_symlink(root_ / "elsewhere", plugins);
    EXPECT_EQ(bundled_plugins_dir(), plugins) << "link to a folder";

    fs::remove(plugins);
    fs::create_directories(plugins);
    EXPECT_EQ(bundled_plugins_dir(), plugins);

    // The parent of /orvane is /, and std::filesystem gives / as its own parent. The expected
    // result is empty instead of a folder looked up under /share.
    executable_at(fs::path("/orvane"));
    EXPECT_EQ(bundled_plugins_dir(), std::nullopt) << "no grandparent";
    executable_at(std::nullopt);
    EXPECT_EQ(bundled_plugins_dir(), std::nullopt) << "executable path unreadable";
}

TEST_F(SettingsPaths, RealExecutablePathIsReadable) {
    auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(fs::exists(*exe)) << *exe;
}

TEST_F(SettingsPaths, ExpandPluginPath) {
    ::setenv("HOME", "/home/ann", 1);
    // Only a lone ~ or a leading ~/ is expanded. In "~//abs/x.wasm" the rest after ~/ is
    // "/abs/x.wasm", and joining an absolute path replaces the home.
    const struct {
        std::string location;
        std::string expanded;
    } with_home[] = {
        {"~", "/home/ann"},
        {"~/plugins/x.wasm", "/home/ann/plugins/x.wasm"},
        {"~//abs/x.wasm", "/abs/x.wasm"},
        {"~x", "~x"},
        {"", ""},
        {"/p/~/q", "/p/~/q"},
        {"rel/x", "rel/x"},
        {"~\xFF", "~\xFF"},
    };
    for (const auto& c : with_home)
        EXPECT_EQ(expand_plugin_path(c.location).native(), c.expanded) << "location " << c.location;

    no_home();
    // Without a home the two forms part ways: a lone ~ becomes the root, while ~/plugins stays as
    // typed.
    EXPECT_EQ(expand_plugin_path("~").native(), "/");
    EXPECT_EQ(expand_plugin_path("~/plugins").native(), "~/plugins");
}

TEST_F(SettingsPaths, NormalizePluginPaths) {
    const fs::path p = root_ / "p";
    fs::create_directories(p);
    fs::create_directory_symlink(p, root_ / "q");
    const fs::path user = *user_plugins_dir();
    // Twelve entries shrink to four. Blank ones go, Unicode spaces included; p/ and the link q
    // repeat p; the user plug-in folder is left out in both spellings; and /missing//x.wasm
    // repeats the entry before it. " padded " keeps its spaces, since only wholly blank entries
    // are dropped.
    const std::vector<std::string> locations = {
        "",
        " \t ",
        "\xC2\xA0\xE3\x80\x80",  // no-break space, ideographic space
        p.string(),
        p.string() + "/",
        (root_ / "q").string(),
        user.string(),
        user.string() + "//",
        "~/extra",
        "/missing/x.wasm",
        "/missing//x.wasm",
        " padded ",
    };
    std::vector<std::string> got;
    for (const auto& path : normalize_plugin_paths(locations))
        got.push_back(path.string());
    const std::vector<std::string> want = {p.string(), (home_ / "extra").string(),
                                           "/missing/x.wasm", " padded "};
    EXPECT_EQ(got, want);
}

TEST(SettingsPathOrder, ComponentsComparedByteWise) {
    EXPECT_TRUE(same_components("/a//b/", "/a/b"));
    EXPECT_TRUE(same_components("/a/./b", "/a/b"));
    // A leading dot is kept as a component, unlike the inner one in /a/./b.
    EXPECT_FALSE(same_components("./a", "a"));
    EXPECT_FALSE(same_components("/a", "a"));
    // "/a/b" < "/a-b": the separator does not take part in the comparison.
    EXPECT_TRUE(path_component_less("/a/b", "/a-b"));
    EXPECT_TRUE(path_component_less("/a", "/a/b"));
    EXPECT_TRUE(path_component_less("/B", "/a"));
    // Bytes compare as unsigned: 0xC3 comes after 'a' (0x61). As signed chars the order would be
    // reversed.
    EXPECT_TRUE(path_component_less("/a", "/\xC3\xA9"));
    EXPECT_FALSE(path_component_less("/a/", "/a"));
}

}  // namespace
