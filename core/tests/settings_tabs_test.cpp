/*
 * Checks the stored form of the tabs in the left and right panels: writing it, reading it back
 * under strict rules, and turning stored values into usable ones. The reading tests paste JSON
 * fragments into a valid frame, so that each case varies one part. The remaining tests cover the
 * step between the file and the live panels, where indexes are brought into range and folder paths
 * are cleaned up.
 */
#include <gtest/gtest.h>

#include <memory>

#include "orvane/core/settings/tabs_store.hpp"

namespace {

using namespace orvane::core;

// This is compared byte for byte with the written text, so the indentation, the member order and
// the missing final newline all matter. Only history entries carry a focused entry; tabs do not.
constexpr const char* kExample = R"({
  "version": 3,
  "left": {
    "active_tab": 0,
    "tabs": [
      {
        "mount_uri": "file:///",
        "cwd": "/Users",
        "active_volume": 0,
        "nav_back": [
          {
            "mount_uri": "file:///",
            "cwd": "/",
            "active_volume": 0,
            "focused_entry": "Users"
          }
        ],
        "nav_forward": []
      }
    ]
  },
  "right": {
    "active_tab": 0,
    "tabs": [
      {
        "mount_uri": "file:///",
        "cwd": "/",
        "active_volume": 0,
        "nav_back": [],
        "nav_forward": []
      }
    ]
  }
})";

// Builds the value that kExample describes. The braces follow the member order of the JSON: mount
// URI, folder, volume, back history, forward history. No version is set here, yet the written text
// must hold 3.
TabsFile example() {
    TabsFile tabs;
    tabs.left.tabs = {TabSessionFile{"file:///", "/Users", 0, {{"file:///", "/", 0, "Users"}}, {}}};
    tabs.right.tabs = {TabSessionFile{"file:///", "/", 0, {}, {}}};
    return tabs;
}

// A root with the given left panel and a minimal right panel.
std::string with_left(std::string_view left) {
    // The fragment is pasted in unchecked, so a case may pass malformed JSON or an array in place
    // of the object.
    return R"({"version": 3, "left": )" + std::string(left) +
           R"(, "right": {"active_tab": 0, "tabs": []}})";
}

// A left panel with one tab whose members are given.
std::string with_tab(std::string_view members) {
    return with_left(R"({"active_tab": 0, "tabs": [{)" + std::string(members) + "}]}");
}

// Holds the members a tab must have, leaving out the optional mount URI. There are no surrounding
// braces, so a case can put more members before or after it.
constexpr const char* kTab = R"("cwd": "/", "active_volume": 0, "nav_back": [], "nav_forward": [])";

TEST(SettingsTabs, ExampleIsWrittenByteForByteAndReadsBack) {
    EXPECT_EQ(tabs_text(example()), kExample);
    EXPECT_EQ(parse_tabs_text(kExample), example());
}

