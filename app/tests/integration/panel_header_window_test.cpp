// The column header, the path bar and the go-to-directory input in the real main window,
// over a real state on a folder tree six levels deep, with the default key bindings, the
// navigation and the listing jobs on the Qt executor. The window is offscreen; screenshots
// go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "orvane/app/chrome/path_bar.hpp"
#include "orvane/app/navigation/context_menu_gate.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/core/path_bar.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

using test_support::eventually;
using ui_model::ListColumnId;

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;

// The real state, with the texts of every GoToTypedPath on their way in.
class RecordingPort final : public StatePort {
  public:
    // The texts go into the caller's vector, which the port holds by reference and never clears.
    // That vector must therefore outlive the port, and the texts of a window opened later in the
    // same test are added behind the earlier ones.
    RecordingPort(std::unique_ptr<core::app::AppState> state, std::vector<std::string>& typed)
        : inner_(std::move(state)), typed_(typed) {}

    // The text is copied out before the command is moved on, because after the move the command
    // can no longer be read. A text is recorded whatever the state then makes of it, so a test can
    // tell "handed on" from "accepted".
    void apply(AppCommand command) override {
        if (const auto* c = std::get_if<cmd::GoToTypedPath>(&command.value))
            typed_.push_back(c->text);
        inner_.apply(std::move(command));
    }
    AppSnapshot snapshot() override { return inner_.snapshot(); }
    AppSnapshot snapshot_cached() const override { return inner_.snapshot_cached(); }
    bool active_side() const override { return inner_.active_side(); }
    std::uint64_t listing_generation(bool side) const override {
        return inner_.listing_generation(side);
    }
    bool listing_loading(bool side) const override { return inner_.listing_loading(side); }
    bool has_modal_transfer() const override { return inner_.has_modal_transfer(); }
    bool has_plugin_dialog() const override { return inner_.has_plugin_dialog(); }
    bool has_background_tasks() const override { return inner_.has_background_tasks(); }
    void use_background_listing() override { inner_.use_background_listing(); }
    std::optional<std::string> take_pending_toast() override { return inner_.take_pending_toast(); }
    std::optional<std::string> take_bookmarks_load_notice() override {
        return inner_.take_bookmarks_load_notice();
    }
    void poll_transfer() override { inner_.poll_transfer(); }
    bool apply_listing_outcome(bool side, std::uint64_t generation,
                               core::panel::listing_load::ListingOutcome outcome) override {
        return inner_.apply_listing_outcome(side, generation, std::move(outcome));
    }
    bool apply_listing_stat_outcome(
        bool side, std::uint64_t generation,
        core::panel::listing_stat::ListingStatOutcome outcome) override {
        return inner_.apply_listing_stat_outcome(side, generation, std::move(outcome));
    }
    bool apply_dir_size_outcome(bool side, std::uint64_t generation, std::string_view name,
                                std::expected<std::uint64_t, std::string> outcome) override {
        return inner_.apply_dir_size_outcome(side, generation, name, std::move(outcome));
    }
    void set_container_open_progress(bool side, std::uint64_t generation, float progress,
                                     std::optional<std::string> label) override {
        inner_.set_container_open_progress(side, generation, progress, std::move(label));
    }
    void finish_container_open(bool side, std::uint64_t generation,
                               std::expected<core::panel::MountRef, std::string> result) override {
        inner_.finish_container_open(side, generation, std::move(result));
    }
    // This hands out the state behind the recorder. A test that changes it directly, as the one
    // with the archive does for the cursor, goes around apply() and leaves no record.
    core::app::AppState* state() override { return inner_.state(); }

  private:
    AppStatePort inner_;
    std::vector<std::string>& typed_;
};

