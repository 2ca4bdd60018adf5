// The terminal pane over sessions whose pty is a recording stand-in: the toolbar, the
// painted grid and its per-row cache of text layouts.

#include "orvane/app/terminal/terminal_pane.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <functional>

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
        pane_ = make_pane();
        ASSERT_TRUE(pane_);
    }

    std::unique_ptr<TerminalPane> make_pane() {
        PaneOptions options;
        options.spawn_cwd = "/";
        options.spawner = [this](uint64_t id, const std::string&, uint64_t columns, uint64_t rows) {
            return term::SpawnedSession{
                std::make_unique<term::Session>(id, "sh", static_cast<uint32_t>(columns),
                                                static_cast<uint32_t>(rows), term::SessionDeps{},
                                                std::make_unique<RecordingPty>(written_)),
                term::UniqueFd()};
        };
        auto pane = std::make_unique<TerminalPane>(nullptr, std::move(options));
        pane->resize(640, 240);
        pane->show();
        if (!QTest::qWaitForWindowExposed(pane.get())) return nullptr;
        pane->terminal().ensure_session();
        pane->flush_refresh();
        return pane;
    }

    term::Session& session() { return *pane_->terminal().active_session(); }

    // A grid painted with or without the focus (and so the cursor).
    static QImage paint_as(TerminalPane& pane, bool focused) {
        if (focused) {
            pane.activateWindow();
            pane.grid()->setFocus(Qt::OtherFocusReason);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&pane));
            EXPECT_TRUE(pane.grid()->hasFocus());
        } else {
            pane.grid()->clearFocus();
        }
        return pane.grid()->grab().toImage();
    }
    static int differing_pixels(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++count;
        return count;
    }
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

// The grid as the cache paints it after a run of changes is the grid a fresh pane paints
// from the same output at once: backgrounds, bold, underline, inverse, wide characters, a
// blank row with a background, the selection and the focused cursor.
TEST_F(Pane, TheCachedPaintOfChangedRowsMatchesAFreshPaint) {
    const float cw = pane_->terminal().cell_width();
    const float ch = pane_->terminal().cell_height();
    const std::string output =
        "\x1b[41m bg \x1b[0m plain \x1b[1mbold\x1b[0m \x1b[4munder\x1b[0m \x1b[7minv\x1b[0m\r\n"
        "\xe4\xb8\xad\xe6\x96\x87 wide \x1b[43;30m\xe5\xad\x97\x1b[0m end\r\n"
        "\x1b[44m        \x1b[0m\r\n"
        "\x1b[32mgreen\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4;1mboth\x1b[0m\r\n"
        "last \x1b[43;30m\xe5\xad\x97\x1b[0m";
    const std::string changes =
        "\x1b[4;1Hnew \x1b[45mmagenta\x1b[0m\x1b[K"  // row 3 rewritten
        "\x1b[1;3H\x1b[46mX\x1b[0m"                  // a background inside row 0
        "\x1b[3;5H";                                 // the cursor onto the blank row
    // Painted only where the widget asks: row 0 and the top half of row 1.
    const std::string last_change = "\x1b[1;10H\x1b[42mQ\x1b[0m\x1b[3;5H";
    const auto select = [&](TerminalPane& pane, int row0, int col0, int row1, int col1) {
        pane.terminal().mouse_down((col0 + 0.5f) * cw, (row0 + 0.5f) * ch);
        pane.terminal().mouse_drag((col1 + 0.5f) * cw, (row1 + 0.5f) * ch);
        pane.terminal().mouse_up();
    };
    const auto focused_paint = [](TerminalPane& pane) {
        pane.activateWindow();
        pane.grid()->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&pane));
        EXPECT_TRUE(pane.grid()->hasFocus());
        return pane.grid()->grab().toImage();
    };

    // Through the cache: painted, changed, selected elsewhere and painted again, then
    // changed once more and painted under a clip.
    session().feed_output(output);
    select(*pane_, 1, 1, 3, 4);
    focused_paint(*pane_);
    session().feed_output(changes);
    select(*pane_, 0, 6, 2, 3);
    QImage partial = focused_paint(*pane_);
    session().feed_output(last_change);
    pane_->grid()->render(&partial, QPoint(),
                          QRegion(0, 0, pane_->grid()->width(), int(ch * 1.5f)));
    const QImage cached = focused_paint(*pane_);

    auto fresh_pane = make_pane();
    ASSERT_TRUE(fresh_pane);
    fresh_pane->terminal().active_session()->feed_output(output + changes + last_change);
    select(*fresh_pane, 0, 6, 2, 3);
    const QImage fresh = focused_paint(*fresh_pane);

    for (const QImage* image : {&cached, static_cast<const QImage*>(&partial)}) {
        ASSERT_EQ(image->size(), fresh.size());
        int differing = 0;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                if (image->pixel(x, y) != fresh.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << (image == &cached ? "whole" : "clipped");
    }

    // And what is shown is right, probed at the top edge of cells, above any glyph.
    const auto at = [&](int row, int column) {
        return cached.pixelColor(int((column + 0.5f) * cw), int(row * ch) + 1);
    };
    const struct {
        int row, column;
        QColor colour;
    } probes[] = {
        {0, 0, QColor(0xe0, 0x6c, 0x75)},   // red background
        {0, 2, QColor(0x56, 0xb6, 0xc2)},   // the background written later into the row
        {0, 9, QColor(0x26, 0x4f, 0x78)},   // the last one, selected: the selection shows
        {0, 30, QColor(0x26, 0x4f, 0x78)},  // selected from its start to the row's end
        {1, 30, QColor(0x26, 0x4f, 0x78)},  // a whole row inside the selection
        {2, 1, QColor(0x26, 0x4f, 0x78)},   // a blank row's background under the selection
        {2, 4, QColor(0xd4, 0xd4, 0xd4)},   // the block cursor
        {2, 6, QColor(0x61, 0xaf, 0xef)},   // the blank row's own background
        {3, 8, QColor(0xc6, 0x78, 0xdd)},   // the rewritten row
        {3, 20, QColor(0x1a, 0x1a, 0x1a)},  // ... cleared to its end, no longer selected
        {4, 5, QColor(0xe5, 0xc0, 0x7b)},   // a wide character's background
        {4, 30, QColor(0x1a, 0x1a, 0x1a)},  // nothing
    };
    for (const auto& probe : probes) {
        const QColor got = at(probe.row, probe.column);
        EXPECT_LE(std::abs(got.red() - probe.colour.red()) +
                      std::abs(got.green() - probe.colour.green()) +
                      std::abs(got.blue() - probe.colour.blue()),
                  3)
            << "row " << probe.row << " column " << probe.column << ": " << got.name().toStdString()
            << " for " << probe.colour.name().toStdString();
    }
}

