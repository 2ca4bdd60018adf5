// The terminal pane over sessions whose pty is a recording stand-in: the toolbar, the
// painted grid and its per-row cache of text layouts.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QToolButton>

#include "orvane/app/terminal/terminal_pane.hpp"

namespace orvane::app::terminal_pane {
namespace {

namespace term = orvane::terminal;

class RecordingPty final : public term::Pty {
  public:
    explicit RecordingPty(std::shared_ptr<std::string> written) : written_(std::move(written)) {}
    int raw_fd() const override { return -1; }
    pid_t child_pid() const override { return 0; }
    std::expected<void, std::string> write_all(std::string_view bytes) override {
        written_->append(bytes);
        return {};
    }
    void resize(const term::PtySize&) override {}
    std::expected<term::UniqueFd, std::string> clone_reader() const override {
        return std::unexpected("no reader");
    }

  private:
    std::shared_ptr<std::string> written_;
};

class Pane : public ::testing::Test {
  protected:
    void SetUp() override {
        PaneOptions options;
        options.spawn_cwd = "/";
        options.spawner = [this](uint64_t id, const std::string&, uint64_t columns, uint64_t rows) {
            return term::SpawnedSession{
                std::make_unique<term::Session>(id, "sh", static_cast<uint32_t>(columns),
                                                static_cast<uint32_t>(rows), term::SessionDeps{},
                                                std::make_unique<RecordingPty>(written_)),
                term::UniqueFd()};
        };
        pane_ = std::make_unique<TerminalPane>(nullptr, std::move(options));
        pane_->resize(640, 240);
        pane_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane_.get()));
        pane_->terminal().ensure_session();
        pane_->flush_refresh();
    }

    term::Session& session() { return *pane_->terminal().active_session(); }
    QImage paint() { return pane_->grid()->grab().toImage(); }
    // The pixels of the cells [first, last) of a row that differ from the background.
    int ink(const QImage& image, int row, int first, int last) {
        const float cw = pane_->terminal().cell_width();
        const float ch = pane_->terminal().cell_height();
        const QColor bg(0x1a, 0x1a, 0x1a);
        int count = 0;
        for (int y = int(row * ch); y < int((row + 1) * ch); ++y)
            for (int x = int(first * cw); x < int(last * cw); ++x)
                if (image.pixelColor(x, y) != bg) ++count;
        return count;
    }

    std::shared_ptr<std::string> written_ = std::make_shared<std::string>();
    std::unique_ptr<TerminalPane> pane_;
};

TEST_F(Pane, ToolbarHasATabPerSessionAndFourButtons) {
    for (const char* id : {"integrated-terminal", "terminal-tabs-inner", "terminal-tab-0",
                           "terminal-tab-close-1", "terminal-pass-hotkeys", "terminal-sync-up",
                           "terminal-sync-down", "terminal-new-session", "terminal-grid"}) {
        EXPECT_TRUE(pane_->objectName() == id || pane_->findChild<QWidget*>(id)) << id;
    }
    auto* up = pane_->findChild<QToolButton*>("terminal-sync-up");
    EXPECT_EQ(up->toolTip(), "Sync terminal directory to the panel");
    EXPECT_FALSE(up->isChecked());
    up->click();
    pane_->flush_refresh();
    EXPECT_TRUE(pane_->terminal().settings().panel_follows_terminal);
    EXPECT_TRUE(up->isChecked());

    pane_->findChild<QToolButton*>("terminal-new-session")->click();
    pane_->flush_refresh();
    EXPECT_TRUE(pane_->findChild<QWidget*>("terminal-tab-1"));
    EXPECT_TRUE(pane_->findChild<QWidget*>("terminal-tab-close-2"));
}

TEST_F(Pane, ARepaintAfterAOneRowChangeShapesThatRowOnly) {
    const uint32_t rows = pane_->terminal().rows();
    ASSERT_GE(rows, 5u);
    for (uint32_t i = 0; i + 1 < rows; ++i)
        session().feed_output("line " + std::to_string(i) + "\r\n");
    paint();
    const auto first = pane_->grid()->shaped_rows();
    EXPECT_EQ(first, rows - 1);  // the blank last row is not shaped
    paint();
    EXPECT_EQ(pane_->grid()->shaped_rows(), first);
    session().feed_output("x");
    paint();
    EXPECT_EQ(pane_->grid()->shaped_rows(), first + 1);
}

TEST_F(Pane, HiddenCellsPaintNoGlyphAndColoursComeFromThePalette) {
    session().feed_output("AAAA\x1b[8mBBBB\x1b[0mCCCC\r\n\x1b[1;31mRRRR\x1b[0m \x1b[2mdim\x1b[0m");
    const QImage image = paint();
    EXPECT_GT(ink(image, 0, 0, 4), 0);
    EXPECT_EQ(ink(image, 0, 4, 8), 0);
    EXPECT_GT(ink(image, 0, 8, 12), 0);
    // Red text: its strongest pixel is the palette's red.
    QColor reddest(0x1a, 0x1a, 0x1a);
    const float ch = pane_->terminal().cell_height();
    for (int y = int(ch); y < int(2 * ch); ++y)
        for (int x = 0; x < int(4 * pane_->terminal().cell_width()); ++x)
            if (image.pixelColor(x, y).red() > reddest.red()) reddest = image.pixelColor(x, y);
    EXPECT_NEAR(reddest.red(), 0xe0, 12);
    EXPECT_NEAR(reddest.green(), 0x6c, 24);
    EXPECT_NEAR(reddest.blue(), 0x75, 24);
}

}  // namespace
}  // namespace orvane::app::terminal_pane
