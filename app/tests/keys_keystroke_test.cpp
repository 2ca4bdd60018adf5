/*
 * Pins down the text form of keystrokes: what parses, how a parsed one is written back, how it is
 * shown on a key cap, and which US base key a keycode or shifted character has. The round trip
 * draws its texts from the application's default key table, so a new table row is covered without
 * an edit here. The other tests carry their own tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/ui/key_layout.hpp"
#include "orvane/ui/keystroke.hpp"

namespace {

using orvane::ui::canonical_keystroke;
using orvane::ui::Keystroke;

TEST(KeysKeystroke, EveryTableKeystrokeRoundTrips) {
    std::vector<std::string> texts = {"tab", "shift-tab", "cmd-c"};  // the terminal's own
    for (const auto& row : orvane::app::keys::default_key_bindings())
        for (auto text : row.keystrokes())
            texts.emplace_back(text);
    for (const auto& text : texts) {
        auto parsed = Keystroke::parse(text);
        // ASSERT rather than EXPECT, since the next line dereferences the result.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->to_string(), text);
    }
}

TEST(KeysKeystroke, ModifiersParseInAnyOrderAndWriteCanonically) {
    // Canonical order: fn, ctrl, cmd, shift, alt.
    const std::array<std::string, 5> order = {"fn", "ctrl", "cmd", "shift", "alt"};
    for (std::string key : {"p", "1", "f5", "-", ",", "pageup", "["}) {
        // Each bit of mask picks one modifier: 0b10100 picks cmd and alt, so want is "cmd-alt-p",
        // and both "alt-cmd-p" and "cmd-alt-p" must give it. Mask 0 leaves the bare key and runs
        // the inner loop once.
        for (unsigned mask = 0; mask < 32; ++mask) {
            std::vector<std::string> chosen;
            std::string want;
            for (unsigned i = 0; i < order.size(); ++i)
                if (mask & (1u << i)) {
                    chosen.push_back(order[i]);
                    want += order[i] + "-";
                }
            want += key;
            // next_permutation stops once it wraps round to ascending order, so without this sort
            // some orders would be skipped. With five modifiers chosen it gives 120 texts.
            std::sort(chosen.begin(), chosen.end());
            do {
                std::string text;
                for (const auto& m : chosen)
                    text += m + "-";
                text += key;
                EXPECT_EQ(canonical_keystroke(text), want) << text;
            } while (std::next_permutation(chosen.begin(), chosen.end()));
        }
    }
}

TEST(KeysKeystroke, PartsOfAParsedKeystroke) {
    auto parsed = Keystroke::parse("alt-shift-cmd-p");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->modifiers().cmd);
    EXPECT_TRUE(parsed->modifiers().shift);
    EXPECT_TRUE(parsed->modifiers().alt);
    EXPECT_FALSE(parsed->modifiers().ctrl);
    EXPECT_FALSE(parsed->modifiers().fn);
    EXPECT_EQ(parsed->key(), "p");
    // After the modifier's own dash, a last dash is the key itself, so "cmd--" is cmd plus "-".
    EXPECT_EQ(Keystroke::parse("cmd--")->key(), "-");
    EXPECT_EQ(Keystroke::parse("-")->key(), "-");
    EXPECT_EQ(Keystroke::parse("fn-f")->key(), "f");
    EXPECT_EQ(Keystroke::parse("f24")->key(), "f24");
}

TEST(KeysKeystroke, InvalidTextsAreRefused) {
    // Near misses of the grammar: a missing key, a repeated or unknown modifier, wrong case, stray
    // blanks, an unknown key name. "f0", "f01" and "f25" bound the function keys, as "f24" is
    // accepted above.
    for (const char* text :
         {"",       " ",     "cmd-",         "shift-",  "cmd-cmd-a", "shift-cmd-shift-a",
          "Cmd-a",  "cmd-A", "cmd-shift",    "super-a", "control-a", "cmd+a",
          "cmd a",  "f0",    "f25",          "f01",     "enterr",    "Enter",
          "cmd-ab", "cmd- ", "cmd-\xc3\xa9", "a-b",     "--",        "cmd---",
          "fn",     "cmd-\t"}) {
        EXPECT_EQ(Keystroke::parse(text), std::nullopt) << '"' << text << '"';
    }
}

// The shown text is more than the keystroke in capitals: cmd is shown as Ctrl and ctrl as Super,
// and Alt comes before Shift though the canonical text puts shift first.
TEST(KeysKeystroke, KeyCapTexts) {
    const struct {
        const char* keystroke;
        const char* shown;
    } cases[] = {
        {"f5", "F5"},
        {"cmd-shift-1", "Ctrl+Shift+1"},
        {"shift-enter", "Shift+Enter"},
        {"cmd-shift-alt-p", "Ctrl+Alt+Shift+P"},
        {"ctrl-a", "Super+A"},
        {"cmd-/", "Ctrl+/"},
        {"escape", "Esc"},
        {"cmd-space", "Ctrl+Space"},
        {"shift-pagedown", "Shift+PgDown"},
        {"fn-up", "Fn+Up"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::ui::keystroke_display_text(*Keystroke::parse(c.keystroke)), c.shown)
            << c.keystroke;
}

// Codes with no base character give nullopt, such as 22 right after "=" at 21. us_unshifted hands
// a character back unchanged if it has no shift to undo.
TEST(KeysKeystroke, UsLayoutBaseKeys) {
    using orvane::ui::us_base_key;
    const struct {
        unsigned code;
        std::optional<char> base;
    } cases[] = {
        {10, '1'},          {18, '9'},         {19, '0'},  {20, '-'}, {21, '='},
        {22, std::nullopt}, {24, 'q'},         {34, '['},  {35, ']'}, {36, std::nullopt},
        {38, 'a'},          {47, ';'},         {48, '\''}, {49, '`'}, {50, std::nullopt},
        {51, '\\'},         {54, 'c'},         {59, ','},  {61, '/'}, {62, std::nullopt},
        {9, std::nullopt},  {0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(us_base_key(c.code), c.base) << "keycode " << c.code;
    EXPECT_EQ(orvane::ui::us_unshifted('!'), '1');
    EXPECT_EQ(orvane::ui::us_unshifted(')'), '0');
    EXPECT_EQ(orvane::ui::us_unshifted('?'), '/');
    EXPECT_EQ(orvane::ui::us_unshifted('{'), '[');
    EXPECT_EQ(orvane::ui::us_unshifted('a'), 'a');
    EXPECT_EQ(orvane::ui::us_unshifted('/'), '/');
}

}  // namespace
