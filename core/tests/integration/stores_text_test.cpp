// Every store of the profile writes only what its reader gives back the same. The files are
// UTF-8 text, so a text of other bytes (a folder named in Latin-1) is refused with an
// error naming its field, and the file on disk stays as it was.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "bookmarks_env.hpp"
#include "bookmarks_fixtures.hpp"
#include "orvane/core/bookmarks/bookmarks_store.hpp"
#include "orvane/core/settings/keymap_store.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using namespace bookmarks_testing;
using bookmarks_store::BookmarkNode;
using Saved = std::expected<void, IoError>;

// One text field of one store: how to save a record holding a text there, and how to find
// it again in what the store reads.
struct Field {
    std::string name;
    // Several fields share one file. Each save builds its whole record afresh, so the last one
    // saved is what `load` finds there.
    std::string file;  // in the profile directory
    std::function<Saved(const std::string&)> save;
    // Gives nullopt when the file can't be read or has another shape than `save` gave it. That
    // never equals a text, so a failed read fails the comparison as well.
    std::function<std::optional<std::string>()> load;
    // Compared with the whole error text, so it has to match exactly, indexes and backquotes
    // included.
    std::string refusal;  // the save's message for a text that is not UTF-8
};

// The two texts sit at different depths and on different sides: `cwd` in the left panel's only
// tab, `focused` in the second back entry of the right one. The entry before it has no focused
// entry at all, so a refusal must count to `nav_back[1]` to name the right place.
TabsFile tabs_with(const std::string& cwd, const std::string& focused) {
    TabsFile tabs;
    NavLocationFile back{"file:///", "/", 0, std::nullopt};
    NavLocationFile here{"file:///", "/a", 1, focused};
    tabs.left.tabs = {TabSessionFile{"file:///", cwd, 0, {}, {}}};
    tabs.right.tabs = {TabSessionFile{"file:///", "/", 0, {back, here}, {}}};
    return tabs;
}

// Hands the stored group and its child to `pick`, but only if the tree is exactly one group with
// exactly one child, as `bookmarks_with` makes it. Any other tree gives nullopt instead of an
// index past the end.
std::optional<std::string> bookmark_text(
    const std::function<std::optional<std::string>(const BookmarkNode& outer,
                                                   const BookmarkNode& inner)>& pick) {
    auto loaded = bookmarks_store::load_state();
    if (!loaded || loaded->tree.size() != 1 || !loaded->tree[0].children ||
        loaded->tree[0].children->size() != 1)
        return std::nullopt;
    return pick(loaded->tree[0], loaded->tree[0].children->front());
}

// A group "g" holding one place; `t` goes where the field says.
std::vector<BookmarkNode> bookmarks_with(const std::string& t, const std::string& field) {
    // Every value starts out valid and at most one is replaced by `t`, so a refusal can only be
    // about the field under test.
    BookmarkTarget target{"sftp://host/", "/srv/x", "notes"};
    if (field == "path") target.path = t;
    if (field == "focused_entry") target.focused_entry = t;
    if (field == "mount_uri") target.mount_uri = t;
    const std::optional<std::string> label = field == "label" ? t : "Work";
    BookmarkNode inner = place(field == "id" ? t : "p", target, label);
    return {group("g", {inner}, true, "Group")};
}

