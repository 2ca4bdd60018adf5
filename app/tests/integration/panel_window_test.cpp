// The panels in the real main window over a real application state on a folder of 1,000
// entries (some hidden, some executable, one subfolder), with the listing jobs on the Qt
// executor. The window is offscreen; screenshots go to screenshots/ in the build folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "../../src/panel/file_list.hpp"
#include "../../src/panel/tab_strip.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/panel/path_facts.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/test_window.hpp"

namespace orvane::app::panel {
namespace {

using test_support::eventually;

namespace cmd = core::app::cmd;
using vfs::testing::FakeFactory;
using vfs::testing::OpenScript;

// Fills a private home folder and lets each test open the window on it, if needed with a registry
// of its own. Tests read two sides of the same thing: snapshot() for what the state holds and
// list() for what was painted. After an action flush_sync() brings the view up to the state;
// results of the listing jobs are waited for with eventually().
class PanelWindow : public ::testing::Test {
  protected:
    // Each test has a home of its own: others leave files and saved tabs in theirs.
    void SetUp() override {
        ASSERT_TRUE(home_.valid());
        const std::string home = home_.path().string();
        QDir().mkpath(QString::fromStdString(home + "/sub"));
        // The files hold 0 to 987 bytes, one size each. The names begin with "/" so that they can
        // be put directly behind the home path.
        for (int i = 0; i < 988; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%04d.txt", i);
            std::ofstream(home + name) << std::string(std::size_t(i), 'x');
        }
        for (int i = 0; i < 5; ++i) {
            std::ofstream(home + "/.hidden" + std::to_string(i)) << "h";
            const std::string tool = home + "/tool" + std::to_string(i);
            // The mode makes these five executable, which the launch glyph test relies on. Their
            // names sort behind the "f" files, so they stand at the end of the list.
            std::ofstream(tool) << "#!/bin/sh\n";
            ::chmod(tool.c_str(), 0755);
        }
        // This completes the 1,000 entries: 988 numbered files, 5 hidden ones, 5 tools, the folder
        // "sub" and this archive. The tests count 1,001 rows with the parent row, so a change here
        // has to be made there too.
        std::ofstream(home + "/a.zip") << "PK";
    }

    // The default table's keys alone; the window is exposed, not activated.
    void open_window(vfs::MountRegistry registry = *vfs::MountRegistry::make()) {
        auto state = core::app::AppState::with_registries(std::move(registry), {}, {});
        test_support::TestWindow::Options options;
        options.keys = test_support::TestWindow::Keys::DefaultTable;
        options.activate = false;
        win_.build(std::make_unique<AppStatePort>(std::move(state)), options);
        ASSERT_TRUE(win_.show(1200, 760));
        win_.root->flush_sync();
        QCoreApplication::processEvents();
    }
    void TearDown() override { win_.close(); }