// Builds a folder tree in the home folder before each test and leaves it to the test to open the
// window, since the width and the mount registry differ from test to test. Actions go through the
// root's dispatch() or through simulated clicks and keys. Then sync() settles the window before a
// check, and eventually() covers what the listing jobs deliver later.
class HeaderWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        test_support::empty_profile();
        // Six nested levels make a path that fits the bar in the default 1400 px window and has to
        // fold in one of 640 px.
        deep_ = home_ / "l1" / "l2" / "l3" / "l4" / "l5" / "l6";
        fs::create_directories(deep_ / "a&b");
        // With the folder "a&b" these four files make five entries, and the parent row makes six.
        // go_deep() waits for exactly that number, so a file added here needs a new count there.
        std::ofstream(deep_ / "big.bin") << std::string(5000, 'b');
        std::ofstream(deep_ / "mid.txt") << std::string(300, 'm');
        std::ofstream(deep_ / "small.txt") << "s";
        std::ofstream(deep_ / "a.zip") << "PK";
    }

    // The registry is taken by value and moved into the state, so everything in it must be
    // registered before the call. A failed ASSERT in here leaves just this helper and not the test
    // that called it.
    void open_window(int width = 1400, vfs::MountRegistry registry = *vfs::MountRegistry::make()) {
        auto state = core::app::AppState::with_registries(std::move(registry), {}, {});
        test_support::TestWindow::Options options;
        options.settle_after_keys = true;
        win_.build(std::make_unique<RecordingPort>(std::move(state), typed_), options);
        navigation::install_navigation(*win_.root);
        ASSERT_TRUE(win_.show(width, 800));
        win_.root->flush_sync();
        QCoreApplication::processEvents();
    }
    void close_window() { win_.close(); }
    // The window goes before the profile is emptied, so that whatever it may still write while
    // closing does not reach the next test.
    void TearDown() override {
        close_window();
        test_support::empty_profile();
    }

    // Returns a copy of the cached state as it stands now. A wait has to call it again on each
    // round, because a copy kept from before does not change.
    AppSnapshot snapshot() { return win_.root->state().snapshot_cached(); }
    template <class W = QWidget>
    W* find(const QString& name) {
        return win_.find<W>(name);
    }
    QWidget* list(bool side) { return find(side ? "list-1" : "list-0"); }
    void sync() { win_.settle(); }
    // Presses and releases in the middle of the widget and then settles the window, so the caller
    // can check the result at once. Work done by a listing job still needs a wait.
    void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        sync();
    }
    void go_deep(bool side = false) {
        win_.root->dispatch(cmd::NavigateTo{deep_.string(), side});
        ASSERT_TRUE(eventually([&] {
            const auto& p = side ? snapshot().right : snapshot().left;
            // The path alone is not enough: the panel can still be loading or locked. Six entries
            // are the parent row, "a&b" and the four files.
            return p.path == deep_.string() && !p.listing_loading && !p.interaction_locked &&
                   p.entry_count == 6;
        })) << (side ? snapshot().right : snapshot().left).path;
        sync();
    }
    // Until the side's reload is done and no longer holds the panel's lock.
    void wait_loaded(bool side) {
        // No path is compared here. A caller that needs a certain folder has to wait for its path
        // first, or a panel that has not begun to load would pass at once.
        ASSERT_TRUE(eventually([&] {
            const auto& p = side ? snapshot().right : snapshot().left;
            return !p.listing_loading && !p.interaction_locked;
        }));
        sync();
    }
    void screenshot(const char* name) { win_.screenshot(QString::fromLatin1(name)); }
    // Gives the asset name of the sort arrow, "up.svg" for ascending and "down.svg" for
    // descending, and an empty text when the arrow is missing or hidden. A missing cell gives "no
    // cell" instead, so that a check for "no arrow" cannot pass on a wrong id.
    QString arrow_of(const char* cell) {
        QWidget* c = find(cell);
        if (!c) return "no cell";
        auto* arrow = c->findChild<QLabel*>("sort-arrow");
        if (!arrow || !arrow->isVisible()) return "";
        return arrow->property("asset").toString();
    }
    fs::path settings_file() {
        return fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Orvane" /
               "profiles" / "default" / "settings.json";
    }
    // A file that does not exist reads as an empty text, so callers check fs::exists() where the
    // difference matters.
    std::string settings_text() {
        std::ifstream in(settings_file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    QPoint centre_in_root(QWidget* w) { return w->mapTo(win_.root, w->rect().center()); }
    // Collects the button texts among the row's direct children. Qt lists children in the order
    // they were added, which here has to be the order of the path from its root. isVisibleTo(row)
    // asks about the button within its row, so the answer does not depend on whether the row
    // itself is on screen.
    std::vector<QString> segment_texts(bool side) {
        std::vector<QString> out;
        QWidget* row = find(side ? "path-bar-right" : "path-bar-left");
        for (QObject* child : row->children())
            if (auto* b = qobject_cast<QToolButton*>(child); b && b->isVisibleTo(row))
                out.push_back(b->text());
        return out;
    }
    // Counts the visible labels whose text is the "›" sign; the comparison adds 1 or 0. Other
    // labels in the row do not count.
    int separators(bool side) {
        int n = 0;
        QWidget* row = find(side ? "path-bar-right" : "path-bar-left");
        for (QObject* child : row->children())
            if (auto* l = qobject_cast<QLabel*>(child); l && l->isVisibleTo(row))
                n += l->text() == QStringLiteral("\u203A");
        return n;
    }
    QLineEdit* input() { return win_.root->go_to_input(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { win_.press(k, mods); }
    // The keys go to whatever widget has the focus and not to a fixed one. A test that types
    // thereby also checks that the focus is where a user would expect it.
    void type(const char* text) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClicks(target, QString::fromUtf8(text));
        sync();
    }

    fs::path home_, deep_;
    // Declared before win_ on purpose: members are destroyed in reverse order, so the window and
    // the port inside it are gone before the vector the port refers to.
    std::vector<std::string> typed_;
    test_support::TestWindow win_;
};

// ---- The column header

TEST_F(HeaderWindow, CellsAndSplittersCarryTheirIdsOnBothSides) {
    open_window();
    // The cells name their side "l" or "r", while the splitters and the header use "0" and "1".
    for (const char* side : {"l", "r"})
        for (const char* key : {"name", "size", "modified"})
            EXPECT_TRUE(find(QStringLiteral("col-%1-%2").arg(side, key))) << side << " " << key;
    for (const char* side : {"0", "1"}) {
        for (const char* key : {"size", "modified"})
            EXPECT_TRUE(find(QStringLiteral("col-split-%1-%2").arg(side, key)))
                << side << " " << key;
        // A splitter carries the name of the column to its right: "col-split-0-modified" lies
        // between Size and Modified. Name is the first column, so no splitter has its name, and
        // the one behind the last column is called "trail".
        EXPECT_FALSE(find(QStringLiteral("col-split-%1-name").arg(side)));
        QWidget* trail = find(QStringLiteral("col-split-trail-%1").arg(side));
        ASSERT_TRUE(trail) << side;
        EXPECT_EQ(trail->size(), QSize(5, 24));
    }
    EXPECT_FALSE(find("col-l-created"));
    EXPECT_EQ(find("list-header-0")->height(), 24);
}

TEST_F(HeaderWindow, ClicksOnATitleCycleTheSortButNotWhileARenameIsOpen) {
    open_window();
    go_deep();
    ASSERT_EQ(snapshot().left.sort_column, ListColumnId::Name);
    EXPECT_EQ(arrow_of("col-l-name"), "up.svg");

    // The first click on a column that was not sorted by starts with descending order; the second
    // click on the same title below turns it to ascending.
    click(find("col-l-size"));
    EXPECT_EQ(snapshot().left.sort_column, ListColumnId::Size);
    EXPECT_TRUE(snapshot().left.sort_descending);
    EXPECT_EQ(arrow_of("col-l-size"), "down.svg");
    // One arrow per side: the old column loses its arrow, and the other panel's Size cell gets
    // none, because the sort belongs to one side.
    EXPECT_EQ(arrow_of("col-l-name"), "");
    EXPECT_EQ(arrow_of("col-r-size"), "");
    screenshot("header-sort.png");

    click(find("col-l-size"));
    EXPECT_EQ(snapshot().left.sort_column, ListColumnId::Size);
    EXPECT_FALSE(snapshot().left.sort_descending);
    EXPECT_EQ(arrow_of("col-l-size"), "up.svg");

    // Rename the cursor row, then click another title.
    win_.root->dispatch(cmd::MoveCursor{1, false});
    win_.root->dispatch(cmd::BeginRename{});
    sync();
    ASSERT_TRUE(snapshot().left.inline_edit);
    // The assertion above matters for this click: without an open rename it would sort by
    // Modified, and the unchanged Size order below would show nothing about the rename.
    click(find("col-l-modified"));
    EXPECT_EQ(snapshot().left.sort_column, ListColumnId::Size);
    EXPECT_FALSE(snapshot().left.sort_descending);
    EXPECT_EQ(arrow_of("col-l-size"), "up.svg");
}

// The press goes to the window, which hands it to the widget under the pointer, as a real
// press does: a title or a splitter gets it before the header.
TEST_F(HeaderWindow, ARightPressAnywhereOnTheHeaderOpensTheColumnMenu) {
    using panel::context_menu_gate::ContextMenuGate;
    open_window();
    go_deep();
    // Kept to show at the end that none of the presses fell through to the rows.
    const std::size_t cursor = snapshot().left.cursor;
    QWindow* window = win_.window->windowHandle();
    ASSERT_TRUE(window);
    struct Case {
        const char* widget;
        bool right_end;  // a few pixels in from its right end, else its centre
    };
    // Titles and splitters of both sides, and the header's own area near its right end, where the
    // click lands at x = width - 4.
    const Case cases[] = {
        {"col-l-name", false},        {"col-l-size", false},     {"col-l-modified", false},
        {"col-r-name", false},        {"col-r-modified", false}, {"col-split-0-size", false},
        {"col-split-trail-1", false}, {"list-header-0", true},
    };
    for (const Case& c : cases) {
        QWidget* w = find(c.widget);
        ASSERT_TRUE(w) << c.widget;
        // The point is needed in window coordinates, since the press is sent to the window. The 12
        // is half of the header's height of 24.
        const QPoint at = w->mapTo(win_.window.get(),
                                   c.right_end ? QPoint(w->width() - 4, 12) : w->rect().center());
        // Asks which widget would get a press at this point. If another widget lay on top, the
        // press would test that one, so the case stops here with its name.
        QWidget* hit = win_.window->childAt(at);
        ASSERT_TRUE(hit == w || w->isAncestorOf(hit)) << c.widget << " is covered there";
        QTest::mousePress(window, Qt::RightButton, {}, at);
        // The menu must be open right after the press, before any release.
        QMenu* menu = ContextMenuGate::instance().open_menu();
        ASSERT_TRUE(menu) << c.widget;
        EXPECT_EQ(menu->objectName(), QStringLiteral("column-header-menu")) << c.widget;
        QStringList labels;
        for (QAction* a : menu->actions())
            labels << a->text();
        EXPECT_TRUE(labels.contains("Size")) << c.widget << ": " << labels.join(",").toStdString();
        menu->close();
        // The gate must have let go of this menu before the next round; otherwise open_menu()
        // could hand back the old one and the next case would pass without a menu of its own.
        ASSERT_TRUE(eventually([] { return ContextMenuGate::instance().open_menu() == nullptr; }));
        // The release follows the closed menu, so each press has its release before the next case
        // starts.
        QTest::mouseRelease(window, Qt::RightButton, {}, at);
        sync();
    }
    // Neither the sort nor the rows took any of the presses.
    EXPECT_EQ(snapshot().left.sort_column, ListColumnId::Name);
    EXPECT_FALSE(snapshot().left.sort_descending);
    EXPECT_EQ(snapshot().left.cursor, cursor);
    // Two of the presses hit splitters, where a left press would start a drag of the column width.
    EXPECT_EQ(win_.root->drag().kind, DragKind::None);
}

TEST_F(HeaderWindow, TheListScrollsExactlyAsFarAsTheHeaderIsWideAndFollowsTheGlyphDisplay) {
    open_window(700);
    auto* hscroll = find<QScrollArea>("list-hscroll-0");
    QWidget* header = find("list-header-0");
    ASSERT_TRUE(hscroll && header);
    // Name, Size and Modified at their defaults, two gaps, the tail and the glyph column.
    const int width = 160 + 100 + 150 + 10 + 13 + 12;
    // The parts add up to 445 px. Only a viewport narrower than that leaves something to scroll;
    // with a wider one the scroll range checked below would not be the plain difference.
    ASSERT_LT(hscroll->viewport()->width(), width);
    EXPECT_EQ(header->minimumWidth(), width);
    EXPECT_EQ(header->width(), width);
    // The range ends where the header's last pixel meets the viewport's right edge. A larger
    // maximum would scroll into empty space, a smaller one would keep part of the last column out
    // of reach.
    EXPECT_EQ(hscroll->horizontalScrollBar()->maximum(), width - hscroll->viewport()->width());
    // The cells start where the rows' cells start: Size 5 px after the Name width.
    EXPECT_EQ(find("col-l-size")->mapTo(header, QPoint()).x(), 160 + 5);

    win_.root->set_glyph_icon_display(core::GlyphIconDisplay::Overlay);
    sync();
    // This display puts 12 px in front of the cells: the header grows from 445 to 457 px, the
    // scroll range grows with it, and Size starts at 177 instead of 165.
    EXPECT_EQ(header->minimumWidth(), width + 12);
    EXPECT_EQ(header->width(), width + 12);
    EXPECT_EQ(hscroll->horizontalScrollBar()->maximum(), width + 12 - hscroll->viewport()->width());
    EXPECT_EQ(find("col-l-size")->mapTo(header, QPoint()).x(), 12 + 160 + 5);
}

TEST_F(HeaderWindow, SplitterDragsStayWithinTheLimitsAndTheWidthsSurviveARestart) {
    open_window();
    QWidget* splitter = find("col-split-0-modified");  // between Size and Modified
    ASSERT_TRUE(splitter);
    const QPoint grip = splitter->rect().center();
    // No width may be stored yet. If one were, the same check during the drag would fail without
    // the drag having written anything.
    ASSERT_FALSE(fs::exists(settings_file()) &&
                 settings_text().find("\"size\"") != std::string::npos);

    QTest::mousePress(splitter, Qt::LeftButton, {}, grip);
    QTest::mouseMove(splitter, grip + QPoint(40, 0));
    sync();
    // Size goes from 100 to 140 and Modified from 150 to 110. What one column gains the other
    // gives up, so the sum stays 250.
    EXPECT_EQ(find("col-l-size")->width(), 140);
    EXPECT_EQ(find("col-l-modified")->width(), 110);
    // Far to the right: Modified stops at its minimum, the sum stays.
    QTest::mouseMove(splitter, grip + QPoint(500, 0));
    sync();
    // Modified may not go below 60, and 250 - 60 leaves 190 for Size however far the pointer goes.
    EXPECT_EQ(find("col-l-size")->width(), 190);
    EXPECT_EQ(find("col-l-modified")->width(), 60);
    EXPECT_EQ(find("col-r-size")->width(), 100);
    // Nothing is written while the button is held.
    EXPECT_FALSE(fs::exists(settings_file()) &&
                 settings_text().find("\"size\"") != std::string::npos);
    // The widths are stored by this release, so the file is expected to exist only from here on.
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, grip + QPoint(500, 0));
    sync();
    EXPECT_EQ(win_.root->drag().kind, DragKind::None);
    ASSERT_TRUE(fs::exists(settings_file()));
    const std::string saved = settings_text();
    EXPECT_NE(saved.find("190"), std::string::npos) << saved;

    // The release wrote once: a later release anywhere writes nothing.
    fs::remove(settings_file());
    // The file was removed just before, so if this click caused another write, the file would be
    // there again.
    QTest::mouseClick(find("status-strip-0"), Qt::LeftButton);
    sync();
    EXPECT_FALSE(fs::exists(settings_file()));
    // The saved text is put back, so the rest of the test goes on from the settings the drag left
    // behind.
    std::ofstream(settings_file()) << saved;

    // The trailing splitter resizes the last column alone.
    QWidget* trail = find("col-split-trail-0");
    const QPoint at = trail->rect().center();
    // Modified is already at its minimum of 60. Pulling 400 px to the left must neither make it
    // smaller nor take anything from Size, which stays at 190.
    QTest::mousePress(trail, Qt::LeftButton, {}, at);
    QTest::mouseMove(trail, at + QPoint(-400, 0));
    QTest::mouseRelease(trail, Qt::LeftButton, {}, at + QPoint(-400, 0));
    sync();
    EXPECT_EQ(find("col-l-modified")->width(), 60);
    EXPECT_EQ(find("col-l-size")->width(), 190);
    trail = find("col-split-trail-0");
    QTest::mousePress(trail, Qt::LeftButton, {}, at);
    QTest::mouseMove(trail, at + QPoint(90, 0));
    QTest::mouseRelease(trail, Qt::LeftButton, {}, at + QPoint(90, 0));
    sync();
    // 60 + 90 = 150, with Size untouched: this splitter has no neighbour on its right to take the
    // width from.
    EXPECT_EQ(find("col-l-modified")->width(), 150);

    close_window();
    // A second window on the same profile, which is emptied only in SetUp() and TearDown(). The
    // widths it shows can therefore come only from the saved settings, and the right side still
    // has its default.
    open_window();
    EXPECT_EQ(find("col-l-size")->width(), 190);
    EXPECT_EQ(find("col-l-modified")->width(), 150);
    EXPECT_EQ(find("col-r-size")->width(), 100);
    EXPECT_EQ(win_.root->list_columns().left.at(ListColumnId::Size), 190);
}

// ---- The path bar

TEST_F(HeaderWindow, OneSegmentPerLevelAndAClickOnAMiddleOneNavigates) {
    open_window();
    go_deep();
    const auto all = core::navigate::build_segments("file", deep_.string());
    // The whole path has to fit the bar's budget, or the bar would fold some levels and the
    // comparison below would fail for a reason that is not its subject. The length depends on
    // where the temporary home lies, hence the check.
    ASSERT_LE(core::navigate::estimate_segments_width(all),
              chrome::path_bar_budget(false, win_.root->panel_splitter(),
                                      float(win_.root->window_size().width())))
        << "the temporary folder's path is too long for this test";
    std::vector<QString> expected;
    for (const auto& s : all)
        expected.push_back(QString::fromStdString(s.label));
    EXPECT_EQ(segment_texts(false), expected);
    // Separators stand between segments, so n segments have n - 1 of them.
    EXPECT_EQ(separators(false), int(all.size()) - 1);
    EXPECT_EQ(expected.front(), "/");
    EXPECT_EQ(expected.back(), "l6");
    EXPECT_TRUE(find("path-seg-last-0"));

    // A press on the bar's free end reaches neither a segment nor the panel.
    QWidget* right_bar = find("path-bar-right");
    ASSERT_TRUE(right_bar);
    // Four pixels from the right end, behind the last segment. A press that reached the right
    // panel would make it the active side.
    QTest::mouseClick(right_bar, Qt::LeftButton, {},
                      QPoint(right_bar->width() - 4, right_bar->height() / 2));
    sync();
    EXPECT_FALSE(snapshot().active_side);

    const std::string l2 = (home_ / "l1" / "l2").string();
    // A segment's id holds its side and the full path it leads to, so the middle level can be
    // found without counting positions. The last segment is the exception, with "path-seg-last-"
    // and its side.
    click(find(QStringLiteral("path-seg-0-") + QString::fromStdString(l2)));
    ASSERT_TRUE(eventually([&] { return snapshot().left.path == l2; })) << snapshot().left.path;
    // The state has the new path first and the bar follows with a later sync, so the buttons get a
    // wait of their own.
    ASSERT_TRUE(eventually([&] { return segment_texts(false).back() == "l2"; }));
    // The click was on the left bar, so the right panel stays in the home folder.
    EXPECT_EQ(snapshot().right.path, home_.string());
}

TEST_F(HeaderWindow, ANarrowWindowFoldsTheMiddleIntoTheEllipsisMenu) {
    open_window(640);
    win_.root->dispatch(cmd::NavigateTo{(deep_ / "a&b").string(), false});
    ASSERT_TRUE(eventually([&] { return snapshot().left.path == (deep_ / "a&b").string(); }));
    wait_loaded(false);
    auto* ellipsis = find<QToolButton>("path-ellipsis-0");
    ASSERT_TRUE(ellipsis);
    EXPECT_EQ(ellipsis->text(), QStringLiteral("\u2026"));
    auto* last = find<QToolButton>("path-seg-last-0");
    ASSERT_TRUE(last);
    // Shown as written: no mnemonic takes the "&".
    EXPECT_EQ(last->text(), "a&&b");
    // In a button text Qt draws "&&" as one "&", while a single one would vanish and make the "b"
    // an Alt shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(last->text()).isEmpty());
    screenshot("path-bar-folded.png");

    click(ellipsis);
    // The menu belongs to the bar in the slot and holds the levels that found no room. "l3" must
    // be among them at this width.
    QMenu* menu = find<chrome::PathBar>("path-bar-slot-0")->hidden_menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(eventually([&] { return menu->isVisible(); }));
    QStringList labels;
    for (QAction* a : menu->actions())
        labels << a->text();
    EXPECT_TRUE(labels.contains("l3")) << labels.join(",").toStdString();
    // The action is triggered directly and not by a click in the menu, so the menu is hidden by
    // hand afterwards.
    for (QAction* a : menu->actions())
        if (a->text() == "l3") a->trigger();
    menu->hide();
    ASSERT_TRUE(eventually([&] { return snapshot().left.path == (home_ / "l1/l2/l3").string(); }))
        << snapshot().left.path;
}

TEST_F(HeaderWindow, WhileAReloadHoldsTheLockSegmentsDoNothingAndTheMenuIsEmpty) {
    auto registry = *vfs::MountRegistry::make();
    auto archives =
        vfs::testing::FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
    vfs::testing::MemoryFs inside;
    inside.add_file("/inner.txt", "x");
    archives->proto("zip")->script_open(vfs::testing::OpenScript::ready(inside.root()));
    auto gate = std::make_shared<test_support::Gate>();
    // The probe waits at the gate, which keeps the open unfinished and the panel locked for as
    // long as the test needs. The lambda shares ownership of the gate, because it may run after
    // the test has moved on.
    archives->proto("zip")->on_probe([gate] { gate->wait(); });
    ASSERT_TRUE(registry.register_factory(archives));
    open_window(640, std::move(registry));
    go_deep();

    // The cursor is set straight in the state, by name, so the test does not depend on where the
    // sort order puts a.zip.
    core::panel::PanelState& panel = win_.root->state().state()->panel(false);
    for (std::size_t i = 0; i < panel.entries.size(); ++i)
        if (panel.entries[i].name == "a.zip") panel.cursor = i;
    win_.root->dispatch(cmd::OpenSelected{});
    sync();
    ASSERT_TRUE(snapshot().left.interaction_locked);

    // Unlocked, the first click would navigate to the root folder and the second would open the
    // input. Both have to be without effect here.
    click(find(QStringLiteral("path-seg-0-/")));
    click(find("path-seg-last-0"));
    EXPECT_FALSE(win_.root->go_to_side());
    auto* ellipsis = find<QToolButton>("path-ellipsis-0");
    ASSERT_TRUE(ellipsis);
    click(ellipsis);
    QMenu* menu = find<chrome::PathBar>("path-bar-slot-0")->hidden_menu();
    ASSERT_TRUE(menu);
    // Opening the menu is still possible, but it offers no level to go to while the lock is held.
    EXPECT_TRUE(menu->actions().isEmpty());
    menu->hide();
    EXPECT_EQ(snapshot().left.path, deep_.string());

    gate->release();
    // Once the gate is open the archive is mounted after all: the clicks in between did not cancel
    // the open.
    ASSERT_TRUE(eventually([&] { return snapshot().left.scheme == std::string("zip"); }));
}

// ---- The go-to-directory input

TEST_F(HeaderWindow, TheLastSegmentOpensTheInputWithThePathSelected) {
    open_window();
    go_deep();
    // On a file, F5 and F8 in the list would open the copy and delete dialogs.
    win_.root->dispatch(cmd::MoveCursor{2, false});
    sync();
    click(find("path-seg-last-0"));
    // go_to_side() is empty while the input is closed and otherwise holds the side. Comparing with
    // false therefore means "open on the left", while EXPECT_FALSE on the same call means
    // "closed".
    ASSERT_EQ(win_.root->go_to_side(), false);
    QLineEdit* in = input();
    ASSERT_TRUE(in->isVisible());
    EXPECT_EQ(in->text().toStdString(), snapshot().left.location);
    // Everything is selected, so the first typed letter replaces the path. That is why the text
    // below is exactly "ab c" and not the path with letters behind it.
    EXPECT_EQ(in->selectedText(), in->text());
    EXPECT_TRUE(in->hasFocus());
    EXPECT_FALSE(find("path-bar-left")->isVisible());
    QWidget* anchor = find("path-autocomplete-anchor");
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->width(), find("path-bar-slot-0")->width());
    screenshot("go-to-input.png");

    // Letters, Space and F-keys stay in the input.
    type("ab c");
    key(Qt::Key_F5);
    key(Qt::Key_F8);
    EXPECT_EQ(in->text(), "ab c");
    // In the list the same letters would start the quick search, so this shows that none of them
    // got past the input.
    EXPECT_FALSE(win_.root->quick_search().active);
    EXPECT_FALSE(snapshot().transfer);
    EXPECT_EQ(snapshot().left.path, deep_.string());

    // Escape undoes all of the opening: the text is gone, the list has the keyboard and the bar is
    // back. Nothing is handed to the state, as the empty typed_ shows.
    key(Qt::Key_Escape);
    EXPECT_FALSE(win_.root->go_to_side());
    EXPECT_TRUE(in->text().isEmpty());
    EXPECT_TRUE(list(false)->hasFocus());
    EXPECT_TRUE(find("path-bar-left")->isVisible());
    EXPECT_TRUE(typed_.empty());
}

