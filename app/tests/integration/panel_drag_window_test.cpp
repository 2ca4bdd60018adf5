// Dragging files between the panels of the real main window and dropping files from other
// programs onto them, over a real application state and task manager. Offscreen Qt has no
// drag loop, so the test starts the drag as a row would and sends the drag-enter, drag-move
// and drop events that the loop would deliver, with the payload the start built. The left
// panel shows a temporary folder or an in-memory file system under a plug-in scheme; the
// right one another temporary folder. Screenshots of the drag card go to screenshots/.

#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../src/panel/file_list.hpp"
#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/drag_drop.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app::panel::drag_drop {
namespace {

using test_support::eventually;
namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
using core::transfer::TransferKind;

// Missing parent folders are made first, because an output stream does not create them. The stream
// is a temporary, so the file is flushed and closed by the time the function returns and a listing
// can see its full text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order of the paths, which matters because the tests compare the result with a
// payload's URL list element by element.
QList<QUrl> file_urls(std::initializer_list<fs::path> paths) {
    QList<QUrl> urls;
    for (const fs::path& p : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
    return urls;
}

// What one drag event answered.
struct Answer {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Fixture for the drag tests. A test puts its files in place, calls open_window, waits with
// wait_listed and only then asks for rows, since row_of looks names up in the finished listing. A
// side is a bool throughout: false is the left panel, true the right one.
class DragWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // path that does not exist.
        ASSERT_TRUE(dirs_.isValid());
        const fs::path base(dirs_.path().toStdString());
        left_ = base / "left";
        right_ = base / "right";
        outside_ = base / "outside";
        for (const fs::path& p : {left_, right_, outside_})
            fs::create_directories(p);
    }
    void TearDown() override { win_.close(); }

    // The left panel on the left folder, or on the in-memory file system.
    void open_window(bool left_on_memory = false) {
        // The default state already holds a mount for the local disk. Its handle is reused for the
        // tabs below, so with two local folders both panels share one mount, and that is the
        // condition under which a plain drop moves.
        auto state = core::app::AppState::with_registries(*vfs::MountRegistry::make(), {}, {});
        core::panel::MountRef local = state->panel(true).mount;
        // Builds a panel with a single tab on the given folder. The mount is taken by value and
        // moved on, so calling this twice with the same local handle is fine.
        auto tab = [](core::panel::MountRef mount, const std::string& dir) {
            std::vector<core::panel::TabSession> tabs;
            tabs.push_back(core::panel::TabSession::for_mount_with_history(
                std::move(mount), *vfs::VPath::make(dir), 0, 30));
            return core::panel::PanelState::from_tabs(std::move(tabs), 0, {}, true);
        };
        // The in-memory file system is a different mount from the disk on the right, which turns
        // the meaning of a plain drop from move to copy.
        if (left_on_memory)
            state->left =
                tab(memory_.mount("memfs-1", "memfs://drops", std::nullopt, "memfs"), "/");
        else
            state->left = tab(local, left_.string());
        state->right = tab(local, right_.string());
        // The left panel starts active, so a later active_side of true shows that something
        // switched panels.
        state->active_side = false;

        // The default table's keys alone; the window is exposed, not activated.
        test_support::TestWindow::Options options;
        options.keys = test_support::TestWindow::Keys::DefaultTable;
        options.activate = false;
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options);
        // Both installers need the root object, which exists only after build.
        navigation::install_navigation(*win_.root);
        install_drag_drop(*win_.root);
        ASSERT_TRUE(win_.show(1200, 760));
        // Handling the pending events can change state again, so a second flush follows them and
        // the widgets are up to date when the test starts.
        win_.root->flush_sync();
        QCoreApplication::processEvents();
        win_.root->flush_sync();
    }

    core::app::AppState& state() { return win_.state(); }
    AppSnapshot snapshot() { return win_.root->state().snapshot_cached(); }
    QWidget* zone(bool side) {
        return win_.find(side ? QStringLiteral("drop-zone-1") : QStringLiteral("drop-zone-0"));
    }