// Each entry pairs a save that puts the text in one place of an otherwise valid record with a load
// that reads that same place. A new text field of a store is covered by both tests below once it
// is added here.
std::vector<Field> fields() {
    std::vector<Field> out;
    out.push_back({"history cwd", "history.json",
                   [](const std::string& t) { return write_tabs_file(tabs_with(t, "e")); },
                   [] {
                       auto tabs = read_tabs_file();
                       return tabs ? std::optional(tabs->left.tabs.at(0).cwd) : std::nullopt;
                   },
                   "`left.tabs[0].cwd` is not valid UTF-8"});
    out.push_back({"history focused entry", "history.json",
                   [](const std::string& t) { return write_tabs_file(tabs_with("/", t)); },
                   [] {
                       auto tabs = read_tabs_file();
                       return tabs ? tabs->right.tabs.at(0).nav_back.at(1).focused_entry
                                   : std::nullopt;
                   },
                   "`right.tabs[0].nav_back[1].focused_entry` is not valid UTF-8"});

    // The load functions outlive this call inside the returned fields, so they capture this helper
    // by value; a reference to it would dangle. The size checks make the later `begin()` valid.
    auto keymap_entry = [](const KeymapFile& file) -> std::optional<KeymapContext> {
        if (file.keymap.size() != 1 || file.keymap[0].bindings.size() != 1) return std::nullopt;
        return file.keymap[0];
    };
    out.push_back({"keymap context", "keymap.json",
                   [](const std::string& t) {
                       return save_keymap(KeymapFile{1, {{t, {{"cmd-i", "orvane::Copy"}}}}});
                   },
                   [=] {
                       auto entry = keymap_entry(load_keymap());
                       return entry ? std::optional(entry->context) : std::nullopt;
                   },
                   "`keymap[0].context` is not valid UTF-8"});
    // Here the text is a key of the map, so the message names the map that holds it instead of a
    // path through the unreadable key.
    out.push_back({"keymap chord", "keymap.json",
                   [](const std::string& t) {
                       return save_keymap(KeymapFile{1, {{"FileList", {{t, "orvane::Copy"}}}}});
                   },
                   [=] {
                       auto entry = keymap_entry(load_keymap());
                       return entry ? std::optional(entry->bindings.begin()->first) : std::nullopt;
                   },
                   "a key of `keymap[0].bindings` is not valid UTF-8"});
    out.push_back({"keymap action", "keymap.json",
                   [](const std::string& t) {
                       return save_keymap(KeymapFile{1, {{"FileList", {{"cmd-i", t}}}}});
                   },
                   [=] {
                       auto entry = keymap_entry(load_keymap());
                       // A binding's value is optional itself, so it is returned unwrapped, unlike
                       // the chord above.
                       return entry ? entry->bindings.begin()->second : std::nullopt;
                   },
                   "`keymap[0].bindings.cmd-i` is not valid UTF-8"});

    out.push_back({"settings plug-in path", "settings.json",
                   [](const std::string& t) {
                       SettingsData data;
                       // The text comes second, after a valid path, so the message must carry
                       // index 1 and not just the first element's.
                       data.plugins = PluginsFile{std::vector<std::string>{"/a", t}, std::nullopt};
                       return write_settings_file(data);
                   },
                   [] {
                       auto file = read_settings_file();
                       // Written out as an empty optional string because both returns of the
                       // lambda must have the same type; a bare `std::nullopt` would not compile
                       // beside the other one.
                       if (!file || !file->plugins || !file->plugins->paths)
                           return std::optional<std::string>();
                       return std::optional(file->plugins->paths->at(1));
                   },
                   "`plugins.paths[1]` is not valid UTF-8"});
    out.push_back({"settings plug-in id", "settings.json",
                   [](const std::string& t) {
                       SettingsData data;
                       data.plugins =
                           PluginsFile{std::nullopt,
                                       std::map<std::string, PluginUserSettings>{{t, {true, "h"}}}};
                       return write_settings_file(data);
                   },
                   [] {
                       auto file = read_settings_file();
                       if (!file || !file->plugins || !file->plugins->settings ||
                           file->plugins->settings->size() != 1)
                           return std::optional<std::string>();
                       return std::optional(file->plugins->settings->begin()->first);
                   },
                   "a key of `plugins.settings` is not valid UTF-8"});
    // The value goes in and comes back as plain text: the reader has to return even strings that
    // mean nothing as a setting.
    out.push_back({"settings fast search", "settings.json",
                   [](const std::string& t) {
                       SettingsData data;
                       data.panel = PanelFile{t};
                       return write_settings_file(data);
                   },
                   [] {
                       auto file = read_settings_file();
                       return file && file->panel ? file->panel->fast_search : std::nullopt;
                   },
                   "`panel.fast_search` is not valid UTF-8"});

    // The first text picks the field in `bookmarks_with` and in the load below; the second is the
    // path the refusal starts with. The path runs through `children[0]` because the place lies
    // inside a group.
    const std::pair<std::string, std::string> bookmark_fields[] = {
        {"id", "`tree[0].children[0].id`"},
        {"label", "`tree[0].children[0].label`"},
        {"mount_uri", "`tree[0].children[0].target.mount_uri`"},
        {"path", "`tree[0].children[0].target.path`"},
        {"focused_entry", "`tree[0].children[0].target.focused_entry`"},
    };
    for (const auto& [field, place] : bookmark_fields) {
        // Both functions keep their own copy of `field`, since the array it refers to is gone when
        // they run.
        out.push_back({"bookmark " + field, "bookmarks.yml",
                       [field](const std::string& t) {
                           return bookmarks_store::save(bookmarks_with(t, field));
                       },
                       [field] {
                           return bookmark_text([&](const BookmarkNode&, const BookmarkNode& p) {
                               // The id and the path are plain strings and get wrapped; the other
                               // three are optional already, and all branches must return one
                               // type.
                               if (field == "id") return std::optional(p.id);
                               if (field == "label") return p.label;
                               if (field == "mount_uri") return p.target->mount_uri;
                               if (field == "path") return std::optional(p.target->path);
                               return p.target->focused_entry;
                           });
                       },
                       place + " is not valid UTF-8"});
    }
    return out;
}

