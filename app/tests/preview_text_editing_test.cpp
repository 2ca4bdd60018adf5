// Editing in the text previewer: the tab's modified mark through the tab-op queue, the
// commands and buttons of each state, lossless saves, save faults, the view toggles, and
// the colours of the engine.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/preview_text/highlight/style.hpp"
#include "preview_text_support.hpp"

namespace orvane::app::previews::testing {
namespace {

// Drives the text previewer through real key presses and named commands, then checks what reaches
// the disk, the tab-op queue, the status bar and the editor's colours. Work started by a bind, a
// save or an edit waits in the fixture's executor until the test settles it, so a check placed
// before the settle sees the state in between. Reading the marks empties the queue, so a test that
// reads them twice sees just the newer ones the second time. The last test runs in a child process
// under a processor time limit and reports through its exit code and stderr.
constexpr PanelId L = PanelId::Left;
constexpr PanelId R = PanelId::Right;
using Commands = std::vector<std::string>;

// Searches the start toolbar before the end one and skips entries whose widget is already gone.
// Null means that neither toolbar offers the button, which the state tests use as their check for
// absence.
QToolButton* button(const preview::StatusBar& bar, const char* name) {
    for (const auto* list : {&bar.toolbar_start, &bar.toolbar_end})
        for (const QPointer<QWidget>& w : *list)
            if (w && w->objectName() == QLatin1String(name)) return qobject_cast<QToolButton*>(w);
    return nullptr;
}

// Unpacks the engine's colour, which holds red in the top byte and alpha in the lowest: 0xFF800040
// becomes red 255, green 128, blue 0, alpha 64. A missing style is reported as a failure but does
// not stop the test; the result is then fully transparent black.
QColor capture_colour(std::string_view name) {
    const auto style = preview_text::highlight::StyleTable::dark().style_for(name);
    EXPECT_TRUE(style) << name;
    const std::uint32_t c = style ? style->rgba : 0;
    return QColor(int(c >> 24), int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff));
}

class TextEditingTest : public ::testing::Test {
  protected:
    // The armed write fault lives outside the fixture, so it is cleared here; a test that ends
    // before its save would otherwise hand the fault to the next one.
    void TearDown() override { core::testing::fail_next_atomic_write(std::nullopt, 0); }
    TextFixture f;
};

// Modified means "differs from the loaded text", not "was typed in": both deleting the typed
// letter and undoing it must clear the mark and disable Save again.
TEST_F(TextEditingTest, TypingMarksTheTabAndUndoClearsIt) {
    const fs::path a = f.file("a.txt", "alpha\n");
    f.show(L, f.source(L, 7, a));
    f.previewer->perform(L, "text.begin_edit");
    EXPECT_FALSE(button(f.previewer->status_bar(L), "preview-text-save")->isEnabled());
    f.type_at(0, "Z");
    // Each mark reads as tab and state, so "7:1" says tab 7 became modified. Typing one letter
    // must queue exactly one.
    EXPECT_EQ(f.marks(), Commands{"7:1"});
    EXPECT_TRUE(button(f.previewer->status_bar(L), "preview-text-save")->isEnabled());
    // The cursor stands just after the typed Z, so Backspace removes it and the text equals the
    // file again without any use of undo.
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.marks(), Commands{"7:0"});
    EXPECT_FALSE(f.active().modified);
    EXPECT_FALSE(button(f.previewer->status_bar(L), "preview-text-save")->isEnabled());
    f.type_at(0, "Q");
    // Throws away the "7:1" of the Q, so that the next check sees just what the undo queues.
    f.marks();
    QTest::keyClick(&f.editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.marks(), Commands{"7:0"}) << "undo back to the loaded text";
}