    // Leaves out the parent row and sorts, so the result does not depend on the panel's sort
    // order.
    std::vector<std::string> names(bool side) {
        std::vector<std::string> out;
        for (const auto& e : state().panel(side).entries)
            if (!e.is_parent) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The index counts the parent row too, because commands and drags address rows that way: with
    // the parent at 0 and one file below it, the file is row 1. An unknown name marks the test as
    // failed but does not stop it; the caller goes on with row 0.
    std::size_t row_of(bool side, const std::string& name) {
        const auto& entries = state().panel(side).entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return i;
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }
    // The count excludes the parent row. Flushing inside the poll lets a finished load reach the
    // state, and the loading check keeps a matching count from being taken while the listing is
    // still under way. A timeout ends only this helper; the calling test continues.
    void wait_listed(bool side, std::size_t count) {
        ASSERT_TRUE(eventually([&] {
            win_.root->flush_sync();
            return names(side).size() == count && !win_.root->state().listing_loading(side);
        })) << names(side).size();
    }
    // Picks row 0 plainly to start from a known state, then adds each name with 1 in the second
    // field. Picking a.txt and b.txt this way leaves a selected count of 2. Names are resolved one
    // at a time, so they must be listed already.
    void select(bool side, std::initializer_list<std::string> picked) {
        win_.root->dispatch(cmd::SelectEntry{0, 0, side});
        for (const std::string& name : picked)
            win_.root->dispatch(cmd::SelectEntry{row_of(side, name), 1, side});
        win_.root->flush_sync();
    }

    // The caller owns the payload and must keep it alive while events that point to it are sent.
    // The result is null when the row cannot be dragged, and the card is reached separately
    // through the root object.
    std::unique_ptr<QMimeData> drag(bool side, const std::string& name,
                                    Qt::KeyboardModifiers mods = {}) {
        return start_file_drag(*win_.root, side, row_of(side, name), mods);
    }

    // As the window's drag loop does when the pointer reaches a widget: enter, then move.
    Answer move_over(QWidget* target, const QMimeData* mime, Qt::KeyboardModifiers mods = {},
                     Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        // Drag events carry positions in the target's own coordinates, so the centre of its
        // rectangle is a point inside it wherever the widget sits in the window.
        const QPointF pos = QRectF(target->rect()).center();
        QDragEnterEvent enter(pos.toPoint(), offered, mime, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(pos.toPoint(), offered, mime, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &move);
        win_.root->flush_sync();
        // Only the move's answer is returned; what the enter event answered is dropped. The flush
        // before it makes changes such as a switched active panel visible to the next snapshot.
        return {move.isAccepted(), move.dropAction()};
    }
    Answer drop_on(QWidget* target, const QMimeData* mime, Qt::KeyboardModifiers mods = {},
                   Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
        // Hovering first gives the drop the same hover state and active panel as in a real drag.
        // Its answer is ignored and the drop is sent even after a refused move, so the tests also
        // prove that the drop handler refuses by itself.
        move_over(target, mime, mods, offered);
        QDropEvent drop(QRectF(target->rect()).center(), offered, mime, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &drop);
        win_.root->flush_sync();
        return {drop.isAccepted(), drop.dropAction()};
    }

    const auto& tasks() { return state().tasks.tasks(); }
    // A transfer dialog can show up in either of two places, so both are asked.
    bool transfer_dialog_open() {
        return win_.root->transfer_views().dialog_host() || win_.window->dialogs().has_dialog();
    }

    void save_card(const char* name) {
        // The cast yields null both without a preview and for a widget of another type, and the
        // assertion stops before the card is used.
        auto* card = dynamic_cast<FileDragPreview*>(win_.root->file_drag_preview());
        ASSERT_TRUE(card);
        // Saving an image does not create folders. Making one that already exists counts as
        // success, so repeated runs work.
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(card->render_card().save(
            QStringLiteral(ORVANE_SCREENSHOT_DIR "/drag-card-%1.png").arg(name)));
    }

    // Members are destroyed in reverse order: the window goes first, then the in-memory file
    // system, and the temporary folder is removed last, when the window no longer uses it.
    QTemporaryDir dirs_;
    fs::path left_, right_, outside_;
    vfs::testing::MemoryFs memory_;
    test_support::TestWindow win_;
};

TEST_F(DragWindow, ASelectedRowDragsTheSelectionAndTheParentAndRenamedRowsNone) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(left_ / name, name);
    open_window();
    wait_listed(false, 3);
    select(false, {"a.txt", "b.txt"});

    auto mime = drag(false, "b.txt");
    ASSERT_TRUE(mime);
    // The private value names the row that was grabbed, b.txt, while the URLs cover the whole
    // selection.
    EXPECT_EQ(own_drag_value(mime.get()), (FileDragValue{false, row_of(false, "b.txt")}));
    EXPECT_EQ(mime->urls(), file_urls({left_ / "a.txt", left_ / "b.txt"}));
    auto* card = dynamic_cast<FileDragPreview*>(win_.root->file_drag_preview());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->fields().label, "2 items");
    EXPECT_EQ(card->fields().count, 2u);
    EXPECT_FALSE(card->fields().icon.isNull());
    EXPECT_FALSE(card->shows_copy_badge()) << "over no panel yet";
    save_card("two-items");