// Whatever changed between two passes, the second paints what a first pass of the same
// state paints: the rows kept from before must be exactly those that did not change.
TEST_F(Pane, EachKindOfChangeRepaintsAsAFreshPaneWould) {
    struct Step {
        std::string output;
        std::function<void(TerminalPane&)> then = {};
        bool focused = true;
    };
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "\x1b[3" + std::to_string(i % 7 + 1) + "mline " + std::to_string(i) +
                 (i % 3 ? "\x1b[44m bg" : "") + "\x1b[0m\r\n";
    const auto select = [](int row0, int col0, int row1, int col1) {
        return [=](TerminalPane& pane) {
            const float cw = pane.terminal().cell_width();
            const float ch = pane.terminal().cell_height();
            pane.terminal().mouse_down((col0 + 0.5f) * cw, (row0 + 0.5f) * ch);
            pane.terminal().mouse_drag((col1 + 0.5f) * cw, (row1 + 0.5f) * ch);
            pane.terminal().mouse_up();
        };
    };
    const auto scroll = [](float by) {
        return [=](TerminalPane& pane) { pane.terminal().scroll_by_lines(by); };
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"output scrolls the screen", {{lines}, {"more\r\n\x1b[31mred\x1b[0m\r\n"}, {"\n\n\n"}}},
        {"the view scrolled back, output arriving, back down",
         {{lines},
          {"", scroll(4)},
          {"", scroll(2)},
          {"new\r\nnewer\r\n"},
          {"", scroll(1)},
          {"", scroll(-50)}}},
        {"the alternate screen and back",
         {{lines}, {"\x1b[?1049h\x1b[H\x1b[7mfull\x1b[0m screen"}, {"x"}, {"\x1b[?1049l"}}},
        {"erasing, inserting and deleting lines in a scroll region",
         {{lines},
          {"\x1b[3;1H\x1b[2L"},
          {"\x1b[5;1H\x1b[M\x1b[K"},
          {"\x1b[2;6r\x1b[6;1H\n\n\x1b[r"},
          {"\x1b[2J\x1b[Hcleared"}}},
        {"the cursor moving and the focus leaving and coming back",
         {{lines},
          {"\x1b[2;4H"},
          {"\x1b[5;9H", {}, false},
          {"", {}, true},
          {"\x1b[4 q"},
          {"\x1b[?25l"}}},
        {"the selection growing, shrinking, moving and cleared",
         {{lines, select(1, 2, 3, 5)},
          {"", select(1, 2, 6, 1)},
          {"", select(2, 0, 2, 8)},
          {"next\r\n", select(4, 3, 0, 1)},
          {"",
           [](TerminalPane& pane) {
               pane.terminal().mouse_down(1, 1);
               pane.terminal().mouse_up();
           }}}},
        {"the pane resized",
         {{lines},
          {"",
           [](TerminalPane& pane) {
               pane.resize(500, 200);
               QCoreApplication::processEvents();
           }},
          {"after\r\n",
           [](TerminalPane& pane) {
               pane.resize(700, 260);
               QCoreApplication::processEvents();
           }}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cached pane paints after every step; a fresh pane for each step takes all the
        // steps up to it and paints once.
        const auto run = [&](TerminalPane& pane, std::size_t steps, bool every_step) {
            std::vector<QImage> images;
            for (std::size_t i = 0; i < steps; ++i) {
                const Step& step = c.steps[i];
                pane.terminal().active_session()->feed_output(step.output);
                if (step.then) step.then(pane);
                if (every_step || i + 1 == steps) images.push_back(paint_as(pane, step.focused));
            }
            return images;
        };
        auto cached_pane = make_pane();
        ASSERT_TRUE(cached_pane);
        const std::vector<QImage> cached = run(*cached_pane, c.steps.size(), true);
        for (std::size_t last = 0; last < c.steps.size(); ++last) {
            auto fresh_pane = make_pane();
            ASSERT_TRUE(fresh_pane);
            const std::vector<QImage> fresh = run(*fresh_pane, last + 1, false);
            EXPECT_EQ(differing_pixels(cached[last], fresh.back()), 0) << "step " << last;
        }
    }
}

}  // namespace
}  // namespace orvane::app::terminal_pane
