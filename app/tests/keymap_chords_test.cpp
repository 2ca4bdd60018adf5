// The key-map editor's decisions without a window: the chord text of a captured keystroke,
// the chord list of a capture, the action and key filters, the conflict lines, what a
// confirmation stores, and the recording mark's pulse.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app/keymap/capture.hpp"
#include "orvane/app/keymap/filters.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/i18n/locale.hpp"

namespace {

using namespace orvane;
using app::keymap::chord_text;
using app::keymap::keystroke_text;
using app::keymap::toggle_chord;
using Chords = std::vector<std::string>;

// Each name is found by substring search, so order and separators do not matter, and an empty
// string gives no modifiers. No modifier name may be contained in another.
ui::Modifiers mods(std::string_view names) {
    ui::Modifiers m;
    m.fn = names.find("fn") != std::string_view::npos;
    m.ctrl = names.find("ctrl") != std::string_view::npos;
    m.alt = names.find("alt") != std::string_view::npos;
    m.cmd = names.find("cmd") != std::string_view::npos;
    m.shift = names.find("shift") != std::string_view::npos;
    return m;
}

// Labels, descriptions and conflict sentences follow the shared locale, so a test starts in
// English. TearDown restores it even after a failed assertion, which matters for the test that
// switches to Russian.
class KeymapText : public ::testing::Test {
  protected:
    void SetUp() override { i18n::set_locale(i18n::Locale::En); }
    void TearDown() override { i18n::set_locale(i18n::Locale::En); }
};

// keystroke_text orders the modifiers fn, ctrl, alt, cmd, shift, while chord_text puts alt behind
// shift. toggle_chord and the key filter compare whole strings, so a captured chord in the first
// order would miss its default.
TEST_F(KeymapText, KeystrokeTextPutsAltSecondAndTheChordIsSpeltAsTheTableSpellsIt) {
    struct Case {
        const char* held;
        const char* key;
        const char* text;
        const char* chord;
    };
    // A modifier or lock key alone, or an empty key name, gives empty text even with Cmd held.
    // toggle_chord ignores empty text, so pressing Shift on the way to Shift+Tab leaves the list
    // alone.
    const Case cases[] = {
        {"cmd shift", "up", "cmd-shift-up", "cmd-shift-up"},
        // The table writes Alt last: the captured chord must equal it.
        {"cmd shift alt", "p", "alt-cmd-shift-p", "cmd-shift-alt-p"},
        {"fn ctrl alt cmd shift", "f5", "fn-ctrl-alt-cmd-shift-f5", "fn-ctrl-cmd-shift-alt-f5"},
        {"", "A", "a", "a"},
        {"shift", "Tab", "shift-tab", "shift-tab"},
        {"alt", "Ü", "alt-Ü", "alt-Ü"},  // only ASCII letters are lower-cased; kept unparsed
        {"shift", "shift", "", ""},
        {"", "Option", "", ""},
        {"cmd", "capslock", "", ""},
        {"cmd", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keystroke_text(mods(c.held), c.key), c.text) << c.held << " + " << c.key;
        EXPECT_EQ(chord_text(mods(c.held), c.key), c.chord) << c.held << " + " << c.key;
    }
}

// Parses each default chord and spells it again from its modifiers and key. A default that came
// back in another spelling would not toggle itself off when pressed.
TEST_F(KeymapText, EveryDefaultChordCapturedByItsKeysIsTheTablesText) {
    for (const core::KeymapBinding& row : app::keys::builtin_keymap()) {
        for (const std::string& chord : row.chords) {
            const auto parsed = ui::Keystroke::parse(chord);
            ASSERT_TRUE(parsed) << chord;
            EXPECT_EQ(chord_text(parsed->modifiers(), parsed->key()), chord) << row.action;
        }
    }
}

// A row holds up to three chords, and a chord already present is removed even when the list is
// full. Otherwise the new one goes to the end, or overwrites the last of three: {"a", "b", "c"}
// with "d" gives {"a", "b", "d"}.
TEST_F(KeymapText, ToggleChordRemovesARepeatAppendsANewOneAndReplacesTheThird) {
    struct Case {
        Chords before;
        const char* text;
        Chords after;
    };
    const Case cases[] = {
        {{}, "cmd-up", {"cmd-up"}},
        {{"cmd-up"}, "cmd-up", {}},
        {{"f5", "cmd-up", "x"}, "cmd-up", {"f5", "x"}},
        {{"f5", "x"}, "cmd-up", {"f5", "x", "cmd-up"}},
        {{"a", "b", "c"}, "d", {"a", "b", "d"}},
        {{"a", "b", "c"}, "a", {"b", "c"}},
        {{"a"}, "", {"a"}},
    };
    for (const Case& c : cases) {
        Chords chords = c.before;
        toggle_chord(chords, c.text);
        EXPECT_EQ(chords, c.after) << "toggling " << c.text;
    }
    // Pressed again, a removed chord comes back at the end.
    Chords chords{"cmd-up", "f5"};
    toggle_chord(chords, "cmd-up");
    toggle_chord(chords, "cmd-up");
    EXPECT_EQ(chords, (Chords{"f5", "cmd-up"}));
    // Alt with Cmd and Shift, pressed on a row that holds it, toggles it off.
    Chords crash{"cmd-shift-alt-p"};
    toggle_chord(crash, chord_text(mods("alt cmd shift"), "p"));
    EXPECT_TRUE(crash.empty());
}

// An unknown action is recorded with ADD_FAILURE, because the fatal ASSERT macros need a function
// returning void. The caller then goes on with an empty row.
core::KeymapBinding builtin_row(std::string_view action) {
    for (core::KeymapBinding row : app::keys::builtin_keymap())
        if (row.action == action) return row;
    ADD_FAILURE() << "no row " << action;
    return {};
}

TEST_F(KeymapText, ActionFilterSearchesLabelsAndDescriptionsOnly) {
    const core::KeymapBinding hidden = builtin_row("orvane::ToggleHiddenFiles");  // "Hidden files"
    struct Case {
        const char* query;
        bool passes;
    };
    // The query is trimmed and compared without regard to case: "  HIDDEN Fi " becomes "hidden
    // fi", a part of the label. A blank query trims to nothing and lets the row pass.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"hidden", true},
        {"  HIDDEN Fi ", true},
        {"in listings", true},  // only the description has it
        {"Orvane", false},      // the context
        {"ToggleHiddenFiles", false},
        {"orvane::", false},
        {"copy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::keymap::action_filter_matches(hidden, c.query, std::nullopt), c.passes)
            << '"' << c.query << '"';

    // The row carries a context, an action and chords but no label, so the text has to be looked
    // up in the current locale during the call.
    i18n::set_locale(i18n::Locale::Ru);
    EXPECT_TRUE(app::keymap::action_filter_matches(hidden, "СКРЫТЫЕ", std::nullopt));
}

// The chord is compared whole and with case: "cmd-up" is found as the second chord of the first
// row, but not inside "cmd-shift-up". nullopt switches the key test off.
TEST_F(KeymapText, KeyFilterWantsTheExactChordAfterTheText) {
    const core::KeymapBinding up{"FileList", "orvane::MoveUp", {"up", "cmd-up"}};
    const core::KeymapBinding extend{"FileList", "orvane::MoveUpExtend", {"cmd-shift-up"}};
    EXPECT_TRUE(app::keymap::action_filter_matches(up, "", std::string("cmd-up")));
    EXPECT_FALSE(app::keymap::action_filter_matches(extend, "", std::string("cmd-up")));
    EXPECT_FALSE(app::keymap::action_filter_matches(up, "", std::string("CMD-UP")));
    EXPECT_TRUE(app::keymap::action_filter_matches(extend, "", std::nullopt));
    // The text test comes first.
    EXPECT_FALSE(app::keymap::action_filter_matches(up, "delete", std::string("cmd-up")));
}

TEST_F(KeymapText, ConflictLinesNameEveryActionOfTheContextInOrder) {
    const std::vector<core::KeymapBinding> rows = {
        {"FileList", "orvane::ActionF5", {"f5", "x"}},
        {"FileList", "orvane::ActionF6", {"x"}},
        {"Panel", "orvane::NewTab", {"y"}},  // another context never clashes
        {"FileList", "orvane::ActionF7", {"f7"}},
    };
    const core::KeymapBinding& row = rows[3];
    const Chords chords{"f5", "y", "x"};
    // Tries a new chord list for ActionF7 without storing it in the row. "f5" belongs to ActionF5
    // and "x" to ActionF5 and ActionF6, which gives two lines in the order of the list asked
    // about; "y" is bound in Panel alone and drops out.
    const auto conflicts = core::chord_conflicts(rows, row.context, row.action, chords);
    const std::vector<app::keymap::ConflictLine> expected = {
        {"f5", "already used for Copy"},
        {"x", "already used for Copy, Move"},
    };
    EXPECT_EQ(app::keymap::conflict_text(conflicts, row), expected);
}

TEST_F(KeymapText, ConfirmStoresTheDeltaOfEveryRowWithEarlierEditsKept) {
    std::vector<core::KeymapBinding> rows = app::keys::builtin_keymap();
    const auto index_of = [&](std::string_view action) {
        return static_cast<std::size_t>(
            std::ranges::find(rows, action, &core::KeymapBinding::action) - rows.begin());
    };
    const std::size_t f5 = index_of("orvane::ActionF5");
    const std::size_t f6 = index_of("orvane::ActionF6");
    const std::size_t crash = index_of("orvane::ForceCrash");
    rows[f5].chords = {"alt-5"};  // confirmed earlier

    // The fourth chord, "alt-8", exceeds the limit of three and is dropped.
    const auto confirmed =
        app::keymap::confirmed_keymap(rows, f6, Chords{"f6", "alt-6", "alt-7", "alt-8"});
    EXPECT_EQ(confirmed.rows[f6].chords, (Chords{"f6", "alt-6", "alt-7"}));
    EXPECT_EQ(confirmed.rows[f5].chords, Chords{"alt-5"});
    core::KeymapFile expected;
    // The delta holds differences from the defaults: alt-5 from the earlier edit, alt-6 and alt-7
    // from this one. "f6" is still a default and is not written. "f5" is held by no FileList row
    // any more and needs a null, or applying the delta would bring the default back.
    expected.keymap = {{"FileList",
                        {{"alt-5", "orvane::ActionF5"},
                         {"alt-6", "orvane::ActionF6"},
                         {"alt-7", "orvane::ActionF6"},
                         {"f5", std::nullopt}}}};
    EXPECT_EQ(confirmed.delta, expected) << confirmed.delta;
    EXPECT_EQ(core::effective(app::keys::builtin_keymap(), confirmed.delta), confirmed.rows);

    // The defaults, captured by their keys, store nothing.
    const auto defaults = app::keymap::confirmed_keymap(
        app::keys::builtin_keymap(), crash, Chords{chord_text(mods("alt shift cmd"), "p")});
    EXPECT_EQ(defaults.delta, core::KeymapFile{});
}

TEST_F(KeymapText, RecPulseRisesFromHalfToFullAndBack) {
    const std::pair<double, double> points[] = {
        {0.0, 0.5}, {0.25, 0.75}, {0.5, 1.0}, {0.75, 0.75}, {1.0, 0.5}};
    // The values at 0.0 and 1.0 agree, so a repeated cycle joins without a jump. The tolerance
    // allows for rounding.
    for (const auto& [t, opacity] : points)
        EXPECT_NEAR(app::keymap::rec_pulse_opacity(t), opacity, 1e-9) << "t = " << t;
}

}  // namespace
