// The root view's own switches and the terminal splitter, over the scripted state.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <QPointer>

#include "shell_fake_state.hpp"

namespace {

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

// A terminal cut down to one bare widget. The root view gets something to lay out and size, while
// the other calls do nothing, so the heights checked below come from the root view alone.
class GridTerminal final : public TerminalView {
  public:
    // The root view takes it over when it asks for it.
    QPointer<QWidget> grid = new QWidget;
    ~GridTerminal() override {
        // A parented widget belongs to its parent, and the pointer turns null once Qt has
        // destroyed it. Only a grid that has no parent is therefore deleted here; deleting a
        // parented one would pull it from under its owner.
        if (grid && !grid->parent()) delete grid.data();
    }
    QWidget* widget() override { return grid; }
    bool refresh_foreground_names() override { return false; }
    void poll_inactive_cwds() override {}
    std::optional<std::string> follow_panel_dir(std::string_view, std::string_view,
                                                bool) override {
        return std::nullopt;
    }
    void set_spawn_cwd(std::optional<std::string>) override {}
    void set_at_bottom_edge(bool) override {}
};

class ShellRootView : public RootFixture {
  protected:
    // The terminal and the saved window height go into the init before the view is built from it.
    // The widget is then resized to the same height, so the layout's figure and the real size
    // agree when the splitter's bounds are worked out.
    void with_terminal(float window_height) {
        OrvaneInit init = fresh_init();
        init.layout.size.height = window_height;
        init.services.terminal = terminal_;
        root_ = std::make_unique<Orvane>(std::move(init));
        root_->resize(1100, static_cast<int>(window_height));
        settle();
    }
    std::shared_ptr<GridTerminal> terminal_ = std::make_shared<GridTerminal>();
};

TEST_F(ShellRootView, TheTerminalSplitterDragsWithinItsBounds) {
    with_terminal(700);
    QWidget* area = root_->findChild<QWidget*>("terminal-area");
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(root_->terminal_shown());
    root_->show_terminal();
    EXPECT_TRUE(root_->terminal_shown());
    EXPECT_FALSE(area->isHidden());
    EXPECT_EQ(area->height(), 220);

    // The drag starts at y = 450 with a height of 220, and moving up adds the distance: at y = 350
    // that is 220 + 100 = 320.
    root_->begin_splitter_drag(DragKind::TerminalSplitter, QPointF(10, 450));
    root_->drag_step(QPointF(10, 350));  // up: taller
    EXPECT_FLOAT_EQ(root_->terminal_height(), 320);
    // 1350 pixels above the start would ask for 1570, so the upper bound decides.
    root_->drag_step(QPointF(10, -900));
    EXPECT_FLOAT_EQ(root_->terminal_height(), 412);  // 700 - 288
    // 1550 pixels below the start would ask for a negative height, so the lower bound of 120
    // decides.
    root_->drag_step(QPointF(10, 2000));
    EXPECT_FLOAT_EQ(root_->terminal_height(), 120);
    root_->end_drags();
    EXPECT_EQ(root_->drag().kind, DragKind::None);
    // With a drag still running this move would make the terminal taller; after end_drags it must
    // change nothing.
    root_->drag_step(QPointF(10, 100));
    EXPECT_FLOAT_EQ(root_->terminal_height(), 120);
}

TEST_F(ShellRootView, AShortWindowKeepsTheTerminalAtItsLeastHeight) {
    with_terminal(400);
    // The upper bound would be 400 - 288 = 112, below the least height of 120, and the least
    // height wins.
    EXPECT_FLOAT_EQ(root_->terminal_height(), 120);  // the saved 220 does not fit
    root_->begin_splitter_drag(DragKind::TerminalSplitter, QPointF(0, 300));
    root_->drag_step(QPointF(0, 0));
    EXPECT_FLOAT_EQ(root_->terminal_height(), 120);
}

TEST_F(ShellRootView, NoticesAreTakenOncePerPass) {
    // The state produced both before the view's first pass.
    OrvaneInit init = fresh_init();
    state_->bookmarks_notice = "bookmarks.yml could not be read";
    state_->toast = "Bookmark slot 3 is empty";
    root_ = std::make_unique<Orvane>(std::move(init));
    settle();
    // Taking a notice empties the optional, which is how the test sees that the view has read it.
    EXPECT_FALSE(state_->bookmarks_notice);
    EXPECT_FALSE(state_->toast);
    // The bookmarks notice is asked for on the first pass only.
    state_->bookmarks_notice = "again";
    // Asks for a further pass, since the untouched notice proves something only if a pass has run.
    root_->request_sync();
    settle();
    EXPECT_EQ(state_->bookmarks_notice, "again");
}

TEST_F(ShellRootView, WithTheFrameDebugVariableSetEmptyPassesLogOnceASecond) {
    ::setenv("ORVANE_FRAME_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    // The variable counts as set even with an empty value. Three quick passes fall within one
    // second, so just the first writes a line.
    for (int i = 0; i < 3; ++i) {
        root_->request_sync();
        settle();
    }
    const std::string out = ::testing::internal::GetCapturedStderr();
    ::unsetenv("ORVANE_FRAME_DEBUG");
    EXPECT_TRUE(out.starts_with("[frame-debug] ~1 Orvane renders/s | listing_in_progress "
                                "L=false R=false | bytes_loading L=false R=false | bg_tasks=0 "
                                "modal=false update_loading=false fps_hud=false\n"))
        << out;
    // The prefix check alone would accept further lines after the first; the newline count rules
    // them out.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(ShellRootView, SyncRequestsCoalesce) {
    const std::uint64_t passes = settle();
    root_->request_sync();
    root_->request_sync();
    root_->dispatch(core::app::cmd::ToggleHiddenFiles{});
    // settle() returns a running count of passes, so two requests and a dispatch together cost one
    // pass.
    EXPECT_EQ(settle(), passes + 1);
}

}  // namespace