    AppSnapshot snapshot() { return win_.root->state().snapshot_cached(); }
    FileList& list(bool side) { return panel_view(*win_.root, side)->list(); }
    // A missing widget is reported by its name, but the test goes on and the caller gets null.
    template <class W = QWidget>
    W* find(const char* name) {
        W* w = win_.find<W>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The list paints its rows itself and has no widget per row, so a row is found by an id such
    // as "row-0-5" for the left side's row 5. Without a rectangle the test fails and the point is
    // (0, 0).
    QPoint row_centre(bool side, int row) {
        const auto rect =
            list(side).row_rect("row-" + std::to_string(int(side)) + "-" + std::to_string(row));
        EXPECT_TRUE(rect) << row;
        return rect ? rect->center() : QPoint();
    }
    // The click goes to the viewport, the widget that lies under the pointer in a scroll area. The
    // sync afterwards lets callers check the state and the view at once.
    void click_row(bool side, int row, Qt::MouseButton button = Qt::LeftButton,
                   Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(list(side).viewport(), button, mods, row_centre(side, row));
        win_.root->flush_sync();
    }
    void screenshot(const char* name) { win_.screenshot(QString::fromLatin1(name)); }

    // Declared before the window, so it is destroyed after it, and the folder is still there while
    // the window goes.
    test_support::PrivateHome home_;
    test_support::TestWindow win_;
};

TEST_F(PanelWindow, BothPanelsShowAndOnlyVisibleRowsArePainted) {
    open_window();
    ASSERT_TRUE(eventually([&] { return list(false).rows_painted() > 0; }));
    ASSERT_TRUE(eventually([&] { return list(true).rows_painted() > 0; }));
    EXPECT_EQ(snapshot().left.entry_count, 1001u);  // the parent row and 1,000 entries

    FileList& l = list(false);
    // The full rows that fit, and one more for the row cut off at the bottom. A viewport of 610 px
    // with rows of 24 px gives 25 + 1 = 26.
    const std::size_t fits = std::size_t(l.viewport()->height() / kRowHeight) + 1;
    EXPECT_LE(l.rows_painted(), fits);
    EXPECT_EQ(l.painted_range().first, 0u);

    // Repainting the same rows reports nothing new; scrolling reports once.
    const std::uint64_t reports = l.range_reports();
    l.viewport()->repaint();
    EXPECT_EQ(l.range_reports(), reports);
    // 2,400 px are exactly 100 rows of 24 px, so row 100 comes to the top. Two repaints follow,
    // but the range changed once and is reported once.
    l.scroll_to_distance(24 * 100);
    l.viewport()->repaint();
    l.viewport()->repaint();
    EXPECT_EQ(l.range_reports(), reports + 1);
    EXPECT_EQ(l.painted_range().first, 100u);
    // The reported range has arrived in the state as well, which then knows the rows to supply.
    EXPECT_EQ(snapshot().left.visible_start, 100u);
    EXPECT_LE(l.rows_painted(), fits + 1);
    l.scroll_to_distance(0);
    screenshot("panels.png");
}

// Sorting by size after the stat pass moves the cursor's row far down: the list follows it,
// and the rows it paints are the rows the state shows, with their sizes.
TEST_F(PanelWindow, AfterASortTheListShowsTheCursorsRowsWithTheirSizes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    // 300 files of 0 to 299 bytes, so file number and size are the same and the place after
    // sorting can be worked out.
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/g%04d.txt", i);
        std::ofstream(folder.string() + name) << std::string(std::size_t(i), 'x');
    }
    open_window();
    win_.root->dispatch(cmd::NavigateTo{folder.string(), false});
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        const auto left = snapshot().left;
        // Sorting by size needs the sizes, so the stat pass must be through. 301 counts the parent
        // row too.
        return left.entry_count == 301u && !left.stat_pending && left.rows.size() > 20;
    }));
    win_.put_cursor_on("g0001.txt");
    win_.root->dispatch(cmd::CycleSort{false, ui_model::ListColumnId::Size});
    win_.settle();

    const auto left = snapshot().left;
    // The parent row stays at 0 and g0299 follows at 1, so a file of k bytes stands at 300 - k.
    // That is 299 for g0001, with the empty g0000 behind it at 300.
    ASSERT_EQ(left.cursor, 299u) << "size 1, the second smallest, largest first";
    const auto [first, end] = list(false).painted_range();
    // The range is half open: the row at its end is no longer painted, hence the strict comparison
    // below.
    EXPECT_GE(left.cursor, first);
    EXPECT_LT(left.cursor, end);
    EXPECT_EQ(left.visible_start, first);
    ASSERT_FALSE(left.rows.empty());
    // The rows around the cursor are others than before the sort, so a missing size would mean
    // that rows were handed over without the results of the stat pass.
    for (const auto& row : left.rows)
        EXPECT_TRUE(row.size.value) << row.name;
    screenshot("panel-sorted-by-size.png");
}

