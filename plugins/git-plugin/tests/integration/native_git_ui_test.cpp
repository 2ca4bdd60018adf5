// The git UI facet over fixture repositories: chrome, labels, actions, and the built-in
// registration step.

#include "orvane/git_plugin/native_git_ui.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/git_cli.hpp"
#include "integration/git_fixture.hpp"
#include "orvane/core/plugin_runtime/builtin_plugins.hpp"
#include "orvane/git_plugin/builtin_factory.hpp"
#include "orvane/git_plugin/mount_uri.hpp"
#include "orvane/i18n/locale.hpp"

namespace orvane::git_plugin::testing {
namespace {

using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::PanelContext;
using plugin_host::ui::UiAction;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ui_model::MenuItem;
using ui_model::UiNode;

// Work tree on main with branches "feature" and "main", and a file f.
const fs::path& work_tree() {
    // Built on the first call and shared by the tests in this process, so a test that changes the
    // tree must put it back. The path is canonical so that it equals the repository root as it
    // appears in mount URIs.
    static const fs::path dir = [] {
        const fs::path d = init_repo("facet", {{"f", "f\n"}, {"in/g", "g\n"}});
        git(d, {"branch", "feature"});
        return fs::canonical(d);
    }();
    return dir;
}

// For a local panel the folder is in cwd and the mount URI is just the file system root.
PanelContext local_panel(const fs::path& cwd) {
    PanelContext context;
    context.mount_scheme = "file";
    context.mount_uri = "file:///";
    context.cwd = cwd.native();
    return context;
}

// For a git panel the repository and branch are in the mount URI, while cwd is a path inside the
// mount.
PanelContext git_panel(std::string uri) {
    PanelContext context;
    context.mount_scheme = "git";
    context.mount_uri = std::move(uri);
    context.cwd = "/";
    return context;
}

// "id label [action] *checked* {children}" per item, items joined by " | ".
std::string describe_items(const std::vector<MenuItem>& items) {
    std::string out;
    for (const MenuItem& item : items) {
        if (!out.empty()) out += " | ";
        out += item.id + " " + item.label;
        if (item.action) out += " [" + *item.action + "]";
        if (item.checked) out += " *";
        // No expected string contains " icon", so an icon that turns up on a menu item fails the
        // comparison.
        if (item.icon) out += " icon";
        if (!item.children.empty()) out += " {" + describe_items(item.children) + "}";
    }
    return out;
}

std::string describe_chrome(const plugin_host::ui::PanelChrome& chrome) {
    // Each shape other than a single dropdown on top gets its own text, so a mismatch says what
    // was wrong instead of failing on a bad access.
    if (chrome.top.empty() && chrome.bottom.empty()) return "empty";
    if (chrome.top.size() != 1 || !chrome.bottom.empty()) return "unexpected node count";
    const auto* dropdown = std::get_if<UiNode::Dropdown>(&chrome.top.front().value);
    if (!dropdown) return "not a dropdown";
    std::string out = dropdown->id + " " + dropdown->label;
    // The icon is compared by its SVG text, so another icon in its place leaves the mark out.
    if (dropdown->icon && dropdown->icon->svg == git_branch_icon_svg()) out += " git-icon";
    return out + ": " + describe_items(dropdown->items);
}

// The interface locale is shared state, so a test that sets it must restore it. The destructor
// does so even when a failed ASSERT leaves the test early.
struct LocaleGuard {
    i18n::Locale saved = i18n::current_locale();
    ~LocaleGuard() { i18n::set_locale(saved); }
};

TEST(NativeGitUiChrome, PanelsGetTheirBranchMenu) {
    LocaleGuard guard;
    // The expected strings below hold the English labels.
    i18n::set_locale(i18n::Locale::En);
    const fs::path detached = init_repo("detachedui", {{"f", "f\n"}});
    // HEAD now points at a commit instead of a branch, while the branch main still exists and can
    // be offered.
    git(detached, {"switch", "-q", "--detach", "main"});
    const fs::path unborn = make_temp_dir("unbornui");
    // HEAD names trunk, but without a commit no branch exists yet. The label can therefore show a
    // name that neither sub-menu lists.
    git(unborn, {"init", "-q", "-b", "trunk"});
    const fs::path bare = make_temp_dir("bareui");
    git(bare, {"init", "-q", "--bare"});

    struct Case {
        const char* what;
        PanelContext context;
        std::string expected;
    };
    // A local panel gets two sub-menus, and the star marks the current branch under Checkout only.
    // A git panel gets a flat list to browse, with no Checkout, and its star follows the branch in
    // the URI: "feature" is marked although the work tree is on main. The last four failing kinds
    // differ in cause: no work tree, a URI without a branch separator, a valid URI to a folder
    // that is no repository, and a foreign scheme over a good folder.
    const Case cases[] = {
        {"a local panel", local_panel(work_tree() / "in"),
         "top:git-branch main git-icon: top:checkout Checkout {top:checkout:feature feature "
         "[checkout] | top:checkout:main main [checkout] *} | top:browse Browse "
         "{top:browse:feature feature [browse] | top:browse:main main [browse]}"},
        {"a git panel marks the mounted branch", git_panel(build_mount_uri(work_tree(), "feature")),
         "top:git-branch feature git-icon: top:browse:feature feature [browse] * | "
         "top:browse:main main [browse]"},
        {"a detached head marks nothing", local_panel(detached),
         "top:git-branch HEAD git-icon: top:checkout Checkout {top:checkout:main main "
         "[checkout]} | top:browse Browse {top:browse:main main [browse]}"},
        {"an unborn branch has empty sub-menus", local_panel(unborn),
         "top:git-branch trunk git-icon: top:checkout Checkout | top:browse Browse"},
        {"outside any repository", local_panel(make_temp_dir("noui")), "empty"},
        {"a bare repository", local_panel(bare), "empty"},
        {"a git URI that does not parse", git_panel("git://nobranch"), "empty"},
        {"a git repository that cannot be listed",
         git_panel(build_mount_uri(make_temp_dir("nolist"), "main")), "empty"},
        {"another scheme", [] { auto c = local_panel(work_tree()); c.mount_scheme = "sftp"; return c; }(),
         "empty"},
    };
    // One facet serves the cases in turn, so an answer for one panel must not leak into the next.
    NativeGitUi facet;
    for (const Case& c : cases)
        EXPECT_EQ(describe_chrome(facet.render_panel_chrome(c.context)), c.expected) << c.what;
}

TEST(NativeGitUiChrome, SubMenusFollowTheInterfaceLocale) {
    LocaleGuard guard;
    i18n::set_locale(i18n::Locale::Ru);
    NativeGitUi facet;
    const auto chrome = facet.render_panel_chrome(local_panel(work_tree()));
    const auto& items = std::get<UiNode::Dropdown>(chrome.top.front().value).items;
    // Stops the test before the indexing below if an item is missing.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Переключить");
    EXPECT_EQ(items[1].label, "Просмотр");
}

// "ru-RU" and "ru-Cyrl-x-old" are both cut back until "ru" matches. "de" and "de-AT" match nothing
// and the empty locale has nothing to cut, so they give the English label. A key without a label
// comes back unchanged.
TEST(GitLabel, CutsTheLocaleBackThenFallsToEnglishThenTheKey) {
    struct Case {
        const char* key;
        const char* locale;
        const char* expected;
    } cases[] = {
        {"git.checkout", "en", "Checkout"},     {"git.browse", "ru", "Просмотр"},
        {"git.checkout", "ru-RU", "Переключить"}, {"git.browse", "ru-Cyrl-x-old", "Просмотр"},
        {"git.checkout", "de", "Checkout"},     {"git.browse", "de-AT", "Browse"},
        {"git.checkout", "", "Checkout"},       {"git.unknown", "ru", "git.unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(git_label(c.key, c.locale), c.expected) << c.key << " in " << c.locale;
}

TEST(NativeGitUiActions, BrowseTargetsFollowThePanelKind) {
    NativeGitUi facet;
    const std::string root = work_tree().native();
    struct Case {
        const char* what;
        PanelContext context;
        // One flag is enough because the two fields it is compared with, opposite and new_tab, go
        // together: both true from a local panel, both false from a git panel.
        bool opposite_new_tab;
    } cases[] = {
        {"from a local panel: the other panel, a new tab", local_panel(work_tree() / "in"), true},
        {"from a git panel: this tab", git_panel(build_mount_uri(work_tree(), "main")), false},
    };
    for (const Case& c : cases) {
        auto command = facet.handle_action(c.context, UiAction{"browse", {"feature"}});
        ASSERT_TRUE(command) << c.what;
        const auto* connect = std::get_if<HostCommand::ConnectMountUri>(&command->value);
        ASSERT_TRUE(connect) << c.what;
        // The local panel stands in the subfolder "in", yet the URI names the root of the work
        // tree, so both panels lead to the same mount.
        EXPECT_EQ(connect->uri, "git://" + root + ":feature") << c.what;
        // The new mount opens at its root; the subfolder isn't carried over.
        EXPECT_EQ(connect->cwd, "/") << c.what;
        EXPECT_EQ(connect->opposite, c.opposite_new_tab) << c.what;
        EXPECT_EQ(connect->new_tab, c.opposite_new_tab) << c.what;
    }
}

TEST(NativeGitUiActions, ActionsThatDoNothing) {
    NativeGitUi facet;
    const PanelContext local = local_panel(work_tree());
    // Each case lacks one thing an action needs: an argument, a non-empty branch name, a local
    // panel for checkout, a known action id, or a repository around the folder.
    struct Case {
        const char* what;
        PanelContext context;
        UiAction action;
    } cases[] = {
        {"checkout without arguments", local, {"checkout", {}}},
        {"checkout with an empty branch", local, {"checkout", {""}}},
        {"browse without arguments", local, {"browse", {}}},
        {"checkout in a git panel", git_panel(build_mount_uri(work_tree(), "main")),
         {"checkout", {"feature"}}},
        {"an unknown action", local, {"fetch", {"feature"}}},
        {"outside any repository", local_panel(make_temp_dir("noaction")), {"browse", {"main"}}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(facet.handle_action(c.context, c.action)) << c.what;
    // An empty answer alone doesn't prove that nothing happened, so the branch is read back: the
    // "feature" checkout asked for in the git panel must not have touched the work tree.
    EXPECT_EQ(local_repo_state(work_tree())->branch, "main");
}

TEST(NativeGitUiActions, EveryDialogEventIsKept) {
    NativeGitUi facet;
    // One event of each kind used here, including a button press and a dismissal; the facet
    // answers all three with Keep.
    const DialogEvent events[] = {
        {DialogEvent::FieldChanged{"f", std::string("x")}},
        {DialogEvent::Button{UiAction{"ok", {}}}},
        {DialogEvent::Dismissed{}},
    };
    for (const DialogEvent& event : events)
        EXPECT_EQ(facet.handle_dialog_event(local_panel(work_tree()), "d", event),
                  DialogResponse{DialogResponse::Keep{}});
}

TEST(NativeGitUi, WhatTheFacetIs) {
    NativeGitUi facet;
    EXPECT_EQ(facet.plugin_id(), "git");
    EXPECT_THAT(facet.watched_schemes(), ::testing::ElementsAre("file", "git"));
    EXPECT_EQ(facet.chrome_subscriptions(), (plugin_host::ui::ChromeSubscriptions{true, false,
                                                                                  false, true}));
    EXPECT_TRUE(facet.entry_decorations());
    for (const char* scheme : {"file", "git"}) {
        PanelContext context;
        context.mount_scheme = scheme;
        EXPECT_TRUE(facet.applies_to(context)) << scheme;
    }
    // Schemes match exactly: an empty one, a longer one starting with "git" and one in capitals
    // are all refused.
    for (const char* scheme : {"", "sftp", "gitx", "FILE"}) {
        PanelContext context;
        context.mount_scheme = scheme;
        EXPECT_FALSE(facet.applies_to(context)) << scheme;
    }
    // Decorations come only for local panels.
    write_file(work_tree(), "untracked.txt", "u\n");
    const std::vector<std::string_view> names{"untracked.txt"};
    // The untracked file is the one name passed in, so exactly one decoration must come back. The
    // git panel below gets the same name over the same repository and must return none.
    EXPECT_EQ(facet.decorate_listing(local_panel(work_tree()), names).size(), 1u);
    EXPECT_TRUE(facet.decorate_listing(git_panel(build_mount_uri(work_tree(), "main")), names)
                    .empty());
    // The work tree is shared with other tests, so the file is taken away again.
    fs::remove(work_tree() / "untracked.txt");
}

TEST(NativeGitUiCheckout, SwitchesAndAsksForAReload) {
    const fs::path d = fs::canonical(init_repo("uicheckout", {{"f", "f\n"}}));
    // The ref is written directly because git branch refuses a name that starts with a dash.
    git(d, {"update-ref", "refs/heads/-dash", "HEAD"});
    NativeGitUi facet;
    // The repository starts on main, so "-dash" comes first and both rounds are real switches.
    // Going the other way, the first round would change nothing.
    for (const char* branch : {"-dash", "main"}) {
        auto command = facet.handle_action(local_panel(d), UiAction{"checkout", {branch}});
        ASSERT_TRUE(command) << branch;
        EXPECT_TRUE(std::holds_alternative<HostCommand::ReloadPanel>(command->value)) << branch;
        // Reading the branch back shows that "-dash" was taken as a branch name and not as an
        // option to git.
        EXPECT_EQ(local_repo_state(d)->branch, branch);
    }
}

TEST(NativeGitUiCheckout, ARefusalWritesOneLineAndAsksForNothing) {
    const fs::path d = fs::canonical(init_repo("uirefused", {{"f", "main\n"}}));
    // The two branches hold different text in f, "main" and "other". The uncommitted "local"
    // written after the return to main would be lost by a switch, so git refuses the checkout.
    git(d, {"switch", "-q", "-c", "other"});
    write_file(d, "f", "other\n");
    git(d, {"commit", "-q", "-am", "other"});
    git(d, {"switch", "-q", "main"});
    write_file(d, "f", "local\n");
    NativeGitUi facet;
    ::testing::internal::CaptureStderr();
    auto command = facet.handle_action(local_panel(d), UiAction{"checkout", {"other"}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(command);
    // git's own lines are folded into the one line.
    EXPECT_THAT(err, StartsWith("git checkout failed: git checkout other failed: error: "));
    // In git's output the file name stands on an indented line of its own and the advice on the
    // next. The match across all three shows that line breaks and indents became single spaces.
    EXPECT_THAT(err, HasSubstr("overwritten by checkout: f Please commit"));
    // Together with the check below, this proves that the only line break is the one at the end.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n"));
}

// A runner that keeps what it is given.
struct HeldRunner : CheckoutRunner {
    // The test reads the jobs from here and runs them itself, which lets it look at the repository
    // before and after.
    std::vector<CheckoutJob> jobs;
    void submit(CheckoutJob job) override { jobs.push_back(std::move(job)); }
};

TEST(NativeGitUiCheckout, WithARunnerNothingRunsUntilTheRunnerRunsIt) {
    const fs::path d = fs::canonical(init_repo("uirunner", {{"f", "f\n"}}));
    git(d, {"branch", "side"});
    // Shared by the facet and the test, so the test can still reach the jobs after the facet has
    // submitted them.
    auto runner = std::make_shared<HeldRunner>();
    NativeGitUi facet(runner);
    PanelContext context = local_panel(d);
    // Set explicitly so that the check on the job can tell whether the panel came from this
    // context.
    context.panel = ui_model::PanelId::Right;
    // No command comes back yet: the checkout hasn't run, so there is nothing to reload.
    EXPECT_FALSE(facet.handle_action(context, UiAction{"checkout", {"side"}}));
    ASSERT_EQ(runner->jobs.size(), 1u);
    EXPECT_EQ(local_repo_state(d)->branch, "main");
    CheckoutJob& job = runner->jobs.front();
    EXPECT_EQ(job.work_tree, d.native());
    EXPECT_EQ(job.panel, ui_model::PanelId::Right);
    // run does the switch and returns its result without a command; finish then turns that result
    // into one. The order matters, since finish takes what run returned.
    const CheckoutResult result = job.run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(local_repo_state(d)->branch, "side");
    // A successful result gives the same reload command that a facet without a runner returns
    // directly from handle_action.
    auto command = job.finish(result);
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<HostCommand::ReloadPanel>(command->value));
}

// --- The built-in step ----------------------------------------------------------------

struct BuiltinStep {
    // The registries live as long as the struct, so a second run meets what the first one left
    // behind, while each test starts with fresh ones.
    vfs::MountRegistry registry = std::move(*vfs::MountRegistry::make());
    core::ui_plugins::UiRegistry ui;
    core::plugin_catalog::PluginCatalog catalog;
    // The factory and the UI facet are registered as a pair, and the tests below check that the
    // facet stays out when its factory isn't activated.
    std::vector<core::plugin_runtime::BuiltinPlugin> builtins{
        {std::make_shared<BuiltinGitPluginFactory>(), std::make_shared<NativeGitUi>()}};

    // With no settings given, the plugin counts as enabled.
    void run(const std::map<std::string, core::PluginUserSettings>& settings = {}) {
        core::plugin_runtime::register_builtin_plugins(builtins, settings, registry, ui, catalog);
    }
    std::size_t git_facets() const {
        // Counting by plugin id, instead of asking whether one is there, makes a facet registered
        // twice show up as 2.
        return std::count_if(ui.facets().begin(), ui.facets().end(),
                             [](const auto& f) { return f->plugin_id() == "git"; });
    }
};

TEST(BuiltinGitPlugin, RegisteredOnceEvenWhenTheStepRunsAgain) {
    BuiltinStep step;
    step.run();
    ASSERT_EQ(step.catalog.entries().size(), 1u);
    const auto& entry = step.catalog.entries().front();
    EXPECT_EQ(entry.manifest.id, "git");
    EXPECT_FALSE(entry.wasm);
    EXPECT_TRUE(entry.enabled);
    EXPECT_FALSE(entry.grants_approve_required);
    EXPECT_TRUE(step.registry.is_factory_registered("git"));
    EXPECT_EQ(step.git_facets(), 1u);

    ::testing::internal::CaptureStderr();
    // The second run finds the id taken, writes one line and leaves the catalog, the factories and
    // the facets at one each.
    step.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "builtin plugin catalog skipped: id git already registered\n");
    EXPECT_EQ(step.catalog.entries().size(), 1u);
    EXPECT_EQ(step.registry.factories().size(), 1u);
    EXPECT_EQ(step.git_facets(), 1u);
}

TEST(BuiltinGitPlugin, DisabledInTheSettingsNothingIsActivated) {
    BuiltinStep step;
    // The user's setting turns the plugin off but doesn't hide it: the catalog still lists it,
    // marked as not enabled, while neither the factory nor the facet is registered.
    step.run({{"git", core::PluginUserSettings{false, std::nullopt}}});
    ASSERT_EQ(step.catalog.entries().size(), 1u);
    EXPECT_FALSE(step.catalog.entries().front().enabled);
    EXPECT_FALSE(step.registry.is_factory_registered("git"));
    EXPECT_TRUE(step.ui.facets().empty());
}

TEST(BuiltinGitPlugin, AFactoryAlreadyThereKeepsTheFacetOut) {
    BuiltinStep step;
    // The factory must be in the registry before the step runs, so that the step's own attempt to
    // register one meets it.
    ASSERT_TRUE(register_builtin_git_factory(step.registry));
    step.run();
    // The catalog entry is made all the same; only the facet depends on the factory having been
    // registered by this step.
    EXPECT_TRUE(step.catalog.entry("git"));
    EXPECT_TRUE(step.ui.facets().empty());
}

}  // namespace
}  // namespace orvane::git_plugin::testing
