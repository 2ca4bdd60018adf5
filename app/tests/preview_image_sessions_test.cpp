// The image sessions over a hand-driven executor and a manual clock: binding, stale
// results, the starting zoom, the debounced re-raster of drawings, and the view's
// arithmetic. Decoding is real; it runs when the test runs the executor's blocking jobs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "orvane/app/preview/image_previewer.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui_jobs/testing/fake_executor.hpp"
#include "preview_fakes.hpp"
#include "preview_image_fixtures.hpp"

namespace orvane::app::previews {
namespace {

namespace fs = std::filesystem;
using image::Pan;
using image::ZoomMode;
using preview_image::PixelSize;
using ui_model::PanelId;
using namespace std::chrono_literals;

constexpr PanelId kLeft = PanelId::Left;

// The drawing renderers this process started that are still there.
int renderer_processes() {
    // Entries of /proc that are no process, or whose process has just gone, give an empty line and
    // are skipped. A child that has exited but was not yet waited for still has its stat entry, so
    // a count of 0 means the renderers were reaped too.
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // There is no closing parenthesis in the pattern because the kernel cuts the name in stat
        // to 15 characters; a longer program name still matches by its beginning.
        const std::size_t name = line.find(" (orvane-svg-ren");
        if (name == std::string::npos) continue;
        // The name may itself hold spaces or parentheses, so parsing starts after the last one;
        // the state letter and the parent's pid come next.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        n += parent == ::getpid();
    }
    return n;
}


// Gives each test a directory of small pictures and sessions whose jobs and timers move only when
// the test moves them. A test binds a source, lets the jobs run with settle(), advances time_ for
// delays, and reads the session of the left side.
class ImageSessionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid keeps test processes running side by side out of each other's files. SetUp may
        // also run twice within one test: the directory may exist already and the files are simply
        // written again.
        dir_ = fs::temp_directory_path() / ("orvane-image-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        QImage png(200, 100, QImage::Format_ARGB32);
        png.fill(Qt::blue);
        png.save(QString::fromStdString((dir_ / "wide.png").string()));
        QImage big(1000, 500, QImage::Format_ARGB32);
        big.fill(Qt::green);
        big.save(QString::fromStdString((dir_ / "big.png").string()));
        std::ofstream(dir_ / "d.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='100' "
                                         "height='50'><rect width='100' height='50'/></svg>";
        // Plain text under a picture's name, so its load starts a job and then fails in the
        // decoder.
        std::ofstream(dir_ / "bad.png") << "no picture";
        // A delay of 10 is 100 ms per frame, the step by which the playback tests advance the
        // clock.
        for (auto [name, w, h] : {std::tuple{"blink.gif", 4, 2}, std::tuple{"wide.gif", 400, 300}}) {
            const auto gif = testing::solid_gif(w, h, {Qt::red, Qt::green}, 10);
            std::ofstream(dir_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
        }
        // The scale is read through a callback, so a test can change scale_ after the sessions
        // were built.
        sessions_ = std::make_unique<ImageSessions>(ImageParts{
            .executor = executor_,
            .host_notify = std::make_shared<const std::function<void()>>([this] { ++notified_; }),
            .scale_factor = [this] { return scale_; }});
    }
    void TearDown() override {
        // The sessions go first, while the executor and clock are still there; then jobs that
        // never ran are dropped, and only then are the files they would read removed.
        sessions_.reset();
        executor_->drop_waiting();
        fs::remove_all(dir_);
    }

    // The second argument replaces only the host path, so a test can spell the same file in
    // several ways under one name.
    preview::PreviewSource host(const std::string& name, std::string path_text = {}) {
        return testing::make_source(kLeft, name,
                                    path_text.empty() ? dir_ / name : fs::path(path_text));
    }
    // Runs the pool and the hand-backs, then one render.
    void settle() {
        executor_->settle();
        QCoreApplication::processEvents();
        sessions_->render_side(kLeft);
    }
    ImageSession& s() { return sessions_->session(kLeft); }
    void viewport(float w, float h) { sessions_->record_viewport(kLeft, {0, 0, w, h}); }

    fs::path dir_;
    // Declared before executor_, whose initialiser takes it: members are initialised in the order
    // of declaration.
    ui::ManualTime time_;
    std::shared_ptr<panel::testing::FakeExecutor> executor_ =
        std::make_shared<panel::testing::FakeExecutor>(time_);
    std::unique_ptr<ImageSessions> sessions_;
    int notified_ = 0;
    // Device pixels per logical pixel.
    float scale_ = 1;
};

// The counts build on each other: each expectation compares the number of jobs started so far, so
// a bind added in the middle shifts those after it.
TEST_F(ImageSessionsTest, TheSameFileIsLoadedOnceUntilItFailedOrWasUnbound) {
    sessions_->bind(host("wide.png"));
    sessions_->bind(host("wide.png", (dir_ / "wide.png").string()));
    // A doubled separator does not make another path, so three binds still share the first job.
    sessions_->bind(host("wide.png", dir_.string() + "//wide.png"));
    EXPECT_EQ(executor_->blocking_started, 1u) << "while it loads";
    settle();
    ASSERT_TRUE(s().image);
    sessions_->bind(host("wide.png", dir_.string() + "/./wide.png/"));
    EXPECT_EQ(executor_->blocking_started, 2u) << "a '.' component is another path";
    settle();
    sessions_->bind(host("wide.png"));
    // Read only after the plain path is bound again: the spelling with the '.' was the current
    // one, so that bind may start a load of its own, which must not count below.
    const std::size_t after = executor_->blocking_started;
    sessions_->bind(host("wide.png", dir_.string() + "/wide.png/"));
    EXPECT_EQ(executor_->blocking_started, after) << "a trailing separator is the same path";

    // An unbind forgets the loaded file, so the same path starts a new job.
    sessions_->unbind(kLeft);
    sessions_->bind(host("wide.png"));
    EXPECT_EQ(executor_->blocking_started, after + 1) << "after an unbind";
    settle();

    sessions_->bind(host("bad.png"));
    settle();
    ASSERT_TRUE(s().failed());
    // The load above was job after + 2; binding the failed file again from the same tab must leave
    // the count there.
    sessions_->bind(host("bad.png"));
    EXPECT_EQ(executor_->blocking_started, after + 2)
        << "the pass binding the same tab again does not retry in a loop";
    // Same file and side, but the tab handle ends in 2 where make_source gives 1, which makes it a
    // different tab.
    preview::PreviewSource other_tab = host("bad.png");
    other_tab.tab = ui_model::host::TabRef([](bool) {}, [](std::string) {},
                                           [](std::optional<std::string>) {}, [] {}, 2);
    sessions_->bind(other_tab);
    EXPECT_EQ(executor_->blocking_started, after + 3) << "bound anew after a failure";
    settle();
    sessions_->unbind(kLeft);
    sessions_->bind(other_tab);
    EXPECT_EQ(executor_->blocking_started, after + 4) << "after a failure and an unbind";
}

TEST_F(ImageSessionsTest, AStaleLoadIsDroppedAndTheNewerFileShows) {
    sessions_->bind(host("big.png"));
    // Two jobs now wait, and the first one has lost its claim to the session.
    sessions_->bind(host("wide.png"));
    // The older job finishes first; its result must not be shown.
    ASSERT_TRUE(executor_->run_one_blocking());
    executor_->pump();
    sessions_->render_side(kLeft);
    EXPECT_FALSE(s().image);
    // The dropped result must not end the loading state either, since the second job is still to
    // come.
    EXPECT_TRUE(std::holds_alternative<ImageSession::Loading>(s().load_state));
    settle();
    // 200 x 100 is wide.png; big.png would give 1000 x 500.
    EXPECT_EQ(s().natural_size, (PixelSize{200, 100}));
}

TEST_F(ImageSessionsTest, ASourceWithoutPathOrStreamFailsAtOnce) {
    // The source has neither a host path nor a file, so the failure is set without any job to read
    // it.
    preview::PreviewSource source = testing::make_source(kLeft, "x.png", std::nullopt);
    source.source_generation = 3;
    sessions_->bind(source);
    settle();
    EXPECT_EQ(executor_->blocking_started, 0u);
    ASSERT_TRUE(s().failed());
    EXPECT_EQ(std::get<ImageSession::Failed>(s().load_state).message,
              i18n::messages::preview_export_failed("preview stream unavailable"));
    EXPECT_TRUE(sessions_->toolbar(kLeft).toolbar_start.empty());
}

TEST_F(ImageSessionsTest, ARasterStartsCappedAtFullSizeAndADrawingStartsFitted) {
    viewport(400, 400);
    sessions_->bind(host("wide.png"));
    settle();
    // Fitting 200 x 100 into 400 x 400 would take 200 %, the smaller of 400/200 and 400/100; the
    // cap holds it at 100 %.
    EXPECT_EQ(s().zoom, (ZoomMode{ZoomMode::Kind::FitCapped, 100}));
    EXPECT_EQ(sessions_->displayed_size(kLeft), (std::pair{200.0, 100.0}));
    EXPECT_EQ(sessions_->zoom_field(kLeft)->text(), "100");
    EXPECT_EQ(sessions_->toolbar(kLeft).toolbar_start.size(), 3u);
    // An explicit fit has no cap, so the picture grows to the 200 % that fill the width.
    sessions_->zoom_to_fit(kLeft);
    EXPECT_EQ(sessions_->displayed_size(kLeft), (std::pair{400.0, 200.0}));
    EXPECT_EQ(sessions_->zoom_field(kLeft)->text(), "200");

    sessions_->bind(host("big.png"));
    settle();
    // The smaller of 400/1000 and 400/500 is 0.4, below the cap, so here both fit modes would
    // agree.
    EXPECT_EQ(sessions_->displayed_size(kLeft), (std::pair{400.0, 200.0})) << "fit 40 %";
    EXPECT_EQ(sessions_->zoom_field(kLeft)->text(), "40");

    sessions_->bind(host("d.svg"));
    settle();
    EXPECT_EQ(s().zoom.kind, ZoomMode::Kind::Fit);
    // A drawing can be enlarged without loss of detail: 400/100 gives 400 %, and no cap applies.
    EXPECT_EQ(sessions_->displayed_size(kLeft), (std::pair{400.0, 200.0})) << "above 100 %";
}

TEST_F(ImageSessionsTest, ABurstOfZoomsMakesOneRasterForTheLastSizeAndTheOldImageGoesNextRender) {
    // The viewport equals the drawing's own size, so the fit is 100 % and the zooms below start
    // from a round number.
    viewport(100, 50);
    sessions_->bind(host("d.svg"));
    settle();
    ASSERT_EQ(s().raster_size, (PixelSize{100, 50}));
    const std::size_t loads = executor_->blocking_started;
    // The sizes are asked for at 0, 20 and 40 ms, and the loop ends at 60 ms, before the 80 ms
    // wait of even the first has passed. The advance after it takes the clock to 140 ms, past the
    // wait counted from the last request.
    for (int i = 0; i < 3; ++i) {
        sessions_->zoom_by_scroll(kLeft, 50, 25, -40);
        sessions_->render_side(kLeft);
        time_.advance(20ms);
    }
    time_.advance(80ms);
    EXPECT_EQ(executor_->blocking_started, loads + 1);
    const std::uint64_t old_id = s().image->id;
    // The raster and its hand-back, without the render that follows.
    ASSERT_TRUE(executor_->run_one_blocking());
    // settle() would not do here, because it renders and so releases the retired image before it
    // can be checked. Each function leaves the queue before it runs, as it may post another.
    while (!executor_->posts.empty()) {
        auto fn = std::move(executor_->posts.front());
        executor_->posts.pop_front();
        fn();
    }
    // 100 x 1.1^3 = 133.1
    EXPECT_EQ(s().raster_size, (PixelSize{133, 67}));
    EXPECT_NE(s().image->id, old_id);
    // The replaced image must outlive the hand-back, since the view may still be showing it until
    // the next render.
    ASSERT_TRUE(s().retired_image);
    EXPECT_EQ(s().retired_image->id, old_id);
    sessions_->render_side(kLeft);
    EXPECT_FALSE(s().retired_image) << "released at the next render";
    EXPECT_EQ(s().image->pixels.width(), 133);
}

// The drawing's renderer still at work when its result can no longer be shown is killed,
// not left to run out its bounds: when another file is bound, when a newer size is asked
// for, and when the sessions go away. The job runs on a thread of its own here.
TEST_F(ImageSessionsTest, ARendererWhoseWorkWentStaleIsKilled) {
    const auto write = [this](const char* name, const std::string& body, int size) {
        std::ofstream(dir_ / name) << "<svg xmlns='http://www.w3.org/2000/svg' "
                                      "xmlns:xlink='http://www.w3.org/1999/xlink' width='"
                                   << size << "' height='" << size << "'>" << body << "</svg>";
    };
    // A line of text drawn 16,384 times, some 40 s at any size.
    std::string chain =
        "<defs><g id='g0'><text y='50' font-size='4'>" + std::string(100, 'x') + "</text></g>";
    // Each group uses the one before it twice, so the work doubles per level: g14 draws g0 2^14 =
    // 16,384 times from a few lines of text.
    for (int i = 1; i <= 14; ++i)
        chain += "<g id='g" + std::to_string(i) + "'><use xlink:href='#g" + std::to_string(i - 1) +
                 "'/><use xlink:href='#g" + std::to_string(i - 1) + "'/></g>";
    write("slow.svg", chain + "</defs><use xlink:href='#g14'/>", 100);
    // 200 groups of their own drawn on surfaces of the whole raster: quick at 100 x 100,
    // half a minute at 4096 x 4096.
    std::string groups = "<defs><filter id='f'><feGaussianBlur stdDeviation='1'/></filter></defs>";
    // Ten columns 10 apart and twenty rows 5 apart: the last group, 199, sits at x 90, y 95, still
    // inside the 100 x 100 drawing.
    for (int i = 0; i < 200; ++i)
        groups += "<g opacity='0.9' filter='url(#f)'><rect x='" + std::to_string(i % 10 * 10) +
                  "' y='" + std::to_string(i / 10 * 5) + "' width='8' height='4'/></g>";
    write("groups.svg", groups, 100);

    const auto renderers = renderer_processes;
    // Runs the job waiting on a thread of its own until its renderer is at work.
    const auto start_waiting_job = [&] {
        // Just one job may be waiting, or the thread below could take the wrong one.
        EXPECT_EQ(executor_->blocking.size(), 1u);
        auto job = std::move(executor_->blocking.front());
        executor_->blocking.pop_front();
        // The future is handed to the caller because one from std::async blocks in its destructor;
        // dropped here, it would wait for the whole drawing before anything could become stale.
        auto done = std::async(std::launch::async, std::move(job));
        // Waits up to 1000 x 10 ms = 10 s for the process to appear.
        for (int i = 0; i < 1000 && renderers() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(renderers(), 1) << "the renderer is at work";
        // A process that exists need not be drawing yet. In the case of the newer size the
        // renderer is left over from the first load, so the loop above ends at once and this pause
        // is what lets the new raster reach it.
        std::this_thread::sleep_for(200ms);
        return done;
    };
    struct Case {
        std::string name;
        std::function<void()> start;
        std::function<void()> make_stale;
    };
    const std::vector<Case> cases{
        {"another file is bound", [&] { sessions_->bind(host("slow.svg")); },
         [&] { sessions_->bind(host("d.svg")); }},
        {"a newer size is asked for",
         [&] {
             sessions_->bind(host("groups.svg"));
             // The first raster, at 100 x 100, is quick and may finish; only the enlarged one is
             // to be interrupted.
             settle();
             // 4096 % of 100 px is 4096 px, the longest side a drawing is rasterised at.
             s().zoom = {ZoomMode::Kind::Explicit, 4096};
             sessions_->render_side(kLeft);
             // Lets the re-raster's wait run out, so that its job is in the queue for
             // start_waiting_job.
             time_.advance(80ms);
         },
         [&] {
             // The clock is not advanced after this: asking for the other size must kill the old
             // work by itself, before the new raster's wait is over.
             s().zoom = {ZoomMode::Kind::Explicit, 2000};
             sessions_->render_side(kLeft);
         }},
        {"the sessions go away", [&] { sessions_->bind(host("slow.svg")); },
         [&] { sessions_.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, because the sessions may have been built anew since the last one.
        viewport(100, 100);
        c.start();
        auto done = start_waiting_job();
        c.make_stale();
        // Far sooner than the renderer's own bounds would end it.
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(renderers(), 0);
        // Binding d.svg leaves its load in the queue; without this the next case would find two
        // jobs waiting.
        executor_->drop_waiting();
        // The last case destroys the sessions; building them again keeps the loop usable for a
        // case added after it.
        if (!sessions_) SetUp();
    }
}

// A preview that follows the cursor over drawings, and zooms them, has them all drawn by the
// side's one renderer; it ends with the sessions.
TEST_F(ImageSessionsTest, DrawingsShownOnASideShareOneRenderer) {
    for (int i = 0; i < 4; ++i)
        std::ofstream(dir_ / ("d" + std::to_string(i) + ".svg"))
            << "<svg xmlns='http://www.w3.org/2000/svg' width='" << 40 + i * 10
            << "' height='30'><circle cx='20' cy='15' r='10'/></svg>";
    viewport(100, 100);
    pid_t renderer = -1;
    for (int i = 0; i < 4; ++i) {
        sessions_->bind(host("d" + std::to_string(i) + ".svg"));
        settle();
        ASSERT_TRUE(s().image) << i;
        // The first file's renderer is the reference; a later file that started its own would show
        // another pid.
        if (i == 0) renderer = s().svg->renderer();
        EXPECT_GT(renderer, 0);
        EXPECT_EQ(s().svg->renderer(), renderer) << "file " << i;
    }
    const std::size_t jobs = executor_->blocking_started;
    s().zoom = {ZoomMode::Kind::Explicit, 300};
    sessions_->render_side(kLeft);
    time_.advance(80ms);
    settle();
    EXPECT_EQ(executor_->blocking_started, jobs + 1) << "the re-raster";
    // The last drawing is 40 + 3 x 10 = 70 wide and 30 high, so 300 % gives 210 x 90.
    EXPECT_EQ(s().raster_size, (PixelSize{210, 90}));
    EXPECT_EQ(s().svg->renderer(), renderer) << "after a zoom";
    EXPECT_EQ(renderer_processes(), 1);
    sessions_.reset();
    // Checked without a wait, so destroying the sessions must have ended and reaped the process
    // before it returned.
    EXPECT_EQ(renderer_processes(), 0) << "after the sessions";
}

TEST_F(ImageSessionsTest, ADrawingOfZeroWidthIsNeverRasterisedAgain) {
    viewport(100, 50);
    sessions_->bind(host("d.svg"));
    settle();
    // Forced by hand on a loaded drawing. The zoom to 300 % would otherwise ask for a larger
    // raster; with no width there is no size to ask for, so not even the debounce timer may be
    // started.
    s().natural_size = {0, 50};
    s().zoom = {ZoomMode::Kind::Explicit, 300};
    sessions_->render_side(kLeft);
    EXPECT_EQ(time_.pending(), 0u);
}

TEST_F(ImageSessionsTest, ASteadyStateWritesNoZoomTextAndStartsNoJob) {
    viewport(400, 400);
    sessions_->bind(host("d.svg"));
    settle();
    // Lets a re-raster still waiting from the first render finish, so that the counters below
    // start from rest.
    time_.advance(100ms);
    settle();
    const std::size_t writes = sessions_->zoom_text_writes;
    const std::size_t jobs = executor_->blocking_started;
    const int notified = notified_;
    for (int i = 0; i < 20; ++i) {
        sessions_->bind(host("d.svg"));
        // The viewport drifts by at most 0.02 x 19 = 0.38 px. The fit goes from 400 to 400.38 %,
        // which still rounds to the text 400 and a raster of 400 x 200, so nothing may be written
        // or started.
        viewport(400 + 0.02f * i, 400 - 0.02f * i);
        sessions_->render_side(kLeft);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(sessions_->zoom_text_writes, writes);
    EXPECT_EQ(executor_->blocking_started, jobs);
    EXPECT_EQ(time_.pending(), 0u);
    // The host must not be notified either: a notification that led to another render would keep
    // an idle view busy.
    EXPECT_EQ(notified_, notified);
}

TEST_F(ImageSessionsTest, TypedZoomAppliesValidValuesAndResolvesTheRestOnFocusOut) {
    viewport(400, 400);
    sessions_->bind(host("wide.png"));
    settle();
    // The cases run in order on one session, each starting from the zoom the last one left. A null
    // after_blur means that the text goes back to the zoom from before the typing.
    struct Case {
        const char* typed;
        double applied_while_typing;  // 0: nothing applied
        const char* after_blur;
    };
    // 5 is below the smallest zoom, so it is not applied while typing, when it may be the start of
    // 50, and becomes 10 on leaving the field. For abc the zoom stays at the 150 of the case
    // before, and the field shows that again.
    for (const Case& c : {Case{"25", 25, "25"}, Case{"250", 250, "250"}, Case{"5", 0, "10"},
                          Case{" 150 ", 150, "150"}, Case{"abc", 0, nullptr}}) {
        SCOPED_TRACE(c.typed);
        const double before = image::effective_zoom(s().zoom, s().viewport, s().natural_size);
        sessions_->zoom_field(kLeft)->set_text(QString::fromLatin1(c.typed));
        sessions_->zoom_text_changed(kLeft, QString::fromLatin1(c.typed));
        const double now = image::effective_zoom(s().zoom, s().viewport, s().natural_size);
        EXPECT_DOUBLE_EQ(now, c.applied_while_typing ? c.applied_while_typing : before);
        sessions_->zoom_focus_changed(kLeft, false);
        sessions_->render_side(kLeft);
        EXPECT_EQ(sessions_->zoom_field(kLeft)->text().toStdString(),
                  c.after_blur ? c.after_blur : image::zoom_text(before));
    }
}

TEST_F(ImageSessionsTest, AGifPlaysItsFramesInOrderLoopsAndStopsWhenAnotherFileIsBound) {
    viewport(400, 400);
    sessions_->bind(host("blink.gif"));
    settle();
    ASSERT_TRUE(s().animation);
    const auto colour = [&] { return QColor(s().image->pixels.pixel(0, 0)); };
    EXPECT_EQ(colour(), QColor(Qt::red));
    // The file has two frames, so the second red shows that playback starts over after the last
    // one.
    for (const QColor& next : {QColor(Qt::green), QColor(Qt::red), QColor(Qt::green)}) {
        time_.advance(100ms);
        EXPECT_EQ(executor_->blocking.size(), 1u) << "one GIF task at a time";
        settle();
        EXPECT_EQ(colour(), next);
    }
    // A frame is still due at this point. The 500 ms below would cover five of them, so a count of
    // one more job shows that the bind cancelled the playback.
    const std::size_t jobs = executor_->blocking_started;
    sessions_->bind(host("wide.png"));
    time_.advance(500ms);
    executor_->settle();
    EXPECT_EQ(executor_->blocking_started, jobs + 1) << "only the new load";
    settle();
    EXPECT_FALSE(s().animation);
}

TEST_F(ImageSessionsTest, AFailingStepLeavesTheLastFrameStillWithTheToolbarKept) {
    viewport(400, 400);
    sessions_->bind(host("blink.gif"));
    settle();
    ASSERT_TRUE(s().animation && s().animation->animated);
    // A decoder that is gone (as after a failed restart) makes the next step fail.
    auto broken = std::make_unique<preview_image::gif_play::GifAnimation>();
    // Marked as animated and given the real sizes, so that the step is attempted and fails in the
    // decoder, not in an earlier check.
    broken->animated = true;
    broken->base_size = broken->canvas_size = s().animation->base_size;
    s().animation = std::move(broken);
    const std::uint64_t shown = s().image->id;
    // The step already scheduled for the real animation now finds the broken one.
    time_.advance(100ms);
    settle();
    EXPECT_FALSE(s().animation) << "playback stopped";
    EXPECT_EQ(s().image->id, shown);
    EXPECT_FALSE(s().failed());
    EXPECT_EQ(sessions_->toolbar(kLeft).toolbar_start.size(), 3u);
    const std::size_t jobs = executor_->blocking_started;
    // Ten frame delays: a failed step must not be tried again.
    time_.advance(1000ms);
    settle();
    EXPECT_EQ(executor_->blocking_started, jobs);
}

TEST_F(ImageSessionsTest, GifFramesAreFittedToTheDisplayedSizeInDevicePixels) {
    viewport(1000, 1000);
    scale_ = 2;
    sessions_->bind(host("wide.gif"));
    settle();
    // At a scale of 2, 100 % covers 800 x 600 device pixels, yet the frames stay at the file's own
    // 400 x 300 and are not enlarged.
    ASSERT_EQ(s().raster_size, (PixelSize{400, 300}));
    s().zoom = {ZoomMode::Kind::Explicit, 50};
    sessions_->render_side(kLeft);
    EXPECT_FALSE(s().pending_target) << "400 x 300 device pixels: the base size";
    s().zoom = {ZoomMode::Kind::Explicit, 25};
    sessions_->render_side(kLeft);
    // 25 % of 400 x 300 is 100 x 75 logical pixels, times the scale of 2 is 200 x 150.
    ASSERT_EQ(s().pending_target, (PixelSize{200, 150}));
    EXPECT_FALSE(s().step_pending) << "no step while a re-fit waits";
    time_.advance(80ms);
    // The one job is the re-fit. A frame step beside it would have two jobs at work on the same
    // animation.
    EXPECT_EQ(executor_->blocking.size(), 1u);
    settle();
    EXPECT_EQ(s().raster_size, (PixelSize{200, 150}));
    EXPECT_EQ(s().image->pixels.size(), QSize(200, 150));
    EXPECT_TRUE(s().animation);
    EXPECT_TRUE(s().step_pending) << "playback goes on";
}

TEST_F(ImageSessionsTest, BeforeTheFirstImageTheViewShowsAnEllipsis) {
    // No settle() here: the load stays in the queue, so the view is rendered while there is no
    // picture yet.
    sessions_->bind(host("wide.png"));
    sessions_->render_side(kLeft);
    auto* message = sessions_->body(kLeft)->findChild<QLabel*>("preview-image-message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QString::fromUtf8("…"));
    EXPECT_TRUE(sessions_->toolbar(kLeft).toolbar_start.empty());
}

// ---- The arithmetic

TEST(ImageArithmetic, ZoomStepsFollowTheStops) {
    struct Case { bool up; double from, to; };
    // Up from 260 adds 50, as there is no stop above 200, while down from 260 falls to the stop at
    // 200. Going down ends at 10, but a zoom already below that, such as 5, is left alone and not
    // raised.
    for (const Case& c : {Case{true, 100, 150}, Case{true, 200, 250}, Case{true, 260, 310},
                          Case{true, 5, 10}, Case{true, 10, 25}, Case{false, 260, 200},
                          Case{false, 10, 10}, Case{false, 12, 10}, Case{false, 100, 50},
                          Case{false, 5, 5}}) {
        EXPECT_DOUBLE_EQ(image::zoom_step(c.up, c.from), c.to) << c.up << " from " << c.from;
    }
}

TEST(ImageArithmetic, ZoomTextRoundsAwayFromZeroAndSaturates) {
    EXPECT_EQ(image::zoom_text(150), "150");
    EXPECT_EQ(image::zoom_text(90.5), "91");
    EXPECT_EQ(image::zoom_text(90.49), "90");
    // The text is limited to the largest 32-bit int, and a zoom that is no number reads as 0.
    EXPECT_EQ(image::zoom_text(1e12), "2147483647");
    EXPECT_EQ(image::zoom_text(std::nan("")), "0");
    // Blanks around the number are ignored, but any other character left over, as in 15x, rejects
    // the whole text.
    EXPECT_EQ(image::parse_zoom(" 150\t"), 150.0);
    EXPECT_EQ(image::parse_zoom("1e2"), 100.0);
    EXPECT_FALSE(image::parse_zoom("15x"));
    EXPECT_FALSE(image::parse_zoom(""));
}

TEST(ImageArithmetic, PanKeepsPartOfTheImageInView) {
    // Far right: 48 px stay inside at the right edge.
    const Pan far = image::clamp_pan(400, 400, 800, 400, {10000, 0});
    // The pan is an offset from the centred position, so the left edge is at (400 - 800) / 2 + x.
    // It stops at 400 - 48 = 352, which makes x 552.
    EXPECT_FLOAT_EQ((400 - 800) / 2.0f + far.x, 400 - 48);
    // An image smaller than 48 px cannot leave the view.
    const Pan tiny = image::clamp_pan(400, 400, 20, 20, {-10000, 10000});
    // For a picture of 20 px the part kept in view is all of it: the left edge stops at 0 (x =
    // -190) and the top at 400 - 20 = 380 (y = 190).
    EXPECT_FLOAT_EQ((400 - 20) / 2.0f + tiny.x, 0);
    EXPECT_FLOAT_EQ((400 - 20) / 2.0f + tiny.y, 380);
    // A viewport without width has nothing to keep in view, so the pan is dropped on both axes.
    EXPECT_EQ(image::clamp_pan(0, 400, 20, 20, {5, 5}), (Pan{0, 0}));
}

TEST(ImageArithmetic, ADrawingIsRasterisedAtMost4096PxOnItsLongerSide) {
    // Both sides shrink by the same 0.4096, which keeps the proportions.
    EXPECT_EQ(image::svg_target({10000, 5000}, 100), (PixelSize{4096, 2048}));
    // 0.1 % of 100 x 50 is less than a pixel; each side is held at 1 so that there is something to
    // draw.
    EXPECT_EQ(image::svg_target({100, 50}, 0.1), (PixelSize{1, 1}));
    EXPECT_EQ(image::fit_percent(image::Bounds{0, 0, 400, 400}, {1000, 500}), 40.0f);
    // Before a viewport is recorded there is nothing to fit into, and the zoom counts as 100 %.
    EXPECT_EQ(image::fit_percent(std::nullopt, {1000, 500}), 100.0);
}

}  // namespace
}  // namespace orvane::app::previews