// Narrowed columns: a long file name ends in "…" before its extension, a folder's in "…",
// and a date too wide for its cell shows a whole shorter form of itself, never a time cut
// in the middle ("Today at 00:12:").
TEST_F(PanelWindow, NarrowColumnsElideNamesAndShortenDates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    const std::string file = "quarterly-report-for-the-board-meeting.pdf";
    std::ofstream(folder / file) << "%PDF";
    std::filesystem::create_directory(folder / "a-folder-with-a-rather-long-name.d");
    // Twelve minutes past midnight today in local time, so the date takes its form for the current
    // day, with seconds that a narrow cell could cut off.
    const std::int64_t modified =
        QDateTime(QDate::currentDate(), QTime(0, 12, 34)).toSecsSinceEpoch();
    // The first time is for access and the second for modification; utimensat sets both.
    const struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / file).c_str(), times, 0), 0);

    open_window();
    // With every column shown the Name column keeps its own width instead of the rest.
    for (const auto column : {ui_model::ListColumnId::Created, ui_model::ListColumnId::Permissions,
                              ui_model::ListColumnId::Mime})
        win_.root->dispatch(cmd::ToggleListColumn{column, true});
    // 120 px are too few for either of the long names, and 60 px too few for the whole date.
    win_.root->set_list_column_width(false, ui_model::ListColumnId::Name, 120);
    win_.root->set_list_column_width(false, ui_model::ListColumnId::Modified, 60);
    win_.root->dispatch(cmd::NavigateTo{folder.string(), false});
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        const auto left = snapshot().left;
        return left.entry_count == 3u && !left.stat_pending && left.rows.size() == 3u;
    }));
    list(false).viewport()->repaint();
    screenshot("panel-narrow-columns.png");

    // Looks a name up in the state's order. entry_info() returns nothing behind the last entry,
    // which ends the loop, so an unknown name gives the number of entries instead of running on.
    const auto row_of = [&](std::string_view name) {
        for (std::size_t i = 0;; ++i) {
            const auto info = win_.state().entry_info(false, i);
            if (!info) return i;
            if (info->name == name) return i;
        }
    };
    const QStringList file_texts = list(false).painted_texts(row_of(file));
    // Name, Size and Modified, and the three columns switched on above. The positions used below
    // depend on this number and order.
    ASSERT_EQ(file_texts.size(), 6) << file_texts.join(u'|').toStdString();
    EXPECT_TRUE(file_texts[0].startsWith(QStringLiteral("quar")) &&
                file_texts[0].endsWith(QStringLiteral("\u2026.pdf")))
        << file_texts[0].toStdString();
    const QString folder_name =
        list(false).painted_texts(row_of("a-folder-with-a-rather-long-name.d")).value(0);
    EXPECT_TRUE(folder_name.startsWith(QStringLiteral("a-fold")) &&
                folder_name.endsWith(QStringLiteral("\u2026")))
        << folder_name.toStdString();

    // The Modified cell (third) shows one of the moment's forms, shorter than the whole.
    const std::vector<std::string> forms = columns::system_date_formatter().forms(modified, 0);
    // The first form is the longest, the whole date. The cell must show another one, which proves
    // that it was shortened, and a cut text would not be found among the forms.
    const std::string date = file_texts[2].toStdString();
    EXPECT_NE(date, forms.front());
    EXPECT_TRUE(date == columns::kLoading ||
                std::find(forms.begin(), forms.end(), date) != forms.end())
        << "\"" << date << "\" is no form of " << forms.front();
}

