/*
 * Checks which plug-in files discovery picks from the user folder, the bundled folder and a list
 * of extra locations, and what it reports about files it skips. The tests write tiny WebAssembly
 * modules whose manifests carry an id and a version, run the search with standard error captured,
 * and compare paths relative to the test's root. The fixture places the executable in an install
 * tree under that root, which is how the bundled folder is found, and takes this setting back
 * afterwards. Several files may claim one id, and much of the code is about which of them wins.
 */
#include <gtest/gtest.h>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "settings_test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::core;

// A WebAssembly module holding nothing but a custom section named "manifest".
std::string module_with_manifest(std::string_view manifest) {
    // Unsigned LEB128, the number format of WebAssembly: seven bits per byte, lowest first, with
    // the high bit set while more follow. 300 becomes 0xAC 0x02. The loop runs at least once, so
    // zero still gives one byte.
    auto leb = [](std::size_t v) {
        std::string out;
        do {
            char b = static_cast<char>(v & 0x7F);
            v >>= 7;
            out += static_cast<char>(v ? (b | 0x80) : b);
        } while (v);
        return out;
    };
    // The 8 is the length of the word manifest. The text after it needs no length, because it runs
    // to the end of the section.
    const std::string payload = leb(8) + "manifest" + std::string(manifest);
    // The length 8 is passed because the header holds zero bytes, at which a plain literal would
    // end. The single zero after it is the id of a custom section.
    return std::string("\0asm\1\0\0\0", 8) + '\0' + leb(payload.size()) + payload;
}

class SettingsDiscovery : public orvane::core::testing::ProfileTest {
  protected:
    void SetUp() override {
        // The base class goes first, as root_ and the user folder are read right after it.
        ProfileTest::SetUp();
        user_ = *user_plugins_dir();
        bundled_ = root_ / "install/share/orvane/plugins";
        // The setting outlives the fixture object, so TearDown has to reset it, or later tests
        // would look for bundled plug-ins in a deleted folder.
        set_executable_path_query(
            [exe = root_ / "install/bin/orvane"] { return std::optional<fs::path>(exe); });
    }
    void TearDown() override {
        set_executable_path_query({});
        ProfileTest::TearDown();
    }

    // Writes a plug-in file with the id and version text.
    static fs::path plugin(const fs::path& file, std::string_view id, std::string_view version) {
        // The id and the version go in unescaped, so they must not contain quotes. The version may
        // be any other text, which the tests use for invalid ones.
        write(file, module_with_manifest(R"({"id": ")" + std::string(id) +
                                         R"(", "name": "P", "version": ")" + std::string(version) +
                                         R"(", "required-grants": []})"));
        return file;
    }

    // Runs discovery; the paths found relative to root_, and what went to standard error.
    std::pair<std::vector<std::string>, std::string> discover(std::vector<std::string> locations) {
        ::testing::internal::CaptureStderr();
        auto found = enumerate_wasm_files(locations);
        std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> relative;
        // The relative path is worked out from the text alone. Links are not resolved, so a link
        // that was found appears under its own name.
        for (const auto& path : found)
            relative.push_back(path.lexically_relative(root_).string());
        return {relative, err};
    }

    fs::path user_;
    fs::path bundled_;
};

// The user's file is reached through the user folder, through the link and through the folder of
// the link, yet it is listed once, under the user folder. The bundled copy with the same id and
// version loses the tie.
TEST_F(SettingsDiscovery, FileReachedTwiceCountsOnceForItsFirstPlace) {
    plugin(user_ / "a.wasm", "a", "1.0.0");
    plugin(bundled_ / "a.wasm", "a", "1.0.0");
    fs::create_directories(root_ / "links");
    fs::create_symlink(user_ / "a.wasm", root_ / "links/a.wasm");
    auto [found, err] = discover({(root_ / "links/a.wasm").string(), (root_ / "links").string()});
    EXPECT_EQ(found, std::vector<std::string>{"home/.local/share/Orvane/plugins/a.wasm"});
    EXPECT_EQ(err, "");
}

