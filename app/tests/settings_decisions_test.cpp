// What the settings pages decide without their window: the grant texts and keywords, a
// plug-in's search keywords, the name sort, the shown language, the list-close mappings,
// the settings search and the combobox's one report; and the root view's saving of the
// plug-in locations, which fails without a rescan.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <thread>
#include <filesystem>
#include <fstream>

#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/kit/select_combo.hpp"
#include "orvane/app/kit/settings_element.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/settings/grant_display.hpp"
#include "orvane/app/settings/settings_host.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/locale.hpp"
#include "shell_fake_state.hpp"

namespace orvane::app::settings {
namespace {

using vfs::GrantDeclaration;
namespace fs = std::filesystem;

// The interface language for one test, English again afterwards.
struct LocaleScope {
    // The locale is set for the whole process, so it stays in force for every call the test makes
    // until the scope ends.
    explicit LocaleScope(i18n::Locale locale) { i18n::set_locale(locale); }
    // Sets English rather than the locale found at construction, so an inner scope would leave an
    // outer Russian one in English.
    ~LocaleScope() { i18n::set_locale(i18n::Locale::En); }
};

// Without a reason the optional stays empty, which the keyword test relies on to tell "no reason"
// from an empty text.
GrantDeclaration preopen(std::vector<std::string> paths, bool read, bool write,
                         std::optional<std::string> reason = {}) {
    return {GrantDeclaration::Preopen{std::move(paths), read, write, std::move(reason)}};
}
GrantDeclaration network(std::vector<std::string> hosts, std::optional<std::string> reason = {}) {
    return {GrantDeclaration::Network{std::move(hosts), std::move(reason)}};
}
// The trailing braces leave the last member at its default, so these grants carry no extra text;
// host_exec below does the same.
GrantDeclaration credential(std::vector<std::string> keys) {
    return {GrantDeclaration::Credential{std::move(keys), {}}};
}
GrantDeclaration host_exec(std::vector<std::string> commands) {
    return {GrantDeclaration::HostExec{std::move(commands), {}}};
}

// A lone "*" becomes a phrase for hosts, commands and paths, but a credential keeps the bare star.
// For paths the flags decide the rest: with "*" they are the whole summary, while for named paths
// a single flag is repeated after each path. Both flags together add nothing to named paths, and
// neither does having none, so only the "*" rows tell those two apart.
TEST(GrantDisplay, TitlesAndSummaries) {
    LocaleScope english(i18n::Locale::En);
    struct Case {
        const char* what;
        GrantDeclaration grant;
        const char* title;
        const char* summary;
    };
    // The first field names the row in a failure message, since all rows share the same two
    // checks.
    const Case cases[] = {
        {"any host", network({"*"}), "Network", "Any host"},
        {"two hosts", network({"a.example", "b.example"}), "Network", "a.example, b.example"},
        {"any command", host_exec({"*"}), "Run", "Any command"},
        {"commands", host_exec({"git", "ls"}), "Run", "git, ls"},
        {"credential star stays", credential({"*"}), "Credentials", "*"},
        {"any path, both flags", preopen({"*"}, true, true), "Files", "Full access"},
        {"any path, read", preopen({"*"}, true, false), "Files", "Read only"},
        {"any path, write", preopen({"*"}, false, true), "Files", "Write only"},
        {"any path, no flag", preopen({"*"}, false, false), "Files", ""},
        {"paths read only", preopen({"/a", "/b"}, true, false), "Files",
         "/a (Read only), /b (Read only)"},
        {"paths full", preopen({"/a", "/b"}, true, true), "Files", "/a, /b"},
        {"paths neither flag", preopen({"/a"}, false, false), "Files", "/a"},
        {"empty list", network({}), "Network", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grant_display::grant_title(c.grant), c.title) << c.what;
        EXPECT_EQ(grant_display::grant_summary(c.grant), c.summary) << c.what;
    }
}

// The translated phrases are only checked to differ from the English ones, so a translation can be
// reworded without touching the test. Host and command names come from the manifest and must come
// through unchanged in any language.
TEST(GrantDisplay, RussianTextsLeaveTheManifestsWordsAlone) {
    LocaleScope russian(i18n::Locale::Ru);
    EXPECT_NE(grant_display::grant_title(network({"*"})), "Network");
    EXPECT_NE(grant_display::grant_summary(network({"*"})), "Any host");
    EXPECT_EQ(grant_display::grant_summary(network({"x.example"})), "x.example");
    EXPECT_EQ(grant_display::grant_summary(host_exec({"git"})), "git");
}

TEST(GrantDisplay, KeywordsAreReasonSummaryTitlePerGrant) {
    LocaleScope english(i18n::Locale::En);
    // The first grant has a reason and a named host; the second has neither a reason nor a flag,
    // so its summary is empty.
    const std::vector<GrantDeclaration> grants = {
        network({"api.example"}, "to sync"),
        preopen({"*"}, false, false),
    };
    // A missing reason adds no entry, but an empty summary still adds an empty string. The first
    // grant therefore gives three entries and the second two: "" and "Files".
    EXPECT_EQ(grant_display::grant_keywords(grants),
              (std::vector<std::string>{"to sync", "api.example", "Network", "", "Files"}));
    EXPECT_EQ(grant_display::grant_reason(grants[0]), "to sync");
    EXPECT_FALSE(grant_display::grant_reason(grants[1]));
}

// The fixed version matters: the keyword expectations spell out "1.2.0" as the third entry.
vfs::PluginManifest manifest(std::string id, std::string name) {
    vfs::PluginManifest m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.version = "1.2.0";
    return m;
}

TEST(PluginItems, KeywordsInTheirOrder) {
    LocaleScope english(i18n::Locale::En);
    vfs::PluginManifest m = manifest("s3", "Buckets");
    m.description = "Object storage";
    vfs::VfsManifest vfs_section;
    // Two protocols show that the schemes of each are joined into one run, in the order of the
    // protocols and then of their schemes.
    vfs_section.protocols.resize(2);
    vfs_section.protocols[0].uri_schemes = {"s3", "s3a"};
    vfs_section.protocols[1].uri_schemes = {"gcs"};
    m.vfs = vfs_section;
    m.ui = vfs::UiManifest{{"file"}, {}, false};
    m.required_grants = {network({"*"})};
    // The order is name, id, version, description, schemes, the interface section's "file", then
    // the grants' own keywords. Repeats stay: "s3" appears once as the id and once as a scheme.
    // The grant has no reason, so it adds just its summary and title.
    EXPECT_EQ(plugin_keywords(m),
              (std::vector<std::string>{"Buckets", "s3", "1.2.0", "Object storage", "s3", "s3a",
                                        "gcs", "file", "Any host", "Network"}));
    // No description, no sections, no grants: the three names only.
    EXPECT_EQ(plugin_keywords(manifest("a", "A")), (std::vector<std::string>{"A", "a", "1.2.0"}));
}

// Byte order puts capitals before small letters, so "Zed" comes before "beta", and a prefix comes
// first, so "Alpha" precedes "Alphabet". The two "beta" entries, ids 1 and 5, must stay in input
// order, which needs a stable sort.
TEST(PluginItems, NamesSortByteByByteAndEqualNamesKeepTheirOrder) {
    std::vector<core::plugin_catalog::CatalogEntry> entries;
    for (auto [id, name] : {std::pair{"1", "beta"}, {"2", "Alphabet"}, {"3", "Zed"}, {"4", "Alpha"},
                            {"5", "beta"}})
        entries.push_back({manifest(id, name)});
    // The ids are compared instead of the names because the two equal names could not show which
    // one came first.
    std::vector<std::string> ids;
    for (const auto& entry : sorted_plugins(entries))
        ids.push_back(entry.manifest.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "3", "1", "5"}));
}