// A status longer than the strip ends in "…" where the strip ends and shows whole as the
// tooltip; one that fits shows whole, without a tooltip unless it has a longer text behind
// it.
TEST_F(PanelWindow, ALongStatusIsCutAtTheStripsEndWithTheWholeAsItsTooltip) {
    open_window();
    const std::string report =
        "Error: Cannot copy /srv/share/docs/reports/2026/quarterly/summary.ods: the file "
        "changed while it was copied; nothing was left under its name";
    // Writes the text into the left side's state directly and then asks for a sync, since no
    // command has told the window of the change.
    const auto show_status = [&](const std::string& text) {
        win_.state().left.status_message = text;
        win_.root->request_sync();
        win_.settle();
    };
    show_status(report);
    auto* label = find<QLabel>("status-text-0");
    QWidget* strip = find("status-strip-0");
    ASSERT_TRUE(label && strip);
    ASSERT_TRUE(label->isVisible());
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Error: Cannot copy /srv")) &&
                shown.endsWith(QStringLiteral("\u2026")))
        << shown.toStdString();
    // Measured with the label's own font: the shortened text has to fit in full, including its
    // "…", or the painting would cut it again.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_LE(label->geometry().right(), strip->rect().right());
    EXPECT_EQ(label->toolTip().toStdString(), report);
    screenshot("panel-status-elided.png");

    // Wide enough, the same text shows whole.
    win_.window->resize(3600, 760);
    win_.settle();
    EXPECT_EQ(label->text().toStdString(), report);
    EXPECT_TRUE(label->toolTip().isEmpty());

    win_.window->resize(1200, 760);
    show_status("Error: Permission denied");
    EXPECT_EQ(label->text(), QStringLiteral("Error: Permission denied"));
    EXPECT_TRUE(label->toolTip().isEmpty());

    // A report's paths are its tooltip, under its line, also when the line fits.
    const std::string line = "2 special files skipped (FIFOs, sockets, devices): pipe, sock";
    // set_status() takes the line and a longer text behind it. The tooltip is both, with a line
    // break between them.
    win_.state().left.set_status(line, "/srv/share/docs/pipe\n/srv/share/docs/sock");
    win_.root->request_sync();
    win_.settle();
    EXPECT_EQ(label->text().toStdString(), line);
    EXPECT_EQ(label->toolTip().toStdString(),
              line + "\n/srv/share/docs/pipe\n/srv/share/docs/sock");
    // This replaces the message and nothing else, so the paths of the earlier report must not show
    // up under a text they were not given for.
    show_status("Error: Permission denied");
    EXPECT_TRUE(label->toolTip().isEmpty()) << "the paths belong to the report";
}

TEST_F(PanelWindow, RowClicksSelectByModeAndARightClickMovesTheCursor) {
    open_window();
    ASSERT_TRUE(eventually([&] { return list(false).rows_painted() > 0; }));
    click_row(false, 5);
    AppSnapshot s = snapshot();
    EXPECT_EQ(s.left.cursor, 5u);
    EXPECT_EQ(s.left.selected_count, 0u);

    // Shift: the range from the cursor (mode 2); Ctrl: one row toggled (mode 1).
    click_row(false, 8, Qt::LeftButton, Qt::ShiftModifier);
    // From the cursor at 5 to 8, both ends included, gives four rows.
    s = snapshot();
    EXPECT_EQ(s.left.cursor, 8u);
    EXPECT_EQ(s.left.selected_count, 4u);
    // Row 6 is in the range, so the toggle takes it out and three remain. The cursor moves there
    // all the same.
    click_row(false, 6, Qt::LeftButton, Qt::ControlModifier);
    s = snapshot();
    EXPECT_EQ(s.left.cursor, 6u);
    EXPECT_EQ(s.left.selected_count, 3u);
    screenshot("panels-selection.png");

    // Row 12 is not part of the selection. The right click moves the cursor to it and drops the
    // selection.
    click_row(false, 12, Qt::RightButton);
    s = snapshot();
    EXPECT_EQ(s.left.cursor, 12u);
    EXPECT_EQ(s.left.selected_count, 0u);
}

