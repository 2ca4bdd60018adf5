/*
 * Follows a keystroke from a focused node outwards to the listener that handles it. A KeyPath
 * lists nodes innermost first; at each node a claim can stop the walk, and otherwise the binding
 * table supplies an action for the node's context. The resulting candidates are then offered in
 * turn to the listeners along the same path until one answers Handled. The tests take these stages
 * one by one: claims, candidates, then dispatch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/ui/key_dispatch.hpp"

namespace {

using namespace orvane::ui;

// The text must parse, since the result is dereferenced directly.
Keystroke ks(const char* text) {
    return *Keystroke::parse(text);
}

// Text editing claims plain and shifted characters, arrows, Home, End and deletion, also with Cmd
// in the cases listed, but of the Cmd letters tried just a, c, v, x and z. The other claim takes
// Cmd with a letter and no further modifier: cmd-k is claimed, while cmd-shift-a, cmd-1 and,
// despite the claim's name, ctrl-a are not.
TEST(KeysClaims, TextEditingAndCtrlLetters) {
    const struct {
        const char* keystroke;
        bool text_editing;
        bool ctrl_letters;
    } cases[] = {
        {"a", true, false},
        {"shift-a", true, false},
        {"1", true, false},
        {"/", true, false},
        {"space", true, false},
        {"shift-space", true, false},
        {"backspace", true, false},
        {"delete", true, false},
        {"left", true, false},
        {"shift-right", true, false},
        {"cmd-left", true, false},
        {"cmd-shift-home", true, false},
        {"up", true, false},
        {"shift-end", true, false},
        {"cmd-backspace", true, false},
        {"cmd-a", true, true},
        {"cmd-c", true, true},
        {"cmd-v", true, true},
        {"cmd-x", true, true},
        {"cmd-z", true, true},
        {"cmd-k", false, true},
        {"cmd-shift-a", false, false},
        {"cmd-space", false, false},
        {"escape", false, false},
        {"enter", false, false},
        {"shift-enter", false, false},
        {"tab", false, false},
        {"f5", false, false},
        {"alt-b", false, false},
        {"alt-left", false, false},
        {"ctrl-a", false, false},
        {"cmd-/", false, false},
        {"cmd-1", false, false},
        {"pageup", false, false},
        {"cmd-alt-k", false, false},
        {"fn-a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claims_keystroke(kClaimTextEditing, ks(c.keystroke)), c.text_editing)
            << c.keystroke;
        EXPECT_EQ(claims_keystroke(kClaimCtrlLetters, ks(c.keystroke)), c.ctrl_letters)
            << c.keystroke;
        EXPECT_FALSE(claims_keystroke(kClaimNone, ks(c.keystroke))) << c.keystroke;
    }
}

std::shared_ptr<KeyNode> node(std::string context, KeyClaims claims = kClaimNone) {
    auto n = std::make_shared<KeyNode>();
    n->set_context(std::move(context));
    n->set_claims(claims);
    return n;
}

// Takes the context first, while KeyBinding stores it last.
KeyBinding bind(const char* context, const char* keystroke, ActionId action) {
    return {ks(keystroke), action, context};
}

TEST(KeysRoute, CandidatesInnermostFirstUpToAClaimOrMask) {
    KeyBindingTable table;
    // Order matters where context and keystroke repeat: the later FileList binding of f5 replaces
    // the earlier one. The walk therefore yields ActionF6 from FileList, and the ActionF5 behind
    // it comes from Orvane.
    const std::vector<KeyBinding> bindings = {
        bind("Orvane", "enter", ActionId::Confirm),
        bind("FileList", "enter", ActionId::OpenSelected),
        bind("Orvane", "tab", ActionId::SwitchPanel),
        bind("Panel", "tab", ActionId::NoAction),
        bind("Orvane", "cmd-k", ActionId::OpenConnect),
        bind("Orvane", "f5", ActionId::ActionF5),
        bind("FileList", "f5", ActionId::ActionF5),
        bind("FileList", "f5", ActionId::ActionF6),
    };
    table.bind_keys(bindings);
    const KeyPath path = {node("FileList"), node(""), node("Panel"), node("Orvane")};
    // The Terminal node claims cmd-k, so the walk ends there and Orvane's binding is not reached.
    // Tab is outside the claim and passes on to Orvane.
    const KeyPath claiming = {node("Terminal", kClaimCtrlLetters), node("Orvane")};
    const struct {
        const KeyPath* path;
        const char* keystroke;
        std::vector<ActionId> want;
    } cases[] = {
        {&path, "enter", {ActionId::OpenSelected, ActionId::Confirm}},
        {&path, "tab", {}},  // masked in Panel before Orvane is asked
        {&path, "f5", {ActionId::ActionF6, ActionId::ActionF5}},
        {&path, "cmd-k", {ActionId::OpenConnect}},
        {&path, "escape", {}},
        {&claiming, "cmd-k", {}},
        {&claiming, "tab", {ActionId::SwitchPanel}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(candidate_actions(table, *c.path, ks(c.keystroke)), c.want) << c.keystroke;
    }
    // The same action found in two contexts is offered once.
    table.bind_keys(std::vector{bind("Panel", "enter", ActionId::Confirm)});
    // The walk now meets Confirm in Panel and again in Orvane; the first find fixes its place in
    // the list.
    EXPECT_EQ(candidate_actions(table, path, ks("enter")),
              (std::vector{ActionId::OpenSelected, ActionId::Confirm}));
}

// One candidate is offered along the whole path before the next is tried. OpenSelected goes to the
// list and then the root, both propagate, and Confirm follows. Handled ends the dispatch and makes
// it return true.
TEST(KeysRoute, ListenersAnswerInnermostFirstAndMayPropagate) {
    KeyBindingTable table;
    table.bind_keys(std::vector{bind("Orvane", "enter", ActionId::Confirm),
                                bind("FileList", "enter", ActionId::OpenSelected)});
    auto list = node("FileList");
    auto root = node("Orvane");
    const KeyPath path = {list, root};
    std::vector<std::string> calls;
    auto open = list->on_action(ActionId::OpenSelected, [&] {
        calls.push_back("open");
        return ActionResult::Propagate;
    });
    root->on_action(ActionId::OpenSelected, [&] {
        calls.push_back("root open");
        return ActionResult::Propagate;
    });
    root->on_action(ActionId::Confirm, [&] {
        calls.push_back("confirm");
        return ActionResult::Handled;
    });
    EXPECT_TRUE(dispatch_keystroke(table, path, ks("enter")));
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "root open", "confirm"}));

    EXPECT_TRUE(is_action_available(path, ActionId::OpenSelected));
    EXPECT_FALSE(is_action_available(path, ActionId::ActionF5));
    list->remove_listener(open);
    calls.clear();
    // The root still listens, but it propagates, so the offer counts as unhandled and returns
    // false.
    EXPECT_FALSE(offer_action(path, ActionId::OpenSelected));
    EXPECT_EQ(calls, std::vector<std::string>{"root open"});
}

// The inner listener clears the outer node's listeners while the action is on its way there.
// Calling from a list gathered beforehand, without looking again, would still run the removed
// callback.
TEST(KeysRoute, AListenerRemovedDuringADispatchIsNotCalled) {
    auto inner = node("A");
    auto outer = node("B");
    const KeyPath path = {inner, outer};
    bool outer_called = false;
    inner->on_action(ActionId::Cancel, [&] {
        outer->clear_listeners();
        return ActionResult::Propagate;
    });
    outer->on_action(ActionId::Cancel, [&] {
        outer_called = true;
        return ActionResult::Handled;
    });
    EXPECT_FALSE(offer_action(path, ActionId::Cancel));
    EXPECT_FALSE(outer_called);
}

}  // namespace
