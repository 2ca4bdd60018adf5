// Splitting a file's text into the editor's lines and putting the breaks back at a save.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/preview_text/text_lines.hpp"

namespace orvane::preview_text {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
// Kept apart from the text around it because a hex escape swallows the hex digits that follow:
// written inline before "b", the last byte would be read as \xA0b.
const std::string kNbsp = "\xC2\xA0";
const std::string kLs = "\xE2\x80\xA8";  // U+2028 stays inside its line
const std::string kPs = "\xE2\x80\xA9";  // U+2029 ends one

struct Case {
    const char* name;
    std::string text;
};

// Must stay below the constants above: objects at namespace scope are initialised in order of
// definition, and these rows concatenate them.
const Case kCases[] = {
    {"lf", "one\ntwo\nthree\n"},
    {"crlf", "one\r\ntwo\r\nthree\r\n"},
    {"lone cr", "one\rtwo\rthree"},
    {"mixed", "one\r\ntwo\nthree\rfour\n\r\n"},
    {"nbsp", "a" + kNbsp + "b\nc" + kNbsp + "\n"},
    {"line separator", "a" + kLs + "b\nc\n"},
    {"paragraph separator", "a" + kPs + "b" + kPs + "c"},
    {"bom", kBom + "one\r\ntwo\r\n"},
    {"tabs", "\tone\n\t\ttwo\t\n"},
    {"no final break", "one\ntwo"},
    {"empty", ""},
    {"only breaks", "\n\r\n\r"},
};

// Holds the shape of TextLines: one break per line, the last one empty. "one\rtwo\rthree" gives
// the breaks CR, CR and "". Even empty text has one line, so back() is valid.
TEST(TextLines, SplitAndJoinGiveTheBytesBack) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TextLines lines = split_lines(c.text);
        ASSERT_EQ(lines.lines.size(), lines.breaks.size());
        EXPECT_TRUE(lines.breaks.back().empty());
        EXPECT_EQ(join_lines(lines), c.text);
        // Saving the lines unchanged writes the same bytes.
        EXPECT_EQ(restore_breaks(lines, lines.lines), c.text);
    }
}

// Four breaks make five lines, the last one empty because the text ends in a break. The editor's
// text has LF for each break and no mark.
TEST(TextLines, TheEditorSeesOneLinePerBlockWithoutTheMark) {
    const TextLines lines = split_lines(kBom + "a\r\nb" + kLs + "c\rd" + kPs + "e\n");
    EXPECT_TRUE(lines.bom);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"a", "b" + kLs + "c", "d", "e", ""}));
    EXPECT_EQ(lines.breaks, (std::vector<std::string>{"\r\n", "\r", kPs, "\n", ""}));
    EXPECT_EQ(editor_text(lines), "a\nb" + kLs + "c\nd\ne\n");
}

TEST(TextLines, AnEditedLineKeepsItsBreakAndItsNeighboursKeepTheirs) {
    const TextLines loaded = split_lines("one\r\ntwo\nthree\rfour");
    std::vector<std::string> edited = loaded.lines;
    edited[1] = "TWO";
    EXPECT_EQ(restore_breaks(loaded, edited), "one\r\nTWO\nthree\rfour");
    edited[3] = "FOUR";
    EXPECT_EQ(restore_breaks(loaded, edited), "one\r\nTWO\nthree\rFOUR");
}

TEST(TextLines, InsertedAndDeletedLines) {
    // The first three lines end in CRLF, LF and CR and d in nothing, so each saved text shows
    // which line a break was taken from.
    const TextLines loaded = split_lines("a\r\nb\nc\rd");
    const struct {
        const char* name;
        std::vector<std::string> edited;
        std::string saved;
    } cases[] = {
        // Enter in the middle of "b": both halves keep b's break.
        {"split", {"a", "b1", "b2", "c", "d"}, "a\r\nb1\nb2\nc\rd"},
        {"new line after c", {"a", "b", "c", "x", "d"}, "a\r\nb\nc\rx\rd"},
        {"new first line", {"x", "a", "b", "c", "d"}, "x\r\na\r\nb\nc\rd"},
        {"deleted b", {"a", "c", "d"}, "a\r\nc\rd"},
        {"joined b and c", {"a", "bc", "d"}, "a\r\nbc\nd"},
        // The last line had no break: it ends the file still, and the one above takes the
        // file's first break.
        {"split the last line", {"a", "b", "c", "d1", "d2"}, "a\r\nb\nc\rd1\r\nd2"},
        {"two changes apart", {"A", "b", "c", "D"}, "A\r\nb\nc\rD"},
        {"everything new", {"x", "y"}, "x\r\ny"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restore_breaks(loaded, c.edited), c.saved);
    }
}

TEST(TextLines, AFinalBreakAndTheMarkStayAsLoaded) {
    const TextLines with_break = split_lines(kBom + "a\r\nb\r\n");
    // The edited lines carry no mark, so it has to come from the loaded text. The final "" stands
    // for the end after the last break.
    EXPECT_EQ(restore_breaks(with_break, std::vector<std::string>{"a", "B", ""}),
              kBom + "a\r\nB\r\n");
    const TextLines plain = split_lines("a");
    // The loaded text has no break to copy, so the new one is LF.
    EXPECT_EQ(restore_breaks(plain, std::vector<std::string>{"a", "b"}), "a\nb");
}

TEST(TextLines, ManyChangesFallBackToLinesByPosition) {
    std::string text;
    std::vector<std::string> edited;
    // Even lines end in LF and odd ones in CRLF, and no edited line equals a loaded one, so only
    // the position can tell which break belongs where.
    for (int i = 0; i < 5000; ++i) {
        text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
        edited.push_back("changed " + std::to_string(i));
    }
    const TextLines loaded = split_lines(text);
    // The loaded text ends in a break and so has 5001 lines; the edited list needs the same count.
    edited.push_back("");
    const std::string saved = restore_breaks(loaded, edited);
    EXPECT_EQ(split_lines(saved).breaks, loaded.breaks);
}

}  // namespace
}  // namespace orvane::preview_text
