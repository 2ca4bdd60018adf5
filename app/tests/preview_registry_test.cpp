// The previewer registry's lookups over counting fakes: a full previewer, a minimal one
// (spec, bind, unbind, body only) and a native one.

#include "orvane/app/preview/previewer_registry.hpp"

#include <gtest/gtest.h>

#include "preview_fakes.hpp"

namespace orvane::app {
namespace {

using previews::testing::FullPreviewer;
using previews::testing::Log;
using previews::testing::MinimalPreviewer;
using previews::testing::NativeFake;

// Sources made here carry a name and no host path; the fakes' log lines show the side and that
// name, as in "first.bind(L,a.txt)".
preview::PreviewSource source_for(PanelId side, std::string name) {
    return previews::testing::make_source(side, std::move(name), std::nullopt);
}

// Each fake is handed the same log, so one vector shows the calls across previewers in the order
// they were made. The tests fill the registry through the add helpers, call the free lookup
// functions, and compare the whole log, which also catches a call that reached an entry it should
// not have.
class Registry : public ::testing::Test {
  protected:
    // The raw pointer is taken before the move, which leaves p null. It stays usable because the
    // registry lives as long as the fixture, and it lets a test change fields such as capture_tab
    // and active after the previewer is registered.
    FullPreviewer* add_full(std::string_view id, std::string name) {
        auto p = std::make_unique<FullPreviewer>(id, std::move(name), log);
        FullPreviewer* raw = p.get();
        registry.add(PreviewerEntry::element(std::move(p)));
        return raw;
    }
    MinimalPreviewer* add_minimal(std::string_view id, std::string name) {
        auto p = std::make_unique<MinimalPreviewer>(id, std::move(name), log);
        MinimalPreviewer* raw = p.get();
        registry.add(PreviewerEntry::element(std::move(p)));
        return raw;
    }
    void add_native(std::string_view id, std::string name) {
        registry.add(PreviewerEntry::native(std::make_unique<NativeFake>(id, std::move(name), log)));
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    PreviewerRegistry registry;
};

// Both entries share an id, so the fakes' own names, "first" and "second", are what tell in the
// log which one was reached.
TEST_F(Registry, TheFirstOfTwoEqualIdsAnswersEveryLookup) {
    FullPreviewer* first = add_full("text", "first");
    FullPreviewer* second = add_full("text", "second");
    // Set on the entry that must not answer: a lookup that went on to the second entry, or
    // combined the two, would return true in the first captures-tab check below.
    second->capture_tab = true;

    bind_previewer(registry, "text", source_for(PanelId::Left, "a.txt"));
    perform_previewer_command(registry, "text", PanelId::Right, "text.save");
    EXPECT_EQ(*log, (Log{"first.bind(L,a.txt)", "first.perform(R,text.save)"}));
    EXPECT_FALSE(previewer_captures_tab(registry, "text", PanelId::Left));
    first->capture_tab = true;
    EXPECT_TRUE(previewer_captures_tab(registry, "text", PanelId::Left));
    const preview::StatusBar bar = previewer_status_bar(registry, "text", PanelId::Left);
    ASSERT_EQ(bar.toolbar_start.size(), 1u);
    EXPECT_EQ(bar.toolbar_start[0]->objectName(), "first-item-L");
    // The ids are equal, so comparing them would prove nothing; the address shows that find
    // stopped at entry 0.
    EXPECT_EQ(registry.find("text"), &registry.entries()[0]);
}

// One entry of each kind is registered, so an unknown id could wrongly fall back to either; it
// must reach neither.
TEST_F(Registry, AnUnknownIdGetsTheDefaults) {
    add_full("text", "full");
    add_native("quicklook", "native");
    // Whatever registration may have logged is cleared, so the emptiness check covers only the two
    // calls with the unknown id.
    log->clear();
    bind_previewer(registry, "nope", source_for(PanelId::Left, "a"));
    perform_previewer_command(registry, "nope", PanelId::Left, "text.save");
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(previewer_status_bar(registry, "nope", PanelId::Left), preview::StatusBar{});
    EXPECT_EQ(native_previewer_view(registry, "nope", PanelId::Left), nullptr);
    EXPECT_EQ(element_previewer_render_body(registry, "nope", PanelId::Left), nullptr);
    EXPECT_FALSE(previewer_captures_tab(registry, "nope", PanelId::Left));
    EXPECT_FALSE(previewer_holds_focus(registry, "nope", PanelId::Left));
    EXPECT_EQ(previewer_command_lookup(registry, "nope", PanelId::Left, "enter"), std::nullopt);
    EXPECT_EQ(registry.find("nope"), nullptr);
}

TEST_F(Registry, CommandLookupFollowsTableOrderAndTheActiveCommands) {
    FullPreviewer* full = add_full("text", "full");
    struct Case {
        std::vector<std::string> active;
        std::string_view keystroke;
        std::optional<std::string> found;
    };
    // The first two rows hold the same commands in opposite order and both find text.begin_edit,
    // so the order of the active list does not decide. In the third, begin_edit is inactive and
    // the lookup passes on to text.other_enter. An empty keystroke finds nothing, even with a
    // command active.
    const Case cases[] = {
        {{"text.begin_edit", "text.other_enter"}, "enter", "text.begin_edit"},
        {{"text.other_enter", "text.begin_edit"}, "enter", "text.begin_edit"},
        {{"text.other_enter"}, "enter", "text.other_enter"},
        {{}, "enter", std::nullopt},
        {{"text.save"}, "cmd-s", "text.save"},
        {{"text.save"}, "enter", std::nullopt},
        {{"text.toggle_wrap"}, "", std::nullopt},
        {{"text.begin_edit"}, "escape", std::nullopt},
    };
    for (const Case& c : cases) {
        // The list is replaced, not extended, so no row sees the commands of the row before it.
        full->active = c.active;
        EXPECT_EQ(previewer_command_lookup(registry, "text", PanelId::Left, c.keystroke), c.found)
            << c.keystroke << " with " << c.active.size() << " active";
    }
}

TEST_F(Registry, AMinimalPreviewerTakesNoEnterAddsNoItemsAndLeavesTabAlone) {
    add_minimal("image", "minimal");
    EXPECT_EQ(previewer_command_lookup(registry, "image", PanelId::Left, "enter"), std::nullopt);
    EXPECT_EQ(previewer_status_bar(registry, "image", PanelId::Right), preview::StatusBar{});
    EXPECT_FALSE(previewer_captures_tab(registry, "image", PanelId::Left));
    EXPECT_FALSE(previewer_holds_focus(registry, "image", PanelId::Left));
    EXPECT_TRUE(collect_previewer_focus_handles(registry).empty());
    // This call and the next return nothing, so the empty log is the only evidence that the
    // defaults ignored them.
    perform_previewer_command(registry, "image", PanelId::Left, "text.save");
    retain_previewer_tabs(registry, PanelId::Left, {});
    EXPECT_TRUE(log->empty()) << "the defaults do nothing";
    QWidget* body = element_previewer_render_body(registry, "image", PanelId::Left);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(element_previewer_render_body(registry, "image", PanelId::Left), body)
        << "the side's long-lived body";
}

TEST_F(Registry, RetainAndUnbindReachEntriesInRegistryOrder) {
    add_full("text", "a");
    add_minimal("image", "b");
    add_full("markdown", "c");
    const std::uint64_t ids[] = {3, 9};
    // "b" is minimal and has no retain of its own, so it leaves no log line. An empty list is
    // still passed on, as "a.retain(R)" shows: it means that no tab is kept, not that there is
    // nothing to do.
    retain_previewer_tabs(registry, PanelId::Left, ids);
    retain_previewer_tabs(registry, PanelId::Right, {});
    EXPECT_EQ(*log, (Log{"a.retain(L,3,9)", "c.retain(L,3,9)", "a.retain(R)", "c.retain(R)"}));
    log->clear();
    // The id names the previewer to spare, so "b" is missing from the log here and present after
    // unbind_all_previewers.
    unbind_other_previewers(registry, "image", PanelId::Right);
    EXPECT_EQ(*log, (Log{"a.unbind(R)", "c.unbind(R)"}));
    log->clear();
    unbind_all_previewers(registry, PanelId::Left);
    EXPECT_EQ(*log, (Log{"a.unbind(L)", "b.unbind(L)", "c.unbind(L)"}));
}

TEST_F(Registry, BodiesAndViewsComeOnlyFromTheirKind) {
    add_full("text", "element");
    add_native("quicklook", "native");
    log->clear();
    // Each question goes to an entry of the wrong kind first. Both answers are null and the log
    // stays empty, so the kind is checked before the previewer is called.
    EXPECT_EQ(native_previewer_view(registry, "text", PanelId::Left), nullptr);
    EXPECT_EQ(element_previewer_render_body(registry, "quicklook", PanelId::Left), nullptr);
    EXPECT_TRUE(log->empty()) << "a native previewer is never asked for a body";
    EXPECT_NE(native_previewer_view(registry, "quicklook", PanelId::Left), nullptr);
    EXPECT_NE(element_previewer_render_body(registry, "text", PanelId::Left), nullptr);
}

TEST_F(Registry, TheCatalogIsEverySpecInRegistryOrder) {
    add_full("text", "a");
    add_minimal("image", "b");
    add_native("quicklook", "c");
    std::vector<std::string> ids;
    // The ids are copied into strings, so the comparison does not need the catalog after the loop.
    for (const auto& spec : registry.collect_catalog()) ids.emplace_back(spec.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"text", "image", "quicklook"}));
}

// Only "quicklook" has a label that is not its id with a capital; an id without a label, the empty
// one included, is returned as it came.
TEST(viewer_label, TheFourIdsHaveNamesOthersComeBackUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"text", "Text"},         {"image", "Image"},
        {"markdown", "Markdown"}, {"quicklook", "System preview"},
        {"other", "other"},       {"", ""},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(viewer_label(id), label) << id;
}

}  // namespace
}  // namespace orvane::app
