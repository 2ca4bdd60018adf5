/*
 * Drives the terminal grid from the outside: escape sequences go in through feed, and the tests
 * look at what comes out as cell snapshots, queued events, modes, selection and row stamps. A
 * small harness ties a grid to its event queue, drains the queue on request and turns snapshots
 * into row text or single cells. Many tests are tables of byte strings with expected results, and
 * several cut the same bytes into separate feeds, since parser state has to survive from one feed
 * to the next. Later tests feed malformed sequences, then check that the grid still works.
 */
#include "orvane/terminal/grid_model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::terminal {
namespace {

// The queue is declared before the grid because members are built in declaration order and the
// grid's proxy takes the queue.
struct Model {
    explicit Model(uint32_t columns = 20, uint32_t lines = 3)
        : queue(make_event_queue()), grid(columns, lines, EventProxy(queue)) {}

    // Takes the events and leaves the queue empty, so each call returns just what was queued since
    // the last one.
    std::vector<TerminalCoreEvent> events() {
        auto q = queue->lock();
        return std::exchange(*q, {});
    }

    // The text of a visible row, trailing blanks dropped.
    std::string row_text(uint32_t row) const {
        auto snap = grid.snapshot();
        std::string out;
        for (const auto& c : snap.cells) {
            if (c.point.line + snap.display_offset != static_cast<int32_t>(row)) continue;
            // The second half of a wide character is skipped, so the character counts once.
            // Non-ASCII characters come out as "?", and combining marks do not appear at all;
            // tests that need those look at the cell itself.
            if (c.cell.flags & kWideCharSpacer) continue;
            if (c.cell.c < 0x80)
                out.push_back(static_cast<char>(c.cell.c));
            else
                out += "?";
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }

    // The reference points into snap, which the next call replaces, so use it before asking for
    // another cell. A point outside the snapshot throws, which fails the test.
    const Cell& cell(int32_t line, uint32_t column) {
        snap = grid.snapshot();
        for (const auto& c : snap.cells) {
            if (c.point == Point{line, column}) return c.cell;
        }
        throw std::out_of_range("no such cell");
    }

    std::shared_ptr<EventQueue> queue;
    GridModel grid;
    CellSnapshot snap;
};

std::string numbered_lines(int count) {
    std::string out;
    // There is no line break after the last line, so it stays on the bottom row: 10 lines on a
    // 3-row grid leave exactly 7 in the scrollback. The carriage return is needed because a bare
    // line feed moves down without going back to column 0.
    for (int i = 0; i < count; ++i) {
        if (i) out += "\r\n";
        out += "line" + std::to_string(i);
    }
    return out;
}

TEST(GridModel, QueryRepliesArePtyWritesInOrder) {
    Model m;
    // Asks for device attributes, status and cursor position. The position reply counts from 1, so
    // the home cell is reported as 1;1.
    m.grid.feed("\x1b[c\x1b[5n\x1b[6n");
    auto events = m.events();
    ASSERT_EQ(events.size(), 3u);
    const char* want[] = {"\x1b[?1;2c", "\x1b[0n", "\x1b[1;1R"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].kind, TerminalCoreEvent::Kind::PtyWrite);
        EXPECT_EQ(events[i].text, want[i]) << "reply " << i;
    }
}

TEST(GridModel, TitleBellColourAndClipboardQueriesQueueNothing) {
    Model m;
    // The first BEL ends the title and the second is a bell of its own. The rest are colour and
    // clipboard queries, two window size reports and cursor blinking; none may queue an event or
    // leave text on the screen.
    m.grid.feed(
        "\x1b]0;title\x07\x07\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]4;1;?\x07\x1b]52;c;?\x07"
        "\x1b[14t\x1b[18t\x1b[?12h");
    EXPECT_TRUE(m.events().empty());
    EXPECT_EQ(m.row_text(0), "");
}