TEST(SettingsTabs, ReadingRules) {
    // In objects unknown keys are skipped, but a known key given twice is refused. Structures may
    // also be arrays with their members in order: a panel is [active tab, tabs] and a history
    // entry is [mount URI, cwd, volume, focused entry]. There the focused entry may be left off
    // the end, whereas an absent mount URI needs an explicit null to hold its place. Indexes must
    // be written as plain integers, so 1.0 and 1e0 fail. The version 4294967299 is 2^32 + 3, which
    // would pass as 3 if it were cut to 32 bits.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"unknown keys at every level",
         R"({"x": {"y": [1]}, "version": 3, "left": {"z": null, "active_tab": 0, "tabs": [{"q": 1, )" +
             std::string(kTab) + R"(}]}, "right": {"active_tab": 0, "tabs": []}})",
         true},
        {"version twice",
         R"({"version": 3, "version": 3, "left": {"active_tab": 0, "tabs": []}, "right": {"active_tab": 0, "tabs": []}})",
         false},
        {"cwd twice", with_tab(std::string(kTab) + R"(, "cwd": "/a")"), false},
        {"no right", R"({"version": 3, "left": {"active_tab": 0, "tabs": []}})", false},
        {"no tabs", with_left(R"({"active_tab": 0})"), false},
        {"no cwd", with_tab(R"("active_volume": 0, "nav_back": [], "nav_forward": [])"), false},
        {"no active volume in an entry",
         with_tab(
             R"("cwd": "/", "active_volume": 0, "nav_back": [{"cwd": "/"}], "nav_forward": [])"),
         false},
        {"no mount uri", with_tab(kTab), true},
        {"mount uri null", with_tab(std::string(R"("mount_uri": null, )") + kTab), true},
        {"mount uri a number", with_tab(std::string(R"("mount_uri": 1, )") + kTab), false},
        {"array forms",
         with_left(R"([0, [[null, "/", 0, [["file:///", "/a", 1, "x"], [null, "/b", 2]], []]]])"),
         true},
        {"array tab without its mount uri", with_left(R"([0, [["/", 0, [], []]]])"), false},
        {"array entry too long",
         with_left(R"([0, [[null, "/", 0, [[null, "/", 0, null, 5]], []]]])"), false},
        {"array entry too short", with_left(R"([0, [[null, "/", 0, [[null, "/"]], []]]])"), false},
        {"active tab negative", with_left(R"({"active_tab": -1, "tabs": []})"), false},
        {"active tab with fraction", with_left(R"({"active_tab": 1.0, "tabs": []})"), false},
        {"active tab with exponent", with_left(R"({"active_tab": 1e0, "tabs": []})"), false},
        {"active tab as text", with_left(R"({"active_tab": "0", "tabs": []})"), false},
        {"active tab the largest", with_left(R"({"active_tab": 18446744073709551615, "tabs": []})"),
         true},
        {"active tab too large", with_left(R"({"active_tab": 18446744073709551616, "tabs": []})"),
         false},
        {"version too large",
         R"({"version": 4294967299, "left": {"active_tab": 0, "tabs": []}, "right": {"active_tab": 0, "tabs": []}})",
         false},
        {"cwd a number",
         with_tab(R"("cwd": 1, "active_volume": 0, "nav_back": [], "nav_forward": [])"), false},
        {"trailing text", with_left(R"({"active_tab": 0, "tabs": []})") + " x", false},
        {"trailing white space", with_left(R"({"active_tab": 0, "tabs": []})") + " \n\t\r", true},
        {"invalid UTF-8 in a skipped value",
         with_tab(std::string(R"("x": ")") + "\xC3\x28\", " + kTab), false},
    };
    // Only acceptance is compared here; the values read are checked in the other tests.
    for (const auto& c : cases)
        EXPECT_EQ(parse_tabs_text(c.text).has_value(), c.accepted) << c.name << ": " << c.text;
}

TEST(SettingsTabs, OnlyVersion3IsRead) {
    // The rest of the text is valid, so the version alone causes the refusal. Older files are
    // refused just like newer ones.
    for (const char* version : {"2", "4", "0"}) {
        const std::string text =
            std::string(R"({"version": )") + version +
            R"(, "left": {"active_tab": 0, "tabs": []}, "right": {"active_tab": 0, "tabs": []}})";
        EXPECT_FALSE(parse_tabs_text(text)) << text;
    }
}

