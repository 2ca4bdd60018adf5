// The text previewer's sessions on real editors over a hand-driven executor: binding,
// parking and restoring, pruning, stale outcomes, and what the body shows.

#include <gtest/gtest.h>

#include <QLabel>

#include "orvane/i18n/messages.hpp"
#include "preview_text_support.hpp"

namespace orvane::app::previews::testing {
namespace {

namespace m = i18n::messages;
// Follows a previewer session from bind to unbind and checks which text, editor and message a side
// shows at each point. A bind queues a read in the executor, and its outcome reaches the editor
// once the test settles. Unsaved edits decide what happens on a change of tab: a modified session
// is parked under its side and tab, while an unmodified one gives way to the next file. The count
// of started jobs serves as evidence that something was, or was not, loaded again.
constexpr PanelId L = PanelId::Left;
constexpr PanelId R = PanelId::Right;

// Gives the message the body would show, or an empty string if there is none. Visibility is asked
// of the label's parent and relative to the body, so the answer does not depend on the body being
// on screen.
QString message_of(QWidget* body) {
    auto* label = body->findChild<QLabel*>("preview-text-message");
    return label && label->parentWidget()->isVisibleTo(body) ? label->text() : QString();
}

class TextSessionsTest : public ::testing::Test {
  protected:
    TextFixture f;
};

TEST_F(TextSessionsTest, BindingTheSameFileAgainStartsNoSecondLoad) {
    const fs::path a = f.file("a.txt", "alpha\n");
    f.previewer->bind(f.source(L, 1, a));
    // Repeated and trailing separators name the same file.
    f.previewer->bind(f.source(L, 1, f.dir.string() + "//a.txt"));
    // A "." component must not make a new path either, or this bind would start a second read.
    f.previewer->bind(f.source(L, 1, f.dir.string() + "/./a.txt"));
    // Counts started jobs, not finished ones: the single read is still waiting here.
    EXPECT_EQ(f.executor->blocking_started, 1u);
    QWidget* body = f.previewer->render_body(L);
    EXPECT_EQ(message_of(body), QStringLiteral("…")) << "nothing shown yet";
    f.settle();
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("alpha") + QChar::ParagraphSeparator);
    f.previewer->bind(f.source(L, 1, a));
    EXPECT_EQ(f.executor->blocking_started, 1u);
}

// A failure sticks to the bound tab, so repeated binds do not hammer a missing file. Unbinding
// forgets it, and the next bind reads the file again.
TEST_F(TextSessionsTest, AFailedLoadShowsItsMessageAndLoadsAgainWhenBoundAnew) {
    const fs::path gone = f.dir / "gone.txt";
    f.show(L, f.source(L, 1, gone));
    EXPECT_EQ(f.active().load_state.kind, Kind::Failed);
    QWidget* body = f.previewer->render_body(L);
    EXPECT_TRUE(message_of(body).startsWith("Preview export failed: ")) << message_of(body).toStdString();
    EXPECT_TRUE(f.previewer->status_bar(L).toolbar_start.empty());
    EXPECT_TRUE(f.previewer->active_commands(L).empty());
    // The pane binds at every pass: the same tab does not retry each time.
    f.previewer->bind(f.source(L, 1, gone));
    EXPECT_EQ(f.executor->blocking_started, 1u);
    // Bound anew (after an unbind), it is read again.
    write_file(gone, "back\n");
    f.previewer->unbind(L);
    f.show(L, f.source(L, 1, gone));
    EXPECT_EQ(f.executor->blocking_started, 2u);
    EXPECT_EQ(f.active().load_state.kind, Kind::Ready);
    EXPECT_EQ(message_of(f.previewer->render_body(L)), QString());
}

// The language comes from the source's name, not from the host path, which is the same "code" in
// both binds. A change of language alone is therefore enough to load again.
TEST_F(TextSessionsTest, AnotherLanguageForTheSamePathLoadsAgain) {
    const fs::path a = f.file("code", "int x;\n");
    f.show(L, f.source(L, 1, a, true, "code.txt"));
    f.show(L, f.source(L, 1, a, true, "code.cpp"));
    EXPECT_EQ(f.executor->blocking_started, 3u) << "two reads and the parse of the C++ text";
    // The loaded key holds the language as its second part.
    EXPECT_EQ(f.active().loaded->second, "cpp");
}

TEST_F(TextSessionsTest, AnEditedTabIsParkedAndComesBackWithItsEditsAndEditMode) {
    const fs::path one = f.file("one.txt", "first\n");
    const fs::path two = f.file("two.txt", "second\n");
    f.show(L, f.source(L, 1, one));
    // Remembered to prove below that the very same editor comes back, and not a new one filled
    // with equal text.
    preview_text::CodeEditor* first_editor = f.active().editor;
    f.previewer->perform(L, "text.begin_edit");
    f.type_at(0, "X");
    ASSERT_TRUE(f.active().modified);

    f.show(L, f.source(L, 2, two));
    // Tab 2 was not edited, so tab 1 is the one session parked here.
    EXPECT_EQ(f.previewer->sessions().parked_count(), 1u);
    ASSERT_TRUE(f.previewer->sessions().parked(L, 1));
    EXPECT_NE(f.active().editor, first_editor);
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("second") + QChar::ParagraphSeparator);

