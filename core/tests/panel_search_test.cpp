/*
 * Checks name search in two layers: the matchers, which return the matched character positions,
 * and find_search, which moves the panel's cursor among matching rows. Mode 0 takes the pattern's
 * characters in order with gaps allowed, mode 1 a wildcard pattern held to the start of the name,
 * and mode 2 that pattern anywhere in it. The step argument of find_search is 0 to land on the
 * first candidate, 1 for the next and 2 for the previous, wrapping at the ends. Without a match it
 * returns false and leaves the cursor alone.
 */
#include <gtest/gtest.h>

#include "orvane/core/panel/search.hpp"
#include "panel_test_support.hpp"

namespace orvane::core::panel {
namespace {

using namespace testing;

// Keeps "none", no match, apart from "[]", a match that covers no characters, as a pattern of
// stars alone gives.
std::string show(const std::optional<search::MatchIndices>& m) {
    if (!m) return "none";
    std::string out = "[";
    for (std::size_t i = 0; i < m->size(); ++i)
        out += (i ? " " : "") + std::to_string((*m)[i]);
    return out + "]";
}

TEST(SearchMatchTest, Table) {
    struct Case {
        std::string name, pattern;
        std::uint8_t mode;
        std::string want;
    };
    // Positions count characters, not bytes: in "éabc" the b is 2 although é takes two bytes, and
    // an invalid byte counts as one. Mode 2 collects repeated matches without overlap, so "aa" in
    // "aaa" gives [0 1] alone. The "\xff" literal stands apart from "ab" because a hex escape
    // would swallow those letters as further digits.
    const Case cases[] = {
        {"abcabc", "ac", 0, "[0 2]"},     {"abcabc", "ca", 0, "[2 3]"},
        {"abcabc", "x", 0, "none"},       {"abcabc", "", 0, "none"},
        {"abcabc", "", 1, "none"},        {"ABCabc", "aCb", 0, "[0 2 4]"},
        {"abcabc", "ab", 1, "[0 1]"},     {"abcabc", "bc", 1, "none"},
        {"abcabc", "*bc", 1, "[1 2]"},    {"abcabc", "a*c", 1, "[0 2]"},
        {"abcabc", "**", 1, "[]"},        {"abcabc", "*", 2, "[]"},
        {"abcabc", "bc", 2, "[1 2 4 5]"}, {"abcabc", "a*c", 2, "[0 2 3 5]"},
        {"abcabc", "AB", 2, "[0 1 3 4]"}, {"abcabc", "cab*", 2, "[2 3 4]"},
        {"abc", "abcd", 1, "none"},       {"abc", "*d", 1, "none"},
        {"éabc", "bc", 2, "[2 3]"},       {"Éab", "éa", 1, "[0 1]"},
        {"xÄb", "äb", 0, "[1 2]"},        {std::string("\xff") + "ab", "b", 2, "[2]"},
        {"aaa", "aa", 2, "[0 1]"},
    };
    for (const Case& c : cases) {
        // The mode is cast because a stream prints std::uint8_t as a character.
        EXPECT_EQ(show(search::search_match_indices(c.name, c.pattern, c.mode)), c.want)
            << "name \"" << c.name << "\" pattern \"" << c.pattern << "\" mode " << int(c.mode);
    }
    // The matchers themselves: an empty wildcard pattern matches, an empty subsequence not.
    EXPECT_EQ(show(search::wildcard_match_indices("abc", "", true)), "[]");
    EXPECT_EQ(show(search::subsequence_match_indices("abc", "")), "none");
}

class FindSearchTest : public ::testing::Test {
  protected:
    // Replaces the sorted rows with the names in the order given, after a parent row, so the first
    // name is row 1. Hidden names get rows too, which leaves skipping them to find_search.
    PanelState panel(std::vector<std::string> names) {
        for (const std::string& n : names)
            t.fs.add_file("/d/" + n, "");
        PanelState p = PanelState::open(t.mount(), vp("/d"), {}, 0);
        // Keep the listing order of the test.
        std::vector<EntryLite> rows{EntryLite::parent_row()};
        for (const std::string& n : names)
            rows.push_back(EntryLite::make(n, MimeText(), false));
        p.entries = std::move(rows);
        return p;
    }
    TestFs t;
};

// The candidates are rows 2 and 4, which begin with the pattern, then 1 and 3, which hold it with
// or without gaps; stepping follows that order and not the row order.
TEST_F(FindSearchTest, FuzzyCandidatesPrefixGroupFirst) {
    PanelState p = panel({"xabc", "abc", "ab_c", "ABCD"});
    ASSERT_TRUE(p.find_search("abc", 0, 0));
    EXPECT_EQ(p.cursor, 2u);  // abc
    EXPECT_TRUE(p.find_search("abc", 1, 0));
    EXPECT_EQ(p.cursor, 4u);  // ABCD, still the prefix group
    EXPECT_TRUE(p.find_search("abc", 1, 0));
    EXPECT_EQ(p.cursor, 1u);  // xabc
    EXPECT_TRUE(p.find_search("abc", 1, 0));
    EXPECT_EQ(p.cursor, 3u);  // ab_c
    EXPECT_TRUE(p.find_search("abc", 1, 0));
    EXPECT_EQ(p.cursor, 2u);  // wrapped
    EXPECT_TRUE(p.find_search("abc", 2, 0));
    EXPECT_EQ(p.cursor, 3u);  // previous wraps back
    EXPECT_EQ(p.anchor, p.cursor);
}

TEST_F(FindSearchTest, PrefixGroupByTheLowerCasedName) {
    PanelState p = panel({"xÄb", "ÄBc", "README.md", "a-readme"});
    ASSERT_TRUE(p.find_search("äB", 0, 0));
    EXPECT_EQ(p.cursor, 2u);  // ÄBc begins with it
    ASSERT_TRUE(p.find_search("äB", 1, 0));
    EXPECT_EQ(p.cursor, 1u);  // xÄb holds it in order
    ASSERT_TRUE(p.find_search("Read", 0, 0));
    EXPECT_EQ(p.cursor, 3u);
    ASSERT_TRUE(p.find_search("Read", 1, 0));
    EXPECT_EQ(p.cursor, 4u);
}

// A cursor outside the candidates counts as standing on the first one. For "t" these are rows 2
// and 3, so next gives 3, and previous wraps from 2 to 3.
TEST_F(FindSearchTest, StepsFromARowThatIsNotACandidate) {
    PanelState p = panel({"one", "two", "three"});
    p.cursor = 0;  // the parent row
    ASSERT_TRUE(p.find_search("t", 1, 1));
    EXPECT_EQ(p.cursor, 3u);  // the second candidate
    p.cursor = 1;
    ASSERT_TRUE(p.find_search("t", 2, 1));
    EXPECT_EQ(p.cursor, 3u);  // the one before the first, wrapped
    p.cursor = 1;
    ASSERT_TRUE(p.find_search("o", 1, 1));
    EXPECT_EQ(p.cursor, 1u);  // the only one
}

// The cursor starts on row 2, so a failed search that moved it to the hidden row 1 or back to the
// parent would show.
TEST_F(FindSearchTest, NoMatchAndHiddenNames) {
    PanelState p = panel({".secret", "plain"});
    p.cursor = 2;
    EXPECT_FALSE(p.find_search("sec", 0, 2));
    EXPECT_FALSE(p.find_search("", 0, 2));
    EXPECT_EQ(p.cursor, 2u);
    EXPECT_FALSE(p.find_search("..", 0, 2));  // never the parent row
    p.show_hidden_files = true;
    EXPECT_TRUE(p.find_search("sec", 0, 2));
    EXPECT_EQ(p.cursor, 1u);
}

}  // namespace
}  // namespace orvane::core::panel
