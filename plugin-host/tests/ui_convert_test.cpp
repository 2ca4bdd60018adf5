/*
 * Checks the conversions between the plug-in interface's wit types and the host's own UI types,
 * mostly with tables of an input, the wanted result and a label shown on failure. Menus, nodes,
 * dialogs, panel chrome, host commands and dialog responses go from wit to host; panel contexts,
 * actions and dialog events go the other way. The helpers come in pairs, item with model_item and
 * wit_dialog with model_dialog, which build the same thing on each side. Results are mostly
 * compared whole, so a lost, swapped or reordered field fails the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/plugin_host/ui/convert.hpp"

namespace orvane::plugin_host::ui {
namespace {

using M = ui_model::UiNode;
using W = wit::UiNode;
using ui_model::MenuItem;

// The label is made from the id in the same way as in model_item, so a pair with equal ids
// matches; change both together. An absent action stays absent and does not become an empty
// ActionRef.
wit::MenuItem item(std::string id, std::optional<std::string> action = {}, bool checked = false,
                   std::optional<wit::UiIcon> icon = {}) {
    std::optional<wit::ActionRef> ref;
    if (action) ref = wit::ActionRef{*action};
    return {id, "label " + id, std::move(icon), std::move(ref), checked};
}

// The host keeps the action as a plain string and nests submenus in children, which the wit item
// has no place for. The parameters are ordered by how often the cases need them, not as the fields
// are.
MenuItem model_item(std::string id, std::optional<std::string> action = {}, bool checked = false,
                    std::vector<MenuItem> children = {},
                    std::optional<ui_model::UiIcon> icon = {}) {
    return {id, "label " + id, std::move(icon), std::move(action), checked, std::move(children)};
}

// The plug-in sends a flat list, and convert_menu finds the submenus in it. An item without an
// action takes in the items directly after it whose ids begin with its own id and a colon.
TEST(UiConvert, DropdownItemsWithoutActionHeadSubmenusOfTheirPrefixedFollowers) {
    const wit::UiIcon svg{"<svg/>"};
    struct Case {
        const char* label;
        std::vector<wit::MenuItem> items;
        std::vector<MenuItem> want;
    };
    // In the first case "sort" has no action, so "sort:name" and "sort:size" move into it, and
    // "view" ends the run. In the nested case "a:b" has no action either, but "a:b:c" also begins
    // with "a:" and so joins the children of "a".
    const std::vector<Case> cases{
        {"a head and its two followers, then a plain item",
         {item("sort"), item("sort:name", "by-name"), item("sort:size", "by-size", true),
          item("view", "view")},
         {model_item(
              "sort", {}, false,
              {model_item("sort:name", "by-name"), model_item("sort:size", "by-size", true)}),
          model_item("view", "view")}},
        {"no colon after the prefix: no submenu",
         {item("sort"), item("sortx", "x")},
         {model_item("sort"), model_item("sortx", "x")}},
        {"only items right after the head are grouped",
         {item("a"), item("b", "b"), item("a:x", "x")},
         {model_item("a"), model_item("b", "b"), model_item("a:x", "x")}},
        {"a head with an action stays a plain item",
         {item("sort", "sort"), item("sort:name", "by-name")},
         {model_item("sort", "sort"), model_item("sort:name", "by-name")}},
        {"the head's checked mark is dropped, its icon kept",
         {item("sort", {}, true, svg), item("sort:name", "n")},
         {model_item("sort", {}, false, {model_item("sort:name", "n")},
                     ui_model::UiIcon{"<svg/>"})}},
        {"a head without followers keeps its checked mark",
         {item("sort", {}, true)},
         {model_item("sort", {}, true)}},
        {"one level deep: a follower's own followers stay beside it",
         {item("a"), item("a:b"), item("a:b:c", "c")},
         {model_item("a", {}, false, {model_item("a:b"), model_item("a:b:c", "c")})}},
        {"an id of just the prefix and the colon is a follower",
         {item("a"), item("a:", "x")},
         {model_item("a", {}, false, {model_item("a:", "x")})}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        // The table is const, so each case is copied to have something to move from.
        auto items = c.items;
        EXPECT_EQ(convert_menu(std::move(items)), c.want) << c.label;
    }
}

// Halves round up: 0.5 gives 1, where rounding to even would give 0. Results are held to 0 to 100,
// so -3 gives 0, 250 gives 100, and the infinities land on the two ends. NaN has no place in that
// order and must give 0.
TEST(UiConvert, ProgressBecomesARoundedClampedWholePercent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, std::uint32_t>> cases{
        {49.5f, 50}, {-3.0f, 0},   {250.0f, 100}, {nan, 0},   {0.4f, 0}, {0.5f, 1},
        {99.4f, 99}, {99.5f, 100}, {-0.5f, 0},    {inf, 100}, {-inf, 0}, {42.0f, 42},
    };
    for (auto [value, want] : cases) {
        EXPECT_EQ(progress_percent(value), want) << value;
        // The node must carry the same percent as progress_percent, stored as a float: 49.5
        // arrives as 50.0.
        auto node = convert_node(W{W::Progress{{"p", value, true, "copying"}}});
        EXPECT_EQ(node, (M{M::Progress{"p", static_cast<float>(want), true, "copying"}})) << value;
    }
}

TEST(UiConvert, EveryNodeCaseMovesItsFields) {
    // An icon that is present but has no image. It must stay distinct from no icon at all, which
    // the first two tag cases compare.
    const wit::UiIcon bare{};
    struct Case {
        const char* label;
        W from;
        M want;
    };
    // Actions lose their ActionRef wrapper and become plain strings. Limits pass through unjudged,
    // even a minimum of 10 above a maximum of -10, and a gap of 0 is not the same as no gap.
    std::vector<Case> cases{
        {"tag without action or icon", W{W::Tag{{"t", "main", {}, {}}}},
         M{M::Tag{"t", "main", {}, {}}}},
        {"tag with an icon without image and an action",
         W{W::Tag{{"t", "main", bare, wit::ActionRef{"switch"}}}},
         M{M::Tag{"t", "main", ui_model::UiIcon{}, "switch"}}},
        {"button with svg icon", W{W::Button{{"b", "Push", wit::UiIcon{"<svg/>"}, {"push"}}}},
         M{M::Button{"b", "Push", ui_model::UiIcon{"<svg/>"}, "push"}}},
        {"dropdown", W{W::Dropdown{{"d", "Sort", {}, {item("x", "x")}}}},
         M{M::Dropdown{"d", "Sort", {}, {model_item("x", "x")}}}},
        {"spacer", W{W::Spacer{{"s", 12}}}, M{M::Spacer{"s", 12}}},
        {"label", W{W::Label{{"l", "text"}}}, M{M::Label{"l", "text"}}},
        {"input", W{W::Input{{"i", "Name", "value", "type here", true}}},
         M{M::Input{"i", "Name", "value", "type here", true}}},
        {"number input without value, min above max",
         W{W::NumberInput{{"n", {}, {}, 10, -10, false}}},
         M{M::NumberInput{"n", {}, {}, 10, -10, false}}},
        {"checkbox", W{W::Checkbox{{"c", "Force", true, false}}},
         M{M::Checkbox{"c", "Force", true, false}}},
        {"empty row without gap", W{W::Row{{"r", {}, {}}}}, M{M::Row{"r", {}, {}}}},
        {"empty column with gap 0", W{W::Column{{"c", {}, 0u}}}, M{M::Column{"c", {}, 0u}}},
    };
    // Rows and columns hold the six leaves, converted in order.
    using L = wit::LeafNode;
    // Kept in step with converted below: entry i here must convert to entry i there.
    std::vector<L> leaves{
        L{L::Spacer{{"s", 1}}},
        L{L::Label{{"l", "x"}}},
        L{L::Input{{"i", {}, "v", {}, false}}},
        L{L::NumberInput{{"n", "N", 5, {}, {}, true}}},
        L{L::Checkbox{{"c", "C", false, true}}},
        L{L::Progress{{"p", 33.3f, false, {}}}},
    };
    // Progress is rounded inside containers too, so 33.3 becomes 33.
    std::vector<M> converted{
        M{M::Spacer{"s", 1}},
        M{M::Label{"l", "x"}},
        M{M::Input{"i", {}, "v", {}, false}},
        M{M::NumberInput{"n", "N", 5, {}, {}, true}},
        M{M::Checkbox{"c", "C", false, true}},
        M{M::Progress{"p", 33.0f, false, {}}},
    };
    // The leaves are copied into the row and the column, not moved, since the last loop converts
    // them again one by one.
    cases.push_back(
        {"row of every leaf", W{W::Row{{"r", leaves, 4u}}}, M{M::Row{"r", converted, 4u}}});
    cases.push_back({"column of every leaf", W{W::Column{{"c", leaves, {}}}},
                     M{M::Column{"c", converted, {}}}});
    // Taken by non-const reference so that from can be moved out; the wanted value and the label
    // stay whole for the comparison.
    for (auto& c : cases)
        EXPECT_EQ(convert_node(std::move(c.from)), c.want) << c.label;
    // The same leaves go through convert_primitive on their own and must come out as they did
    // inside a row.
    for (size_t i = 0; i < leaves.size(); ++i)
        EXPECT_EQ(convert_primitive(leaves[i]), converted[i]) << i;
}

// A dialog with a container as its body and two buttons in a set order. The input has an absent
// label beside an empty value, so mixing up the two kinds of nothing would show.
wit::Dialog wit_dialog(std::string id) {
    using L = wit::LeafNode;
    return {id,
            "Title " + id,
            W{W::Row{{"body", {L{L::Input{{"name", {}, "", "name", false}}}}, {}}}},
            {W{W::Button{{"ok", "OK", {}, {"confirm"}}}},
             W{W::Button{{"no", "Cancel", {}, {"cancel"}}}}},
            true};
}

// What wit_dialog must convert to for the same id. The dialog, host command and dialog response
// tests all use the pair, so a change to one side needs the same change to the other.
Dialog model_dialog(std::string id) {
    return {id,
            "Title " + id,
            M{M::Row{"body", {M{M::Input{"name", {}, "", "name", false}}}, {}}},
            {M{M::Button{"ok", "OK", {}, "confirm"}}, M{M::Button{"no", "Cancel", {}, "cancel"}}},
            true};
}

TEST(UiConvert, DialogsAndChromeKeepTheirNodesInOrder) {
    EXPECT_EQ(convert_dialog(wit_dialog("d1")), model_dialog("d1"));

    // The smallest dialog: an empty title, a lone leaf as its body, no buttons and the flag off.
    wit::Dialog bare{"d", "", W{W::Label{{"l", "only"}}}, {}, false};
    EXPECT_EQ(convert_dialog(bare), (Dialog{"d", "", M{M::Label{"l", "only"}}, {}, false}));

    // The two lists differ in length and in ids, so swapping them or reversing the first would
    // fail.
    wit::PanelChrome chrome{{W{W::Tag{{"t1", "a", {}, {}}}}, W{W::Label{{"t2", "b"}}}},
                            {W{W::Spacer{{"b1", 3}}}}};
    const PanelChrome want{{M{M::Tag{"t1", "a", {}, {}}}, M{M::Label{"t2", "b"}}},
                           {M{M::Spacer{"b1", 3}}}};
    EXPECT_EQ(convert_chrome(std::move(chrome)), want);
    // Empty chrome must convert to empty chrome.
    EXPECT_EQ(convert_chrome({}), PanelChrome{});
}

TEST(UiConvert, HostCommandsCaseByCase) {
    using WH = wit::HostCommand;
    using H = HostCommand;
    using PT = wit::PanelTarget;
    using TT = wit::TabTarget;
    // Builds a connect command with either target left out, to try the optional targets apart from
    // each other.
    auto connect = [](std::optional<PT> panel, std::optional<TT> tab) {
        return WH{WH::ConnectMountUri{{"uifs://x", "/docs", panel, tab}}};
    };
    struct Case {
        const char* label;
        WH from;
        H want;
    };
    // Two optional targets become two flags. The first is true only for the opposite panel and the
    // second only for a new tab; a missing target counts as the current one. Setting one at a time
    // shows that they are not crossed.
    std::vector<Case> cases{
        {"activate left", WH{WH::ActivatePanel{wit::PanelSide::Left}},
         H{H::ActivatePanel{PanelId::Left}}},
        {"activate right", WH{WH::ActivatePanel{wit::PanelSide::Right}},
         H{H::ActivatePanel{PanelId::Right}}},
        {"create dir", WH{WH::BeginCreateDir{}}, H{H::BeginCreateDir{}}},
        {"rename", WH{WH::BeginRename{}}, H{H::BeginRename{}}},
        {"go up", WH{WH::GoUp{}}, H{H::GoUp{}}},
        {"reload", WH{WH::ReloadPanel{}}, H{H::ReloadPanel{}}},
        {"close dialog", WH{WH::CloseDialog{}}, H{H::CloseDialog{}}},
        {"connect, both targets missing", connect({}, {}),
         H{H::ConnectMountUri{"uifs://x", "/docs", false, false}}},
        {"connect, current targets", connect(PT::Current, TT::Current),
         H{H::ConnectMountUri{"uifs://x", "/docs", false, false}}},
        {"connect, opposite panel only", connect(PT::Opposite, {}),
         H{H::ConnectMountUri{"uifs://x", "/docs", true, false}}},
        {"connect, new tab only", connect({}, TT::New),
         H{H::ConnectMountUri{"uifs://x", "/docs", false, true}}},
        {"show dialog", WH{WH::ShowDialog{wit_dialog("d")}}, H{H::ShowDialog{model_dialog("d")}}},
    };
    for (auto& c : cases)
        EXPECT_EQ(convert_host_command(std::move(c.from)), c.want) << c.label;
}

TEST(UiConvert, DialogResponsesCaseByCaseWithPatchValuesInOrder) {
    using WR = wit::DialogResponse;
    using R = DialogResponse;
    using WB = wit::BindingValue;
    using B = ui_model::BindingValue;
    EXPECT_EQ(convert_dialog_response(WR{WR::Keep{}}), R{R::Keep{}});
    EXPECT_EQ(convert_dialog_response(WR{WR::Close{}}), R{R::Close{}});
    // The replacement goes through the whole dialog conversion, body and buttons included.
    EXPECT_EQ(convert_dialog_response(WR{WR::Replace{wit_dialog("next")}}),
              R{R::Replace{model_dialog("next")}});
    EXPECT_EQ(
        convert_dialog_response(WR{WR::HostCommand{wit::HostCommand{wit::HostCommand::GoUp{}}}}),
        R{R::Command{HostCommand{HostCommand::GoUp{}}}});
    EXPECT_EQ(convert_dialog_response(WR{WR::Patch{{}}}), R{R::Patch{}});

    // Two patches name "t", one for its text and one to disable it. Both must survive in their
    // places, so patches are a list and must not be merged by id.
    std::vector<wit::NodePatch> patches{
        {"t", WB{WB::Text{"typed"}}},
        {"n", WB{WB::Number{-7}}},
        {"c", WB{WB::Checked{true}}},
        {"p", WB{WB::Progress{{249.6f, true}}}},
        {"q", WB{WB::Progress{{12.5f, false}}}},
        {"l", WB{WB::Label{"caption"}}},
        {"t", WB{WB::Disabled{true}}},
    };
    // Patched progress follows the same rule as progress nodes: 249.6 is cut to 100 and 12.5
    // rounds up to 13.
    const R::Patch want{{
        {"t", B{B::Text{"typed"}}},
        {"n", B{B::Number{-7}}},
        {"c", B{B::Checked{true}}},
        {"p", B{B::Progress{100.0f, true}}},
        {"q", B{B::Progress{13.0f, false}}},
        {"l", B{B::Label{"caption"}}},
        {"t", B{B::Disabled{true}}},
    }};
    EXPECT_EQ(convert_dialog_response(WR{WR::Patch{std::move(patches)}}), R{want});
}

TEST(UiConvert, PanelContextActionsAndEventsGoToThePlugInFieldForField) {
    // The strings before the selection all differ, and so do the numbers 2 and 9, so two swapped
    // fields cannot go unnoticed.
    PanelContext context{
        "org.example.ui", PanelId::Right, "uifs", "m1", "uifs://root",          "/docs",
        "uifs:/docs",     true,           2,      9,    {"/docs/a", "/docs/b"}, "/docs/a"};
    const wit::PanelContext want{"org.example.ui",
                                 wit::PanelSide::Right,
                                 "uifs",
                                 "m1",
                                 "uifs://root",
                                 "/docs",
                                 "uifs:/docs",
                                 true,
                                 2,
                                 9,
                                 {"/docs/a", "/docs/b"},
                                 "/docs/a"};
    EXPECT_EQ(panel_context_to_wit(context), want);

    // With nothing focused, the path must arrive as absent and not as an empty string. The panel
    // of a default context is the left one.
    PanelContext empty;
    const auto bare = panel_context_to_wit(empty);
    EXPECT_EQ(bare.panel, wit::PanelSide::Left);
    EXPECT_FALSE(bare.focused_vpath.has_value());
    EXPECT_TRUE(bare.selected_vpaths.empty());

    // The action's name is wrapped in an ActionRef; its arguments keep their order, and an empty
    // list stays empty.
    EXPECT_EQ(action_to_wit({"sort", {"name", "asc"}}),
              (wit::UiAction{wit::ActionRef{"sort"}, {"name", "asc"}}));
    EXPECT_EQ(action_to_wit({"x", {}}), (wit::UiAction{wit::ActionRef{"x"}, {}}));

    using E = DialogEvent;
    using WE = wit::DialogEvent;
    using FV = wit::FieldValue;
    struct Case {
        const char* label;
        E from;
        WE want;
    };
    // The C++ type held by a changed field picks the wit case: std::string gives Text,
    // std::int64_t gives Number and bool gives Checked. A button's arguments are all text, so
    // "true" there stays a string.
    const std::vector<Case> cases{
        {"text", E{E::FieldChanged{"name", std::string("abc")}},
         WE{WE::FieldChanged{{"name", FV{FV::Text{"abc"}}}}}},
        {"number", E{E::FieldChanged{"count", std::int64_t{-3}}},
         WE{WE::FieldChanged{{"count", FV{FV::Number{-3}}}}}},
        {"checked", E{E::FieldChanged{"force", true}},
         WE{WE::FieldChanged{{"force", FV{FV::Checked{true}}}}}},
        {"button", E{E::Button{{"confirm", {"abc", "true"}}}},
         WE{WE::Button{{wit::ActionRef{"confirm"}, {"abc", "true"}}}}},
        {"escape", E{E::Dismissed{DismissReason::Escape}},
         WE{WE::Dismissed{wit::DismissReason::Escape}}},
        {"backdrop", E{E::Dismissed{DismissReason::Backdrop}},
         WE{WE::Dismissed{wit::DismissReason::Backdrop}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_event_to_wit(c.from), c.want) << c.label;
}

}  // namespace
}  // namespace orvane::plugin_host::ui