// A stored language is shown only on an exact match. A region tag, another letter case, an empty
// string or an unknown language all show as "auto", the same as nothing stored.
TEST(GeneralPage, ShownLanguage) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "auto"}, {"en", "en"}, {"ru", "ru"}, {"en-US", "auto"},
        {"RU", "auto"},         {"", "auto"}, {"de", "auto"},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(current_language(stored), shown) << stored.value_or("<none>");
    // There are two levels of optional here: the outer one says whether the choice is known, the
    // inner one is the language it stands for. "auto" gives a filled outer with an empty inner,
    // while "fr" below gives an empty outer. Testing only the truth of the result therefore does
    // not tell "auto" from "ru".
    EXPECT_EQ(language_choice("auto"), std::optional<std::optional<std::string>>(std::in_place));
    EXPECT_EQ(language_choice("ru"), std::optional<std::optional<std::string>>("ru"));
    EXPECT_FALSE(language_choice("fr"));
    EXPECT_FALSE(language_choice("EN"));
}

TEST(ListCloseMappings, FirstValueDecidesAndAnythingElseIsTheDefault) {
    using core::DockProgressMode;
    using core::FastSearchMode;
    using core::GlyphIconDisplay;
    const QStringList none;
    EXPECT_EQ(dock_mode_from({"never"}), DockProgressMode::Never);
    // The second value is ignored: "never" on its own gives Never, but here "queued_only" comes
    // first and wins.
    EXPECT_EQ(dock_mode_from({"queued_only", "never"}), DockProgressMode::QueuedOnly);
    EXPECT_EQ(dock_mode_from({"always"}), DockProgressMode::Always);
    // An unknown word and an empty list both fall back to the default, which is Always for this
    // setting, Left for the glyphs and Fuzzy for the search.
    EXPECT_EQ(dock_mode_from({"bogus"}), DockProgressMode::Always);
    EXPECT_EQ(dock_mode_from(none), DockProgressMode::Always);
    EXPECT_EQ(glyph_icon_from({"overlay"}), GlyphIconDisplay::Overlay);
    EXPECT_EQ(glyph_icon_from({"never"}), GlyphIconDisplay::Never);
    EXPECT_EQ(glyph_icon_from(none), GlyphIconDisplay::Left);
    EXPECT_EQ(fast_search_from({"prefix"}), FastSearchMode::Prefix);
    EXPECT_EQ(fast_search_from({"contains"}), FastSearchMode::Contains);
    EXPECT_EQ(fast_search_from({"left"}), FastSearchMode::Fuzzy);
    EXPECT_EQ(fast_search_from(none), FastSearchMode::Fuzzy);

    core::DockProgressSettings start;
    // A mode is set beforehand to show that converting the list of kinds carries it over from the
    // starting settings.
    start.mode = DockProgressMode::QueuedOnly;
    // The list replaces all four kinds: a listed one becomes true and an unlisted one false, so an
    // empty list clears them all, as checked below.
    const core::DockProgressSettings kinds = dock_kinds_from({"copy", "delete"}, start);
    EXPECT_FALSE(kinds.scan);
    EXPECT_TRUE(kinds.copy);
    EXPECT_FALSE(kinds.move);
    EXPECT_TRUE(kinds.delete_);
    EXPECT_EQ(kinds.mode, DockProgressMode::QueuedOnly);
    const core::DockProgressSettings cleared = dock_kinds_from(none, start);
    EXPECT_FALSE(cleared.scan || cleared.copy || cleared.move || cleared.delete_);
}

