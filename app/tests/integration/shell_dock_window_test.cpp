// Transfer progress on the window icon and the launcher entry, on the real window: scripted
// snapshots fed through the poll tick, a real copy started with F5 and Enter, the mode
// Never from settings.json, and the launcher's Update signals on a private session bus.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QIcon>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/app/assets.hpp"
#include "orvane/app/dock_tile.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/platform/launcher_entry.hpp"
#include "shell_fake_state.hpp"
#include "support/test_window.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
using app::dock_tile::DockTileDriver;
using app::dock_tile::WindowIconSink;
using core::transfer::TransferKind;
using core::transfer::TransferPhase;

// Side in pixels of the square that both icon helpers render to. The band and quadrant arithmetic
// below assumes images of this size, so a picture of another size must not be passed to the ring
// readers.
constexpr int kIcon = 256;

// Reads the icon back from the application rather than from the sink, so the checks see what a
// window would be given. The fixed ARGB32 format matters: QImage's == is false for two images
// whose formats differ, whatever their pixels.
QImage window_icon() {
    return QApplication::windowIcon()
        .pixmap(QSize(kIcon, kIcon))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// The expected picture, decoded straight from the embedded PNG and brought to the same size and
// format as window_icon(), so that the two can be compared pixel for pixel.
QImage plain_icon() {
    QImage image;
    const auto png = app::assets::app_icon_png();
    image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
    return image.scaled(kIcon, kIcon, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// Bright light-blue pixels of the ring in the icon's outer band, counted per quadrant
// (top right, bottom right, bottom left, top left), a few pixels clear of the axes.
struct Quadrants {
    // The fields run clockwise from the top right, the order in which the ring fills.
    int tr = 0, br = 0, bl = 0, tl = 0;
    int total() const { return tr + br + bl + tl; }
};
Quadrants ring_pixels(const QImage& image) {
    Quadrants q;
    // With a side of 256, mid is 128. The band takes x below 26 and x from 230 up, and likewise
    // for y; the clear strip drops columns and rows 123 to 133.
    const int band = 26, clear = 6, mid = kIcon / 2;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool outer = x < band || y < band || x >= kIcon - band || y >= kIcon - band;
            // The strip along the axes is left out because the soft edge or the end of an arc may
            // spill a little over the line. Counted there, it would break the checks that a
            // neighbouring quadrant holds exactly zero pixels.
            if (!outer || std::abs(x - mid) < clear || std::abs(y - mid) < clear) continue;
            const QColor c = image.pixelColor(x, y);
            // ARGB32 colours are not premultiplied, so a half-transparent ring pixel keeps its
            // blue and green values and has an alpha near 128, above the limit of 60. The same
            // pixel counts in both the full and the faint ring.
            if (!(c.blue() > 200 && c.green() > 150 && c.alpha() > 60)) continue;
            (y < mid ? (x >= mid ? q.tr : q.tl) : (x >= mid ? q.br : q.bl))++;
        }
    return q;
}

// Max alpha-weighted blue over the outer band: tells a full ring from a half-transparent one.
int ring_strength(const QImage& image) {
    // A maximum instead of a sum, so the result does not depend on how long the arc is. Starting
    // at 0 also drops negative scores, and an image without blue in the band gives 0.
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (x >= 26 && y >= 26 && x < kIcon - 26 && y < kIcon - 26) continue;
            const QColor c = image.pixelColor(x, y);
            // Half of the red is taken off so that white and grey score lower than the ring's
            // blue. An opaque pixel with blue 240 and red 100 gives 240 - 50 = 190; at alpha 128
            // it gives 120 - 25 = 95, half as much.
            best = std::max(best, c.blue() * c.alpha() / 255 - c.red() * c.alpha() / 255 / 2);
        }
    return best;
}

void save_screenshot(const QImage& image, const char* name) {
    // QImage::save does not create directories, so the path is made first; mkpath also succeeds
    // when it already exists.
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    const QString path = QStringLiteral(ORVANE_SCREENSHOT_DIR "/dock-%1.png").arg(name);
    // A failed save marks the test as failed but does not stop it, so the remaining checks still
    // run.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

// ---- Scripted snapshots through the tick of the real window

class DockTick : public app::testing::RootFixture {
  protected:
    void build_window() {
        auto tile = std::make_shared<DockTileDriver>(
            time_, std::vector<std::shared_ptr<platform::ProgressSink>>{
                       std::make_shared<WindowIconSink>()});
        // A plain pointer for reading the draw counter. The shared owner goes into the root's
        // services below, so the pointer must not be used once the window is gone.
        tile_ = tile.get();
        window_ = std::make_unique<app::MainWindow>(nullptr, time_);
        app::OrvaneInit init = fresh_init();
        init.window = window_.get();
        init.services.dock = tile;
        auto* root = new app::Orvane(std::move(init));
        // Set after the root exists, because the lambda reads the mode from it, and before the
        // first feed(), whose tick makes the driver draw.
        tile->set_settings_source([root] { return root->dock_progress(); });
        window_->set_content(root);
        window_->resize(900, 600);
        window_->show();
        root_view_ = root;
        // The application icon belongs to the whole process and outlives a test, so it is put back
        // to the plain one before the test looks at it.
        app::dock_tile::set_app_icon(*qApp);
    }
    // Ends the window, and with it the use of tile_ and root_view_, which are left pointing at
    // what it held.
    void TearDown() override { window_.reset(); }

    // Plays one step of a transfer: the fake state gets the snapshot first, then a single poll
    // tick carries it to the driver. An empty optional stands for no transfer and clears the modal
    // flag as well.
    void feed(std::optional<core::transfer::TransferSnapshot> transfer) {
        state_->snap.transfer = std::move(transfer);
        state_->modal = state_->snap.transfer.has_value();
        root_view_->poll_transfers_tick();
    }

    DockTileDriver* tile_ = nullptr;
    std::unique_ptr<app::MainWindow> window_;
    app::Orvane* root_view_ = nullptr;
};

// A running copy whose fraction is done / total, so copying(20, 100) is a fifth. The other fields
// keep their defaults.
core::transfer::TransferSnapshot copying(std::uint64_t done, std::uint64_t total) {
    core::transfer::TransferSnapshot t;
    t.kind = TransferKind::Copy;
    t.phase = TransferPhase::Running;
    t.total_bytes = total;
    t.bytes_done = done;
    return t;
}

// A fifth of a turn is 72 degrees, less than the 90 of one quadrant. Starting at the top and going
// clockwise, the arc must therefore stay inside the top right one.
TEST_F(DockTick, AFifthDoneLightsTheTopRightQuadrantOnly) {
    build_window();
    ASSERT_EQ(root_view_->objectName(), "orvane-root");
    EXPECT_EQ(ring_pixels(window_icon()).total(), 0) << "the plain icon has no ring";
    feed(copying(20, 100));
    const QImage icon = window_icon();
    const Quadrants q = ring_pixels(icon);
    EXPECT_GT(q.tr, 50);
    EXPECT_EQ(q.br, 0);
    EXPECT_EQ(q.bl, 0);
    EXPECT_EQ(q.tl, 0);
    save_screenshot(icon, "fifth");
    // The same fraction again draws nothing new.
    feed(copying(20, 100));
    // The counter runs from the driver's creation, so a value of 1 shows both that the repeated
    // fraction was skipped and that building the window drew nothing.
    EXPECT_EQ(tile_->draws(), 1u);
}

TEST_F(DockTick, TheSpinnerRedrawsEveryTickAtHalfAlphaAndTheEndRestoresThePlainIcon) {
    build_window();
    feed(copying(50, 100));
    // The reference strength of an opaque ring, measured before the spinner replaces it.
    const int full = ring_strength(window_icon());
    core::transfer::TransferSnapshot scanning;
    scanning.phase = TransferPhase::Scanning;
    bool saved = false;
    for (int i = 0; i < 8; ++i) {
        time_->advance(50ms);  // the window's own poll loop ticks on the way, too
        // Read after the clock has moved, since the window's own ticks may already have drawn
        // during advance(). The difference of one then belongs to the feed() that follows.
        const std::uint64_t draws = tile_->draws();
        feed(scanning);
        EXPECT_EQ(tile_->draws(), draws + 1) << "tick " << i;
        const QImage icon = window_icon();
        // A tick at which no ring pixel is counted, for instance with a short arc lying near an
        // axis, is passed over. The check on saved after the loop makes sure that at least one
        // tick was measured.
        if (ring_pixels(icon).total() > 0) {
            // Half alpha scores about half of the full ring, so three quarters separates the two
            // with room on both sides: a full score of 200 gives a limit of 150 against roughly
            // 100.
            EXPECT_LT(ring_strength(icon), full * 3 / 4) << "half-transparent at tick " << i;
            if (!saved) save_screenshot(icon, "spinner");
            saved = true;
        }
    }
    EXPECT_TRUE(saved) << "the spinner showed at some tick";
    // No transfer any more: this single tick has to remove the spinner.
    feed(std::nullopt);
    EXPECT_EQ(ring_pixels(window_icon()).total(), 0);
    EXPECT_EQ(window_icon(), plain_icon());
}

TEST_F(DockTick, ProgressEndingBeforeAnyHostSetsThePlainIconAgain) {
    build_window();
    // Blanks the icon so that the comparison below can hold only if the sink itself sets the plain
    // one.
    QApplication::setWindowIcon(QIcon());
    WindowIconSink sink;
    // A default frame, with no kind or fraction set, is what tells the sink that progress has
    // ended. has_host() staying false shows that the plain icon is set without building a host.
    sink.draw(platform::ProgressFrame{});
    EXPECT_FALSE(sink.has_host());
    EXPECT_EQ(window_icon(), plain_icon());
}

TEST_F(DockTick, ANewIconSizeRebuildsTheHost) {
    QSize size(64, 64);
    // The sink gets its size through a callback that reads the local variable, so changing the
    // variable between two draws acts like a changed icon size.
    WindowIconSink sink([&] { return size; });
    platform::ProgressFrame frame;
    frame.kind = platform::ProgressFrame::Kind::Determinate;
    frame.fraction = 0.5f;
    sink.draw(frame);
    EXPECT_EQ(sink.composited().size(), QSize(64, 64));
    size = QSize(128, 128);
    // The frame is the same as before, so the new picture size can come only from the callback.
    sink.draw(frame);
    EXPECT_EQ(sink.composited().size(), QSize(128, 128));
}

// ---- A real copy in the window

class DockCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.valid());
        src_ = home_.path() / "src";
        dst_ = home_.path() / "dst";
        fs::create_directories(src_);
        fs::create_directories(dst_);
        // The last file is already in the target, so the copy halts at its conflict with the
        // other files' bytes done: a state that holds until the test answers, whatever the
        // speed of the disk.
        const std::string block(1 << 20, 'x');
        // Twelve files of 1 MiB each. With eleven copied when the conflict stops the run, the
        // fraction is about 11/12, which leaves a ring that is easy to see.
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream out(src_ / file_name(i), std::ios::binary);
            out << block;
        }
        // The temporary stream is closed at the end of the statement, so the file is on disk
        // before the window starts. Its five bytes make the later size check meaningful: 1 MiB
        // there proves the replacement.
        std::ofstream(dst_ / file_name(kFiles - 1)) << "older";
        app::dock_tile::set_app_icon(*qApp);
    }
    void TearDown() override { win_.close(); }

    // Ticks of 50 ms, so the ring is drawn at several of them while the copy runs.
    void start() {
        app::test_support::TestWindow::Options options;
        options.settle_after_keys = true;
        ASSERT_TRUE(win_.start(options));
        win_.navigate(src_, false);
        win_.navigate(dst_, true);
        // Navigating to the target touched the right panel, so the left one, false, is made active
        // again; F5 has to start from the source.
        root()->dispatch(cmd::ActivatePanel{false});
    }

    app::Orvane* root() const { return win_.root; }
    core::app::AppState& state() const { return win_.state(); }

    // F5 on the source list, Enter in the dialog, then ticks until the copy is over; whether
    // the ring showed at some tick.
    bool copy_all() {
        // Together with the loop this selects the entries of the left panel except the parent row,
        // so that one F5 takes all the files.
        root()->dispatch(cmd::SelectEntry{0, 0, false});
        const auto& entries = state().left.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].is_parent) root()->dispatch(cmd::SelectEntry{i, 1, false});
        win_.settle();
        QWidget* list = win_.find(QStringLiteral("list-0"));
        EXPECT_NE(list, nullptr);
        if (!list) return false;
        list->setFocus(Qt::OtherFocusReason);
        win_.settle();
        bool ring = false;
        win_.press(Qt::Key_F5);
        EXPECT_TRUE(win_.wait_until([&] {
            // The flag is kept once set, and the short circuit then saves scanning the image
            // again. Looking inside the wait catches a ring that shows for a few ticks only.
            ring = ring || ring_pixels(window_icon()).total() > 0;
            const auto t = state().snapshot_cached().transfer;
            // Enter is sent only after the transfer is ready; a key pressed earlier would not
            // reach a dialog waiting for it.
            return t && t->phase == TransferPhase::Ready;
        }));
        win_.press(Qt::Key_Return);
        EXPECT_TRUE(win_.wait_until([&] {
            ring = ring || ring_pixels(window_icon()).total() > 0;
            const auto t = state().snapshot_cached().transfer;
            return t && t->phase == TransferPhase::AwaitingDecision;
        }));
        // A poll tick draws the halted copy.
        for (int i = 0; i < 3; ++i)
            win_.tick();
        ring = ring || ring_pixels(window_icon()).total() > 0;
        // Answers the conflict that SetUp() prepared; until then the copy stands still.
        root()->dispatch(cmd::ResolveConflict{
            std::nullopt, static_cast<std::uint8_t>(core::transfer::ConflictDecision::Replace)});
        // Both conditions are needed before the callers look at the icon and the target file,
        // which would otherwise race with the rest of the copy.
        EXPECT_TRUE(win_.wait_until([&] {
            return !root()->state().has_modal_transfer() && !state().has_background_tasks();
        }));
        // The icon changes on a tick, so one more is run for the end of the transfer to be drawn.
        win_.tick();
        return ring;
    }

    static constexpr int kFiles = 12;
    // The offset of 100 keeps three digits in each name, file100 to file111, so text order equals
    // number order and the file with the highest index also sorts last.
    static std::string file_name(int i) { return "file" + std::to_string(100 + i); }

    // Declared before the window, so it is constructed earlier and destroyed later than the window
    // that works inside it.
    app::test_support::PrivateHome home_;
    fs::path src_, dst_;
    app::test_support::TestWindow win_;
};