TEST_F(PanelWindow, APressInAPanelActivatesThatSide) {
    open_window();
    ASSERT_FALSE(snapshot().active_side);
    // The strip is no list row, so the press has no row to act on; it still makes the right side
    // active and gives its list the keyboard.
    QTest::mouseClick(find("status-strip-1"), Qt::LeftButton);
    win_.root->flush_sync();
    EXPECT_TRUE(snapshot().active_side);
    EXPECT_TRUE(list(true).hasFocus());
    click_row(false, 3);
    EXPECT_FALSE(snapshot().active_side);
    EXPECT_EQ(snapshot().left.cursor, 3u);
}

TEST_F(PanelWindow, NewTabOpensOnItsSideAndTheCloseBoxClosesById) {
    open_window();
    ASSERT_FALSE(snapshot().active_side);
    // With two tabs on both sides, a close box that acted on the wrong panel would show in the
    // left count.
    win_.root->dispatch(cmd::NewTab{false});  // the left side has two tabs as well
    QTest::mouseClick(find("new-tab-1"), Qt::LeftButton);
    win_.root->flush_sync();
    AppSnapshot s = snapshot();
    ASSERT_EQ(s.right.tabs.size(), 2u);
    ASSERT_EQ(s.left.tabs.size(), 2u);
    // The id of the tab that has to stay. A count alone could not tell whether the right one of
    // the two was closed.
    const std::uint64_t kept = s.right.tabs[0].id;
    QCoreApplication::processEvents();
    win_.root->flush_sync();
    screenshot("panels-tabs.png");

    // The box's name holds the side and then the position, so this is the second tab on the right.
    QTest::mouseClick(find("tab-close-1-1"), Qt::LeftButton);
    win_.root->flush_sync();
    s = snapshot();
    ASSERT_EQ(s.right.tabs.size(), 1u);
    EXPECT_EQ(s.right.tabs[0].id, kept);
    EXPECT_EQ(s.left.tabs.size(), 2u);
}

TEST_F(PanelWindow, CtrlTOpensATabOnTheActiveSideAndCtrlWClosesIt) {
    open_window();
    // A click on a row makes the right side active and focused, which the shortcuts below depend
    // on.
    click_row(true, 2);
    ASSERT_TRUE(snapshot().active_side);
    ASSERT_TRUE(list(true).hasFocus());
    QTest::keyClick(&list(true), Qt::Key_T, Qt::ControlModifier);
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().right.tabs.size(), 2u);
    EXPECT_EQ(snapshot().left.tabs.size(), 1u);
    QTest::keyClick(&list(true), Qt::Key_W, Qt::ControlModifier);
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().right.tabs.size(), 1u);
    // The last tab of a panel stays.
    QTest::keyClick(&list(true), Qt::Key_W, Qt::ControlModifier);
    win_.root->flush_sync();
    EXPECT_EQ(snapshot().right.tabs.size(), 1u);
}

TEST_F(PanelWindow, DraggingTheThumbScrolls) {
    open_window();
    ASSERT_TRUE(eventually([&] { return list(false).rows_painted() > 0; }));
    win_.root->flush_sync();
    QWidget* thumb = find("sb-thumb-0");
    ASSERT_TRUE(thumb->isVisible());
    EXPECT_EQ(list(false).scroll_distance(), 0);
    // The point is in the thumb's own coordinates. Press, move and release all start from it, so
    // the thumb travels 200 px.
    const QPoint grip(5, 5);
    QTest::mousePress(thumb, Qt::LeftButton, {}, grip);
    EXPECT_EQ(list(false).scroll_distance(), 0);  // a press alone does not scroll
    // A move in the middle of a drag: no button changes, hence NoButton, but the left one is held.
    // The event carries the local and the matching global position.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(0, 200)),
                     thumb->mapToGlobal(QPointF(grip + QPoint(0, 200))), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(thumb, &move);
    QTest::mouseRelease(thumb, Qt::LeftButton, {}, grip + QPoint(0, 200));
    // The 1,001 rows are 24,024 px high, far more than the track, so 200 px of thumb travel cover
    // more than 100 rows.
    EXPECT_GT(list(false).scroll_distance(), 24 * 100);
    list(false).viewport()->repaint();
    EXPECT_GT(list(false).painted_range().first, 100u);
    screenshot("panels-scrolled.png");
}