// A save moves the point that Cancel returns to: the "1" typed before the save stays, and the "2"
// typed after it goes.
TEST_F(TextEditingTest, SaveKeepsEditModeAndCancelRestoresTheSavedText) {
    const fs::path a = f.file("a.txt", "alpha\nbeta\n");
    f.show(L, f.source(L, 1, a));
    f.previewer->perform(L, "text.begin_edit");
    f.type_at(0, "1");
    f.previewer->perform(L, "text.save");
    // The write is still waiting in the executor here, since nothing has settled it yet.
    EXPECT_FALSE(button(f.previewer->status_bar(L), "preview-text-save")->isEnabled())
        << "disabled while the save runs";
    f.settle();
    EXPECT_EQ(read_file(a), "1alpha\nbeta\n");
    EXPECT_TRUE(f.active().editing);
    EXPECT_FALSE(f.active().modified);
    f.type_at(1, "2");
    f.previewer->perform(L, "text.cancel_edit");
    EXPECT_FALSE(f.active().editing);
    EXPECT_TRUE(f.editor().isReadOnly());
    // The raw text of the editor has U+2029 where the file has a line break, and no trace of the
    // "2".
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("1alpha\u2029beta\u2029"));
    // Nothing has read the queue until now, so it holds the whole history in order: typed, saved,
    // typed again, cancelled.
    EXPECT_EQ(f.marks(), (Commands{"1:1", "1:0", "1:1", "1:0"}));
}

TEST_F(TextEditingTest, TheCommandsAndButtonsFollowTheState) {
    const fs::path a = f.file("a.txt", "alpha\n");
    // Binds without settling, because show() would finish the read and the loading state could not
    // be seen.
    f.previewer->bind(f.source(L, 1, a));
    EXPECT_EQ(f.previewer->active_commands(L), Commands{}) << "loading";
    EXPECT_TRUE(f.previewer->status_bar(L).toolbar_start.empty());
    f.settle();
    EXPECT_EQ(f.previewer->active_commands(L), Commands{"text.begin_edit"});
    preview::StatusBar bar = f.previewer->status_bar(L);
    EXPECT_TRUE(button(bar, "preview-text-wrap") && button(bar, "preview-text-whitespace"));
    EXPECT_TRUE(button(bar, "preview-text-edit"));
    EXPECT_FALSE(f.previewer->captures_tab(L));
    EXPECT_TRUE(f.editor().isReadOnly());

    f.previewer->perform(L, "text.begin_edit");
    EXPECT_EQ(f.previewer->active_commands(L), (Commands{"text.cancel_edit", "text.save"}));
    bar = f.previewer->status_bar(L);
    EXPECT_TRUE(button(bar, "preview-text-cancel") && button(bar, "preview-text-save"));
    EXPECT_FALSE(button(bar, "preview-text-edit"));
    EXPECT_TRUE(f.previewer->captures_tab(L));
    EXPECT_FALSE(f.editor().isReadOnly());
    EXPECT_EQ(f.previewer->status_bar(L), bar) << "both calls of a pass agree";

    // A copy (not editable) and a file of a mount offer no Edit.
    f.show(R, f.source(R, 2, a, false));
    EXPECT_EQ(f.previewer->active_commands(R), Commands{});
    EXPECT_TRUE(f.previewer->status_bar(R).toolbar_end.empty());
    // Hiding the button is not enough: the command sent directly must also leave a source that is
    // not editable out of edit mode.
    f.previewer->perform(R, "text.begin_edit");
    EXPECT_FALSE(f.active(R).editing);
}

// ---- Lossless saves

const std::string kNbsp = "\xC2\xA0", kLs = "\xE2\x80\xA8", kPs = "\xE2\x80\xA9",
                  kBom = "\xEF\xBB\xBF";

TEST_F(TextEditingTest, ASaveChangesOnlyTheEditedLine) {
    const struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"lf", "one\ntwo\nthree\n", 1},
        {"crlf", "one\r\ntwo\r\nthree\r\n", 1},
        {"lone cr", "one\rtwo\rthree", 2},
        {"mixed", "one\r\ntwo\nthree\rfour\n", 2},
        {"nbsp", "a" + kNbsp + "b\nc" + kNbsp + "d\n", 1},
        {"line separator", "a" + kLs + "b\nc" + kLs + "d\n", 1},
        {"paragraph separator", "one" + kPs + "two" + kPs + "three", 1},
        {"bom", kBom + "one\r\ntwo\r\n", 0},
        {"tabs", "\tone\n\t\ttwo\t\n", 1},
        {"no final break", "one\ntwo", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = f.file(std::string(c.name) + ".txt", c.text);
        f.show(L, f.source(L, 1, file));
        f.previewer->perform(L, "text.begin_edit");
        f.type_at(c.line, "X");
        f.previewer->perform(L, "text.save");
        f.settle();
        const preview_text::TextLines before = preview_text::split_lines(c.text);
        preview_text::TextLines after = before;
        after.lines[std::size_t(c.line)] = "X" + after.lines[std::size_t(c.line)];
        EXPECT_EQ(read_file(file), preview_text::join_lines(after));
        // The cases share tab 1 and the left side, so each one leaves edit mode and unbinds before
        // the next file is shown.
        f.previewer->perform(L, "text.cancel_edit");
        f.previewer->unbind(L);
    }
}