TEST_F(DockCopy, ACopyStartedWithF5ShowsTheRingAndEndsOnThePlainIcon) {
    start();
    EXPECT_TRUE(copy_all()) << "no tick showed the ring";
    EXPECT_EQ(ring_pixels(window_icon()).total(), 0);
    EXPECT_EQ(window_icon(), plain_icon());
    EXPECT_EQ(fs::file_size(dst_ / file_name(kFiles - 1)), 1u << 20);
}

TEST_F(DockCopy, WithTheModeNeverInSettingsTheIconNeverChanges) {
    // Saved before start(), so that the window finds the mode when it reads its settings.
    core::DockProgressSettings never;
    never.mode = core::DockProgressMode::Never;
    ASSERT_TRUE(core::save_dock_progress_settings(never));
    start();
    EXPECT_EQ(root()->dock_progress().mode, core::DockProgressMode::Never);
    const QImage before = window_icon();
    // The waits inside copy_all() still have to succeed, so a false result means that the copy ran
    // and no ring was seen, not that nothing happened.
    EXPECT_FALSE(copy_all());
    EXPECT_EQ(window_icon(), before);
    EXPECT_EQ(fs::file_size(dst_ / file_name(kFiles - 1)), 1u << 20);
}

// ---- The launcher entry on a private session bus

