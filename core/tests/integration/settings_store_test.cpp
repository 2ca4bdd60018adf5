/*
 * Exercises the one JSON document that the settings load and save functions share, from missing
 * and damaged files to two threads saving at once. A load reads the file afresh and gives a
 * default when the document or the part it wants cannot be used. A save reads the document,
 * changes its own part and writes the whole back; content it could not use is first copied to a
 * .bak file beside it. Tests write a document, call these functions and check the result through
 * the loads, the raw text or stored(), which shows parts just as the file holds them. Environment
 * variables and the files of the test's own root are the state that the steps share.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/core/settings/settings_file.hpp"
#include "orvane/vfs/testing/unprivileged.hpp"
#include "settings_test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::core;
using orvane::i18n::Locale;
using orvane::ui_model::ListColumnId;
using orvane::ui_model::ListColumnLayout;
using Json = nlohmann::ordered_json;

class SettingsStore : public orvane::core::testing::ProfileTest {
  protected:
    // What the file holds now, read by the document reader.
    SettingsFile stored() const {
        // A document that does not parse is recorded as a failure with its text, and an empty
        // SettingsFile is returned so that the caller's remaining checks can still run.
        auto parsed = parse_settings_text(read_settings());
        EXPECT_TRUE(parsed) << read_settings();
        return parsed ? *parsed : SettingsFile{};
    }
};

// Every load operation gives its default.
void expect_defaults(const std::string& situation) {
    // The same checks run for several situations; the trace tells which of them failed.
    SCOPED_TRACE(situation);
    EXPECT_FALSE(load_show_fps());
    EXPECT_EQ(load_fast_search(), FastSearchMode::Fuzzy);
    EXPECT_EQ(load_list_columns(), ListColumnsSettings{});
    // A comparison with a default-built value would still pass if that default changed, so the two
    // visible columns are spelled out as well.
    EXPECT_EQ(load_list_columns().layout.visible,
              (std::vector<ListColumnId>{ListColumnId::Size, ListColumnId::Modified}));
    // 2097152 is 2 * 1024 * 1024, or 2 MiB.
    EXPECT_EQ(load_preview_policy().text_max_bytes, 2097152u);
    EXPECT_FALSE(load_hide_action_bar());
    EXPECT_FALSE(load_hide_hotkey_hints());
    EXPECT_EQ(load_glyph_icon_display(), GlyphIconDisplay::Left);
    EXPECT_EQ(load_dock_progress_settings(),
              (DockProgressSettings{true, true, true, true, DockProgressMode::Always}));
    EXPECT_EQ(load_integrated_terminal_settings(), IntegratedTerminalSettings{});
    // A previewer with nothing stored gives null, which differs from a stored empty object.
    EXPECT_EQ(load_previewer_settings("image"), Json(nullptr));
    EXPECT_EQ(load_locale_override(), std::nullopt);
    EXPECT_FALSE(has_accepted_agreement("eula-eap1"));
    EXPECT_EQ(load_plugins_settings(), PluginsSettings{});
}

// A document that sets every part away from its default.
const char* kEverythingSet = R"({
  "locale": "ru", "show_hidden_files": false,
  "list_columns": {"visible": ["name"], "widths": {"left": {"size": 5}, "right": {}}},
  "plugins": {"paths": ["/p"], "settings": {"git": {"enabled": false}}},
  "preview": {"text_max_bytes": 1},
  "previewers": {"image": {"checkerboard": true}},
  "appearance": {"dock": {"progress": {"mode": "never", "scan": false}},
                 "glyph_icon": {"display": "never"}, "hide_action_bar": true,
                 "hide_hotkey_hints": true},
  "integrated_terminal": {"focus_on_run": true},
  "panel": {"fast_search": "prefix"},
  "accepted_agreements": ["eula-eap1"],
  "debug": {"show_fps": true}
})";

// Puts a version in front of the sample document. substr(1) drops the opening brace of the sample,
// as a new one comes before the version. The argument is pasted in as raw JSON, so "\"4\"" yields
// a string instead of a number.
std::string with_version(const std::string& version) {
    std::string doc = kEverythingSet;
    return "{\"version\": " + version + "," + doc.substr(1);
}

TEST_F(SettingsStore, DefaultsWithoutAUsableDocument) {
    expect_defaults("no file");
    // All parts are well formed here, so the defaults can only come from the version number.
    write_settings(with_version("3"));
    expect_defaults("version 3");
    // The comma after the closing brace makes the whole text invalid JSON.
    write_settings(with_version("4") + ",");
    expect_defaults("rejected");
    write_settings(with_version("\"4\""));
    expect_defaults("version as text");
    // The file has to go first, because create_directories cannot make a folder where a regular
    // file stands. Reading a folder must then give defaults too.
    fs::remove(settings_file());
    fs::create_directories(settings_file());
    expect_defaults("a folder");
    no_home();
    expect_defaults("no home");
}

TEST_F(SettingsStore, EverySettingIsReadFromAVersion4Document) {
    write_settings(with_version("4"));
    EXPECT_TRUE(load_show_fps());
    EXPECT_EQ(load_fast_search(), FastSearchMode::Prefix);
    // "name" is not accepted in the visible list, so the list ends up empty. It does not fall back
    // to the default columns, because the document did supply a list.
    EXPECT_EQ(load_list_columns().layout.visible, std::vector<ListColumnId>{});
    EXPECT_EQ(load_list_columns().widths.left,
              (std::map<ListColumnId, float>{{ListColumnId::Size, 5}}));
    EXPECT_EQ(load_preview_policy().text_max_bytes, 1u);
    EXPECT_TRUE(load_hide_action_bar());
    EXPECT_TRUE(load_hide_hotkey_hints());
    EXPECT_EQ(load_glyph_icon_display(), GlyphIconDisplay::Never);
    // The document turns off scan, which is the first flag in the braces; the three flags it
    // leaves out stay true.
    EXPECT_EQ(load_dock_progress_settings(),
              (DockProgressSettings{false, true, true, true, DockProgressMode::Never}));
    // The last flag is focus_on_run, the only one the document sets.
    EXPECT_EQ(load_integrated_terminal_settings(),
              (IntegratedTerminalSettings{false, false, false, true}));
    EXPECT_EQ(load_previewer_settings("image"), Json({{"checkerboard", true}}));
    EXPECT_EQ(load_locale_override(), "ru");
    EXPECT_TRUE(has_accepted_agreement("eula-eap1"));
    EXPECT_EQ(load_plugins_settings().paths, std::vector<std::string>{"/p"});
}

TEST_F(SettingsStore, LoadEdgeCases) {
    // Each members string becomes a document of its own. Names are matched exactly, so "Contains"
    // gives the default Fuzzy while "contains" is taken. An empty list, a zero or an empty object
    // is a stored value and not a missing one, but null for text_max_bytes gives the default. An
    // enumeration may also be written as an object with one null member, as in {"overlay": null}.
    const struct {
        const char* members;
        std::function<void()> check;
    } cases[] = {
        {R"("panel": {"fast_search": "Contains"})",
         [] { EXPECT_EQ(load_fast_search(), FastSearchMode::Fuzzy); }},
        {R"("panel": {"fast_search": "contains"})",
         [] { EXPECT_EQ(load_fast_search(), FastSearchMode::Contains); }},
        {R"("panel": {"fast_search": 2})",
         [] { EXPECT_EQ(load_fast_search(), FastSearchMode::Fuzzy); }},
        {R"("list_columns": {"visible": [], "widths": {"left": {}, "right": {}}})",
         [] { EXPECT_TRUE(load_list_columns().layout.visible.empty()); }},
        {R"("list_columns": {"visible": ["bogus", "Size"], "widths": {"left": {}, "right": {}}})",
         [] { EXPECT_TRUE(load_list_columns().layout.visible.empty()); }},
        {R"("preview": {"text_max_bytes": 0})",
         [] { EXPECT_EQ(load_preview_policy().text_max_bytes, 0u); }},
        {R"("preview": {"text_max_bytes": null})",
         [] { EXPECT_EQ(load_preview_policy().text_max_bytes, 2097152u); }},
        {R"("appearance": {"dock": {"progress": {"mode": "never"}}})",
         [] {
             // Setting the mode alone must not turn off the flags that the document does not
             // mention.
             EXPECT_EQ(load_dock_progress_settings(),
                       (DockProgressSettings{true, true, true, true, DockProgressMode::Never}));
         }},
        {R"("appearance": {"dock": {"progress": {"delete": false, "mode": "queued_only"}}})",
         [] {
             // delete is the fourth flag, so just that one is false.
             EXPECT_EQ(
                 load_dock_progress_settings(),
                 (DockProgressSettings{true, true, true, false, DockProgressMode::QueuedOnly}));
         }},
        {R"("appearance": {"glyph_icon": {}})",
         [] { EXPECT_EQ(load_glyph_icon_display(), GlyphIconDisplay::Left); }},
        {R"("appearance": {"glyph_icon": {"display": {"overlay": null}}})",
         [] { EXPECT_EQ(load_glyph_icon_display(), GlyphIconDisplay::Overlay); }},
        {R"("integrated_terminal": {"panel_follows_terminal": true})",
         [] {
             EXPECT_EQ(load_integrated_terminal_settings(),
                       (IntegratedTerminalSettings{false, true, false, false}));
         }},
        {R"("previewers": {"image": {}, "text": [1, "x"]})",
         [] {
             // A previewer may store any JSON value, an array included. Its name is matched with
             // case, so "Image" finds nothing.
             EXPECT_EQ(load_previewer_settings("text"), Json::parse(R"([1, "x"])"));
             EXPECT_EQ(load_previewer_settings("image"), Json::object());
             EXPECT_EQ(load_previewer_settings("Image"), Json(nullptr));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // The file is written anew before each check, so no case sees the members of an earlier
        // one.
        write_settings(std::string("{\"version\": 4, ") + c.members + "}");
        c.check();
    }
}

TEST_F(SettingsStore, ListColumnsReadLeniently) {
    write_settings(R"({"version": 4, "list_columns": {"visible": ["name", "date", "bogus", "date"],
        "widths": {"left": {"name": 250, "mime_type": 90, "bogus": 10}, "right": {}}}})");
    const auto columns = load_list_columns();
    // Of the four entries, "name" and "bogus" are dropped, and "date" is another spelling of
    // Modified. Its repeat is kept, which leaves Modified twice.
    EXPECT_EQ(columns.layout.visible,
              (std::vector<ListColumnId>{ListColumnId::Modified, ListColumnId::Modified}));
    // Widths follow a different rule from visible: Name is accepted here, and "mime_type" is read
    // as Mime. The unknown column is dropped without harm to the others.
    EXPECT_EQ(columns.widths.left,
              (std::map<ListColumnId, float>{{ListColumnId::Name, 250}, {ListColumnId::Mime, 90}}));
    EXPECT_TRUE(columns.widths.right.empty());

    ASSERT_TRUE(save_list_columns(columns.layout, columns.widths));
    const auto written = stored().list_columns;
    ASSERT_TRUE(written);
    // Saving uses one spelling per column, so "date" comes back as "modified" and "mime_type" as
    // "mime".
    EXPECT_EQ(written->visible, (std::vector<std::string>{"modified", "modified"}));
    EXPECT_EQ(written->widths.left, (std::map<std::string, float>{{"mime", 90}, {"name", 250}}));
    EXPECT_TRUE(written->widths.right.empty());
}

TEST_F(SettingsStore, WidthsThatAreNotFiniteAreNotWritten) {
    ColumnWidths widths;
    // JSON has no way to write infinity or NaN. The save leaves out such a width and keeps the
    // finite ones beside it.
    widths.left = {{ListColumnId::Size, std::numeric_limits<float>::infinity()},
                   {ListColumnId::Name, 120.5f}};
    widths.right = {{ListColumnId::Mime, std::numeric_limits<float>::quiet_NaN()}};
    ASSERT_TRUE(save_list_columns(ListColumnLayout{}, widths));
    const auto loaded = load_list_columns();
    EXPECT_EQ(loaded.widths.left, (std::map<ListColumnId, float>{{ListColumnId::Name, 120.5f}}));
    EXPECT_TRUE(loaded.widths.right.empty());
    EXPECT_EQ(loaded.layout, ListColumnLayout{});

    // A width beyond 32 bits is refused like any invalid value: the save starts afresh.
    write_settings(
        R"({"version": 4, "list_columns": {"visible": [], "widths": {"left": {"size": 1e39}, "right": {}}}})");
    // A float ends near 3.4e38, so 1e39 does not fit and the whole document is refused.
    ASSERT_TRUE(save_show_fps(true));
    EXPECT_TRUE(load_show_fps());
    // The columns are gone because the save began with an empty document and not with the part
    // that was readable.
    EXPECT_FALSE(stored().list_columns);
}

TEST_F(SettingsStore, EachSaveChangesOnlyItsPart) {
    // There is no file at first, so the saves that follow build the document step by step; if one
    // dropped what was stored before it, the loads below would show it.
    ASSERT_TRUE(save_show_fps(true));
    ASSERT_TRUE(save_fast_search(FastSearchMode::Contains));
    ASSERT_TRUE(save_hide_action_bar(true));
    ASSERT_TRUE(save_hide_hotkey_hints(true));
    ASSERT_TRUE(save_show_hidden_files(false));
    ASSERT_TRUE(save_glyph_icon_display(GlyphIconDisplay::Overlay));
    // Flags of alternating value would reveal two neighbouring fields that were swapped on the way
    // to the file or back.
    ASSERT_TRUE(
        save_dock_progress_settings({false, true, false, true, DockProgressMode::QueuedOnly}));
    ASSERT_TRUE(save_integrated_terminal_settings({true, false, true, false}));
    ASSERT_TRUE(save_previewer_settings("image", Json({{"checkerboard", true}})));
    ASSERT_TRUE(save_locale_override("en"));
    ASSERT_TRUE(accept_agreement("eula-eap1"));

    EXPECT_TRUE(load_show_fps());
    EXPECT_EQ(load_fast_search(), FastSearchMode::Contains);
    EXPECT_TRUE(load_hide_action_bar());
    EXPECT_TRUE(load_hide_hotkey_hints());
    EXPECT_EQ(stored().show_hidden_files, false);
    EXPECT_EQ(load_glyph_icon_display(), GlyphIconDisplay::Overlay);
    EXPECT_EQ(load_dock_progress_settings(),
              (DockProgressSettings{false, true, false, true, DockProgressMode::QueuedOnly}));
    EXPECT_EQ(load_integrated_terminal_settings(),
              (IntegratedTerminalSettings{true, false, true, false}));
    EXPECT_EQ(load_previewer_settings("image"), Json({{"checkerboard", true}}));
    EXPECT_EQ(load_locale_override(), "en");
    EXPECT_TRUE(has_accepted_agreement("eula-eap1"));
}

TEST_F(SettingsStore, FirstSaveCreatesTheProfileAndWritesTheExactText) {
    // The save must have to create the folder itself, or the permission check below would test
    // nothing.
    ASSERT_FALSE(fs::exists(profile()));
    ASSERT_TRUE(save_show_fps(true));
    // Four unset parts, locale, list_columns, plugins and preview, are written as null, while
    // other unset parts such as appearance and panel are left out. The indent is two spaces and no
    // newline follows the last brace.
    EXPECT_EQ(read_settings(),
              "{\n"
              "  \"version\": 4,\n"
              "  \"locale\": null,\n"
              "  \"list_columns\": null,\n"
              "  \"plugins\": null,\n"
              "  \"preview\": null,\n"
              "  \"debug\": {\n"
              "    \"show_fps\": true\n"
              "  }\n"
              "}");
    struct stat st {};
    ASSERT_EQ(::stat(profile().c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 for a moment and then put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The folder gets the usual permissions for a new folder: a mask of 022, for example, gives
    // 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

TEST_F(SettingsStore, SavesKeepWhatOthersStored) {
    write_settings(R"({"version": 4, "appearance": {"glyph_icon": {"display": "never"}},
        "previewers": {"text": {"soft_wrap": false, "show_whitespaces": true}, "image": {"checkerboard": true}}})");
    ASSERT_TRUE(save_hide_action_bar(true));
    // The new value replaces all that is stored under "text" and is not merged in, so
    // show_whitespaces disappears.
    ASSERT_TRUE(save_previewer_settings("text", Json({{"soft_wrap", true}})));
    const auto doc = stored();
    // hide_action_bar joins the stored glyph icon in the same part; the two members that nobody
    // set stay empty.
    EXPECT_EQ(doc.appearance,
              (AppearanceFile{{}, GlyphIconFile{GlyphIconDisplay::Never}, true, {}}));
    EXPECT_EQ(load_previewer_settings("text"), Json({{"soft_wrap", true}}));
    EXPECT_EQ(load_previewer_settings("image"), Json({{"checkerboard", true}}));

    // The same value again still rewrites the file, in canonical form.
    write_settings(R"({"version":4,"debug":{"show_fps":true}})");
    ASSERT_TRUE(save_show_fps(true));
    // The file had no spaces or line breaks before the save, so equality with settings_text proves
    // that it was written again.
    EXPECT_EQ(read_settings(), settings_text(stored()));
}

TEST_F(SettingsStore, SavingPluginPathsCreatesThePluginsPart) {
    fs::create_directories(root_ / "p");
    // A byte that is not UTF-8 is stored as U+FFFD, so the document still reads back.
    const std::vector<std::string> locations = {(root_ / "p").string(), "  ", "~/x",
                                                "/missing/caf\xE9"};
    // The paths are normalized before they are stored: the blank entry goes and ~/x becomes a full
    // path.
    ASSERT_TRUE(save_plugin_paths(locations));
    const auto doc = stored();
    ASSERT_TRUE(doc.plugins);
    // The single byte E9 has turned into EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(doc.plugins->paths,
              (std::vector<std::string>{(root_ / "p").string(), (home_ / "x").string(),
                                        "/missing/caf\xEF\xBF\xBD"}));
    // No plug-in decision exists yet, and saving paths must not invent an empty map for them.
    EXPECT_EQ(doc.plugins->settings, std::nullopt);
    EXPECT_NE(read_settings().find("\"settings\": null"), std::string::npos);

    ASSERT_TRUE(save_plugin_enabled("git", true));
    // An empty list clears the stored paths but leaves the decision about git alone.
    ASSERT_TRUE(save_plugin_paths(std::vector<std::string>{}));
    EXPECT_EQ(load_plugins_settings().paths, std::vector<std::string>{});
    EXPECT_TRUE(load_plugins_settings().settings.at("git").enabled);
}

TEST_F(SettingsStore, AnotherVersionIsReplacedAndBackedUp) {
    const std::string old =
        R"({"version": 3, "locale": "ru", "accepted_agreements": ["eula-eap1"]})";
    write_settings(old);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_hide_action_bar(true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto doc = stored();
    // Nothing is carried over from version 3: the new document starts empty, so its locale and
    // agreements survive only in the backup.
    EXPECT_EQ(doc.version, 4u);
    EXPECT_EQ(doc.locale, std::nullopt);
    EXPECT_TRUE(doc.accepted_agreements.empty());
    // The backup holds the old bytes unchanged.
    EXPECT_EQ(read(settings_file().string() + ".bak"), old);
    // The notice is compared as a whole, so any further output to stderr would fail the test too.
    EXPECT_EQ(err, "settings: " + settings_file().string() +
                       " could not be used; its content was copied to " + settings_file().string() +
                       ".bak\n");
}

TEST_F(SettingsStore, BackupOnlyOfAFileThatCouldNotBeUsed) {
    // The first four contents cannot be used, each for a different reason, and must be copied
    // before they are overwritten. The last two can be used, among them an array that lists the
    // parts by position, starting with version 4 and locale "en". Being in another form than the
    // one a save writes is no reason for a backup.
    const struct {
        const char* name;
        std::string content;
        bool backed_up;
    } cases[] = {
        {"rejected", R"({"version": 4, "appearance": {"glyph_icon": {"display": "right"}}})", true},
        {"not UTF-8", "{\"version\": 4, \"locale\": \"\xFF\"}", true},
        {"not JSON", "{", true},
        {"version 3", R"({"version": 3})", true},
        {"usable", R"({"version": 4, "locale": "en"})", false},
        {"usable and not canonical", R"([4, "en", null, null, null, null])", false},
    };
    const std::string backup = settings_file().string() + ".bak";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by the case before would make the check for a backup pass wrongly.
        fs::remove(backup);
        write_settings(c.content);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(save_show_fps(true));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(load_show_fps());
        EXPECT_EQ(fs::exists(backup), c.backed_up);
        if (c.backed_up) {
            EXPECT_EQ(read(backup), c.content);
            // One line break in stderr means one notice, so the user is told once per save.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // The file is usable now: the next save makes no second copy.
        fs::remove(backup);
        ::testing::internal::CaptureStderr();
        // The other value makes this a real change of the document and not a mere repeat.
        ASSERT_TRUE(save_show_fps(false));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(fs::exists(backup));
    }
}

TEST_F(SettingsStore, FailedBackupFailsTheSaveAndKeepsTheFile) {
    // A file size limit that the copy of a large damaged file exceeds and the new
    // document would not, so only the failed copy can have stopped the write; in a child,
    // since the limit binds root as well.
    const std::string old = "not json" + std::string(64 * 1024, ' ');
    write_settings(old);
    // The limit cannot be raised again by an ordinary process once the hard value is lowered, so
    // it is confined to the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and exit handlers, so it does not
    // clean up files that the parent still checks. Its exit code is 0 when the save failed, as it
    // should.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same. With SIGXFSZ ignored, a write beyond the limit returns
        // an error instead of killing the process, so the save gets to handle it.
        const rlimit limit{32 * 1024, 32 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save_show_fps(true) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED rules out a child that died from a signal, which must not pass for a save that
    // failed in an orderly way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save succeeded";
    EXPECT_EQ(read_settings(), old);
}

TEST_F(SettingsStore, SymlinkedSettingsStaysALink) {
    const fs::path real = root_ / "dotfiles/settings.json";
    write(real, R"({"version": 4, "locale": "ru"})");
    fs::create_directories(profile());
    fs::create_symlink(real, settings_file());
    ASSERT_TRUE(save_show_fps(true));
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    // Reading the target directly shows that the change went through the link and that the locale
    // stored there was kept.
    const auto doc = parse_settings_text(read(real));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->locale, "ru");
    EXPECT_EQ(doc->debug, DebugFile{true});
}

TEST_F(SettingsStore, FailedWriteLeavesTheOldContent) {
    const std::string old = R"({"version": 4, "locale": "ru"})";
    write_settings(old);
    // Permissions do not bind root: the saves run as a user they bind.
    orvane::vfs::testing::hand_to_unprivileged(root_);
    // The file stays readable, so the save gets as far as writing and fails there.
    fs::permissions(profile(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(orvane::vfs::testing::run_unprivileged([&] {
        auto result = save_show_fps(true);
        // ASSERT leaves just this lambda, before error() is asked of a result that holds none.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), orvane::vfs_types::IoErrorKind::PermissionDenied);
    }));
    fs::permissions(profile(), fs::perms::owner_all);
    EXPECT_EQ(read_settings(), old);
    // One entry, settings.json itself, may remain in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile()), fs::directory_iterator()), 1)
        << "no temporary file left behind";

    // A settings.json the user made read-only is not replaced either.
    fs::permissions(settings_file(), fs::perms::owner_read);
    // The folder is writable again, so renaming a new file over this one would be allowed: a
    // rename needs rights on the folder and not on the file it replaces. The save must therefore
    // respect the permissions of the file itself.
    EXPECT_TRUE(orvane::vfs::testing::run_unprivileged([&] { EXPECT_FALSE(save_show_fps(true)); }));
    EXPECT_EQ(read_settings(), old);
}

// A save reads the whole document and writes it all back. If two of them overlapped, the later
// write would erase what the other had just added, so reading and writing have to form one step.
TEST_F(SettingsStore, ConcurrentSavesKeepEveryChange) {
    constexpr int kSaves = 25;
    // The prefix keeps the names of the threads apart, a0 to a24 and b0 to b24, so none is dropped
    // as a repeat.
    auto saver = [](char prefix) {
        for (int i = 0; i < kSaves; ++i)
            ASSERT_TRUE(accept_agreement(std::string(1, prefix) + std::to_string(i)));
    };
    std::thread a(saver, 'a');
    std::thread b(saver, 'b');
    a.join();
    b.join();
    // All 2 * 25 = 50 agreements must be there; one lost update would make the number smaller.
    EXPECT_EQ(stored().accepted_agreements.size(), 2u * kSaves);
    for (int i = 0; i < kSaves; ++i) {
        EXPECT_TRUE(has_accepted_agreement("a" + std::to_string(i))) << i;
        EXPECT_TRUE(has_accepted_agreement("b" + std::to_string(i))) << i;
    }
}

TEST_F(SettingsStore, WithoutHomeSavesFailAndNothingIsCreated) {
    no_home();
    // The four calls run before the first check, as the list is built in full when the loop
    // starts.
    for (auto result : {save_show_fps(true), accept_agreement("eula-eap1"),
                        save_plugin_enabled("git", true), write_settings_file(SettingsData{})}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), orvane::vfs_types::IoErrorKind::NotFound);
        // The text is compared too, because the kind NotFound alone would not tell a missing home
        // from a missing file.
        EXPECT_EQ(result.error().to_string(), "no home dir");
    }
    EXPECT_FALSE(has_accepted_agreement("eula-eap1"));
    EXPECT_TRUE(fs::is_empty(home_));
}

// ---- Locale and agreements

TEST_F(SettingsStore, ResolveLocalePrecedence) {
    // The sources are tried in order: ORVANE_LOCALE, the stored locale, then LANGUAGE, LC_ALL,
    // LC_MESSAGES and LANG, and English at the end. A value that names no supported language
    // passes the choice on: a stored "de" with LANG=ru_RU.UTF-8 gives Russian and not English. The
    // stored locale counts even in a version 3 document, although load_locale_override ignores it
    // there.
    const struct {
        const char* name;
        std::optional<std::string> forced;  // ORVANE_LOCALE
        // Without a value the settings file is removed for the case.
        std::optional<std::string> document;
        std::vector<std::pair<const char*, const char*>> system;
        Locale want;
    } cases[] = {
        {"forced beats the document", "ru-RU", R"({"version": 4, "locale": "en"})", {}, Locale::Ru},
        {"forced in any case", "EN", R"({"version": 4, "locale": "ru"})", {}, Locale::En},
        {"unknown forced tag ignored", "xx", R"({"version": 4, "locale": "ru"})", {}, Locale::Ru},
        {"forced tag not UTF-8 ignored", "ru-\xFF", std::nullopt, {}, Locale::En},
        {"stored in version 3", std::nullopt, R"({"version": 3, "locale": "ru"})", {}, Locale::Ru},
        {"stored in a version 4 document",
         std::nullopt,
         R"({"version": 4, "locale": "ru"})",
         {{"LANG", "en_US.UTF-8"}},
         Locale::Ru},
        {"unknown stored text",
         std::nullopt,
         R"({"version": 4, "locale": "de"})",
         {{"LANG", "ru_RU.UTF-8"}},
         Locale::Ru},
        {"rejected document",
         std::nullopt,
         R"({"version": 4, "locale": 1})",
         {{"LANG", "ru_RU.UTF-8"}},
         Locale::Ru},
        {"system POSIX locale", std::nullopt, std::nullopt, {{"LANG", "ru_RU.UTF-8"}}, Locale::Ru},
        {"system messages before LANG",
         std::nullopt,
         std::nullopt,
         {{"LC_MESSAGES", "ru_RU"}, {"LANG", "en_GB"}},
         Locale::Ru},
        {"LC_ALL before LC_MESSAGES",
         std::nullopt,
         std::nullopt,
         {{"LC_ALL", "en_US"}, {"LC_MESSAGES", "ru_RU"}},
         Locale::En},
        {"LANGUAGE list first",
         std::nullopt,
         std::nullopt,
         {{"LANGUAGE", "ru:en"}, {"LANG", "en_US.UTF-8"}},
         Locale::Ru},
        {"system C", std::nullopt, std::nullopt, {{"LANG", "C"}}, Locale::En},
        {"system POSIX", std::nullopt, std::nullopt, {{"LC_ALL", "POSIX"}}, Locale::En},
        {"nothing at all", std::nullopt, std::nullopt, {}, Locale::En},
        {"another system language",
         std::nullopt,
         std::nullopt,
         {{"LANG", "de_DE.UTF-8"}},
         Locale::En},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All five variables are cleared for each case, since the machine running the tests may
        // set some of them and an earlier case may have left others.
        for (const char* name : {"ORVANE_LOCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            ::unsetenv(name);
        if (c.forced) ::setenv("ORVANE_LOCALE", c.forced->c_str(), 1);
        for (const auto& [name, value] : c.system)
            ::setenv(name, value, 1);
        if (c.document)
            write_settings(*c.document);
        else
            fs::remove(settings_file());
        // Both the environment and the file have just changed, so the locale must be worked out on
        // this call and not remembered from an earlier one.
        EXPECT_EQ(resolve_locale(), c.want);
    }
}

TEST_F(SettingsStore, LocaleOverrideIsStoredAsGiven) {
    write_settings(R"({"version": 3, "locale": "ru", "accepted_agreements": ["eula-eap1"]})");
    // Version 3 counts as unusable for this function and for the agreements, in contrast to
    // resolve_locale.
    EXPECT_EQ(load_locale_override(), std::nullopt);
    EXPECT_FALSE(has_accepted_agreement("eula-eap1"));

    ::setenv("ORVANE_LOCALE", "en", 1);
    ::testing::internal::CaptureStderr();
    // Replacing the version 3 document prints the backup notice, so stderr is captured to keep it
    // out of the test output.
    ASSERT_TRUE(save_locale_override("ru"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored().locale, "ru");
    // The stored choice is Russian, yet the environment variable wins without altering what is
    // stored.
    EXPECT_EQ(resolve_locale(), Locale::En);

    ASSERT_TRUE(save_locale_override(std::nullopt));
    // Taking the override back stores an explicit null.
    EXPECT_NE(read_settings().find("\"locale\": null"), std::string::npos);
    EXPECT_EQ(load_locale_override(), std::nullopt);
}

TEST_F(SettingsStore, AgreementsAreRecordedOnce) {
    ASSERT_TRUE(accept_agreement("eula-eap1"));
    // The same agreement is written by hand in a compact form, so that a second acceptance has
    // something to rewrite.
    write_settings(R"({"version":4,"accepted_agreements":["eula-eap1"]})");
    ASSERT_TRUE(accept_agreement("eula-eap1"));
    // Accepting again adds no second entry but still succeeds.
    EXPECT_EQ(stored().accepted_agreements, std::vector<std::string>{"eula-eap1"});
    EXPECT_EQ(read_settings(), settings_text(stored())) << "rewritten in canonical form";
    EXPECT_TRUE(has_accepted_agreement("eula-eap1"));
    EXPECT_FALSE(has_accepted_agreement("EULA-EAP1"));
    ASSERT_TRUE(accept_agreement("other"));
    // A new agreement is added after those already there.
    EXPECT_EQ(stored().accepted_agreements, (std::vector<std::string>{"eula-eap1", "other"}));
}

// ---- Plug-in enablement

TEST_F(SettingsStore, PluginEnablementDefaults) {
    const auto none = load_plugins_settings();
    EXPECT_TRUE(none.paths.empty());
    EXPECT_TRUE(none.settings.empty());
    // With nothing stored, the flag works in opposite ways: here true turns the plug-in off,
    // whereas for the wasm variant below the flag is itself the answer.
    EXPECT_TRUE(effective_plugin_enabled("git", false, none.settings));
    EXPECT_FALSE(effective_plugin_enabled("git", true, none.settings));
    EXPECT_FALSE(effective_wasm_plugin_enabled("x", false, none.settings));
    EXPECT_TRUE(effective_wasm_plugin_enabled("x", true, none.settings));

    write_settings(
        R"({"version": 4, "plugins": {"settings": {"x": {"enabled": false}, "g": {"enabled": true}}}})");
    const auto some = load_plugins_settings();
    // A stored decision beats the flag in both variants: x is off although the flag says on, and g
    // is on although the flag says off.
    EXPECT_FALSE(effective_wasm_plugin_enabled("x", true, some.settings));
    EXPECT_TRUE(effective_plugin_enabled("g", true, some.settings));
    EXPECT_FALSE(effective_plugin_enabled("X", true, some.settings)) << "ids compare exactly";
}

TEST_F(SettingsStore, SavingPluginDecisions) {
    ASSERT_TRUE(save_plugin_enabled("git", true));
    // The new entry has no approval text, and the path list stays unset since nobody chose any
    // paths.
    EXPECT_EQ(stored().plugins,
              (PluginsFile{std::nullopt,
                           std::map<std::string, PluginUserSettings>{{"git", {true, {}}}}}));
    EXPECT_NE(read_settings().find("\"paths\": null"), std::string::npos);

    ASSERT_TRUE(save_plugin_grants_approval("x", "abc", true));
    // Turning the plug-in off keeps the approval "abc", so it need not be given again.
    ASSERT_TRUE(save_plugin_enabled("x", false));
    EXPECT_EQ(load_plugins_settings().settings.at("x"), (PluginUserSettings{false, "abc"}));
    // An approval sets both members: "def" replaces "abc", and the plug-in that was off is on
    // again.
    ASSERT_TRUE(save_plugin_grants_approval("x", "def", true));
    EXPECT_EQ(load_plugins_settings().settings.at("x"), (PluginUserSettings{true, "def"}));

    // An id with no stored entry is passed over and does not fail the call; git is not listed and
    // keeps its decision.
    const std::vector<std::string> ids = {"x", "missing"};
    ASSERT_TRUE(remove_plugin_user_settings(ids));
    EXPECT_EQ(load_plugins_settings().settings,
              (std::map<std::string, PluginUserSettings>{{"git", {true, {}}}}));
}

TEST_F(SettingsStore, RemovingNoPluginsTouchesNothing) {
    const std::string text = R"({"version":4,"plugins":{"settings":{"x":{"enabled":true}}}})";
    write_settings(text);
    // The compact text would show a rewrite in canonical form, and the time also catches one that
    // puts back the same bytes.
    const auto before = fs::last_write_time(settings_file());
    ASSERT_TRUE(remove_plugin_user_settings({}));
    EXPECT_EQ(read_settings(), text);
    EXPECT_EQ(fs::last_write_time(settings_file()), before);

    fs::remove(settings_file());
    // With no ids there is nothing to save, so the call succeeds without creating the file.
    ASSERT_TRUE(remove_plugin_user_settings({}));
    EXPECT_FALSE(fs::exists(settings_file()));

    // With ids, a document without plug-ins gains an empty map.
    const std::vector<std::string> ids = {"x"};
    // No file exists at this point, so the call also creates the document, although x was never
    // stored in it.
    ASSERT_TRUE(remove_plugin_user_settings(ids));
    EXPECT_EQ(stored().plugins,
              (PluginsFile{std::nullopt, std::map<std::string, PluginUserSettings>{}}));
}

}  // namespace
