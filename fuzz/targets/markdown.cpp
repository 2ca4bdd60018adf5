// The Markdown preview: a loaded file's text, whatever its bytes, is made into its document
// as the previewer's pool job makes it (on a thread of its own, with the pictures of the
// file's folder looked up and decoded, then handed to the window's thread), shown by the
// side's view in a shown window of a pane's size, laid out by the view a slice at a time,
// painted, scrolled to its end and painted, then resized there and laid out again, as the
// pane would. The pool's share must stay within the builder's budget, no single event of
// the window's thread may take long, the layout must end, and no picture from outside the
// file's folder may show, whatever the shape of the text.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMetaEnum>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fuzz_check.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;
namespace fs = std::filesystem;
namespace md = orvane::preview_markdown;

namespace {

// Generous: the instrumented build runs several times slower than a release one, where the
// targets are 2 s of the pool and 100 ms an event.
constexpr double kPoolSeconds = 20;
constexpr double kEventSeconds = 1;
// The outside picture's size, which no picture of a document may have.
const QSize kOutsideSize(7, 3);

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

thread_local int notify_depth = 0;

// Checks the processor time of every event it delivers on the window's thread while the
// target shows a document, outermost calls only (a paint's request holds its paint events).
class TimedApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    bool timing = false;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing || notify_depth > 0 || QThread::currentThread() != thread()) {
            ++notify_depth;
            const bool handled = QApplication::notify(receiver, event);
            --notify_depth;
            return handled;
        }
        // The receiver may go with its event (a deferred delete).
        const QEvent::Type type = event->type();
        const char* receiver_class = receiver->metaObject()->className();
        const double start = thread_seconds();
        ++notify_depth;
        const bool handled = QApplication::notify(receiver, event);
        --notify_depth;
        const double spent = thread_seconds() - start;
        if (spent > kEventSeconds) {
            const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            std::fprintf(stderr, "%s to %s took %.3f s of the window's thread\n",
                         name ? name : "an event", receiver_class, spent);
        }
        check(spent <= kEventSeconds, "no event of the window's thread takes long");
        return handled;
    }
};

void write_bytes(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()),
          "the scratch folder is written");
    ::close(fd);
}

// A scratch folder for the documents, with pictures the dictionary names (a.png, b.gif,
// d/c.jpg), and a picture outside it that a link inside it (link.png, up/) reaches.
struct Scratch {
    fs::path root;
    fs::path folder;
};

const Scratch& scratch() {
    static const Scratch made = [] {
        char pattern[] = "/tmp/fuzz-markdown.XXXXXX";
        check(::mkdtemp(pattern) != nullptr, "a scratch folder is made");
        Scratch s{pattern, fs::path(pattern) / "doc"};
        fs::create_directories(s.folder / "d");
        QImage outside(kOutsideSize, QImage::Format_RGB32);
        outside.fill(Qt::red);
        QImage png(16, 8, QImage::Format_ARGB32);
        png.fill(Qt::blue);
        QImage jpeg(8, 8, QImage::Format_RGB32);
        jpeg.fill(Qt::green);
        check(outside.save(QString::fromStdString((s.root / "outside.png").string())) &&
                  png.save(QString::fromStdString((s.folder / "a.png").string())) &&
                  jpeg.save(QString::fromStdString((s.folder / "d" / "c.jpg").string())),
              "the scratch pictures are written");
        // One pixel, one frame.
        write_bytes(s.folder / "b.gif",
                    std::string_view("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                     "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
                                     "\x00\x00\x02\x02\x44\x01\x00;",
                                     43));
        fs::create_symlink("../outside.png", s.folder / "link.png");
        fs::create_directory_symlink("..", s.folder / "up");
        static const fs::path root = s.root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        return s;
    }();
    return made;
}

struct Window {
    TimedApplication* app = nullptr;
    md::MarkdownSessions* sessions = nullptr;
    QWidget* body = nullptr;
};

Window& window() {
    static Window w = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_markdown";
        static char* argv[] = {name, nullptr};
        Window made;
        made.app = new TimedApplication(argc, argv);
        // Kept for the whole run; links are never followed here, so nothing is opened.
        md::MarkdownParts parts;
        parts.opener = std::make_shared<orvane::platform::RecordingOpener>();
        made.sessions = new md::MarkdownSessions(std::move(parts));
        // A pane's body, shown on its own.
        made.body = made.sessions->render_body(md::PanelId::Left);
        made.body->resize(480, 360);
        made.body->show();
        QCoreApplication::processEvents();
        return made;
    }();
    return w;
}

// Runs the window's events until the view has laid its document out, then what is left
// (the paint it asked for). A beat wakes the wait, so that a layout that stalls, with no
// slice of its own to come, is found at the deadline instead of waiting for ever.
void run_until_laid_out(md::MarkdownView& view) {
    QTimer beat;
    beat.start(100);
    const QDeadlineTimer deadline(std::chrono::seconds(120));
    while (view.laying_out() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    check(!view.laying_out(), "the layout ends");
    QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Window& w = window();
    const Scratch& folder = scratch();
    md::MarkdownSession& side = w.sessions->session(md::PanelId::Left);

    // The pool's share, as the previewer's job does it.
    std::unique_ptr<md::MarkdownDocument> document;
    double pool_seconds = 0;
    std::thread pool([&] {
        const double start = thread_seconds();
        md::MarkdownOptions options;
        options.budget = md::kPoolBudget;
        options.folder = folder.folder;
        document = md::build_markdown_document(orvane::fuzz::as_text(data, size), options);
        pool_seconds = thread_seconds() - start;
        document->moveToThread(w.app->thread());
    });
    pool.join();
    check(pool_seconds < kPoolSeconds, "the document is built within the budget");
    for (int i = 0; i < document->pictures(); ++i)
        check(document->picture(i)->size() != kOutsideSize,
              "no picture from outside the folder shows");

    // The window's share: each event it takes is checked as it ends; the hand-over is one.
    w.app->timing = true;
    const double start = thread_seconds();
    w.sessions->apply_load_result(std::move(document), md::PanelId::Left, side.load_generation);
    QWidget* body = w.sessions->render_body(md::PanelId::Left);
    check(thread_seconds() - start <= kEventSeconds, "the document is handed to the view at once");
    check(body == w.body && side.shown && !side.pending_content && side.view, "the text is shown");
    md::MarkdownView& view = *side.view;
    run_until_laid_out(view);
    const QSizeF laid_out = view.document()->size();
    check(laid_out.width() >= 0 && laid_out.height() >= 0, "the document lays out");
    // Its end, painted.
    QMetaObject::invokeMethod(
        &view, [&view] { view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum()); },
        Qt::QueuedConnection);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Then the pane narrowed or widened there, which lays the document out again.
    const int width = w.body->width() == 480 ? 400 : 480;
    QMetaObject::invokeMethod(
        w.body, [&w, width] { w.body->resize(width, 360); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    run_until_laid_out(view);
    w.app->timing = false;
    return 0;
}