TEST(SettingsSearch, TrimsAndLowerCasesFully) {
    // The Cyrillic keyword is in capitals and its query in small letters, so case must be folded
    // on the keyword's side too, and beyond ASCII.
    const std::vector<std::string> keywords = {"Any host", "ЗАГРУЗКИ"};
    struct Case {
        const char* query;
        const char* title;
        bool found;
    };
    // Trimming covers Unicode spaces such as the no-break, em and ideographic space, and a query
    // with nothing left matches everything. The rows with an empty title can match only through
    // the keywords.
    const Case cases[] = {
        {"", "Fast search", true},
        {" \u00a0\t ", "Fast search", true},
        {"FAST", "Fast search", true},
        {"\u2003search\u3000", "Fast search", true},
        {"any HOST", "", true},
        {"загрузки", "", true},
        {"slow", "Fast search", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::settings_search_matches(c.query, c.title, keywords), c.found) << c.query;
}

TEST(SelectCombo, ReportsOnlyWhenItsListCloses) {
    kit::SelectCombo combo(QStringLiteral("kinds"), kit::SelectCombo::Mode::Multi);
    combo.set_options({{"scan", "Scanning"}, {"copy", "Copy"}, {"move", "Move"}});
    // Given as move, scan but read back as scan, move: the selection is kept in the order of the
    // options, not the order it was set in.
    combo.set_selected({"move", "scan"});
    EXPECT_EQ(combo.selected(), (QStringList{"scan", "move"}));
    std::vector<QStringList> reports;
    // Both combos below append to this one vector, so the sizes checked later count the reports of
    // the two together.
    combo.on_list_closed = [&](const QStringList& values) { reports.push_back(values); };
    combo.show();
    combo.open_list();
    ASSERT_TRUE(combo.list_open());
    combo.click_option("copy");
    combo.click_option("scan");  // selected: clears it
    // Two clicks have already changed the selection, yet nothing is reported while the list is
    // open.
    EXPECT_TRUE(reports.empty());
    combo.close_list();
    ASSERT_EQ(reports.size(), 1u);
    // From scan and move, the clicks added copy and removed scan, leaving copy and move in option
    // order, delivered in a single report.
    EXPECT_EQ(reports[0], (QStringList{"copy", "move"}));

    kit::SelectCombo single(QStringLiteral("mode"), kit::SelectCombo::Mode::Single);
    single.set_options({{"a", "A"}, {"b", "B"}});
    single.set_selected({"a"});
    single.on_list_closed = [&](const QStringList& values) { reports.push_back(values); };
    single.show();
    single.open_list();
    // In single mode a click closes the list by itself, so close_list is not called here, and the
    // report still arrives.
    single.click_option("a");  // the selected one again: nothing is left, the list closes
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].isEmpty());
}