    // An unselected row drags alone.
    mime = drag(false, "c.txt");
    ASSERT_TRUE(mime);
    // a.txt and b.txt are still selected at this point, so a single URL shows that the selection
    // is not mixed into the drag of an unselected row.
    EXPECT_EQ(mime->urls(), file_urls({left_ / "c.txt"}));
    // Fetched anew because the card belongs to the drag just started; the pointer from the first
    // drag is not used again.
    card = dynamic_cast<FileDragPreview*>(win_.root->file_drag_preview());
    EXPECT_EQ(card->fields().label, "c.txt");
    save_card("plain");
    // Over the other panel of the same mount, Alt makes the drop a copy: the "+" shows.
    win_.root->set_drop_hover_side(true);
    card->set_alt(true);
    EXPECT_TRUE(card->shows_copy_badge());
    save_card("copy");
    card->set_alt(false);
    EXPECT_FALSE(card->shows_copy_badge()) << "a plain drop moves on one mount";
    // Ending the drags clears both the card and the hovered side, so the card pointer must not be
    // used after this line.
    win_.root->end_drags();
    EXPECT_FALSE(win_.root->file_drag_preview());
    EXPECT_FALSE(win_.root->drop_hover_side());

    EXPECT_FALSE(start_file_drag(*win_.root, false, 0, {})) << "the parent row";
    // The edit is written straight into the state and names the row it covers. The same row could
    // be dragged a moment ago, so the rename alone makes the difference.
    state().left.inline_edit = core::panel::InlineEdit{"c.txt", row_of(false, "c.txt")};
    EXPECT_FALSE(drag(false, "c.txt")) << "the row under rename";
    EXPECT_FALSE(win_.root->file_drag_preview());
}

