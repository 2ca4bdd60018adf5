// Which keystroke an action-bar cell shows, over a lookup that stands for keymap.json.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/app/chrome/action_bar.hpp"

namespace {

using namespace orvane;
using app::chrome::action_bar_keystroke;

// F1 belongs to the "Orvane" context and F2 to F8 to "FileList". Numbers outside 1 to 8 have no
// source at all, which the next test relies on when it counts lookups.
TEST(ShellActionBar, KeyHintSources) {
    const auto f1 = app::chrome::key_hint_source(1);
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->context, "Orvane");
    EXPECT_EQ(f1->action, "orvane::ActionF1");
    for (std::uint8_t key = 2; key <= 8; ++key) {
        const auto source = app::chrome::key_hint_source(key);
        ASSERT_TRUE(source) << int(key);
        EXPECT_EQ(source->context, "FileList");
        EXPECT_EQ(source->action, "orvane::ActionF" + std::to_string(key));
    }
    EXPECT_FALSE(app::chrome::key_hint_source(0));
    EXPECT_FALSE(app::chrome::key_hint_source(9));
}

TEST(ShellActionBar, TheCapFollowsTheKeymapAndFallsBackToTheFunctionKey) {
    using Rows = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;
    // A row that holds no value stands for a removed binding and an absent row for one never
    // listed. The lookup returns an empty result for both, so both end in the same fallback.
    struct Case {
        const char* what;
        std::uint8_t key;
        Rows rows;                            // a missing row: no such row at all
        std::optional<std::string> expected;  // canonical text, none: empty cap
    };
    // The function key is the fallback whenever the lookup gives nothing usable, including text
    // that does not parse. Key 9 shows "f9" although a row offers "cmd-9", because that row is
    // never asked for. Keys 0 and 30 give an empty cap.
    const Case cases[] = {
        {"default", 5, {{{"FileList", "orvane::ActionF5"}, "f5"}}, "f5"},
        {"default F1", 1, {{{"Orvane", "orvane::ActionF1"}, "f1"}}, "f1"},
        {"rebound", 5, {{{"FileList", "orvane::ActionF5"}, "cmd-5"}}, "cmd-5"},
        {"rebound, spelt in another order",
         3,
         {{{"FileList", "orvane::ActionF3"}, "shift-cmd-3"}},
         "cmd-shift-3"},
        {"binding removed", 5, {{{"FileList", "orvane::ActionF5"}, std::nullopt}}, "f5"},
        {"no row", 6, {}, "f6"},
        {"F1 looked up in the wrong context",
         1,
         {{{"FileList", "orvane::ActionF1"}, "cmd-1"}},
         "f1"},
        {"unparsable text", 7, {{{"FileList", "orvane::ActionF7"}, "cmd-nonsense"}}, "f7"},
        {"key 9", 9, {{{"FileList", "orvane::ActionF9"}, "cmd-9"}}, "f9"},
        {"key 0", 0, {{{"FileList", "orvane::ActionF0"}, "cmd-0"}}, std::nullopt},
        {"key 30", 30, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Records each question, so the test can check how often the keymap was consulted as well
        // as the answer.
        std::vector<std::pair<std::string, std::string>> asked;
        const auto lookup = [&](std::string_view context, std::string_view action) {
            asked.emplace_back(std::string(context), std::string(action));
            const auto row = c.rows.find({std::string(context), std::string(action)});
            return row == c.rows.end() ? std::nullopt : row->second;
        };
        const std::optional<ui::Keystroke> cap = action_bar_keystroke(c.key, lookup);
        // Compares canonical text, so "shift-cmd-3" in the keymap is expected back as
        // "cmd-shift-3".
        EXPECT_EQ(cap ? std::optional(cap->to_string()) : std::nullopt, c.expected) << c.what;
        // Keys outside 1 to 8 have no row to ask for.
        EXPECT_EQ(asked.size(), c.key >= 1 && c.key <= 8 ? 1u : 0u) << c.what;
    }
}

TEST(ShellActionBar, CellWidthsShareTheBarAndGiveLongLabelsTheirRoom) {
    using app::chrome::fit_cell_widths;
    struct Case {
        const char* what;
        int available;
        std::vector<int> needed;
        std::vector<int> expected;
    };
    // Cells needing more than an equal share are fixed at their need and the others share the rest
    // again. With 400 for 30, 160, 95, 30 the share is 100, so 160 is fixed; 240 over three is 80,
    // so 95 is fixed too; 145 over two gives 73 and 72, the spare pixel going to the first.
    const Case cases[] = {
        {"every need fits an equal share", 400, {50, 90, 100, 60}, {100, 100, 100, 100}},
        {"the rest of an uneven split goes to the first cells", 10, {1, 1, 1}, {4, 3, 3}},
        {"one long label takes what it needs", 400, {50, 150, 60, 60}, {84, 150, 83, 83}},
        {"a second one is held once the share shrinks", 400, {30, 160, 95, 30}, {73, 160, 95, 72}},
        {"needs that exactly fill the bar", 300, {100, 150, 50}, {100, 150, 50}},
        {"too little room: in proportion to the needs", 300, {100, 200, 300}, {50, 100, 150}},
        {"no needs at all", 9, {0, 0, 0}, {3, 3, 3}},
        {"no room", 0, {10, 10}, {0, 0}},
        {"less than nothing", -20, {10, 10}, {0, 0}},
        {"no cells", 100, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> widths = fit_cell_widths(c.available, c.needed);
        EXPECT_EQ(widths, c.expected) << c.what;
        // With cells and room, the widths must fill the bar to the pixel in spite of rounding.
        // Zero or negative room gives zero widths instead, so the sum is not compared there.
        if (c.available > 0 && !c.needed.empty()) {
            int sum = 0;
            for (int w : widths)
                sum += w;
            EXPECT_EQ(sum, c.available) << c.what;
        }
    }
}

}  // namespace