TEST_F(PanelWindow, ABlockingOpenShowsTheProgressStripThenTheRows) {
    auto registry = *vfs::MountRegistry::make();
    auto archives = FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
    vfs::testing::MemoryFs inside;
    for (int i = 0; i < 3; ++i)
        inside.add_file("/inner" + std::to_string(i) + ".txt", "x");
    archives->proto("zip")->script_open(OpenScript::ready(inside.root()));
    auto gate = std::make_shared<test_support::Gate>();
    // The open stops in its probe until the gate is released. Without this hold it could be over
    // before the strip was ever seen.
    archives->proto("zip")->on_probe([gate] { gate->wait(); });
    ASSERT_TRUE(registry.register_factory(archives));
    open_window(std::move(registry));
    ASSERT_TRUE(eventually([&] { return list(false).rows_painted() > 0; }));

    const AppSnapshot s = snapshot();
    core::panel::PanelState& panel = win_.root->state().state()->panel(false);
    // The cursor is set by name in the state, as the archive's row depends on the sort order.
    for (std::size_t i = 0; i < panel.entries.size(); ++i)
        if (panel.entries[i].name == "a.zip") panel.cursor = i;
    win_.root->dispatch(cmd::OpenSelected{});
    QProgressBar* strip = find<QProgressBar>("listing-progress-0");
    win_.root->flush_sync();
    // Right after the command there is no strip yet. It appears later, while the open is still
    // waiting at the gate.
    EXPECT_FALSE(strip->isVisible());
    ASSERT_TRUE(eventually([&] { return strip->isVisible(); }));
    screenshot("panels-opening.png");

    gate->release();
    ASSERT_TRUE(eventually([&] { return snapshot().left.scheme == std::string("zip"); }))
        << snapshot().left.scheme;
    // The container's own listing loads after the mount is in place.
    ASSERT_TRUE(eventually([&] { return snapshot().left.entry_count == 4u; }))  // ".." and three
        << snapshot().left.entry_count;
    // The painting follows the state with a delay of its own, so the four rows are waited for here
    // as well.
    ASSERT_TRUE(eventually([&] { return list(false).rows_painted() == 4; }));
    win_.root->flush_sync();
    EXPECT_FALSE(strip->isVisible());
    (void)s;
}

// Holds the pool's jobs until the test lets them go, then runs them on Qt's pool.
class HeldPool final : public JobExecutor {
  public:
    // Jobs in the order they came in. Tests read the number to see how often the list asked for
    // work.
    std::vector<std::function<void()>> held;
    void release() {
        // Each job is moved to Qt's pool, where it runs on another thread; the emptied entries are
        // then cleared, so no job is started twice.
        for (auto& job : held)
            qt_->run_blocking(std::move(job));
        held.clear();
    }
    // Only this kind of work is held. Posts, timers and threads go straight to Qt's executor, so
    // results still reach the window in the normal way.
    void run_blocking(std::function<void()> job) override { held.push_back(std::move(job)); }
    void post(QPointer<QObject> receiver, std::function<void()> fn) override {
        qt_->post(std::move(receiver), std::move(fn));
    }
    void start_timer(ui::Duration delay, QPointer<QObject> receiver,
                     std::function<void()> fn) override {
        qt_->start_timer(delay, std::move(receiver), std::move(fn));
    }
    bool spawn_thread(std::string name, std::function<void()> fn) override {
        return qt_->spawn_thread(std::move(name), std::move(fn));
    }

  private:
    std::shared_ptr<JobExecutor> qt_ = qt_job_executor();
};