TEST_F(DragWindow, APressOnASelectedRowWaitsSoThatTheSelectionCanBeDragged) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(left_ / name, name);
    open_window();
    wait_listed(false, 3);
    select(false, {"a.txt", "b.txt"});
    std::vector<FileDragValue> runs;
    // Replaces the step that would run the drag loop, so that starting a drag only records its
    // side and row. The recorder refers to a local vector and must be taken out again before the
    // test returns.
    set_drag_runner([&](Orvane&, QWidget*, bool side, std::size_t row) {
        runs.push_back({side, row});
    });
    FileList& list = panel_view(*win_.root, false)->list();
    QWidget* viewport = list.viewport();
    // Row keys are made of the side and the index, such as row-0-2 for the third row on the left.
    // The result is dereferenced unchecked, so the row has to be laid out.
    const auto centre = [&](const std::string& name) {
        return list.row_rect("row-0-" + std::to_string(row_of(false, name)))->center();
    };
    // A move event names no changed button but reports the left one as held, which is what tells a
    // drag from plain hovering.
    const auto move_to = [&](QPoint pos) {
        QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &move);
        win_.root->flush_sync();
    };

    const QPoint b = centre("b.txt");
    QTest::mousePress(viewport, Qt::LeftButton, {}, b);
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().left.selected_count, 2u) << "the press waits";
    move_to(b + QPoint(1, 1));
    EXPECT_TRUE(runs.empty()) << "not yet past the drag distance";
    // One pixel each way stayed below the threshold; three times the drag distance is clearly past
    // it, for instance 30 pixels where the distance is 10.
    move_to(b + QPoint(0, 3 * QApplication::startDragDistance()));
    EXPECT_EQ(runs, (std::vector<FileDragValue>{{false, row_of(false, "b.txt")}}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, b + QPoint(0, 40));
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().left.selected_count, 2u) << "a drag is no click";

    // Without a drag the held press is the click after all: the selection goes.
    QTest::qWait(600);
    // The pause before this click is longer than the usual double-click interval of 400 ms, so the
    // click is not paired with the press above.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, b);
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().left.selected_count, 0u);
    EXPECT_EQ(snapshot().left.cursor, row_of(false, "b.txt"));

    // An unselected row is clicked at once and drags alone.
    runs.clear();
    const QPoint c = centre("c.txt");
    QTest::qWait(600);
    QTest::mousePress(viewport, Qt::LeftButton, {}, c);
    win_.root->flush_sync();
    // Checked before the release: on an unselected row the press itself moves the cursor, unlike
    // the held press on b.txt.
    EXPECT_EQ(snapshot().left.cursor, row_of(false, "c.txt"));
    move_to(c + QPoint(3 * QApplication::startDragDistance(), 0));
    EXPECT_EQ(runs, (std::vector<FileDragValue>{{false, row_of(false, "c.txt")}}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, c);
    // The runner is set through a free function and not through the fixture, so it would outlive
    // this test and refer to a vector that is gone.
    set_drag_runner({});
}

TEST_F(DragWindow, HoveringMakesThePanelThatTakesTheDropActive) {
    write(left_ / "a.txt", "a");
    write(left_ / "note.txt", "n");
    open_window();
    wait_listed(false, 2);
    auto mime = drag(false, "a.txt");
    ASSERT_TRUE(mime);

    Answer over = move_over(zone(true), mime.get());
    EXPECT_TRUE(over.accepted);
    // Both panels use the local mount, so the plain action is a move, and Alt turns it into a copy
    // in the next step.
    EXPECT_EQ(over.action, Qt::MoveAction) << "one mount, no Alt";
    EXPECT_TRUE(snapshot().active_side);
    EXPECT_EQ(win_.root->drop_hover_side(), std::optional<bool>(true));
    over = move_over(zone(true), mime.get(), Qt::AltModifier);
    EXPECT_EQ(over.action, Qt::CopyAction);
    auto* card = dynamic_cast<FileDragPreview*>(win_.root->file_drag_preview());
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->fields().alt) << "the drag move passes Alt to the card";
    EXPECT_TRUE(card->shows_copy_badge());

    // The pointer's return makes the source panel active again although it refuses the drop, and
    // no side counts as hovered.
    over = move_over(zone(false), mime.get());
    EXPECT_FALSE(over.accepted) << "its own panel takes no drop";
    EXPECT_FALSE(snapshot().active_side);
    EXPECT_FALSE(win_.root->drop_hover_side());

    // Panels that refuse drops, and a reloading one, stay inactive.
    const auto refuses = [&](const char* what) {
        // Activating the left panel first gives the later check its meaning: active_side can be
        // true afterwards only if the hover switched it.
        win_.root->dispatch(cmd::ActivatePanel{false});
        win_.root->flush_sync();
        const Answer a = move_over(zone(true), mime.get());
        EXPECT_FALSE(a.accepted) << what;
        EXPECT_FALSE(snapshot().active_side) << what;
    };
    state().right.inline_edit = core::panel::InlineEdit{"x", 1};
    refuses("inline edit");
    state().right.inline_edit.reset();

    state().right.interaction_lock = 99;
    win_.root->dispatch(cmd::ActivatePanel{false});
    move_over(zone(true), mime.get());
    // Only the activation is checked for a locked panel, not whether the move was accepted.
    EXPECT_FALSE(snapshot().active_side) << "reloading";
    state().right.interaction_lock.reset();

    // The cursor goes to note.txt first, because the preview command carries no file of its own.
    // The preview opens with a delay, hence the wait.
    win_.root->dispatch(cmd::SelectEntry{row_of(false, "note.txt"), 0, false});
    win_.root->dispatch(cmd::PreviewInOtherPanel{});
    ASSERT_TRUE(eventually([&] { return snapshot().right.is_preview; }));
    refuses("preview tab");
}