    // Taken after tab 2 has loaded, so any rise from here on would be a reload of tab 1.
    const std::size_t reads = f.executor->blocking_started;
    f.show(L, f.source(L, 1, one));
    EXPECT_EQ(f.executor->blocking_started, reads) << "no load";
    EXPECT_EQ(f.active().editor, first_editor);
    EXPECT_TRUE(f.active().modified);
    EXPECT_TRUE(f.active().editing);
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("Xfirst") + QChar::ParagraphSeparator);
    EXPECT_EQ(f.previewer->sessions().parked_count(), 0u);
    EXPECT_EQ(f.editor().parentWidget(), f.previewer->sessions().container(L))
        << "the editor moved into the side's container";
}

// The tab stays 1 while the path changes. Unsaved edits win over the new path, and the save must
// go to the file the text came from; writing "Xfirst" into other.txt would destroy it.
TEST_F(TextSessionsTest, AModifiedSessionKeepsItsTextAndSavesToItsOwnFile) {
    const fs::path one = f.file("one.txt", "first\n");
    const fs::path other = f.file("other.txt", "other\n");
    f.show(L, f.source(L, 1, one));
    f.previewer->perform(L, "text.begin_edit");
    f.type_at(0, "X");
    f.show(L, f.source(L, 1, other));
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("Xfirst") + QChar::ParagraphSeparator);
    f.previewer->perform(L, "text.save");
    f.settle();
    EXPECT_EQ(read_file(one), "Xfirst\n");
    EXPECT_EQ(read_file(other), "other\n");
}

TEST_F(TextSessionsTest, PruningDropsParkedSessionsOfClosedTabsOnly) {
    const fs::path one = f.file("one.txt", "first\n");
    const fs::path two = f.file("two.txt", "second\n");
    // Leaves each side with an edited tab 1 parked and tab 2 shown, so the same tab number exists
    // on both sides.
    for (PanelId side : {L, R}) {
        f.show(side, f.source(side, 1, one));
        f.previewer->perform(side, "text.begin_edit");
        f.type_at(0, "X", side);
        f.show(side, f.source(side, 2, two));
    }
    ASSERT_EQ(f.previewer->sessions().parked_count(), 2u);
    // Names the tabs that are still open; a parked session whose tab is not listed is dropped
    // together with its edits.
    const std::uint64_t keep[] = {2};
    f.previewer->retain_tabs(L, keep);
    EXPECT_FALSE(f.previewer->sessions().parked(L, 1));
    EXPECT_TRUE(f.previewer->sessions().parked(R, 1)) << "the other side keeps its own";
    // Opened again, tab 1 reads the file: its edits are gone.
    f.show(L, f.source(L, 1, one));
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("first") + QChar::ParagraphSeparator);
    EXPECT_FALSE(f.active().modified);
    // Pruning the shown tab resets the active session in place.
    f.previewer->retain_tabs(L, {});
    // An empty list closes the shown tab too. The session object stays, but it has no tab and no
    // loaded file any more.
    EXPECT_FALSE(f.active().tab);
    EXPECT_FALSE(f.active().loaded);
}