// Checks which break a new line gets and which one goes with a deleted line, in a file where the
// three breaks all differ.
TEST_F(TextEditingTest, InsertedAndDeletedLinesKeepTheNeighboursBreaks) {
    const fs::path file = f.file("lines.txt", "one\r\ntwo\nthree\rfour");
    f.show(L, f.source(L, 1, file));
    f.previewer->perform(L, "text.begin_edit");
    // Enter at the end of "two": a new line split from it.
    QTextCursor cursor(f.editor().document()->findBlockByNumber(1));
    // The cursor starts at the beginning of the block; without this move, Return would open the
    // new line before "two".
    cursor.movePosition(QTextCursor::EndOfBlock);
    f.editor().setTextCursor(cursor);
    f.key(Qt::Key_Return);
    QTest::keyClicks(&f.editor(), "new");
    f.previewer->perform(L, "text.save");
    f.settle();
    // The new line takes "\n" from "two", the line it was split from, while "one" keeps "\r\n" and
    // "three" keeps "\r".
    EXPECT_EQ(read_file(file), "one\r\ntwo\nnew\nthree\rfour");
    // Deleting "three" whole (its text and then its break).
    QTextCursor del(f.editor().document()->findBlockByNumber(3));
    // "three" is block 3 now that "new" stands before it. Selecting up to the start of the next
    // block takes in its break too, so "\r" leaves the file with it and "four" follows the "\n" of
    // "new".
    del.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    f.editor().setTextCursor(del);
    f.key(Qt::Key_Delete);
    f.previewer->perform(L, "text.save");
    f.settle();
    EXPECT_EQ(read_file(file), "one\r\ntwo\nnew\nfour");
}

// ---- Save faults

TEST_F(TextEditingTest, AFailedSaveKeepsTheEditsAndTheFileAndARetrySucceeds) {
    using core::testing::WriteFault;
    // Pairs a step of the atomic write with the errno it reports, so that a failure is tried while
    // writing, while flushing and while renaming.
    const struct {
        WriteFault step;
        int error;
    } faults[] = {{WriteFault::Write, ENOSPC}, {WriteFault::Fsync, EIO}, {WriteFault::Rename, EACCES}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(int(fault.step));
        const fs::path file = f.file("kept.txt", "original\n");
        f.show(L, f.source(L, 1, file));
        f.previewer->perform(L, "text.begin_edit");
        f.type_at(0, "X");
        // Drops the mark from typing, so the later check for no marks speaks of the failed save
        // alone.
        f.marks();
        // Arms a single failure. The first save uses it up, and the retry further down goes
        // through without disarming anything.
        core::testing::fail_next_atomic_write(fault.step, fault.error);
        f.previewer->perform(L, "text.save");
        f.settle();
        EXPECT_EQ(read_file(file), "original\n");
        // Lists the directory to show that a failed save leaves no temporary file beside the
        // original.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(f.dir)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
        EXPECT_TRUE(f.active().editing);
        EXPECT_TRUE(f.active().modified);
        EXPECT_EQ(f.marks(), Commands{}) << "the tab keeps its mark";
        EXPECT_EQ(f.editor().raw_text(), QStringLiteral("Xoriginal\u2029"));
        const preview::StatusBar bar = f.previewer->status_bar(L);
        // Stops the test here if the error is missing, because the next line indexes the first
        // entry.
        ASSERT_EQ(bar.status_start.size(), 1u);
        const auto* status = qobject_cast<QLabel*>(bar.status_start[0].data());
        EXPECT_EQ(status->text().toStdString(),
                  i18n::messages::preview_export_failed(std::strerror(fault.error)));
        // The pane's next pass binds the same tab: nothing is reloaded over the edits.
        f.show(L, f.source(L, 1, file));
        EXPECT_EQ(f.editor().raw_text(), QStringLiteral("Xoriginal\u2029"));

        f.previewer->perform(L, "text.save");
        f.settle();
        EXPECT_EQ(read_file(file), "Xoriginal\n");
        // A successful retry also takes the old error out of the status bar.
        EXPECT_TRUE(f.previewer->status_bar(L).status_start.empty());
        EXPECT_EQ(f.marks(), Commands{"1:0"});
        f.previewer->perform(L, "text.cancel_edit");
        f.previewer->unbind(L);
    }
}