TEST_F(DragWindow, AReadOnlyMountTakesNoDrop) {
    write(outside_ / "x.txt", "x");
    memory_.add_file("/in.txt", "i");
    // Starting from all capabilities and removing one makes write access the only possible ground
    // for the refusal. It is set before the window opens, as the mount is made there.
    vfs_types::FsCapabilities caps = vfs_types::FsCapabilities::all();
    caps.writable = false;
    memory_.set_capabilities(caps);
    open_window(true);
    wait_listed(false, 1);
    // The right panel is made active, so that the check after the hover can tell that the left one
    // did not take over.
    win_.root->dispatch(cmd::ActivatePanel{true});
    QMimeData mime;
    mime.setUrls(file_urls({outside_ / "x.txt"}));
    EXPECT_FALSE(move_over(zone(false), &mime).accepted);
    EXPECT_TRUE(snapshot().active_side);
    EXPECT_FALSE(drop_on(zone(false), &mime).accepted);
    EXPECT_TRUE(tasks().empty());
}

// One row of the drop table: where the file comes from, the keys held, and the kind of transfer
// expected. The label becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique.
struct DropCase {
    const char* what;
    bool from_memory;
    Qt::KeyboardModifiers mods;
    TransferKind kind;
};

class PanelDrop : public DragWindow, public ::testing::WithParamInterface<DropCase> {};

