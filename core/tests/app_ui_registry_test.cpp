/*
 * Checks how a registry picks, asks and combines UI facets for one panel, using scripted facets
 * and a panel over an in-memory directory. The registry tests take a piece of work from the
 * registry and the panel, then hand it to a static run on the test's own thread, so the outcome
 * can be compared at once with the facets' call counters and the context they kept. Other tests
 * work on the panel itself: which changes make its chrome stale, how decorations merge, and what
 * its context says about selection and cursor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/panel/panel_state.hpp"

namespace orvane::core::ui_plugins {
namespace {

using app::testing::FakeFacet;
using app::testing::labels;
using app::testing::panel_at;
using ui_model::EntryTone;
using ui_model::UiNode;
using panel::PanelState;
using vfs::testing::MemoryFs;

// One panel at /d with a file system of its own. Members are built in declaration order, so fs
// must stay above panel: make(fs) fills and mounts it while panel is being initialised.
// Destruction runs the other way, so the panel goes first.
struct Listing {
    MemoryFs fs;
    PanelState panel;

    Listing() : panel(make(fs)) {}

    // The entries are added before the panel is made, because panel_at reads the directory at
    // once. /d then has four real entries, sub and three files, and the parent row makes five
    // rows.
    static PanelState make(MemoryFs& fs) {
        fs.add_dir("/d/sub");
        for (const char* name : {"/d/a.txt", "/d/b.txt", "/d/c.txt"})
            fs.add_file(name, "x");
        return panel_at(fs.mount("mem-1", "mem://test"), "/d");
    }
};

std::shared_ptr<FakeFacet> facet(const std::string& id) {
    return std::make_shared<FakeFacet>(id);
}

// The chrome the registry's facets give the panel, asked for as the jobs ask.
PanelChromeOutcome chrome_of(const UiRegistry& reg, const PanelState& p, bool side) {
    // The 1 ends up in the outcome's key, so a test that compares out.key must give chrome_key the
    // same number.
    std::optional<PanelChromeWork> work = reg.panel_chrome_work(p, side, 1);
    EXPECT_TRUE(work.has_value());
    // EXPECT_TRUE records a failure but goes on, so the empty case still needs a value to return
    // instead of a read through an empty optional.
    return work ? PanelChromeWork::run(std::move(*work)) : PanelChromeOutcome{};
}

// Writes each node as "annotation:id" followed by a space, so expected strings end in a space too.
// std::get throws on another kind of node, so pass label nodes only.
std::string annotations(const std::vector<ui_model::AnnotatedUiNode>& nodes) {
    std::string out;
    for (const auto& n : nodes)
        out += n.annotation + ":" + std::get<ui_model::UiNode::Label>(n.node.value).id + " ";
    return out;
}

TEST(app_ui_registry, SchemesAreFilteredBeforeAppliesToIsAsked) {
    Listing l;
    UiRegistry reg;
    auto elsewhere = facet("git");
    // The mount's scheme is mem, so a facet that watches git alone is dropped before it is called,
    // and both its counters stay at 0. One match in the list is enough, as for mem-ui, and an
    // empty list, as for all, watches every scheme.
    elsewhere->schemes = {"git"};
    elsewhere->top = labels("g", 1);
    auto watching = facet("mem-ui");
    watching->schemes = {"git", "mem"};
    watching->top = labels("m", 1);
    auto everywhere = facet("all");
    everywhere->top = labels("a", 1);
    for (const auto& f : {elsewhere, watching, everywhere})
        reg.register_facet(f);

    const PanelChromeOutcome out = chrome_of(reg, l.panel, true);

    EXPECT_EQ(elsewhere->applies_calls, 0);
    EXPECT_EQ(elsewhere->chrome_calls, 0);
    EXPECT_EQ(annotations(out.top), "mem-ui:m0 all:a0 ");
    EXPECT_EQ(out.key, chrome_key(l.panel, true, 1));
    EXPECT_EQ(out.key.cwd, "/d");
    EXPECT_EQ(out.key.mount_id, "mem-1");
    // The context is filled in for each facet: this one sees its own id, while scheme and
    // directory come from the panel.
    const PanelContext c = everywhere->last_context();
    EXPECT_EQ(c.plugin_id, "all");
    EXPECT_EQ(c.panel, ui_model::PanelId::Right);
    EXPECT_EQ(c.mount_scheme, "mem");
    EXPECT_EQ(c.cwd, "/d");
    EXPECT_EQ(c.display_path, "mem:/d");
    EXPECT_EQ(c.entry_count, 4u) << "the parent row is no entry";
}

// Top: the first facet's 40 nodes take indexes 0 to 39, so index 63 holds the second facet's node
// 63 - 40 = 23, "u23". Bottom: 70 nodes already reach the cap, so the last one kept is still from
// "one" and the three of "two" are left out.
TEST(app_ui_registry, TheNodeCapIsSharedByTheFacetsOfEachList) {
    Listing l;
    UiRegistry reg;
    auto first = facet("one");
    first->top = labels("t", 40);
    first->bottom = labels("b", 70);
    auto second = facet("two");
    second->top = labels("u", 40);
    second->bottom = labels("c", 3);
    reg.register_facet(first);
    reg.register_facet(second);

    const PanelChromeOutcome out = chrome_of(reg, l.panel, false);

    // An ASSERT, since the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(out.top.size(), kMaxChromeNodes);
    EXPECT_EQ(out.top[39].annotation, "one");
    EXPECT_EQ(out.top[40].annotation, "two");
    EXPECT_EQ(std::get<UiNode::Label>(out.top[63].node.value).id, "u23");
    ASSERT_EQ(out.bottom.size(), kMaxChromeNodes) << "a full list takes nothing more";
    EXPECT_EQ(out.bottom.back().annotation, "one");
}

TEST(app_ui_registry, OnlySubscribedChangesMakeChromeStale) {
    struct Case {
        const char* change;
        unsigned stale_with;  // bit i: subscription i makes it stale
        void (*apply)(PanelState&);
    };
    // The panel's k constants serve as bit positions here and, in the loop below, as indexes into
    // the subscriptions, so both must keep the same numbering.
    const Case cases[] = {
        {"cursor move", 1u << panel::kCursorChanged,
         [](PanelState& p) { p.move_cursor(1, false); }},
        {"select all", 1u << panel::kSelectionChanged, [](PanelState& p) { p.select_all(); }},
        {"reload", 1u << panel::kListingReloaded,
         [](PanelState& p) { p.schedule_listing_reload(); }},
        // The move reads the new directory, which is a reload too.
        {"directory", (1u << panel::kDirectoryChanged) | (1u << panel::kListingReloaded),
         [](PanelState& p) { p.navigate_to(*vfs::VPath::make("/d/sub")); }},
    };
    for (const Case& c : cases) {
        for (std::size_t subscribed = 0; subscribed < 4; ++subscribed) {
            // A fresh panel and registry for each pair, so that no earlier change or subscription
            // leaks into the next check.
            Listing l;
            UiRegistry reg;
            auto f = facet("f");
            f->subscriptions[subscribed] = true;
            reg.register_facet(f);
            // The panel works from its own copy of the union, so it must be set before the change.
            // The flag is cleared as well, so that only the change under test can raise it.
            l.panel.chrome_subscriptions = reg.subscription_union();
            l.panel.chrome_stale = false;
            c.apply(l.panel);
            // The shift binds tighter than the &, so this reads the bit numbered subscribed. For
            // "directory" the directory and reload subscriptions both expect true, for "cursor
            // move" only the cursor one.
            EXPECT_EQ(l.panel.chrome_stale, (c.stale_with >> subscribed & 1u) != 0)
                << c.change << " with subscription " << subscribed;
        }
    }
}

TEST(app_ui_registry, SubscriptionsAreOredOverFacets) {
    UiRegistry reg;
    // With no facet registered, nothing is subscribed, so the union starts from all false.
    EXPECT_EQ(reg.subscription_union(), (ChromeSubscriptions{false, false, false, false}));
    auto a = facet("a");
    a->subscriptions = {true, false, false, false};
    auto b = facet("b");
    b->subscriptions = {false, false, false, true};
    reg.register_facet(a);
    reg.register_facet(b);
    EXPECT_EQ(reg.subscription_union(), (ChromeSubscriptions{true, false, false, true}));
}

// Actions and dialog events share plugin_call_work, and the type of the last argument decides
// which handler is called. The two facets have the same id but different answers, so a call routed
// to the wrong one would show in the outcome.
TEST(app_ui_registry, ActionsAndDialogEventsGoToTheFirstFacetOfTheId) {
    Listing l;
    UiRegistry reg;
    auto first = facet("p");
    first->applies = false;  // routing does not ask applies_to
    first->action_answer = HostCommand{HostCommand::GoUp{}};
    first->dialog_answer = DialogResponse{DialogResponse::Close{}};
    auto second = facet("p");
    second->action_answer = HostCommand{HostCommand::ReloadPanel{}};
    const ui_plugins::Registration first_in = reg.register_facet(first);
    const ui_plugins::Registration second_in = reg.register_facet(second);
    // A registration identifies one act of registering, not an id: equal ids still get different
    // values, and looking up the id gives the earliest.
    EXPECT_NE(first_in, second_in);
    EXPECT_EQ(reg.registration_of("p"), first_in);
    const UiAction action{"act", {"x"}};
    const DialogEvent event{DialogEvent::Dismissed{}};

    std::optional<PluginCallWork> acted = reg.plugin_call_work(l.panel, true, "p", action);
    ASSERT_TRUE(acted);
    EXPECT_EQ(first->calls(), 0) << "asked only when the work runs";
    const PluginCallOutcome acted_out = PluginCallWork::run(std::move(*acted));
    EXPECT_EQ(acted_out.plugin_id, "p");
    EXPECT_TRUE(acted_out.key.side);
    // The key records side, registration and directory as they were when the work was taken, so an
    // answer can be matched to what was asked.
    EXPECT_EQ(acted_out.key.registration, first_in);
    EXPECT_EQ(acted_out.key.cwd, l.panel.path.str());
    EXPECT_EQ(std::get<std::optional<HostCommand>>(acted_out.answer),
              HostCommand{HostCommand::GoUp{}});
    EXPECT_EQ(first->last_context().plugin_id, "p");
    EXPECT_EQ(first->last_context().panel, ui_model::PanelId::Right);

    std::optional<PluginCallWork> evented =
        reg.plugin_call_work(l.panel, true, "p", DialogCall{"dlg", event});
    ASSERT_TRUE(evented);
    const PluginCallOutcome evented_out = PluginCallWork::run(std::move(*evented));
    const auto& answer = std::get<DialogAnswer>(evented_out.answer);
    EXPECT_EQ(answer.dialog_id, "dlg");
    EXPECT_EQ(answer.response, DialogResponse{DialogResponse::Close{}});
    EXPECT_EQ(second->calls(), 0);
    EXPECT_EQ(first->applies_calls, 0);

    // An id that nobody registered gives no work at all, rather than work with an empty answer.
    EXPECT_FALSE(reg.plugin_call_work(l.panel, true, "missing", action));
}

TEST(app_ui_registry, AFacetRegisteredTwiceShowsTwiceAndGoesWithOneUnregister) {
    Listing l;
    UiRegistry reg;
    auto f = facet("dup");
    f->top = labels("n", 1);
    reg.register_facet(f);
    reg.register_facet(f);
    EXPECT_EQ(annotations(chrome_of(reg, l.panel, false).top), "dup:n0 dup:n0 ");

    // Kept from before the removal, to show below that an old registration does not come back to
    // life.
    const std::optional<ui_plugins::Registration> before = reg.registration_of("dup");
    ASSERT_TRUE(before);
    EXPECT_TRUE(reg.holds(*before));

    // Removal goes by id and takes both entries at once, which is why the list is empty and the
    // second call finds nothing to remove.
    EXPECT_TRUE(reg.unregister("dup"));
    EXPECT_FALSE(reg.is_registered("dup"));
    EXPECT_TRUE(reg.facets().empty());
    EXPECT_FALSE(reg.unregister("dup"));
    EXPECT_FALSE(reg.holds(*before));
    EXPECT_FALSE(reg.registration_of("dup"));

    // The same facet again is another registration: what the first was asked is not its.
    const ui_plugins::Registration again = reg.register_facet(f);
    EXPECT_NE(again, *before);
    EXPECT_FALSE(reg.holds(*before));
    EXPECT_TRUE(reg.holds(again));
    // Asked by registration instead of by id. The id "dup" is registered again at this point, yet
    // the old registration yields no work, so a late call cannot reach the newcomer.
    std::optional<PluginCallWork> old_call =
        reg.plugin_call_work(l.panel, false, *before, UiAction{"a", {}});
    EXPECT_FALSE(old_call);
}

// The work is built straight from a facet list, without a registry. Of the three, git is dropped
// by its scheme without a call, silent answers with an empty list and tones with one entry, which
// leaves two pairs in list order. The 7 comes back unchanged as the generation.
TEST(app_ui_registry, TheDecorationPassAsksTheFacetsThatApplyInRegistryOrder) {
    Listing l;
    auto git = facet("git");
    git->schemes = {"git"};
    git->decorates = true;
    auto silent = facet("silent");
    silent->decorates = true;
    auto tones = facet("tones");
    tones->decorates = true;
    tones->decorations = {{"a.txt", EntryTone::Modified}};
    std::vector<std::string> names = {"a.txt", "b.txt"};
    EntryDecorationWork work({git, silent, tones}, names, panel_context(l.panel, false, ""), 7);

    const EntryDecorationOutcome out = EntryDecorationWork::run(std::move(work));

    EXPECT_EQ(out.generation, 7u);
    ASSERT_EQ(out.decorations.size(), 2u);
    EXPECT_EQ(out.decorations[0].first, "silent");
    EXPECT_TRUE(out.decorations[0].second.empty()) << "a facet that applied keeps its pair";
    EXPECT_EQ(out.decorations[1].first, "tones");
    EXPECT_EQ(tones->last_names(), names);
    EXPECT_EQ(git->calls(), 0);
}

// Facets are taken in order, and so are the pairs inside each. For a.txt Staged comes first, so
// neither Ignored from the same facet nor Conflict from the next replaces it; b.txt has a single
// tone, Untracked.
TEST(app_ui_registry, TheFirstToneWinsAndAStaleOutcomeIsDropped) {
    Listing l;
    const std::uint64_t gen = l.panel.listing_generation;
    EXPECT_TRUE(l.panel.apply_entry_decorations(
        gen, {{"one", {{"a.txt", EntryTone::Staged}, {"a.txt", EntryTone::Ignored}}},
              {"two", {{"a.txt", EntryTone::Conflict}, {"b.txt", EntryTone::Untracked}}}}));
    EXPECT_EQ(l.panel.entry_decorations.at("a.txt"), EntryTone::Staged);
    EXPECT_EQ(l.panel.entry_decorations.at("b.txt"), EntryTone::Untracked);

    // The reload empties the map and makes gen outdated, so the next apply returns false and
    // leaves the map empty.
    l.panel.schedule_listing_reload();
    EXPECT_TRUE(l.panel.entry_decorations.empty());
    EXPECT_FALSE(l.panel.apply_entry_decorations(gen, {{"one", {{"c.txt", EntryTone::Staged}}}}));
    EXPECT_TRUE(l.panel.entry_decorations.empty());
}

TEST(app_ui_registry, ThePanelContextCountsRealEntriesAndNamesTheCursorEntry) {
    Listing l;
    // Rows: "..", "sub", "a.txt", "b.txt", "c.txt".
    l.panel.selection.insert(0);
    // Row 2 is a.txt, the only selected row that counts: row 0 is the parent row and row 40 lies
    // past the five rows, so both are skipped.
    l.panel.selection.insert(2);
    l.panel.selection.insert(40);
    l.panel.cursor = 3;
    PanelContext c = panel_context(l.panel, false, "id");
    EXPECT_EQ(c.selected_count, 1u);
    EXPECT_EQ(c.selected_vpaths, std::vector<std::string>{"/d/a.txt"});
    EXPECT_EQ(c.focused_vpath, "/d/b.txt");
    EXPECT_TRUE(c.writable);

    // Neither the parent row nor a cursor past the last row names an entry, so the focused path is
    // empty in both cases.
    l.panel.cursor = 0;
    EXPECT_EQ(panel_context(l.panel, false, "id").focused_vpath, std::nullopt);
    l.panel.cursor = 9;
    EXPECT_EQ(panel_context(l.panel, false, "id").focused_vpath, std::nullopt);
}

}  // namespace
}  // namespace orvane::core::ui_plugins