TEST_F(HeaderWindow, TheInputStaysClosedWhileSomethingElseHoldsTheWindow) {
    open_window();
    go_deep();
    // A rename in the active panel.
    win_.root->dispatch(cmd::MoveCursor{1, false});
    win_.root->dispatch(cmd::BeginRename{});
    sync();
    ASSERT_TRUE(snapshot().left.inline_edit);
    // Calls the root directly instead of clicking a segment, so the refusal has to come from the
    // root and not from the path bar.
    win_.root->open_go_to_directory(false);
    EXPECT_FALSE(win_.root->go_to_side());
    // Each obstacle is cleared before the next one is set up; otherwise an old one could be the
    // cause of the next refusal.
    win_.root->dispatch(cmd::CancelInlineEdit{});
    sync();

    // An overlay.
    win_.root->overlay() = Overlay{BookmarksPopover{}};
    click(find("path-seg-last-0"));
    EXPECT_FALSE(win_.root->go_to_side());
    win_.root->overlay().reset();

    // The other side's input.
    win_.root->open_go_to_directory(true);
    ASSERT_EQ(win_.root->go_to_side(), true);
    // The request for the left side is turned down, and the input stays on the right instead of
    // moving over.
    win_.root->open_go_to_directory(false);
    EXPECT_EQ(win_.root->go_to_side(), true);
    win_.root->close_go_to_directory();
    ASSERT_FALSE(win_.root->go_to_side());

    // A preview tab on the right.
    win_.root->dispatch(cmd::MoveCursor{2, false});
    win_.root->dispatch(cmd::PreviewInOtherPanel{});
    sync();
    ASSERT_TRUE(snapshot().right.is_preview);
    // The panel shows a preview and no folder, so there is no directory for the input to change.
    win_.root->open_go_to_directory(true);
    EXPECT_FALSE(win_.root->go_to_side());
}