TEST_P(PanelDrop, QueuesOneTaskWithTheMoveFlagAndTheFilesArrive) {
    const DropCase& c = GetParam();
    if (c.from_memory)
        memory_.add_file("/a.txt", "alpha");
    else
        write(left_ / "a.txt", "alpha");
    open_window(c.from_memory);
    wait_listed(false, 1);
    auto mime = drag(false, "a.txt");
    ASSERT_TRUE(mime);
    // In-memory entries have no host path and so no URLs; such a drop works through the private
    // payload alone.
    EXPECT_EQ(mime->hasUrls(), !c.from_memory);

    const Answer dropped = drop_on(zone(true), mime.get(), c.mods);
    EXPECT_TRUE(dropped.accepted);
    EXPECT_EQ(dropped.action, c.kind == TransferKind::Move ? Qt::MoveAction : Qt::CopyAction);
    EXPECT_FALSE(win_.root->file_drag_preview());
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].request.kind, c.kind);
    EXPECT_FALSE(state().tasks.modal_id()) << "queued, not modal";
    EXPECT_FALSE(transfer_dialog_open());
    // The id is kept because the task leaves the list once it is done, while the card in the
    // popover is named after it.
    const std::uint64_t id = tasks()[0].id;
    win_.root->toggle_tasks_popover();
    win_.root->flush_sync();
    QWidget* popover = win_.window->findChild<QWidget*>(QStringLiteral("tasks-popover"));
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->findChild<QWidget*>(QStringLiteral("task-card-%1").arg(id)));

    ASSERT_TRUE(eventually([&] { return fs::exists(right_ / "a.txt"); }, std::chrono::seconds(10)));
    // A single reading taken as soon as the target appears, used only in the failure message. A
    // move may still have its source then, so the real check below polls.
    const bool source_left = c.from_memory ? memory_.exists("/a.txt") : fs::exists(left_ / "a.txt");
    ASSERT_TRUE(eventually(
        [&] {
            const bool left =
                c.from_memory ? memory_.exists("/a.txt") : fs::exists(left_ / "a.txt");
            // A copy passes while the source exists, a move once it is gone. With MemoryAltMoves
            // the expected value is false, so the wait ends when /a.txt disappears.
            return left == (c.kind == TransferKind::Copy);
        },
        std::chrono::seconds(10)))
        << "source kept: " << source_left;
    ASSERT_TRUE(eventually([&] { return tasks().empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(transfer_dialog_open());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, PanelDrop,
    ::testing::Values(DropCase{"LocalPlainMoves", false, {}, TransferKind::Move},
                      DropCase{"LocalAltCopies", false, Qt::AltModifier, TransferKind::Copy},
                      DropCase{"MemoryPlainCopies", true, {}, TransferKind::Copy},
                      DropCase{"MemoryAltMoves", true, Qt::AltModifier, TransferKind::Move}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(DragWindow, DropsOnTheSourcePanelOrDuringAModalTransferQueueNothing) {
    write(left_ / "a.txt", "a");
    open_window();
    wait_listed(false, 1);
    auto mime = drag(false, "a.txt");
    EXPECT_FALSE(drop_on(zone(false), mime.get()).accepted);
    EXPECT_TRUE(tasks().empty());

    // Puts the cursor on a.txt so that the copy command has a source. The copy starts as a modal
    // transfer and accounts for the one task counted below.
    win_.root->dispatch(cmd::SelectEntry{row_of(false, "a.txt"), 0, false});
    win_.root->dispatch(cmd::BeginCopy{});
    ASSERT_TRUE(state().tasks.modal_id());
    mime = drag(false, "a.txt");
    EXPECT_FALSE(drop_on(zone(true), mime.get()).accepted) << "a refused drop is no drop";
    EXPECT_EQ(tasks().size(), 1u) << "only the modal one";
    QMimeData outside;
    // The same file offered as if by another program, without the private payload, so that the
    // external route is checked against the modal transfer too.
    outside.setUrls(file_urls({left_ / "a.txt"}));
    EXPECT_FALSE(drop_on(zone(true), &outside).accepted);
    EXPECT_EQ(tasks().size(), 1u);
    // Ends the modal transfer, so that the window is not closed with one still open.
    win_.root->dispatch(cmd::CancelTransfer{});
}

TEST_F(DragWindow, ExternalDropsTakeTheLocalFilesAndMoveOnlyWhenOffered) {
    write(outside_ / "one.txt", "1");
    write(outside_ / "two.txt", "2");
    open_window();
    QMimeData mime;
    QList<QUrl> urls = file_urls({outside_ / "one.txt", outside_ / "two.txt"});
    // The web address goes between the two files, at index 1, so the filter has to skip it and
    // carry on rather than stop at the first URL it cannot use.
    urls.insert(1, QUrl(QStringLiteral("http://example.invalid/page.html")));
    mime.setUrls(urls);

    // Offered for copying only: copied, whatever a plain drop onto the disk would do.
    Answer a = drop_on(zone(false), &mime, {}, Qt::CopyAction);
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.action, Qt::CopyAction);
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].request.kind, TransferKind::Copy);
    EXPECT_EQ(tasks()[0].request.sources.size(), 2u) << "the http URL is left out";
    // An empty task list means the copy is finished, and the second file shows that it did not end
    // after the first.
    ASSERT_TRUE(eventually([&] { return tasks().empty() && fs::exists(left_ / "two.txt"); },
                           std::chrono::seconds(10)));
    EXPECT_TRUE(fs::exists(outside_ / "one.txt"));
    // Clears the copies, so that the second drop of the same names into this folder meets no
    // existing files.
    fs::remove(left_ / "one.txt");
    fs::remove(left_ / "two.txt");

    // Offered for moving: a plain drop onto the local disk moves, and the other program is
    // told "copied", so it leaves the originals to the queued move.
    a = drop_on(zone(false), &mime);
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.action, Qt::CopyAction);
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].request.kind, TransferKind::Move);
    ASSERT_TRUE(eventually([&] { return tasks().empty() && fs::exists(left_ / "two.txt"); },
                           std::chrono::seconds(10)));
    // The originals are gone because the queued task moved them, not because the sender was told
    // to delete anything.
    EXPECT_FALSE(fs::exists(outside_ / "one.txt"));
    EXPECT_FALSE(fs::exists(outside_ / "two.txt"));

    // Without a local file nothing is queued.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/a.txt"))});
    EXPECT_FALSE(move_over(zone(true), &web).accepted);
    EXPECT_FALSE(drop_on(zone(true), &web).accepted);
    EXPECT_TRUE(tasks().empty());

    // Another instance's private payload counts only through its uri-list.
    write(outside_ / "three.txt", "3");
    QMimeData foreign;
    // The format is the one used for drags between the panels, but the content was not built by
    // this window, so the own-drag lookup must give nothing and the drop is handled as an external
    // one.
    foreign.setData(QString::fromLatin1(kFileDragMime), "elsewhere\n0\n1");
    foreign.setUrls(file_urls({outside_ / "three.txt"}));
    EXPECT_FALSE(own_drag_value(&foreign));
    // Both actions are offered here, so the copy comes from Alt alone; the plain drop above with
    // the same offer moved.
    a = drop_on(zone(true), &foreign, Qt::AltModifier);
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.action, Qt::CopyAction) << "Alt onto the disk copies";
    ASSERT_TRUE(eventually([&] { return tasks().empty() && fs::exists(right_ / "three.txt"); },
                           std::chrono::seconds(10)));
    EXPECT_TRUE(fs::exists(outside_ / "three.txt"));
}