TEST(SettingsTabs, NullAndAbsentReadTheSame) {
    // Both texts describe the same tab, once leaving out the optional members and once setting
    // them to null, in the tab as well as in its history entry.
    auto absent = parse_tabs_text(with_tab(
        R"("cwd": "/", "active_volume": 0, "nav_back": [{"cwd": "/a", "active_volume": 1}], "nav_forward": [])"));
    auto null = parse_tabs_text(with_tab(
        R"("mount_uri": null, "cwd": "/", "active_volume": 0, "nav_back": [{"mount_uri": null, "cwd": "/a", "active_volume": 1, "focused_entry": null}], "nav_forward": [])"));
    ASSERT_TRUE(absent && null);
    EXPECT_EQ(*absent, *null);
    const auto& tab = absent->left.tabs.at(0);
    EXPECT_EQ(tab.mount_uri, std::nullopt);
    EXPECT_EQ(tab.nav_back.at(0).focused_entry, std::nullopt);
    // The default mount is supplied on use and not while reading, so the parsed value still tells
    // that none was stored.
    EXPECT_EQ(mount_uri_of(tab.mount_uri), "file:///");
    EXPECT_EQ(mount_uri_of(std::string("sftp://host")), "sftp://host");
    // Written back, a history entry without a focused entry shows null.
    EXPECT_NE(tabs_text(*absent).find("\"focused_entry\": null"), std::string::npos);
}

TEST(SettingsTabs, SavedActiveTab) {
    // The active index counts all tabs, the saved one only listing tabs. The expected values equal
    // the number of listing tabs up to and including the active one, less one, and never below 0.
    // For {true, false, true} with tab 2 active, two listing tabs give 1; with the preview tab 1
    // active, one listing tab gives 0, the listing tab before it.
    const struct {
        const char* name;
        std::vector<bool> listing;  // per tab in strip order
        std::uint64_t active;
        std::uint64_t saved;
    } cases[] = {
        {"listing tab active", {true, true, true}, 2, 2},
        {"preview tab after the listing tabs", {true, true, false}, 2, 1},
        {"preview tab before the listing tabs", {false, true, true}, 0, 0},
        {"preview tab between", {true, false, true}, 1, 0},
        {"listing tab after a preview tab", {true, false, true}, 2, 1},
        {"only preview tabs", {false, false}, 1, 0},
        {"no tabs", {}, 0, 0},
        {"active beyond the tabs", {true, true}, 9, 1},
        {"active the largest index", {true, true}, UINT64_MAX, 1},
    };
    for (const auto& c : cases) {
        // std::vector<bool> has no contiguous storage to view.
        const std::unique_ptr<bool[]> flags(new bool[c.listing.size() + 1]);
        std::copy(c.listing.begin(), c.listing.end(), flags.get());
        // The array is one element longer than the list, so the span takes its length from the
        // list and leaves that element out.
        EXPECT_EQ(saved_active_tab(std::span<const bool>(flags.get(), c.listing.size()), c.active),
                  c.saved)
            << c.name;
    }
}

TEST(SettingsTabs, RestoredActiveTabAndFolders) {
    // A stored index past the end falls back to the last tab: 7 with two tabs gives 1. The largest
    // index must be clamped as well, without overflowing.
    EXPECT_EQ(restored_active_tab(1, 2), 1u);
    EXPECT_EQ(restored_active_tab(7, 2), 1u);
    EXPECT_EQ(restored_active_tab(0, 1), 0u);
    EXPECT_EQ(restored_active_tab(UINT64_MAX, 3), 2u);

    // Repeated and trailing slashes and "." parts are dropped, but ".." is not resolved: "/a/../b"
    // gives the root and not "/b". Empty and relative paths give the root too.
    const struct {
        const char* cwd;
        const char* folder;
    } folders[] = {
        {"/Users/ann", "/Users/ann"},
        {"//Users///ann/", "/Users/ann"},
        {"/a/../b", "/"},
        {"", "/"},
        {"relative", "/"},
        {"/a/./b", "/a/b"},
    };
    for (const auto& f : folders)
        EXPECT_EQ(folder_of(f.cwd).str(), f.folder) << "cwd " << f.cwd;
    // The length is passed because a view made from the bare literal would end at the null byte
    // and see the valid path "/a".
    EXPECT_EQ(folder_of(std::string_view("/a\0b", 4)).str(), "/");
}

}  // namespace
