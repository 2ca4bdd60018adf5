/*
 * Checks which bytes a keystroke sends to the program in the terminal. Small helpers build
 * keystrokes and modifier sets, one table pairs them with the expected bytes, and a single loop
 * runs key_to_input over it. A keystroke that sends nothing is kept apart from one that sends
 * bytes, and visible() makes both readable when a case fails. The modifier number in cursor
 * sequences is also tested directly through cursor_key_sequence.
 */
#include "orvane/terminal/keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::terminal {
namespace {

// An expected value of nullopt means that the keystroke sends nothing, which differs from sending
// a NUL byte. The first field only labels a failure.
struct KeyCase {
    const char* what;
    Keystroke keystroke;
    bool app_cursor;
    std::optional<std::string> expected;
};

// key_char is the text the key would type; left out, the key has none, as with arrows. It comes
// last here but second in Keystroke, so that the common calls stay short.
Keystroke key(std::string name, Modifiers mods = {}, std::optional<std::string> key_char = {}) {
    return Keystroke{std::move(name), std::move(key_char), mods};
}

Modifiers ctrl() {
    return {.control = true};
}
Modifiers alt() {
    return {.alt = true};
}
Modifiers shift() {
    return {.shift = true};
}

// Prints control bytes so that they can be read: the up key gives ESC[A and backspace gives <7f>.
// Bytes from 0x80 pass unchanged, which keeps UTF-8 text legible.
std::string visible(const std::optional<std::string>& bytes) {
    if (!bytes) return "(nothing)";
    std::string out;
    // The loop variable is unsigned because a UTF-8 byte held in a signed char is negative and
    // would be taken for a control byte.
    for (unsigned char c : *bytes) {
        if (c == 0x1b) {
            out += "ESC";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02x>", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

TEST(KeyToInput, FollowsTheTranslationTable) {
    // Kept as a separate string because in one literal a following b would be read as another hex
    // digit of the escape.
    const std::string esc = "\x1b";
    // Control maps a letter to its place in the alphabet, so z is 26 or 0x1a. NUL needs the
    // counted string constructor, since a "\0" literal would convert to an empty string. On arrows
    // application mode swaps [ for O only without modifiers, as the two shift-up rows show.
    const KeyCase cases[] = {
        {"ctrl-a", key("a", ctrl()), false, "\x01"},
        {"ctrl-shift-a", key("A", {.control = true, .shift = true}), false, "\x01"},
        {"ctrl-z", key("z", ctrl()), false, "\x1a"},
        {"ctrl-@", key("@", ctrl()), false, std::string(1, '\0')},
        {"ctrl-space", key("space", ctrl()), false, std::string(1, '\0')},
        {"ctrl-backspace", key("backspace", ctrl()), false, "\x7f"},
        {"ctrl-1", key("1", ctrl(), "1"), false, std::nullopt},
        {"ctrl-alt-a", key("a", {.control = true, .alt = true}, "a"), false, std::nullopt},
        {"ctrl-enter", key("enter", ctrl()), false, "\r"},
        {"alt-b", key("b", alt(), "b"), false, esc + "b"},
        {"alt-backspace", key("backspace", alt()), false, esc + "\x7f"},
        {"backspace", key("backspace"), false, "\x7f"},
        {"tab", key("tab"), false, "\t"},
        {"shift-tab", key("tab", shift()), false, esc + "[Z"},
        {"escape", key("escape"), false, esc},
        {"shift-enter", key("enter", shift()), false, "\r"},
        {"up", key("up"), false, esc + "[A"},
        {"up app", key("up"), true, esc + "OA"},
        {"shift-up", key("up", shift()), false, esc + "[1;2A"},
        {"shift-up app", key("up", shift()), true, esc + "[1;2A"},
        {"ctrl-left", key("left", ctrl()), false, esc + "[1;5D"},
        {"ctrl-alt-shift-right", key("right", {.control = true, .alt = true, .shift = true}), false,
         esc + "[1;8C"},
        {"alt-down", key("down", alt()), false, esc + "[1;3B"},
        {"home", key("home"), false, esc + "[H"},
        {"end", key("end"), false, esc + "[F"},
        {"pageup", key("pageup"), false, esc + "[5~"},
        {"pagedown", key("pagedown"), false, esc + "[6~"},
        {"insert", key("insert"), false, esc + "[2~"},
        {"delete", key("delete"), false, esc + "[3~"},
        {"f1", key("f1"), false, esc + "OP"},
        {"f4", key("f4"), false, esc + "OS"},
        {"shift-f5", key("f5", shift()), false, esc + "[15~"},
        {"f8", key("f8"), false, esc + "[19~"},
        {"f11", key("f11"), false, esc + "[23~"},
        {"f12", key("f12"), false, esc + "[24~"},
        {"f13", key("f13"), false, std::nullopt},
        {"cmd-k", key("k", {.cmd = true}, "k"), false, std::nullopt},
        {"cmd-up", key("up", {.cmd = true}), false, std::nullopt},
        {"plain letter", key("x", {}, "x"), false, "x"},
        {"unicode char", key("ä", {}, "ä"), false, "ä"},
        {"empty key char", key("x", {}, ""), false, std::nullopt},
        {"space", key("space", {}, " "), false, " "},
    };
    for (const auto& c : cases) {
        auto got = key_to_input(c.keystroke, c.app_cursor);
        EXPECT_EQ(got, c.expected)
            << c.what << ": got " << visible(got) << ", expected " << visible(c.expected);
    }
}

TEST(CursorKeySequence, ModifierNumberCountsEachModifier) {
    EXPECT_EQ(cursor_key_sequence('A', {}, false), "\x1b[A");
    EXPECT_EQ(cursor_key_sequence('A', {}, true), "\x1bOA");
    // The number is 1 plus 1 for shift, 2 for alt and 4 for control: here 1 + 1 + 4 = 6. With a
    // modifier the application mode makes no difference.
    EXPECT_EQ(cursor_key_sequence('D', {.control = true, .shift = true}, true), "\x1b[1;6D");
}

}  // namespace
}  // namespace orvane::terminal
