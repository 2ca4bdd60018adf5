/*
 * Tests the small value types of the UI model: panel names, the case order of UI nodes and
 * bindings, deep copies of node trees, and the tab handle. The order tests fix numeric indices, so
 * inserting or moving a case fails here even though the code still compiles. The tree test changes
 * a copy and looks for leaks into the source, while the tab tests do the reverse and expect copies
 * to share their callables.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "orvane/ui_model/entry_decoration.hpp"
#include "orvane/ui_model/host.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/ui_model/ui_node.hpp"

namespace orvane::ui_model {
namespace {

TEST(PanelIdTest, NamesAndIndices) {
    EXPECT_EQ(to_string(PanelId::Left), "left");
    EXPECT_EQ(to_string(PanelId::Right), "right");
    EXPECT_EQ(static_cast<int>(PanelId::Left), 0);
    EXPECT_EQ(static_cast<int>(PanelId::Right), 1);
}

TEST(UiNodeTest, CaseOrderFollowsTheInterface) {
    EXPECT_EQ(UiNode{UiNode::Tag{}}.value.index(), 0u);
    EXPECT_EQ(UiNode{UiNode::Row{}}.value.index(), 3u);
    EXPECT_EQ(UiNode{UiNode::Progress{}}.value.index(), 10u);
    // With 11 alternatives, index 10 above is the last one, so a case appended after Progress is
    // caught here too.
    EXPECT_EQ(std::variant_size_v<UiNode::Value>, 11u);
    EXPECT_EQ(BindingValue{BindingValue::Text{}}.value.index(), 0u);
    EXPECT_EQ(BindingValue{BindingValue::Disabled{}}.value.index(), 5u);
    EXPECT_EQ(static_cast<int>(EntryTone::Untracked), 0);
    EXPECT_EQ(static_cast<int>(EntryTone::Ignored), 4);
}

TEST(UiNodeTest, NestedTreesAreOwnedValues) {
    MenuItem leaf;
    leaf.id = "c";
    leaf.label = "C";
    MenuItem sub;
    sub.id = "b";
    // push_back copies leaf, so the tree is built from the inside out: each part must be complete
    // before it is added to its parent.
    sub.children.push_back(leaf);
    UiNode::Dropdown dropdown;
    dropdown.id = "d";
    dropdown.items.push_back(sub);
    UiNode::Row row;
    row.id = "row";
    row.gap = 4;
    row.children.push_back(UiNode{UiNode::Label{"l", "hi"}});
    row.children.push_back(UiNode{dropdown});
    UiNode::Progress progress;
    progress.value = 0.5f;
    UiNode::Column column;
    column.id = "root";
    column.children.push_back(UiNode{row});
    column.children.push_back(UiNode{progress});
    const UiNode tree{column};

    UiNode copy = tree;
    EXPECT_EQ(copy, tree);
    // Follows root, child 0 (the row), child 1 (the dropdown). It returns the dropdown by value,
    // which is enough for reading; a change made through it would be lost.
    auto dropdown_in = [](const UiNode& node) {
        const auto& r =
            std::get<UiNode::Row>(std::get<UiNode::Column>(node.value).children[0].value);
        return std::get<UiNode::Dropdown>(r.children[1].value);
    };
    // Must be a reference: with plain auto the edit below would land in a temporary row and copy
    // would stay equal to tree.
    auto& copied_row =
        std::get<UiNode::Row>(std::get<UiNode::Column>(copy.value).children[0].value);
    std::get<UiNode::Dropdown>(copied_row.children[1].value).items[0].children[0].checked = true;
    // The changed flag sits on item "c", inside "b", inside the dropdown, so equality has to
    // descend through every level to see it.
    EXPECT_NE(copy, tree);
    EXPECT_FALSE(dropdown_in(tree).items[0].children[0].checked);
    EXPECT_TRUE(dropdown_in(copy).items[0].children[0].checked);

    AnnotatedUiNode annotated{tree, "git"};
    EXPECT_EQ(annotated.node, tree);
}

TEST(TabRefTest, CallsReachTheCallablesFromEveryCopy) {
    std::vector<std::string> log;
    // The callables hold log by reference; it is declared first and so outlives both tabs.
    host::TabRef tab(
        [&](bool m) { log.push_back(m ? "modified" : "clean"); },
        [&](std::string t) { log.push_back("title " + t); },
        [&](std::optional<std::string> i) { log.push_back(i ? "icon " + *i : "no icon"); },
        [&] { log.push_back("activate"); }, 42);
    host::TabRef copy = tab;
    // Calls alternate between the original and the copy, and the single log must show them in call
    // order whichever handle was used.
    copy.set_modified(true);
    tab.set_title("a.txt");
    copy.set_icon(std::nullopt);
    tab.activate();
    tab.set_modified(false);
    EXPECT_EQ(copy.tab_id(), 42u);
    EXPECT_EQ(
        log, (std::vector<std::string>{"modified", "title a.txt", "no icon", "activate", "clean"}));
}

TEST(TabRefTest, EmptyCallablesDoNothing) {
    // The four {} leave the tab without callables; each call must then return quietly instead of
    // throwing, as calling an empty std::function would.
    host::TabRef tab({}, {}, {}, {}, 7);
    EXPECT_NO_THROW({
        tab.set_modified(true);
        tab.set_title("t");
        tab.set_icon("<svg/>");
        tab.activate();
    });
}

}  // namespace
}  // namespace orvane::ui_model