TEST(KitKeyCap, ShowsAKeystrokeTextOrModifiersAlone) {
    kit::KeyCap cap;
    cap.set_keystroke_text("cmd-shift-p");
    EXPECT_EQ(cap.text(), "Ctrl+Shift+P");
    // Text that does not parse empties the cap instead of keeping the previous keystroke, and the
    // zero size hint lets it take no room.
    cap.set_keystroke_text("cmd-bogus");
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(cap.sizeHint(), QSize(0, 0));
    cap.set_modifiers({.ctrl = true, .cmd = true, .shift = true, .alt = true});
    // The names follow a fixed order of their own, not the order of the flags above.
    EXPECT_EQ(cap.text(), "Ctrl+Alt+Shift+Super");
    // A cap that shows modifiers alone holds no keystroke, so a caller must not expect one from
    // it.
    EXPECT_FALSE(cap.keystroke());
    cap.set_modifiers({.shift = true});
    EXPECT_EQ(cap.text(), "Shift");
    cap.set_modifiers({});
    EXPECT_EQ(cap.text(), "");
}

TEST(SettingsWriter, RunsJobsInOrderOffTheCallersThreadAndHandsBackWhileTheReceiverLives) {
    auto writer = background_settings_writer();
    std::vector<int> order;  // touched by the worker only, until wait_idle
    std::thread::id worker;
    // Fifty distinct numbers in ascending order can only come from jobs run one after another in
    // the order they were handed in. The jobs hold references to locals, so they must finish
    // before this test returns.
    for (int i = 0; i < 50; ++i)
        writer->write([&order, &worker, i] {
            order.push_back(i);
            worker = std::this_thread::get_id();
        });
    auto alive = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    int done_alive = 0;
    int done_gone = 0;
    writer->write([] {}, alive.get(), [&] { ++done_alive; });
    writer->write([] {}, gone.get(), [&] { ++done_gone; });
    // After this the worker no longer touches the locals, so reading them is free of races. It
    // waits for the jobs; their hand-backs are delivered through the event loop further down.
    writer->wait_idle();
    // The receiver dies after its job has run but before events are processed, so its hand-back
    // must be dropped rather than called.
    gone.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Each job overwrites the id, so this looks at the thread of the last one.
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(done_alive, 1);
    EXPECT_EQ(done_gone, 0);
}