class SessionBus {
  public:
    // Starts the daemon as a child and takes its address from its standard output. If the pipe,
    // the fork or the exec fails, the address stays empty, which the test checks before
    // connecting.
    SessionBus() {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char buffer[512];
        std::string line;
        ssize_t n;
        // The address may arrive in pieces, so reading goes on to the end of the line. As the
        // parent has closed its own writing end, a child that dies gives end of file here instead
        // of a wait without end.
        while (line.find('\n') == std::string::npos &&
               (n = ::read(out[0], buffer, sizeof buffer)) > 0)
            line.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        address_ = line.substr(0, line.find('\n'));
    }
    ~SessionBus() {
        // The guard matters: kill() with -1 would signal every process the user may signal.
        // waitpid() then reaps the child so that no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// A test client on the bus: dbus-monitor, watching the launcher's signals, its output kept.
class Monitor {
  public:
    explicit Monitor(const std::string& address) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("dbus-monitor", "dbus-monitor", "--address", address.c_str(),
                     "type='signal',interface='com.canonical.Unity.LauncherEntry'",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Unlike the daemon's pipe, this one stays open for the life of the object and does not
        // block, so wait_for() can read it in turn with Qt's event loop.
        fd_ = out[0];
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Monitor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // Waits up to 10 s for the text to appear in the output.
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            char buffer[4096];
            ssize_t n;
            // Empties the pipe; with nothing left, the non-blocking read returns -1 and ends the
            // loop.
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
                output_.append(buffer, static_cast<std::size_t>(n));
            // The search covers all output since the start, so a text that came during an earlier
            // wait is found at once.
            if (output_.find(text) != std::string::npos) return true;
            // Lets Qt handle its D-Bus traffic while the test waits.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

TEST_F(DockTick, AClientOnAPrivateSessionBusReceivesTheFractionThenHidden) {
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "orvane-launcher");
    ASSERT_TRUE(connection.isConnected());
    Monitor monitor(bus.address());
    // The monitor's own name comes first: from then on it sees every signal.
    ASSERT_TRUE(monitor.wait_for("NameAcquired")) << monitor.output();

    auto launcher = std::make_shared<platform::LauncherEntrySink>(connection);
    auto tile = std::make_shared<DockTileDriver>(
        time_, std::vector<std::shared_ptr<platform::ProgressSink>>{launcher});
    // No window is built here; the launcher sink needs only the bus, and the ticks are called by
    // hand.
    app::OrvaneInit init = fresh_init();
    init.services.dock = tile;
    app::Orvane root(std::move(init));
    tile->set_settings_source([&root] { return root.dock_progress(); });
    // Written into the fake state directly, because feed() goes through root_view_, which
    // build_window() alone sets.
    state_->snap.transfer = copying(20, 100);
    root.poll_transfers_tick();
    ASSERT_TRUE(monitor.wait_for("boolean true")) << monitor.output();
    state_->snap.transfer.reset();
    root.poll_transfers_tick();
    ASSERT_TRUE(monitor.wait_for("boolean false")) << monitor.output();

    const std::string& out = monitor.output();
    const auto first = out.find("member=Update");
    ASSERT_NE(first, std::string::npos) << out;
    // Cuts the output from the first Update to the next one, so that the argument checks see the
    // fraction and not the later hiding. Without a second Update, substr() simply runs to the end.
    const std::string shown = out.substr(first, out.find("member=Update", first + 1) - first);
    EXPECT_NE(shown.find("path=/com/canonical/unity/launcherentry/orvane"), std::string::npos)
        << out;
    EXPECT_NE(shown.find("string \"application://orvane.desktop\""), std::string::npos) << shown;
    // 20 of 100 bytes. The text is matched as a prefix, so further digits after 0.2 do no harm.
    EXPECT_NE(shown.find("double 0.2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("boolean true"), std::string::npos) << shown;
    // Qt keeps connections by name for the whole process; this releases the name before the
    // private bus is stopped.
    connection.disconnectFromBus(QStringLiteral("orvane-launcher"));
}

}  // namespace