class StoresText : public testing::BookmarksProfileTest {
  protected:
    // Looks at the top level of the profile only. A set makes two listings comparable whatever
    // order the directory gives them in.
    std::set<std::string> profile_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(profile()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(StoresText, EveryStoreReadsBackTheTextItWrote) {
    // All of these are valid UTF-8 but easy to lose in JSON or YAML: characters of two to four
    // bytes, control characters, line breaks beyond ASCII, noncharacters, and a genuine U+FFFD
    // that must not be taken for a sign of bad input. The second needs its length of 19, as a
    // plain literal would end at the NUL after 15 bytes. Unquoted in YAML, " 123" would lose its
    // space and read as a number.
    const std::string texts[] = {
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        std::string("tab\tline\ncr\rnul\0end", 19),
        "\x01\x1F\x7F quote\" back\\slash /",
        "nel\xC2\x85 ls\xE2\x80\xA8 bom\xEF\xBB\xBF",
        "nonchar\xEF\xBF\xBE\xEF\xBF\xBF",
        "replacement\xEF\xBF\xBD",
        " 123",
    };
    for (const Field& f : fields()) {
        for (const std::string& t : texts) {
            const std::string label = f.name + " holding " + vfs_types::quote_debug(t);
            // The message is built only on failure, and it then saves a second time to get the
            // error.
            ASSERT_TRUE(f.save(t)) << label << ": " << f.save(t).error();
            EXPECT_EQ(f.load(), t) << label << "; the file:\n" << read(profile() / f.file);
        }
    }
}

TEST_F(StoresText, EveryStoreRefusesTextThatIsNotUtf8AndKeepsItsFile) {
    const std::string not_utf8[] = {
        "caf\xE9",           // Latin-1
        "x\xFF",             // never in UTF-8
        "\xED\xA0\x80",      // a surrogate, as a lone \ud800 would be
        "\xC0\xAF",          // overlong "/"
        "cut\xE6\x97",       // a character cut short
        "\xF4\x90\x80\x80",  // past U+10FFFF
    };
    for (const Field& f : fields()) {
        // Gives the refusals a known file to leave alone. The names are listed after this save,
        // for each field anew, because files of the stores tried earlier are in the profile too.
        ASSERT_TRUE(f.save("old")) << f.name;
        const std::string before = read(profile() / f.file);
        const auto names = profile_names();
        for (const std::string& t : not_utf8) {
            const std::string label = f.name + " holding " + vfs_types::quote_debug(t);
            const Saved saved = f.save(t);
            ASSERT_FALSE(saved) << label << " was written:\n" << read(profile() / f.file);
            EXPECT_EQ(saved.error().kind(), vfs_types::IoErrorKind::InvalidData) << label;
            EXPECT_EQ(saved.error().to_string(), f.refusal) << label;
            // `before` is taken once for all the bad texts, so damage done by any of them shows
            // here, byte for byte.
            EXPECT_EQ(read(profile() / f.file), before) << label;
            EXPECT_EQ(profile_names(), names) << label << ": no temporary file or copy is left";
            EXPECT_EQ(f.load(), "old") << label;
        }
    }
}

TEST_F(StoresText, ARefusedSettingsSaveMakesNoCopyOfAnUnusableFile) {
    // JSON cut short, so the file on disk can't be parsed when the save comes.
    write_settings("{\"version\": 4,");
    SettingsData data;
    data.locale = "ru\xFF";
    const Saved saved = write_settings_file(data);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "`locale` is not valid UTF-8");
    EXPECT_EQ(read_settings(), "{\"version\": 4,");
    // A copy set aside before the text was checked would show up as a second name, even though the
    // save itself was refused.
    EXPECT_EQ(profile_names(), std::set<std::string>{"settings.json"});
}

// With no bookmarks stored yet, loading builds the tree from the user's folders and the GTK
// bookmarks.
TEST_F(StoresText, SeedingLeavesOutFoldersWhoseNamesAreNotUtf8) {
    const std::string h = home_.native();
    write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\xE9\"\n");
    // The check has to follow percent-decoding: `%E9` becomes the single byte E9 and is dropped,
    // while `%C3%A9` becomes a proper "é" and stays. As written in the file, both are plain ASCII.
    write_gtk_bookmarks("file:///srv/caf%E9 Cafe\nfile:///srv/caf%C3%A9 Caf\xC3\xA9\n");
    auto loaded = bookmarks_store::load_state();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    std::vector<std::string> paths;
    for (const BookmarkNode& n : loaded->tree)
        paths.push_back(n.target->path);
    // The documents folder is left out altogether, not replaced by a default name, while Downloads
    // and Desktop appear without being listed in the file written above.
    EXPECT_EQ(paths, (std::vector<std::string>{h, h + "/Downloads", h + "/Desktop",
                                               "/usr/share/applications", "/srv/caf\xC3\xA9"}));
    // The seeded tree is also saved. One bad name left in it would have the whole save refused, as
    // the tests above show for a bookmark's path.
    EXPECT_EQ(stored_tree(), loaded->tree);
}

}  // namespace
}  // namespace orvane::core