TEST(GridModel, ClipboardStoreArrivesWholeHoweverTheOutputIsCut) {
    const std::string sequence = "ab\x1b]52;c;aGVsbG8gd29ybGQ=\x1b\\cd";
    for (size_t cut = 0; cut <= sequence.size(); ++cut) {
        // Each pair of cuts makes three feeds. Equal cuts leave the middle one empty, and some
        // cuts fall inside the introducer, the base64 or between the ESC and backslash that end
        // the string. The letters around the sequence show that no part of it gets printed.
        for (size_t cut2 = cut; cut2 <= sequence.size(); cut2 += 3) {
            Model m;
            m.grid.feed(sequence.substr(0, cut));
            m.grid.feed(sequence.substr(cut, cut2 - cut));
            m.grid.feed(sequence.substr(cut2));
            auto events = m.events();
            ASSERT_EQ(events.size(), 1u) << "cut at " << cut << " and " << cut2;
            EXPECT_EQ(events[0].kind, TerminalCoreEvent::Kind::ClipboardStore);
            EXPECT_EQ(events[0].text, "hello world") << "cut at " << cut << " and " << cut2;
            EXPECT_EQ(m.row_text(0), "abcd") << "cut at " << cut << " and " << cut2;
        }
    }
}

TEST(GridModel, ClipboardKindsAndBadPayloads) {
    struct Case {
        std::string osc;
        std::optional<ClipboardKind> kind;
        std::string text;
    };
    // An empty selector means the clipboard, while p and s mean the selection. A payload must be
    // padded base64 that decodes to UTF-8: "eA==" is the single byte 0x78, "x", but "/w==" is
    // 0xff, which no UTF-8 text contains. A bad one queues nothing, not an empty store.
    const Case cases[] = {
        {"52;c;eA==", ClipboardKind::Clipboard, "x"},
        {"52;;eA==", ClipboardKind::Clipboard, "x"},
        {"52;p;eA==", ClipboardKind::Selection, "x"},
        {"52;s0;eHk=", ClipboardKind::Selection, "xy"},
        {"52;c;eA", std::nullopt, ""},    // unpadded
        {"52;c;e*==", std::nullopt, ""},  // not base64
        {"52;c;/w==", std::nullopt, ""},  // not UTF-8
        {"52;z;eA==", std::nullopt, ""},  // unknown kind
    };
    for (const auto& c : cases) {
        Model m;
        m.grid.feed("\x1b]" + c.osc + "\x07");
        auto events = m.events();
        if (!c.kind) {
            EXPECT_TRUE(events.empty()) << c.osc;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.osc;
        EXPECT_EQ(events[0].clipboard, *c.kind) << c.osc;
        EXPECT_EQ(events[0].text, c.text) << c.osc;
    }
}

TEST(GridModel, OverLongClipboardStoreIsDroppedAndOutputGoesOn) {
    Model m;
    // 1 MiB of payload is taken, one more quad is not.
    std::string fits(1 << 20, 'A');
    m.grid.feed("\x1b]52;c;" + fits.substr(0, fits.size() / 2));
    m.grid.feed(fits.substr(fits.size() / 2) + "\x07");
    auto events = m.events();
    ASSERT_EQ(events.size(), 1u);
    // Four base64 characters carry three bytes, so 1,048,576 characters decode to 786,432 bytes,
    // all zero because "A" stands for six zero bits.
    EXPECT_EQ(events[0].text.size(), (1u << 20) / 4 * 3);

    // Just over the limit, and far over it (never held whole).
    for (size_t extra : {4u, 1u << 16}) {
        std::string too_long = fits + std::string(extra, 'A');
        for (size_t i = 0; i < too_long.size(); i += 65536) {
            std::string piece = too_long.substr(i, 65536);
            // Just the first piece carries the introducer, so the limit has to be counted across
            // feeds. With 4 extra bytes, the seventeenth piece is the one that goes over.
            m.grid.feed(i == 0 ? "\x1b]52;c;" + piece : piece);
        }
        // The text right behind the terminator must print, which shows that the parser left the
        // string and that none of the dropped payload reached the screen.
        m.grid.feed("\x1b\\after" + std::to_string(extra) + "\r\n");
        EXPECT_TRUE(m.events().empty()) << extra << " bytes over";
    }
    EXPECT_EQ(m.row_text(0), "after4");
    EXPECT_EQ(m.row_text(1), "after65536");
}

TEST(GridModel, ColourOverridesAndResets) {
    Model m;
    const auto red = static_cast<size_t>(NamedColor::Red);
    const auto background = static_cast<size_t>(NamedColor::Background);
    const auto cursor = static_cast<size_t>(NamedColor::Cursor);
    // One sequence may set several slots as index and colour pairs.
    m.grid.feed("\x1b]4;1;rgb:ff/00/00;200;#102030\x1b\\");
    EXPECT_EQ(m.grid.color_overrides()[red], (Rgb{255, 0, 0}));
    EXPECT_EQ(m.grid.color_overrides()[200], (Rgb{0x10, 0x20, 0x30}));
    // Digits after rgb: are scaled to the full range, so a single 8 is 8 * 255 / 15 = 136. Digits
    // after # are the high bits instead, so f gives 0xf0 and not 0xff.
    m.grid.feed("\x1b]11;rgb:f/8/0\x07\x1b]12;#fff\x07");
    EXPECT_EQ(m.grid.color_overrides()[background], (Rgb{255, 136, 0}));
    EXPECT_EQ(m.grid.color_overrides()[cursor], (Rgb{0xf0, 0xf0, 0xf0}));
    // A second colour goes to the next slot, here from foreground to background. 0x8000 * 255 /
    // 0xffff is about 127.5 and is cut to 127, not rounded up.
    m.grid.feed("\x1b]10;rgb:0000/ffff/8000;#000000\x07");
    EXPECT_EQ(m.grid.color_overrides()[static_cast<size_t>(NamedColor::Foreground)],
              (Rgb{0, 255, 127}));
    EXPECT_EQ(m.grid.color_overrides()[background], (Rgb{0, 0, 0}));

    // The override reaches painting.
    m.grid.feed("\x1b[31mR");
    const Cell& cell = m.cell(0, 0);
    // The cell still holds the named red; the override comes in during conversion, from the same
    // snapshot the cell was taken from.
    EXPECT_EQ(to_hsla(cell.fg, m.snap.overrides, Hsla{}, Hsla{}), to_hsla(Rgb{255, 0, 0}));

    m.grid.feed("\x1b]104;1\x07");
    EXPECT_FALSE(m.grid.color_overrides()[red]);
    EXPECT_TRUE(m.grid.color_overrides()[200]);
    // Without an index, 104 clears the palette slots but not the special colours: the background
    // needs its own reset, 111, and the cursor colour stays set.
    m.grid.feed("\x1b]104\x07\x1b]111\x07");
    EXPECT_FALSE(m.grid.color_overrides()[200]);
    EXPECT_FALSE(m.grid.color_overrides()[background]);
    EXPECT_TRUE(m.grid.color_overrides()[cursor]);
    // Neither a colour that does not parse nor an index past 255 may set slot 1.
    m.grid.feed("\x1b]4;1;bogus\x07\x1b]4;300;#fff\x07");
    EXPECT_FALSE(m.grid.color_overrides()[red]);
}

TEST(GridModel, SnapshotCarriesColourKindsAttributesAndWideCharacters) {
    Model m;
    // Cells keep the way a colour was given: 31 is stored as a name, 38;5 as an index and 38;2 as
    // RGB. Converting early would lose what overrides need.
    m.grid.feed("\x1b[31mR\x1b[38;5;196mI\x1b[38;2;1;2;3;48;5;17mT\x1b[0m");
    EXPECT_EQ(m.cell(0, 0).fg, TerminalColor(NamedColor::Red));
    EXPECT_EQ(m.cell(0, 1).fg, TerminalColor(IndexedColor{196}));
    EXPECT_EQ(m.cell(0, 2).fg, TerminalColor(Rgb{1, 2, 3}));
    EXPECT_EQ(m.cell(0, 2).bg, TerminalColor(IndexedColor{17}));
    EXPECT_EQ(m.cell(0, 3).fg, TerminalColor(NamedColor::Foreground));
    EXPECT_EQ(m.cell(0, 3).bg, TerminalColor(NamedColor::Background));

    // The underline styles replace each other, so each cell has exactly one of them, and 24
    // removes whichever is on before bold, italic and inverse are set.
    m.grid.feed("\r\n\x1b[4mA\x1b[21mB\x1b[4:3mC\x1b[24;1;3;7mD\x1b[0mE");
    EXPECT_EQ(m.cell(1, 0).flags, kUnderline);
    EXPECT_EQ(m.cell(1, 1).flags, kDoubleUnderline);
    EXPECT_EQ(m.cell(1, 2).flags, kUndercurl);
    EXPECT_EQ(m.cell(1, 3).flags, kBold | kItalic | kInverse);
    EXPECT_EQ(m.cell(1, 4).flags, 0);

    // The wide character fills columns 0 and 1, and the accent joins the "e" in column 2 without
    // taking a cell, so the cursor ends at column 3.
    m.grid.feed("\r\n中e\xcc\x81");
    EXPECT_EQ(m.cell(2, 0).c, U'中');
    EXPECT_EQ(m.cell(2, 0).flags, kWideChar);
    EXPECT_EQ(m.cell(2, 1).flags, kWideCharSpacer);
    EXPECT_EQ(m.cell(2, 2).c, U'e');
    EXPECT_EQ(m.cell(2, 2).zerowidth, U"\u0301");
    EXPECT_EQ(m.snap.cursor.point, (Point{2, 3}));
    EXPECT_EQ(m.snap.cursor.shape, CursorShape::Block);
}

TEST(GridModel, CursorShapeAndVisibility) {
    Model m;
    m.grid.feed("\x1b[5 q");
    EXPECT_EQ(m.grid.snapshot().cursor.shape, CursorShape::Beam);
    m.grid.feed("\x1b[3 q");
    EXPECT_EQ(m.grid.snapshot().cursor.shape, CursorShape::Underline);
    // Hiding takes precedence over the underline shape chosen before.
    m.grid.feed("\x1b[?25l");
    EXPECT_EQ(m.grid.snapshot().cursor.shape, CursorShape::Hidden);
}

TEST(GridModel, ModesAreProbedFromTheParser) {
    Model m;
    EXPECT_FALSE(m.grid.app_cursor());
    EXPECT_FALSE(m.grid.bracketed_paste());
    // Turns on application cursor keys and bracketed paste; the same numbers ending in l turn them
    // off again.
    m.grid.feed("\x1b[?1h\x1b[?2004h");
    EXPECT_TRUE(m.grid.app_cursor());
    EXPECT_TRUE(m.grid.bracketed_paste());
    m.grid.feed("\x1b[?1l\x1b[?2004l");
    EXPECT_FALSE(m.grid.app_cursor());
    EXPECT_FALSE(m.grid.bracketed_paste());
    // Probing sends nothing to the shell.
    EXPECT_TRUE(m.events().empty());
}

TEST(GridModel, ScrollbackAndDisplayOffsetClamps) {
    Model m(20, 3);
    m.grid.feed(numbered_lines(10));
    EXPECT_EQ(m.grid.scrollback_len(), 7u);
    EXPECT_EQ(m.row_text(0), "line7");
    // Positive amounts go back into history. The screen shows line7 to line9, so two lines back
    // puts line5 on top.
    m.grid.scroll_display(2);
    EXPECT_EQ(m.grid.display_offset(), 2);
    EXPECT_EQ(m.row_text(0), "line5");
    EXPECT_EQ(m.row_text(2), "line7");
    // New output keeps the scrolled-back view on the same lines.
    m.grid.feed("\r\nline10");
    EXPECT_EQ(m.grid.display_offset(), 3);
    EXPECT_EQ(m.row_text(0), "line5");
    // Ten lines plus one on three rows leave 8 in the scrollback, which is as far back as the view
    // can go; going forward stops at 0.
    m.grid.scroll_display(100);
    EXPECT_EQ(m.grid.display_offset(), 8);
    EXPECT_EQ(m.row_text(0), "line0");
    m.grid.scroll_display(-100);
    EXPECT_EQ(m.grid.display_offset(), 0);
    m.grid.scroll_display(3);
    m.grid.scroll_to_bottom();
    EXPECT_EQ(m.grid.display_offset(), 0);
    EXPECT_EQ(m.row_text(2), "line10");
}

TEST(GridModel, ScrollbackKeepsTheNewestTenThousandLines) {
    Model m(10, 2);
    // On two rows, 10,048 of these lines scroll off. The newest 10,000 are kept, so line0 to
    // line47 are gone and line48 is the oldest. The longest, "line10049", has 9 characters and
    // does not wrap in 10 columns.
    m.grid.feed(numbered_lines(10'050));
    EXPECT_EQ(m.grid.scrollback_len(), kScrollbackLines);
    m.grid.scroll_display(1'000'000);
    EXPECT_EQ(m.grid.display_offset(), static_cast<int32_t>(kScrollbackLines));
    EXPECT_EQ(m.row_text(0), "line48");
}

TEST(GridModel, ResizeKeepsLinesThroughTheScrollback) {
    Model m(20, 3);
    m.grid.feed(numbered_lines(5));
    m.grid.resize(20, 2);
    EXPECT_EQ(m.grid.lines(), 2u);
    EXPECT_EQ(m.row_text(1), "line4");
    // A size of zero is raised to the smallest grid, two columns by one line.
    m.grid.resize(0, 0);
    EXPECT_EQ(m.grid.columns(), 2u);
    EXPECT_EQ(m.grid.lines(), 1u);
    // Going down to two columns cut the text for good: widening does not bring back the rest of
    // "line4". The added rows fill from above, so the last line stays at the bottom.
    m.grid.resize(20, 5);
    EXPECT_EQ(m.row_text(4), "li");
}

TEST(GridModel, SelectionSpansScrollbackAndScreen) {
    Model m(20, 3);
    m.grid.feed(numbered_lines(10));
    // The screen starts at line7, so line -2 is line5. The end is the right side of column 2,
    // which takes in the "n" of line7.
    m.grid.start_selection({-2, 0}, Side::Left);
    m.grid.extend_selection({0, 2}, Side::Right);
    EXPECT_EQ(m.grid.selection_range(), (SelectionRange{{-2, 0}, {0, 2}}));
    EXPECT_EQ(m.grid.selection_text(), "line5\nline6\nlin");
    // Output that scrolls keeps the selection on its text.
    m.grid.feed("\r\nmore");
    EXPECT_EQ(m.grid.selection_text(), "line5\nline6\nlin");
    // One more line has scrolled off, so the same text now sits one line higher at both ends.
    EXPECT_EQ(m.grid.snapshot().selection, (SelectionRange{{-3, 0}, {-1, 2}}));
    m.grid.clear_selection();
    EXPECT_EQ(m.grid.selection_text(), "");
    EXPECT_FALSE(m.grid.snapshot().selection);
}

TEST(GridModel, SelectionSidesDecideTheEndCells) {
    Model m(10, 2);
    m.grid.feed("abcdef");
    struct Case {
        Point from;
        Side from_side;
        Point to;
        Side to_side;
        std::string text;
    };
    // A side says which edge of the cell the selection stops at. Starting on the right of column 1
    // leaves out "b", and ending on the left of column 3 leaves out "d", so only "c" remains.
    // Dragging backwards gives the same text as forwards, and an end at the left edge of the next
    // line adds no line break.
    const Case cases[] = {
        {{0, 1}, Side::Left, {0, 1}, Side::Left, ""},
        {{0, 1}, Side::Left, {0, 1}, Side::Right, "b"},
        {{0, 1}, Side::Left, {0, 3}, Side::Right, "bcd"},
        {{0, 1}, Side::Right, {0, 3}, Side::Left, "c"},
        {{0, 1}, Side::Right, {0, 2}, Side::Left, ""},
        {{0, 3}, Side::Right, {0, 1}, Side::Left, "bcd"},
        {{0, 0}, Side::Left, {1, 0}, Side::Left, "abcdef"},
    };
    for (const auto& c : cases) {
        // Starting again replaces the selection of the previous case.
        m.grid.start_selection(c.from, c.from_side);
        m.grid.extend_selection(c.to, c.to_side);
        EXPECT_EQ(m.grid.selection_text(), c.text) << "from column " << c.from.column << " to line "
                                                   << c.to.line << " column " << c.to.column;
    }
    m.grid.clear_selection();
    // Extending without a start must not create a selection.
    m.grid.extend_selection({0, 3}, Side::Right);
    EXPECT_FALSE(m.grid.selection_range());
}

// libvterm keeps neither pen; the model does, and puts both on the cells it writes.
TEST(GridModel, DimAndHiddenFollowTheirSgrCodes) {
    struct Case {
        const char* bytes;
        const char* flags;  // per cell: '.' none, 'd' dim, 'h' hidden, 'b' both
    };
    // In the first case, "a" is dim and "b" is dim and hidden; 22 then drops dim, leaving "c"
    // hidden, and 28 drops that too. The reset's literal is split in two because a hex escape
    // takes in all the hex digits that follow, so "\x1bcb" would not be ESC, c, b.
    const Case cases[] = {
        {"\x1b[2ma\x1b[8mb\x1b[22mc\x1b[28md", "dbh."},
        {"\x1b[2;8mab\x1b[0mc", "bb."},
        {"\x1b[1;2ma\x1b[22mb", "d."},
        {"\x1b[8ma\x1b[mb", "h."},
        // The numbers of a colour are no codes.
        {"\x1b[38;5;2ma\x1b[38;2;8;2;8mb\x1b[38:5:2mc", "..."},
        // A full reset clears both; a program's own font choice leaves them.
        {"\x1b[2ma\x1b"
         "cb",
         ".."},
        {"\x1b[2;8ma\x1b[10mb\x1b[12mc", "bbb"},
        // Private modes ending in m are not SGR.
        {"\x1b[2ma\x1b[>4;0mb", "dd"},
    };
    for (const auto& c : cases) {
        Model m(20, 2);
        m.grid.feed(c.bytes);
        const std::string want = c.flags;
        for (uint32_t i = 0; i < want.size(); ++i) {
            // Just these two flags count here; bold, which one case also sets, is ignored.
            const uint16_t flags = m.cell(0, i).flags;
            char got = '.';
            if ((flags & kDim) && (flags & kHidden))
                got = 'b';
            else if (flags & kDim)
                got = 'd';
            else if (flags & kHidden)
                got = 'h';
            EXPECT_EQ(got, want[i]) << c.bytes << " cell " << i;
        }
    }
    // An SGR cut between two chunks still counts.
    Model m(20, 2);
    m.grid.feed("\x1b[");
    m.grid.feed("2ma");
    EXPECT_TRUE(m.cell(0, 0).flags & kDim);
}

// Output that broke libvterm's state: each case is printed (in the writes given), the grid is
// resized, a key is probed, and then the grid still shows what it is sent and keeps its
// cursor on it.
TEST(GridModel, HostileOutputLeavesAWorkingGrid) {
    struct Case {
        const char* name;
        uint32_t columns, lines;
        std::vector<std::string> writes;
        uint32_t resize_columns, resize_lines;
        // Row 0 before the check output, trailing blanks dropped; null: not looked at.
        const char* row0;
        // Printed after the resize.
        const char* then = "";
    };
    const std::string seventeen = "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m";
    const std::string wide = "\xef\xbd\x97";  // a fullwidth letter, two columns
    // Eight letters and a wide one fill ten columns exactly. Six such lines push four off a
    // three-row screen, and growing to 8 rows at 9 columns brings them back with the wide letter
    // starting in the last column, where half of it has no room.
    std::string wide_lines;
    for (int i = 0; i < 6; ++i)
        wide_lines += "abcdefgh" + wide + "\r\n";
    std::string wide_marks = "a";
    // At two columns each, 41 marks come to 82, more than the 80 columns of the grid, yet they
    // must all stay on the "a".
    for (int i = 0; i < 41; ++i)
        wide_marks += "\xe3\x80\xaa";
    // Sequences with too many or too large parameters are dropped whole, so the letters around
    // them end up side by side. If the one ending in H were carried out, for example, "b" would
    // not land next to "a". A "?" in an expected row is a non-ASCII cell.
    const Case cases[] = {
        {"seventeen parameters", 80, 24, {"a" + seventeen + "b"}, 80, 24, "ab"},
        {"seventeen sub-parameters",
         80,
         24,
         {"a\x1b[38:2:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1:1Hb"},
         60,
         20,
         "ab"},
        {"seventeen parameters over two writes",
         80,
         24,
         {"a\x1b[1;1;1;1;1;1;1;1", ";1;1;1;1;1;1;1;1;1x", "b"},
         80,
         24,
         "ab"},
        {"a parameter above 65535",
         80,
         24,
         {"ab\x1b[99999999999999999999C\x1b[65536Dc"},
         80,
         24,
         "abc"},
        {"a repeat with nothing before", 80, 24, {"\x1b[b", "ok"}, 80, 24, "ok"},
        {"a repeat with nothing before on one line", 80, 1, {"\x1b[5b", "ok"}, 80, 1, "ok"},
        {"a repeat with nothing before on two lines", 80, 2, {"\x1b[b", "ok"}, 80, 2, "ok"},
        {"a repeat of a wide character at the last column",
         80,
         24,
         {wide + "\x1b[80G\x1b[b"},
         80,
         24,
         nullptr},
        {"a wide character popped into a last column", 10, 3, {wide_lines}, 9, 8, nullptr},
        {"insert mode after fewer lines", 2, 5, {"a\r\nb\r\nc\x1b[H\x1b[4h"}, 2, 1, nullptr},
        {"insert mode on a two-column grid cut to one line",
         2,
         24,
         {"a\r\nb\r\n\x1b[H\x1b[4h" + wide},
         2,
         1,
         nullptr},
        {"a C1 control in UTF-8, then an erase",
         80,
         24,
         {"\xc2\x85\x1b[K\xc2\x85\x1b[Xok"},
         80,
         24,
         "??ok"},
        {"a C1 control cut by an escape", 80, 24, {"\xc2\x1b[m\x85\x1b[Xok"}, 80, 24, "??ok"},
        {"combining marks wider than the grid", 80, 24, {wide_marks, "b"}, 80, 24, "ab"},
        {"a wide combining mark on two columns", 2, 3, {"a\xe3\x82\x99"}, 2, 3, "a"},
        {"an unknown status request", 80, 24, {"\x1bP$qx\x1b\\\x1bP$q\x07ok"}, 80, 24, "ok"},
        {"a control inside a string's terminator",
         80,
         24,
         {"\x1bPab\x1b\x06\\cd\x1b]0;t\x1b\x7f\\ef\x1b]2;t\x1b\x07\\g"},
         80,
         24,
         "cdefg"},
        {"a full screen cut to fewer lines with the cursor at the top",
         80,
         24,
         {"\x1b#8"},
         48,
         16,
         nullptr,
         "\x1b[4h\x1b[2@x\x1b[K"},
        {"a scrolling margin past fewer lines",
         20,
         5,
         {"\x1b[4r"},
         20,
         1,
         nullptr,
         "ab\r\n\x1b[Lx\x1b[2@\x1b[P\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(c.columns, c.lines);
        for (const std::string& w : c.writes)
            m.grid.feed(w);
        // Looked at before the resize, which may cut the row or move it off the screen.
        if (c.row0) {
            EXPECT_EQ(m.row_text(0), c.row0);
        }
        m.grid.resize(c.resize_columns, c.resize_lines);
        const Point cursor = m.grid.snapshot().cursor.point;
        EXPECT_TRUE(cursor.line >= 0 && cursor.line < int32_t(m.grid.lines()) &&
                    cursor.column < m.grid.columns())
            << cursor.line << "," << cursor.column;
        // Runs on the already resized grid, where the damage from some cases would first show; it
        // is empty for most.
        m.grid.feed(c.then);
        m.grid.feed("k");
        // Application mode was not switched on by any case, so the probe must say false here and
        // true after ?1h below, which shows that it reads the current mode.
        EXPECT_FALSE(m.grid.app_cursor());
        m.grid.resize(30, 4);
        m.grid.feed("\x1b[?1h\x1b[H\x1b[2Jafter");
        EXPECT_TRUE(m.grid.app_cursor());
        EXPECT_EQ(m.row_text(0), "after");
        const CellSnapshot snap = m.grid.snapshot();
        // The cursor stands right behind the five letters of "after" on the cleared screen.
        EXPECT_EQ(snap.cursor.point, (Point{0, 5}));
        (void)m.events();
    }
}

TEST(GridModel, RepeatPrintsTheLastCharacter) {
    struct Case {
        std::vector<std::string> writes;
        const char* row0;
        const char* row1;
    };
    // The count is how many copies to add, so 4 after one "x" makes five, and 0 counts as 1. A
    // request for 100 is cut to the 10 columns of the grid: with the first dash that makes 11, ten
    // on row 0 and one on row 1.
    const Case cases[] = {
        {{"x\x1b[4b"}, "xxxxx", ""},
        {{"x\x1b[0b"}, "xx", ""},
        // The character before, however the output is cut.
        {{"ab", "\x1b[", "2b"}, "abbb", ""},
        {{"\xc3\xa9\x1b[31m\x1b[2b"}, "???", ""},
        // A mark stays with its character.
        {{"e\xcc\x81\x1b[2b"}, "eee", ""},
        // At most one row's worth, which wraps like printing.
        {{"-\x1b[100b"}, "----------", "-"},
        // With a leader or an intermediate it is no repeat.
        {{"x\x1b[?3b\x1b[3 b"}, "x", ""},
    };
    for (const Case& c : cases) {
        Model m(10, 3);
        // Collected for the failure message alone.
        std::string all;
        for (const std::string& w : c.writes) {
            m.grid.feed(w);
            all += w;
        }
        EXPECT_EQ(m.row_text(0), c.row0) << all;
        EXPECT_EQ(m.row_text(1), c.row1) << all;
    }
    Model marks(10, 3);
    marks.grid.feed("e\xcc\x81\x1b[2b");
    // Row text leaves out combining marks, so the cell is read directly to see that the last copy
    // has its accent too.
    EXPECT_EQ(marks.cell(0, 2).c, U'e');
    EXPECT_EQ(marks.cell(0, 2).zerowidth, std::u32string(U"\u0301"));
}

TEST(GridModel, UnicodeCutAcrossWritesArrivesWhole) {
    Model m(20, 3);
    // The box line is cut into three single bytes and the emoji in half. The third piece ends one
    // character, holds a whole one and begins another, so the leftover bytes must be finished
    // before the "x" is printed.
    for (const char* piece : {"\xe2", "\x94", "\x80x\xf0\x9f", "\x98\x80"})
        m.grid.feed(piece);
    EXPECT_EQ(m.cell(0, 0).c, U'\u2500');
    EXPECT_EQ(m.cell(0, 1).c, U'x');
    EXPECT_EQ(m.cell(0, 2).c, U'\U0001F600');
}

TEST(GridModel, StatusRequestsAnswerHoweverTheOutputIsCut) {
    Model m;
    // The first request is cut between the ESC and the backslash of its terminator, and the second
    // ends with BEL. The replies give an SGR with no attributes set, then the scrolling margins, 1
    // to 3 on this three-line grid.
    m.grid.feed("ab\x1bP$qm\x1b");
    m.grid.feed("\\cd\x1bP$qr\x07");
    EXPECT_EQ(m.row_text(0), "abcd");
    const auto events = m.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "\x1bP1$rm\x1b\\");
    EXPECT_EQ(events[1].text, "\x1bP1$r1;3r\x1b\\");
}

// Which rows' stamps an operation renews, on a 20 x 4 grid holding "a" to "d" with the cursor
// at the end of "b" (row 1).
TEST(GridModel, RowStampsChangeWithTheRowsThatChanged) {
    const struct {
        const char* name;
        std::string output;
        uint32_t resize_to_lines;  // 0: no resize
        // One entry for each row after the operation, so the resize case has five.
        std::vector<bool> changed;
    } cases[] = {
        {"a write", "x", 0, {false, true, false, false}},
        {"a move of the cursor only", "\x1b[4;1H", 0, {false, false, false, false}},
        {"an erase of another line", "\x1b[3;1H\x1b[K", 0, {false, false, true, false}},
        {"a line feed at the bottom scrolls all", "\x1b[4;1H\n", 0, {true, true, true, true}},
        {"an inserted line moves those below", "\x1b[2L", 0, {false, true, true, true}},
        {"the alternate screen", "\x1b[?1049h", 0, {true, true, true, true}},
        {"a resize", "", 5, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(20, 4);
        m.grid.feed("a\r\nb\r\nc\r\nd\x1b[2;2H");
        // Stamps are only compared for being equal or not; nothing here relies on their values or
        // on how far they advance.
        const std::vector<uint64_t> before = m.grid.row_stamps();
        m.grid.feed(c.output);
        if (c.resize_to_lines) m.grid.resize(20, c.resize_to_lines);
        const std::vector<uint64_t> after = m.grid.row_stamps();
        ASSERT_EQ(after.size(), c.changed.size());
        // A row the grid did not have before counts as changed: growing from 4 to 5 lines leaves
        // row 4 with no earlier stamp to compare.
        for (size_t row = 0; row < after.size(); ++row)
            EXPECT_EQ(row >= before.size() || after[row] != before[row], c.changed[row])
                << "row " << row;
    }
}

// Only the asked rows' cells are taken; the rest of the picture is whole.
TEST(GridModel, APictureOfSomeRowsHoldsTheirCellsOnly) {
    Model m(20, 3);
    m.grid.feed("one\r\ntwo\r\nthree");
    // The selection begins on row 0, which is not asked for below, so finding it whole shows that
    // it does not depend on the chosen rows.
    m.grid.start_selection(Point{0, 1}, Side::Left);
    m.grid.extend_selection(Point{1, 1}, Side::Right);
    const std::vector<bool> wanted{false, true, false};
    const CellSnapshot some = m.grid.snapshot_rows(&wanted);
    const CellSnapshot all = m.grid.snapshot();
    ASSERT_EQ(some.cells.size(), 20u);
    // The full picture lists 20 cells per row from the top, so row 1 starts at index 20. The
    // points must match too: the cells keep their grid position and are not renumbered from row 0.
    for (size_t i = 0; i < some.cells.size(); ++i) {
        EXPECT_EQ(some.cells[i].point, all.cells[20 + i].point);
        EXPECT_EQ(some.cells[i].cell, all.cells[20 + i].cell);
    }
    EXPECT_EQ(some.cursor.point, all.cursor.point);
    EXPECT_EQ(some.selection, all.selection);
    EXPECT_EQ(some.display_offset, all.display_offset);
}

}  // namespace
}  // namespace orvane::terminal