TEST_F(HeaderWindow, EnterGoesToExactlyTheTypedTextAndAClickElsewhereCloses) {
    open_window();
    go_deep();
    // Ctrl+G comes through the key bindings, so the keyboard is first given to the left list, and
    // the input opens on that side.
    list(false)->setFocus();
    key(Qt::Key_G, Qt::ControlModifier);
    ASSERT_EQ(win_.root->go_to_side(), false);
    ASSERT_TRUE(input()->hasFocus());
    input()->selectAll();
    // Two spaces on either end show that the input hands the text on unchanged. Any trimming is
    // left to the state.
    const std::string typed = "  " + (home_ / "l1").string() + "  ";
    type(typed.c_str());
    key(Qt::Key_Return);
    ASSERT_EQ(typed_.size(), 1u);
    EXPECT_EQ(typed_[0], typed);
    EXPECT_FALSE(win_.root->go_to_side());
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_TRUE(list(false)->hasFocus());
    // The navigation locks the panel for a while, and a locked panel ignores clicks on its
    // segments. Without this wait the next click could be lost.
    wait_loaded(false);

    // An empty text is still handed on; the state answers it in the status line.
    click(find("path-seg-last-0"));
    ASSERT_EQ(win_.root->go_to_side(), false);
    // One key empties the input, because opening it has selected the whole path.
    key(Qt::Key_Backspace);
    ASSERT_TRUE(input()->text().isEmpty());
    key(Qt::Key_Return);
    ASSERT_EQ(typed_.size(), 2u);
    EXPECT_EQ(typed_[1], "");
    EXPECT_FALSE(win_.root->go_to_side());
    EXPECT_TRUE(list(false)->hasFocus());

    // A press elsewhere in the same panel leaves the keyboard in the open input.
    click(find("path-seg-last-0"));
    ASSERT_EQ(win_.root->go_to_side(), false);
    QTest::mouseClick(find("status-strip-0"), Qt::LeftButton);
    sync();
    EXPECT_EQ(win_.root->go_to_side(), false);
    EXPECT_TRUE(input()->hasFocus());
    key(Qt::Key_Escape);
    ASSERT_FALSE(win_.root->go_to_side());

    // Open again, then a click into the other panel: closed, nothing navigated, empty.
    const std::string before = snapshot().left.path;
    click(find("path-seg-last-0"));
    ASSERT_EQ(win_.root->go_to_side(), false);
    type("/nowhere");
    QTest::mouseClick(find("status-strip-1"), Qt::LeftButton);
    // The input may close a little after the click, so this waits instead of checking at once.
    ASSERT_TRUE(eventually([&] { return !win_.root->go_to_side(); }));
    sync();
    EXPECT_TRUE(input()->text().isEmpty());
    // Still the two texts from before: leaving the input by a click drops "/nowhere" and does not
    // submit it. The click also does its normal work and makes the right panel active.
    EXPECT_EQ(typed_.size(), 2u);
    EXPECT_EQ(snapshot().left.path, before);
    EXPECT_TRUE(snapshot().active_side);
    EXPECT_TRUE(list(true)->hasFocus());
}

}  // namespace
}  // namespace orvane::app
