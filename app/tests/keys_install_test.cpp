/*
 * Checks how a user key map is turned into bindings and how earlier bindings are switched off. The
 * file's edits are laid over the default rows, the resulting chords become binding specs, and
 * apply_keymap compares them with the defaults and the previously installed pairs to find what
 * needs a mask. install_keymap appends bindings and NoAction masks to a table where the last entry
 * for a context and keystroke wins. InstalledPairs carries the memory between installations, so
 * the same object must be passed each time.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orvane/app/keymap/apply.hpp"
#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/ui/binding_table.hpp"

namespace {

using namespace orvane::app;
using keymap::KeyBindingSpec;
using keymap::KeyPair;
using orvane::core::KeymapBinding;
using orvane::core::KeymapContext;
using orvane::core::KeymapFile;
using orvane::ui::ActionId;
using orvane::ui::KeyBindingTable;
using orvane::ui::Keystroke;

using Bindings = std::map<std::string, std::optional<std::string>>;

KeymapFile keymap_of(std::vector<KeymapContext> contexts) {
    return KeymapFile{1, std::move(contexts)};
}

std::string show(const std::vector<KeyPair>& pairs) {
    std::string out;
    for (const auto& [context, keystroke] : pairs)
        out += context + "/" + keystroke + " ";
    return out;
}

// ---- apply_keymap

std::vector<KeyBindingSpec> specs_of(const std::vector<KeymapBinding>& rows) {
    // Keeps row order and chord order, which the comparison with last.pairs() relies on.
    std::vector<KeyBindingSpec> specs;
    for (const auto& row : rows)
        for (const auto& chord : row.chords)
            specs.push_back({row.context, chord, row.action});
    return specs;
}

TEST(KeysApplyKeymap, Sequences) {
    const std::vector<KeymapBinding> defaults = {
        {"FileList", "orvane::SelectAll", {"cmd-a"}},
        {"FileList", "orvane::ActionF5", {"f5"}},
        {"FileList", "orvane::ActionF6", {"f6"}},
        {"Orvane", "orvane::Cancel", {"escape"}},
    };
    // Works on a copy of the defaults, so changes do not add up from step to step; what carries
    // over is the memory in last.
    auto with = [&](std::string_view action, std::vector<std::string> chords) {
        auto rows = defaults;
        for (auto& row : rows)
            if (row.action == action) row.chords = chords;
        return rows;
    };
    // The steps must run in this order. A mask is due for a pair that is a default or was
    // installed last time and is bound no longer. Removing alt-a again shows the second source: it
    // is in no default row and is known just from the step before. When f5 is added to F6 the pair
    // stays bound, so nothing is masked.
    const struct {
        const char* name;
        std::vector<KeymapBinding> effective;
        std::vector<KeyPair> masks;
    } steps[] = {
        {"first installation, no key map", defaults, {}},
        {"the only keystroke of F5 removed", with("orvane::ActionF5", {}), {{"FileList", "f5"}}},
        {"F5 restored", defaults, {}},
        {"a keystroke added to SelectAll", with("orvane::SelectAll", {"cmd-a", "alt-a"}), {}},
        {"and removed again", defaults, {{"FileList", "alt-a"}}},
        {"f5 moved to F6", with("orvane::ActionF6", {"f6", "f5"}), {}},
        {"f5 back on F5; escape, f6 and cmd-a removed",
         [&] {
             // Two further rows are emptied by index, 0 for SelectAll and 2 for ActionF6. The
             // expected masks are sorted by context and keystroke, not by the order of removal.
             auto rows = with("orvane::Cancel", {});
             rows[0].chords.clear();
             rows[2].chords.clear();
             return rows;
         }(),
         {{"FileList", "cmd-a"}, {"FileList", "f6"}, {"Orvane", "escape"}}},
    };
    keymap::InstalledPairs last;
    for (const auto& step : steps) {
        const auto specs = specs_of(step.effective);
        // Besides returning the masks, the call replaces the contents of last with the pairs of
        // specs. Masks are not remembered as installed pairs, as the check below shows.
        const auto masks = keymap::apply_keymap(last, defaults, step.effective, specs);
        EXPECT_EQ(masks, step.masks) << step.name << ": got " << show(masks);
        std::vector<KeyPair> remembered;
        for (const auto& spec : specs)
            remembered.emplace_back(spec.context, spec.keystroke);
        EXPECT_EQ(last.pairs(), remembered) << step.name;
    }
}

// Masks go by context and keystroke, not by action. Both default rows hold escape and neither
// keeps it, yet a single mask is enough.
TEST(KeysApplyKeymap, APairOfTwoDefaultRowsIsMaskedOnce) {
    const std::vector<KeymapBinding> defaults = {
        {"Orvane", "orvane::Cancel", {"escape"}},
        {"Orvane", "orvane::Confirm", {"escape", "enter"}},
    };
    const std::vector<KeymapBinding> effective = {
        {"Orvane", "orvane::Cancel", {}},
        {"Orvane", "orvane::Confirm", {"enter"}},
    };
    keymap::InstalledPairs last;
    EXPECT_EQ(keymap::apply_keymap(last, defaults, effective, specs_of(effective)),
              (std::vector<KeyPair>{{"Orvane", "escape"}}));
}

// ---- install_keymap

// What acts now: every (context, keystroke) whose last binding is not a mask.
std::map<std::pair<std::string, std::string>, ActionId> acting(const KeyBindingTable& table) {
    // lookup already answers with the last binding, so meeting the same slot several times gives
    // the same result. The map makes the comparison independent of the order of registration.
    std::map<std::pair<std::string, std::string>, ActionId> now;
    for (const auto& binding : table.bindings()) {
        const auto action = table.lookup(binding.context, binding.keystroke);
        const std::pair<std::string, std::string> slot{binding.context,
                                                       binding.keystroke.to_string()};
        if (action && *action != ActionId::NoAction)
            now[slot] = *action;
        else
            now.erase(slot);
    }
    return now;
}

// What should act: the parsable keystrokes of the effective rows.
std::map<std::pair<std::string, std::string>, ActionId> expected(const KeymapFile& file) {
    // If two rows hold the same slot, the later row overwrites the earlier, as the last binding
    // does in the table. The action name must be known to build_action, whose result is
    // dereferenced.
    std::map<std::pair<std::string, std::string>, ActionId> want;
    for (const auto& row : keys::effective_keymap(file))
        for (const auto& chord : row.chords)
            if (auto keystroke = Keystroke::parse(chord))
                want[{row.context, keystroke->to_string()}] = *orvane::ui::build_action(row.action);
    return want;
}

// Two empty-looking answers differ: nullopt means that the pair has no binding in the table,
// NoAction that a mask is its last one.
std::optional<ActionId> at(const KeyBindingTable& table, const char* context,
                           const char* keystroke) {
    return table.lookup(context, *Keystroke::parse(keystroke));
}

std::vector<std::string> chords_of(const KeymapFile& file, std::string_view context,
                                   std::string_view action) {
    for (const auto& row : keys::effective_keymap(file))
        if (row.context == context && row.action == action) return row.chords;
    // The marker keeps a missing row apart from a row that has lost its chords, which gives an
    // empty list.
    return {"<no row>"};
}

// The table and the installed pairs live as long as one test, so calls of install within it build
// on each other. GoogleTest makes a new fixture object for the next test.
class KeysInstall : public ::testing::Test {
  protected:
    void SetUp() override { table_.bind_keys(keys::default_ui_key_bindings()); }

    // Installs and checks that exactly the effective bindings act afterwards.
    void install(const KeymapFile& file) {
        // Installation appends to the table, so the entries from the old size onwards are the ones
        // this call added. The check after it covers the whole table, including what older entries
        // would still do.
        const auto before = table_.bindings().size();
        keys::install_keymap(table_, last_, file);
        added_ = std::vector<orvane::ui::KeyBinding>(table_.bindings().begin() + before,
                                                     table_.bindings().end());
        EXPECT_EQ(acting(table_), expected(file));
    }
    std::vector<std::string> masks() const {
        std::vector<std::string> out;
        for (const auto& binding : added_)
            if (binding.action == ActionId::NoAction)
                out.push_back(binding.context + "/" + binding.keystroke.to_string());
        return out;
    }

    KeyBindingTable table_;
    keymap::InstalledPairs last_;
    std::vector<orvane::ui::KeyBinding> added_;
};

TEST_F(KeysInstall, NoKeymapRegistersTheDefaultsAgain) {
    install(KeymapFile{});
    // Defaults are appended again although SetUp has already bound the table; nothing is skipped
    // as a duplicate.
    EXPECT_EQ(added_.size(), 89u);
    EXPECT_TRUE(masks().empty());
    EXPECT_EQ(at(table_, "FileList", "f5"), ActionId::ActionF5);
}

TEST_F(KeysInstall, NullUnbindsAndMasks) {
    const auto file = keymap_of({{"FileList", Bindings{{"f5", std::nullopt}}}});
    install(file);
    EXPECT_EQ(masks(), std::vector<std::string>{"FileList/f5"});
    // The older f5 binding stays in the table and the mask behind it wins, hence NoAction and not
    // nullopt.
    EXPECT_EQ(at(table_, "FileList", "f5"), ActionId::NoAction);
    EXPECT_TRUE(chords_of(file, "FileList", "orvane::ActionF5").empty());
}

TEST_F(KeysInstall, AKeystrokeMovedToAnotherAction) {
    const auto file = keymap_of({{"FileList", Bindings{{"f5", "orvane::ActionF6"}}}});
    install(file);
    // The pair FileList and f5 is still bound, just to another action. A mask after it would
    // switch off the new binding.
    EXPECT_TRUE(masks().empty());
    EXPECT_EQ(at(table_, "FileList", "f5"), ActionId::ActionF6);
    EXPECT_EQ(chords_of(file, "FileList", "orvane::ActionF6"),
              (std::vector<std::string>{"f6", "f5"}));
    EXPECT_TRUE(chords_of(file, "FileList", "orvane::ActionF5").empty());
}

TEST_F(KeysInstall, AddedThenRemovedIsMasked) {
    install(keymap_of({{"FileList", Bindings{{"cmd-shift-a", "orvane::SelectAll"}}}}));
    EXPECT_EQ(at(table_, "FileList", "cmd-shift-a"), ActionId::SelectAll);
    install(KeymapFile{});
    // No default row has this chord, so the mask can come just from last_, filled by the first
    // installation.
    EXPECT_EQ(masks(), std::vector<std::string>{"FileList/cmd-shift-a"});
    EXPECT_EQ(at(table_, "FileList", "cmd-shift-a"), ActionId::NoAction);
}

TEST_F(KeysInstall, AtMostThreeKeystrokesDefaultsFirst) {
    // Bindings is a sorted map, so the chords are taken as alt-a, alt-s, cmd-shift-a, whatever the
    // order written here. The default cmd-a uses one of three places, and cmd-shift-a finds none
    // left.
    const auto file = keymap_of({{"FileList", Bindings{{"cmd-shift-a", "orvane::SelectAll"},
                                                       {"alt-s", "orvane::SelectAll"},
                                                       {"alt-a", "orvane::SelectAll"}}}});
    install(file);
    EXPECT_EQ(chords_of(file, "FileList", "orvane::SelectAll"),
              (std::vector<std::string>{"cmd-a", "alt-a", "alt-s"}));
    EXPECT_EQ(at(table_, "FileList", "cmd-shift-a"), std::nullopt);
}

TEST_F(KeysInstall, AnActionWithoutARowInTheContextGetsNothing) {
    // NewTab has no row in Orvane, and Nowhere has no rows at all. An edit can add chords to an
    // existing row but does not create one, so the count stays at that of the defaults.
    install(keymap_of({{"Orvane", Bindings{{"cmd-e", "orvane::NewTab"}}},
                       {"Nowhere", Bindings{{"cmd-e", "orvane::NewTab"}}}}));
    EXPECT_EQ(at(table_, "Orvane", "cmd-e"), std::nullopt);
    EXPECT_EQ(added_.size(), 89u);
}

TEST_F(KeysInstall, AnInvalidKeystrokeIsSkippedAlone) {
    install(keymap_of({{"FileList", Bindings{{"cmd-shift-q", "orvane::SelectAll"},
                                             {"cmd-bogus", "orvane::SelectAll"}}}}));
    EXPECT_EQ(at(table_, "FileList", "cmd-shift-q"), ActionId::SelectAll);
    EXPECT_EQ(at(table_, "FileList", "cmd-a"), ActionId::SelectAll);
    EXPECT_EQ(added_.size(), 90u);         // 89 defaults and cmd-shift-q
    // 89 defaults and both added chords make 91 pairs, one more than the bindings registered.
    EXPECT_EQ(last_.pairs().size(), 91u);  // the invalid one was still a binding
}

TEST_F(KeysInstall, ResetMasksAddedAndRestoresRemoved) {
    install(keymap_of(
        {{"FileList", Bindings{{"cmd-i", std::nullopt}, {"alt-x", "orvane::GetInfoFile"}}},
         {"Orvane", Bindings{{"cmd-h", std::nullopt}}}}));
    EXPECT_EQ(masks(), (std::vector<std::string>{"FileList/cmd-i", "Orvane/cmd-h"}));
    // The reset appends cmd-i and cmd-h again behind their masks, which makes them act once more.
    // alt-x is no default and is gone from the new rows, so it gets the one mask.
    install(KeymapFile{});
    EXPECT_EQ(masks(), std::vector<std::string>{"FileList/alt-x"});
    EXPECT_EQ(at(table_, "FileList", "cmd-i"), ActionId::GetInfoFile);
    EXPECT_EQ(at(table_, "Orvane", "cmd-h"), ActionId::ToggleHiddenFiles);
}

TEST_F(KeysInstall, MasksComeAfterTheBindingsInByteOrder) {
    install(keymap_of({{"TransferStart", Bindings{{"p", std::nullopt}, {"a", std::nullopt}}},
                       {"FileList", Bindings{{"f8", std::nullopt}, {"cmd-b", std::nullopt}}},
                       {"Orvane", Bindings{{"tab", std::nullopt}}}}));
    EXPECT_EQ(masks(), (std::vector<std::string>{"FileList/cmd-b", "FileList/f8", "Orvane/tab",
                                                 "TransferStart/a", "TransferStart/p"}));
    // Each of the five nulls takes away one default chord: 89 less 5 leaves 84 bindings, followed
    // by 5 masks.
    ASSERT_EQ(added_.size(), 84u + 5u);
    for (std::size_t i = 0; i < 84; ++i)
        EXPECT_NE(added_[i].action, ActionId::NoAction) << i;
}

// Both keys are brought to the table's modifier order before they are compared. Without that, the
// null for "alt-shift-cmd-p" would miss the default "cmd-shift-alt-p" and leave it acting.
TEST_F(KeysInstall, ChordsSpeltInAnotherOrderMeetTheirDefaults) {
    const auto file =
        keymap_of({{"Orvane", Bindings{{"alt-shift-cmd-p", std::nullopt}}},
                   {"FileList", Bindings{{"shift-cmd-c", "orvane::CopyNameToClipboard"}}}});
    install(file);
    EXPECT_EQ(masks(), std::vector<std::string>{"Orvane/cmd-shift-alt-p"});
    EXPECT_EQ(at(table_, "Orvane", "cmd-shift-alt-p"), ActionId::NoAction);
    EXPECT_EQ(at(table_, "FileList", "cmd-shift-c"), ActionId::CopyNameToClipboard);
    EXPECT_EQ(chords_of(file, "FileList", "orvane::CopyNameToClipboard"),
              std::vector<std::string>{"cmd-shift-c"});
    // Giving cmd-shift-c to CopyNameToClipboard takes it from the row that had it, which is left
    // without chords.
    EXPECT_TRUE(chords_of(file, "FileList", "orvane::CopyPathToClipboard").empty());
}

// Two spellings of one chord collapse into a single entry: "alt-cmd-p" and "cmd-alt-p" leave "y".
// The winner in both pairs is the key already in table order, which is also the later one in the
// sorted map. Text that is no keystroke keeps its key and value.
TEST(KeysCanonicalKeymap, SpellingsMeet) {
    const auto file = keymap_of({{"C", Bindings{{"alt-cmd-p", "x"},
                                                {"cmd-alt-p", "y"},
                                                {"shift-alt-q", "z"},
                                                {"alt-shift-q", "w"},
                                                {"not a key", "v"}}}});
    const auto want =
        keymap_of({{"C", Bindings{{"cmd-alt-p", "y"}, {"shift-alt-q", "z"}, {"not a key", "v"}}}});
    EXPECT_EQ(keys::canonical_keymap(file), want);
}

}  // namespace