TEST_F(SettingsDiscovery, UserFolderAsALocationIsNotSearchedAgain) {
    // A broken file causes one line of report each time it is read. That makes the count below a
    // measure of how often the folder was searched, although it is given in three spellings.
    write(user_ / "broken.wasm", "not wasm at all");
    auto [found, err] =
        discover({user_.string(), user_.string() + "/", "~/.local/share/Orvane/plugins"});
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(SettingsDiscovery, OnlyRegularFilesNamedDotWasm) {
    // Here x.wasm is a folder. Given as a location it yields nothing, not even the valid module
    // inside it.
    plugin(root_ / "extra/x.wasm/inner.wasm", "inner", "1.0.0");
    plugin(user_ / "B.WASM", "upper", "1.0.0");
    plugin(user_ / ".wasm", "dotfile", "1.0.0");
    plugin(user_ / "c.wasm.bak", "backup", "1.0.0");
    plugin(root_ / "extra/d.wasm", "d", "1.0.0");
    // A link with a fitting name counts when it leads to a regular file, unlike the names in upper
    // case, without a stem or with a further ending.
    fs::create_symlink(root_ / "extra/d.wasm", user_ / "link.wasm");
    auto [found, err] = discover({(root_ / "extra/x.wasm").string(), (root_ / "missing").string(),
                                  (root_ / "missing.wasm").string()});
    EXPECT_EQ(found, std::vector<std::string>{"home/.local/share/Orvane/plugins/link.wasm"});
    EXPECT_EQ(err, "");
}

TEST_F(SettingsDiscovery, NewestVersionPerPlugin) {
    const struct {
        const char* name;
        const char* older;
        const char* newer;
    } cases[] = {
        {"numbers", "1.2.0", "1.10.0"},
        {"pre-release", "1.0.0-beta", "1.0.0"},
        {"build metadata", "1.0.0+2", "1.0.0+10"},
        {"build metadata over none", "1.0.0", "1.0.0+1"},
        {"versioned over unversioned", "v1.0.0", "0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "loc");
        // Found in either order: the newer wins both times.
        plugin(root_ / "loc/1.wasm", "p", c.older);
        plugin(root_ / "loc/2.wasm", "p", c.newer);
        EXPECT_EQ(discover({(root_ / "loc").string()}).first,
                  std::vector<std::string>{"loc/2.wasm"});
        // The same two files with their versions swapped, so that neither the name nor the order
        // of the search can decide.
        plugin(root_ / "loc/1.wasm", "p", c.newer);
        plugin(root_ / "loc/2.wasm", "p", c.older);
        EXPECT_EQ(discover({(root_ / "loc").string()}).first,
                  std::vector<std::string>{"loc/1.wasm"});
    }
}

// With equal versions the user folder comes before the given locations, and these before the
// bundled folder. Within one folder the name decides, so u1 beats u2. Two versions that cannot be
// parsed count as equal.
TEST_F(SettingsDiscovery, TiesGoToTheEarlierPlace) {
    plugin(bundled_ / "same.wasm", "same", "2.0.0");
    plugin(root_ / "loc/same.wasm", "same", "2.0.0");
    plugin(user_ / "same.wasm", "same", "2.0.0");
    plugin(root_ / "loc/u1.wasm", "unversioned", "latest");
    plugin(root_ / "loc/u2.wasm", "unversioned", "latest");
    plugin(bundled_ / "u0.wasm", "unversioned", "latest");
    auto [found, err] = discover({(root_ / "loc").string()});
    EXPECT_EQ(found, (std::vector<std::string>{"home/.local/share/Orvane/plugins/same.wasm",
                                               "loc/u1.wasm"}));
}

TEST_F(SettingsDiscovery, SkippedFilesAreReportedByTheirLines) {
    write(root_ / "loc/empty.wasm", std::string("\0asm\1\0\0\0", 8));
    // A bad version is reported but does not remove the plug-in, which is why this file alone is
    // in the result. The other two have no usable manifest and are left out.
    plugin(root_ / "loc/bad.wasm", "bad", "v1.0.0");
    write(root_ / "loc/json.wasm", module_with_manifest(R"({"id": "j"})"));
    const fs::path loc = root_ / "loc";
    auto [found, err] = discover({loc.string()});
    EXPECT_EQ(found, std::vector<std::string>{"loc/bad.wasm"});
    // Compares the first line whole, which also fixes that bad.wasm is reported before the others.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "wasm plugin version skipped (" +
                                                     (loc / "bad.wasm").string() +
                                                     "): invalid semver 'v1.0.0'\n");
    EXPECT_NE(err.find("wasm plugin manifest skipped (" + (loc / "empty.wasm").string() +
                       "): no custom section named manifest\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("wasm plugin manifest skipped (" + (loc / "json.wasm").string() + "): "),
              std::string::npos)
        << err;
    // One line per file, so nothing is reported twice.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(SettingsDiscovery, ResultIsSortedByPathComponents) {
    plugin(bundled_ / "z.wasm", "z", "1.0.0");
    plugin(root_ / "a-b/m.wasm", "m", "1.0.0");
    plugin(root_ / "a/b/n.wasm", "n", "1.0.0");
    plugin(root_ / "a/b/B.wasm", "upper", "1.0.0");
    plugin(user_ / "u.wasm", "u", "1.0.0");
    plugin(root_ / "single.wasm", "s", "1.0.0");
    auto [found, err] = discover(
        {(root_ / "a-b").string(), (root_ / "a/b").string(), (root_ / "single.wasm").string()});
    // Compared as plain text, a-b would come before a/b, since the hyphen sorts below the slash.
    // By components, a is shorter than a-b and comes first. Upper case sorts before lower case, so
    // B.wasm precedes n.wasm.
    EXPECT_EQ(found,
              (std::vector<std::string>{"a/b/B.wasm", "a/b/n.wasm", "a-b/m.wasm",
                                        "home/.local/share/Orvane/plugins/u.wasm",
                                        "install/share/orvane/plugins/z.wasm", "single.wasm"}));
    EXPECT_EQ(err, "");
}

TEST_F(SettingsDiscovery, WasmFilesInDirListsOneLevelInOrder) {
    plugin(root_ / "d/b.wasm", "b", "1.0.0");
    plugin(root_ / "d/a.wasm", "a", "1.0.0");
    plugin(root_ / "d/sub/c.wasm", "c", "1.0.0");
    // b.wasm was written first, so the order is not that of creation, and the file in sub is not
    // listed. A missing folder gives an empty list and no error.
    std::vector<fs::path> want = {root_ / "d/a.wasm", root_ / "d/b.wasm"};
    EXPECT_EQ(wasm_files_in_dir(root_ / "d"), want);
    EXPECT_TRUE(wasm_files_in_dir(root_ / "nothing").empty());
}

TEST_F(SettingsDiscovery, IsBundledWasmPath) {
    EXPECT_FALSE(is_bundled_wasm_path(bundled_ / "a.wasm")) << "no bundled folder yet";
    plugin(bundled_ / "a.wasm", "a", "1.0.0");
    fs::create_directories(root_ / "install/share/orvane/plugins-other");
    fs::create_symlink(bundled_, root_ / "via-link");
    EXPECT_TRUE(is_bundled_wasm_path(bundled_ / "a.wasm"));
    // The file need not exist; it is enough that its folder is the bundled one.
    EXPECT_TRUE(is_bundled_wasm_path(bundled_ / "missing.wasm"));
    // The link is resolved before the comparison, so another route to the folder counts too.
    EXPECT_TRUE(is_bundled_wasm_path(root_ / "via-link/a.wasm"));
    // The folder itself is not a file in it, with or without a slash at the end.
    EXPECT_FALSE(is_bundled_wasm_path(bundled_));
    EXPECT_FALSE(is_bundled_wasm_path(bundled_.string() + "/"));
    // This path begins with the same characters as the bundled folder, so a plain comparison of
    // text prefixes would wrongly accept it.
    EXPECT_FALSE(is_bundled_wasm_path(root_ / "install/share/orvane/plugins-other/a.wasm"));
    EXPECT_FALSE(is_bundled_wasm_path(user_ / "a.wasm"));
}

}  // namespace