TEST_F(TextSessionsTest, AnOutcomeOfAnEarlierBindIsDropped) {
    const fs::path slow = f.file("slow.txt", "slow\n");
    const fs::path fast = f.file("fast.txt", "fast\n");
    f.previewer->bind(f.source(L, 1, slow));
    f.previewer->bind(f.source(L, 2, fast));
    // Both reads must still be waiting, or the swap below could not reverse them.
    ASSERT_EQ(f.executor->blocking.size(), 2u);
    // The later read finishes first, then the earlier one.
    std::swap(f.executor->blocking.front(), f.executor->blocking.back());
    // The read of slow.txt now ends last. If its outcome were taken, it would overwrite the text
    // of tab 2, which was bound after it.
    f.settle();
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("fast") + QChar::ParagraphSeparator);
}

TEST_F(TextSessionsTest, TheOldTextStaysWhileTheNextFileLoads) {
    const fs::path one = f.file("one.txt", "first\n");
    const fs::path two = f.file("two.txt", "second\n");
    f.show(L, f.source(L, 1, one));
    // Binds without settling, so the read of two.txt is still waiting while the body is rendered.
    f.previewer->bind(f.source(L, 1, two));
    QWidget* body = f.previewer->render_body(L);
    EXPECT_EQ(f.active().load_state.kind, Kind::Loading);
    // Unlike a first load, which shows "…", this one has a text to leave in place and so needs no
    // message.
    EXPECT_EQ(message_of(body), QString());
    EXPECT_TRUE(f.editor().isVisibleTo(body));
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("first") + QChar::ParagraphSeparator);
    EXPECT_FALSE(f.previewer->status_bar(L).toolbar_start.empty()) << "the toolbar stays";
    f.settle();
    EXPECT_EQ(f.editor().raw_text(), QStringLiteral("second") + QChar::ParagraphSeparator);
}

TEST_F(TextSessionsTest, ReleasingAModifiedSessionWithoutASpareParksIt) {
    const fs::path one = f.file("one.txt", "first\n");
    const fs::path two = f.file("two.txt", "second\n");
    f.show(L, f.source(L, 1, one));
    f.previewer->perform(L, "text.begin_edit");
    f.type_at(0, "X");
    // Parking tab 1 used the spare up.
    f.show(L, f.source(L, 2, two));
    // Sets the scene: with no spare editor left, the unbind below has to park tab 2 without one at
    // hand.
    ASSERT_FALSE(f.previewer->sessions().spare(L));
    f.previewer->perform(L, "text.begin_edit");
    f.type_at(0, "Y");
    f.previewer->unbind(L);
    EXPECT_EQ(f.previewer->sessions().parked_count(), 2u);
    ASSERT_TRUE(f.previewer->sessions().parked(L, 2));
    // The editor goes with the parked session, and its unsaved text with it.
    EXPECT_EQ(f.previewer->sessions().parked(L, 2)->editor->raw_text(),
              QStringLiteral("Ysecond") + QChar::ParagraphSeparator);
    f.show(L, f.source(L, 2, two));
    EXPECT_TRUE(f.active().modified);
}

TEST_F(TextSessionsTest, AFileWithoutHostPathIsReadThroughNothingAndOffersNoEdit) {
    preview::PreviewSource src = f.source(L, 1, "x");
    // With the fixture's null file handle this leaves nothing to read from, so the bind fails
    // without queuing a job.
    src.host_path.reset();
    src.source_generation = 4;
    f.previewer->bind(src);
    EXPECT_EQ(f.executor->blocking_started, 0u) << "no job without a source";
    f.settle();
    EXPECT_EQ(f.active().load_state.message, m::preview_export_failed("preview stream unavailable"));
    // The source itself was made editable; lacking a host path, the session must refuse it all the
    // same.
    EXPECT_FALSE(f.active().editable);
}

}  // namespace
}  // namespace orvane::app::previews::testing