// The executables at the listing's end: their launch glyph waits for the pool's look at the
// disk, which never runs on the window's thread, and comes once the facts land.
TEST_F(PanelWindow, PaintingAsksTheDiskOnThePoolAndTheLaunchGlyphFollows) {
    open_window();
    // The stat pass has to be over first, so that the state of the rows no longer changes while
    // the paints are being compared.
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        return !snapshot().left.stat_pending && list(false).rows_painted() > 0;
    }));
    FileList& l = list(false);
    auto pool = std::make_shared<HeldPool>();
    // The probe runs on the pool's threads while the test reads its record, so both take this
    // lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> probes;
    // Notes the path and the thread and then runs the real probe, so the facts are true ones. It
    // refers to variables of this test, so no job may still run once the test has ended.
    l.set_path_probe(
        [&](const std::string& path) {
            const std::lock_guard lock(mutex);
            probes.emplace_back(path, std::this_thread::get_id());
            return probe_host_path(path);
        },
        pool);
    // The full height of the content is more than the list can scroll, so it stops at its end,
    // where the tools are.
    l.scroll_to_distance(int(snapshot().left.entry_count) * kRowHeight);
    l.viewport()->repaint();

    std::set<std::size_t> tools;
    std::set<std::string> painted_paths;
    for (std::size_t i = l.painted_range().first; i < l.painted_range().second; ++i) {
        const auto info = win_.state().entry_info(false, i);
        ASSERT_TRUE(info);
        if (info->name.starts_with("tool")) tools.insert(i);
        // Rows without a host path have nothing to look up on disk and are left out of the
        // expected set.
        if (info->host.host_path) painted_paths.insert(*info->host.host_path);
    }
    // All five have to be in the painted range, or the glyph count waited for below would be too
    // low to mean anything.
    ASSERT_EQ(tools.size(), 5u);
    EXPECT_TRUE(l.glyph_rows().empty()) << "no launch glyph before the facts are in";
    {
        // The braces end this lock before the jobs are released. Held any longer, it would block
        // the probes that have to write their record.
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(probes.empty()) << "the paint itself asked the disk";
    }
    ASSERT_EQ(pool->held.size(), 1u) << "one job for the paint's paths";
    // Nothing has been answered yet, so the same rows still lack their facts. The second paint
    // must see that they are already asked for.
    l.viewport()->repaint();
    EXPECT_EQ(pool->held.size(), 1u) << "paths on their way are not asked again";

    pool->release();
    ASSERT_TRUE(eventually([&] { return l.glyph_rows().size() == tools.size(); }));
    EXPECT_EQ(std::set<std::size_t>(l.glyph_rows().begin(), l.glyph_rows().end()), tools);
    // Held to the end of the test. From here on jobs are collected but no longer run, so no probe
    // waits for it.
    const std::lock_guard lock(mutex);
    std::set<std::string> probed;
    for (const auto& [path, thread] : probes) {
        EXPECT_NE(thread, std::this_thread::get_id()) << path;
        // insert() reports false for a path already in the set, which is a second look at the same
        // file.
        EXPECT_TRUE(probed.insert(path).second) << "asked twice: " << path;
    }
    // The same set in both directions: no painted path was left out, and no path outside the
    // painted rows was looked at.
    EXPECT_EQ(probed, painted_paths);
    const std::string tool = home_.path().string() + "/tool0";
    ASSERT_NE(l.path_facts(tool), nullptr);
    EXPECT_EQ(l.path_facts(tool)->resolved, std::filesystem::canonical(tool).string());

    // Known facts: a repaint asks nothing; after a reload of the listing they are asked again.
    l.viewport()->repaint();
    EXPECT_TRUE(pool->held.empty());
    win_.root->dispatch(cmd::ReloadPanel{false});
    ASSERT_TRUE(eventually([&] {
        // The reload finishes at some later time, so each round settles the window and paints
        // again until a paint asks for the facts anew.
        win_.settle();
        l.viewport()->repaint();
        return !pool->held.empty();
    }));
    EXPECT_TRUE(l.glyph_rows().empty());
    // A held job holds the pool: dropped here, it does not outlive the test.
    pool->held.clear();
}

}  // namespace
}  // namespace orvane::app::panel