// ---- Saving the plug-in locations through the root view

class RecordingRuntime final : public PluginRuntimeControl {
  public:
    // Counts the rescans, by which the tests below tell whether a save went on to its follow-up
    // work.
    int rescans = 0;
    std::optional<std::string> set_plugin_enabled(Orvane&, std::string_view, bool) override {
        return std::nullopt;
    }
    std::optional<std::string> approve_plugin_grants(Orvane&, std::string_view) override {
        return std::nullopt;
    }
    void rescan_user_plugins(Orvane&) override { ++rescans; }
};

// Runs the root view against the file at the settings path, with the state and the plug-in runtime
// replaced by fakes. Whatever lies at that path is deleted before and after each test, so the
// process must run with a disposable settings location.
class PluginPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_ = *core::settings_path();
        // Removes a whole tree, not just a file, because one test puts a folder at this path.
        fs::remove_all(settings_);
        OrvaneInit init;
        init.state = std::make_unique<testing::FakeState>();
        // The pointer is shared, so the fixture can still read the counter after the root has
        // taken its services.
        init.services.plugin_runtime = runtime_;
        root_ = std::make_unique<Orvane>(std::move(init));
    }
    void TearDown() override {
        // The root goes first, so that anything it might write while being destroyed is deleted as
        // well.
        root_.reset();
        fs::remove_all(settings_);
    }

    fs::path settings_;
    std::shared_ptr<RecordingRuntime> runtime_ = std::make_shared<RecordingRuntime>();
    std::unique_ptr<Orvane> root_;
};

TEST_F(PluginPaths, ASavedListIsNormalisedAndRescans) {
    const std::string home = qEnvironmentVariable("HOME").toStdString();
    // Four entries shrink to one: the empty and the blank one are dropped, "~" expands to the home
    // folder, and the result then equals the last entry, which is kept once.
    root_->set_plugin_paths({"", "~/plugins", "  ", home + "/plugins"});
    // Reads the list back from disk straight away, so the save must be complete when
    // set_plugin_paths returns.
    EXPECT_EQ(core::load_plugins_settings().paths, (std::vector<std::string>{home + "/plugins"}));
    EXPECT_EQ(runtime_->rescans, 1);
}

TEST_F(PluginPaths, AFailedSaveSaysSoAndDoesNotRescan) {
    // A folder where the file should be: the write cannot replace it.
    fs::create_directories(settings_ / "in-the-way");
    ::testing::internal::CaptureStderr();
    root_->set_plugin_paths({"/opt/plugins"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A match at position 0 makes this a prefix test; the text after it is the error's own wording
    // and is left open.
    EXPECT_EQ(err.rfind("save plugin paths failed: ", 0), 0u) << err;
    // Exactly one newline means the failure is reported once, on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(runtime_->rescans, 0);
}

TEST_F(PluginPaths, RuntimeRefusalsGoToStandardError) {
    OrvaneInit init;
    init.state = std::make_unique<testing::FakeState>();
    // A separate root is built because the fixture's own one has a runtime, which would answer
    // these calls.
    Orvane plain(std::move(init));  // no runtime: every id is unknown
    ::testing::internal::CaptureStderr();
    plain.set_plugin_enabled("git", true);
    plain.approve_plugin_grants("git");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "plugin enable failed: unknown plugin id git\n"
              "plugin grant approval failed: unknown plugin id git\n");
}

}  // namespace
}  // namespace orvane::app::settings