// ---- The view toggles

TEST_F(TextEditingTest, TogglesAreStoredInOrderAndBothSidesFollow) {
    // A line of 300 letters is far wider than the 200 pixels the editor is given below, so there
    // is something to scroll once wrapping is off.
    const fs::path a = f.file("a.txt", std::string(300, 'w') + "\n");
    f.show(L, f.source(L, 1, a));
    f.show(R, f.source(R, 2, a));
    EXPECT_EQ(f.editor(L).lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // One toggle is sent from each side, and both editors must show both changes: the view options
    // belong to the previewer, not to a side.
    f.previewer->perform(L, "text.toggle_wrap");
    f.previewer->perform(R, "text.toggle_whitespace");
    f.executor->settle();
    for (PanelId side : {L, R}) {
        EXPECT_EQ(f.editor(side).lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_TRUE(f.editor(side).document()->defaultTextOption().flags().testFlag(
            QTextOption::ShowTabsAndSpaces));
    }
    // Comparing the dumped text checks the order of the keys as well as the values, and shows that
    // the second store kept the first one's change.
    EXPECT_EQ(core::load_previewer_settings("text").dump(),
              R"({"soft_wrap":false,"show_whitespaces":true})");

    // Wrapping again scrolls back to the left edge.
    f.editor(L).resize(200, 200);
    f.editor(L).horizontalScrollBar()->setValue(50);
    // Guards the check after the toggle: if the bar could not move, a value of 0 there would prove
    // nothing.
    ASSERT_GT(f.editor(L).horizontalScrollBar()->value(), 0);
    f.previewer->perform(L, "text.toggle_wrap");
    EXPECT_EQ(f.editor(L).horizontalScrollBar()->value(), 0);
    f.executor->settle();

    // A value that is not a boolean reads as the default.
    ASSERT_TRUE(core::save_previewer_settings(
        "text", nlohmann::ordered_json{{"soft_wrap", "no"}, {"show_whitespaces", "yes"}}));
    // A new previewer has to take its options from the stored settings. Wrap comes out on and
    // whitespace off, whatever the strings "no" and "yes" might suggest.
    f.make();
    EXPECT_TRUE(f.previewer->sessions().soft_wrap());
    EXPECT_FALSE(f.previewer->sessions().show_whitespaces());
}

// ---- Colours

TEST_F(TextEditingTest, KeywordsAreColouredAndAStringRecoloursTheLinesAfterIt) {
    const fs::path cpp = f.file("main.cpp", "int main() {\n    return 0;\n}\n");
    f.show(L, f.source(L, 1, cpp));
    // Positions are line and column from zero; column 4 is the "r" behind the four spaces of
    // indent.
    EXPECT_EQ(f.editor().colour_at(1, 4), capture_colour("keyword")) << "return";

    // The last line holds a lone closing quote; opening one on the first line makes a
    // string of everything between.
    const fs::path py = f.file("run.py", "def f():\n    pass\nx = 1\n\"\"\"\n");
    f.show(R, f.source(R, 2, py));
    EXPECT_EQ(f.editor(R).colour_at(0, 0), capture_colour("keyword")) << "def";
    EXPECT_NE(f.editor(R).colour_at(2, 0), capture_colour("string"));
    f.previewer->perform(R, "text.begin_edit");
    f.type_at(0, "\"\"\"", R);
    f.executor->settle();
    EXPECT_EQ(f.editor(R).colour_at(1, 4), capture_colour("string")) << "pass is inside the string now";
    EXPECT_EQ(f.editor(R).colour_at(2, 0), capture_colour("string")) << "and so is x";
}

TEST_F(TextEditingTest, ALargeFileShowsItsTextBeforeItsParseEnds) {
    // Adds whole lines of 33 bytes until the size reaches 2 MiB less 64 bytes, so the text ends on
    // a full line and stays below 2 MiB.
    std::string big;
    while (big.size() < 2 * 1024 * 1024 - 64) big += "int value = 42; // a line of C++\n";
    const fs::path file = f.file("big.cpp", big);
    f.previewer->bind(f.source(L, 1, file));
    // Runs one job by hand and hands its result back, leaving the parse in the queue. A settle
    // would run the parse as well and hide the state under test.
    ASSERT_TRUE(f.executor->run_one_blocking());  // the read
    f.executor->pump();
    f.previewer->render_body(L);
    EXPECT_TRUE(f.editor().parse_pending());
    // A text that ends in a line break has one more block than it has breaks, the empty one at the
    // end.
    EXPECT_EQ(f.editor().document()->blockCount(), int(std::count(big.begin(), big.end(), '\n')) + 1);
    EXPECT_FALSE(f.editor().colour_at(0, 0));
    f.executor->settle();
    EXPECT_FALSE(f.editor().parse_pending());
    EXPECT_TRUE(f.editor().colour_at(0, 0)) << "int";
}

// Runs fn with a bound on the process's processor time: seconds beyond what it used so far.
template <class Fn>
void within(rlim_t seconds, Fn&& fn) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    // The limit counts processor time since the process began, so the time already used is added.
    // User and system time are cut to whole seconds first: 3.9 s and 1.2 s used with a bound of 20
    // give 3 + 1 + 20 = 24.
    const rlim_t cpu = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + seconds;
    const rlimit limit{cpu, cpu};
    ::setrlimit(RLIMIT_CPU, &limit);
    fn();
}

// Ends the child at once with code 1, which the parent's wait for code 0 turns into a failure. A
// gtest assertion would not do, since its result stays in the child's memory.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(1);
}