TEST_F(DragWindow, LeavingTheWindowHandsOverHostPathsAndDeletesNothing) {
    write(left_ / "a.txt", "a");
    open_window();
    wait_listed(false, 1);
    auto mime = drag(false, "a.txt");
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->urls(), file_urls({left_ / "a.txt"}));
    // A null target is how Qt reports that the pointer is over no widget of this program.
    drag_target_changed(*win_.root, {false, row_of(false, "a.txt")}, nullptr);
    EXPECT_TRUE(win_.root->external_drag_ready());
    drag_target_changed(*win_.root, {false, row_of(false, "a.txt")}, zone(true));
    EXPECT_FALSE(win_.root->external_drag_ready()) << "back inside";
    // Outside once more, so that the drag ends in the state in which the other program has the
    // file. For a move Qt leaves deleting the original to the drag's source, and the checks below
    // show that finishing does not do so.
    drag_target_changed(*win_.root, {false, row_of(false, "a.txt")}, nullptr);
    // The program outside reports a move; the file stays where it is.
    finish_file_drag(*win_.root, Qt::MoveAction);
    EXPECT_TRUE(fs::exists(left_ / "a.txt"));
    EXPECT_FALSE(win_.root->external_drag_ready());
    EXPECT_FALSE(win_.root->file_drag_preview());
    EXPECT_TRUE(tasks().empty());
}

TEST_F(DragWindow, EntriesWithoutHostPathsCannotLeaveTheWindow) {
    memory_.add_file("/m.txt", "m");
    open_window(true);
    wait_listed(false, 1);
    auto mime = drag(false, "m.txt");
    ASSERT_TRUE(mime);
    EXPECT_FALSE(mime->hasUrls());
    ::testing::internal::CaptureStderr();
    // The refusal is reported twice, on standard error and in the panel's status, so the error
    // stream is captured around this call.
    drag_target_changed(*win_.root, {false, row_of(false, "m.txt")}, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(win_.root->external_drag_ready());
    EXPECT_EQ(snapshot().left.status, std::optional<std::string>("Cannot drag to external apps"));
    EXPECT_NE(err.find("Cannot drag to external apps"), std::string::npos) << err;
    // The status text is in the state already; the flush brings it to the label that is searched
    // for next.
    win_.root->flush_sync();
    auto* status = win_.window->findChild<QWidget*>(QStringLiteral("status-strip-0"));
    ASSERT_TRUE(status);
    const auto labels = status->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        // A label counts as visible only when its parents are shown too, so this also needs the
        // window to be on display.
        return label->isVisible() &&
               label->text() == QStringLiteral("Cannot drag to external apps");
    })) << "the status line shows it";
    // Even with a move reported as the outcome, the in-memory file has to stay.
    finish_file_drag(*win_.root, Qt::MoveAction);
    EXPECT_TRUE(memory_.exists("/m.txt"));
}

}  // namespace
}  // namespace orvane::app::panel::drag_drop