class TextEditingDeathTest : public TextEditingTest {};

// What the window's thread does with a file the parser cannot close, 256 KiB of brackets
// after a line of code: every render and hand-back runs within a bound of 20 s of processor
// time, each pool job within 60 s (far above what either costs). Colouring it on the
// window's thread, at a cost that grows with the square of the nesting, meets the first.
TEST_F(TextEditingDeathTest, NestedBracketsAreColouredOffTheWindowsThread) {
    // Starts the test binary anew for the child instead of going on from a bare fork, which would
    // carry over just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string text = "let a = 1;\n";
            for (int i = 0; i < 4096; ++i) text += std::string(64, '[') + "\n";
            const fs::path file = f.file("nested.js", text);
            const auto drive = [&] {
                // Alternates the window's part with one pool job until no job waits. The check
                // comes after the pump and the render, because either may queue further work, and
                // the last job's result is thus handed back before the loop ends.
                for (;;) {
                    within(20, [&] {
                        f.executor->pump();
                        f.previewer->render_body(L);
                        QCoreApplication::processEvents();
                    });
                    if (f.executor->blocking.empty()) return;
                    within(60, [&] { f.executor->run_one_blocking(); });
                }
            };
            within(20, [&] { f.previewer->bind(f.source(L, 1, file)); });
            drive();
            const QColor keyword = capture_colour("keyword");
            const QColor bracket = capture_colour("punctuation.bracket");
            if (f.editor().colour_at(0, 0) != keyword) fail("let is plain");
            if (f.editor().colour_at(1, 0) != bracket) fail("the first brackets are plain");

            // Typing in front of it re-parses it all; the end comes into view.
            within(20, [&] {
                f.previewer->perform(L, "text.begin_edit");
                // The space moves "let" from column 0 to column 1, where the check after the drive
                // looks for it.
                f.type_at(0, " ");
            });
            drive();
            if (f.editor().colour_at(0, 1) != keyword) fail("let is plain after the edit");
            within(20, [&] {
                QScrollBar* bar = f.editor().verticalScrollBar();
                bar->setValue(bar->maximum());
                f.editor().colour_visible();
            });
            drive();
            if (f.editor().colour_at(4096, 63) != bracket) fail("the last brackets are plain");
            std::fprintf(stderr, "coloured off the window's thread\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "coloured off the window's thread");
}

}  // namespace
}  // namespace orvane::app::previews::testing
