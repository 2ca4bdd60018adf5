// The application started as a user starts it, up to the first paint of the left panel's
// list, on a home folder of 100,000 entries against one of two entries (target: within
// 1.3x), and its resident size at that paint (target: 84 MiB at most). Each run is a
// process of its own (this program again, with --child), timed from its spawn to the
// moment it reports that paint, its processor time counted to its exit; the two folders
// take turns and the ratios are the medians of the pairwise ratios. Every run has a
// fresh, empty settings folder, so both panels open on the home folder. With DISPLAY set
// (run under xvfb-run) the window is a real one on that display; otherwise the offscreen
// platform draws it. The folders are
// generated under the temporary folder and removed afterwards; one untimed start of each
// side comes first, so the page cache is warm for both. The load average is printed
// before and after, as the machine may be shared.

#include <QApplication>
#include <QPointer>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../app/src/panel/file_list.hpp"
#include "../support/compare.hpp"
#include "../support/dir_refs.hpp"
#include "orvane/app/startup.hpp"

namespace fs = std::filesystem;
using namespace orvane;
namespace startup = orvane::app::startup;

namespace {

constexpr int kLarge = 100000;
constexpr int kRounds = 11;

// The resident size the last child reported at its paint.
long g_last_rss_kib = 0;

// Reports the first paint of the left list that drew the listing's rows, once it has been
// drawn, then quits. The state having the rows is not enough: the list draws the rows it
// was handed at the last sync.
class FirstPaint final : public QObject {
  public:
    QPointer<app::Orvane> root;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_ || checking_ || event->type() != QEvent::Paint || !root) return false;
        const auto* w = qobject_cast<const QWidget*>(watched);
        const bool list = w && (w->objectName() == QStringLiteral("list-0") ||
                                (w->parentWidget() &&
                                 w->parentWidget()->objectName() == QStringLiteral("list-0")));
        if (!list) return false;
        checking_ = true;
        // Queued: runs once this paint is done.
        QTimer::singleShot(0, qApp, [this] {
            checking_ = false;
            const auto* drawn = root ? root->findChild<app::panel::FileList*>(
                                           QStringLiteral("list-0"))
                                     : nullptr;
            if (done_ || !drawn || drawn->rows_painted() < 2) return;
            const auto snapshot = root->state().snapshot();
            if (snapshot.left.listing_loading || snapshot.left.entry_count < 2) return;
            done_ = true;
            std::printf("painted %ld\n", bench::rss_kib());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return false;
    }

  private:
    bool checking_ = false;
    bool done_ = false;
};

int child(int argc, char** argv) {
    FirstPaint watch;
    startup::RunHooks hooks;
    hooks.init_analytics = [] {};
    hooks.after_start = [&watch](startup::Shell& shell) { watch.root = shell.root; };
    hooks.exec = [&watch](QApplication& app) {
        app.installEventFilter(&watch);
        return app.exec();
    };
    return startup::run(argc, argv, std::move(hooks));
}

// Spawns this program with --child and answers the milliseconds from the spawn to its
// paint line, and the child's processor time to its exit (it quits on that paint).
bench::Cost time_to_paint() {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Qt's notes about the offscreen platform would fill the bench's own output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char self[] = "/proc/self/exe";
    char flag[] = "--child";
    char* argv[] = {self, flag, nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    const double cpu0 = bench::processor_ms();
    std::string text;
    double ms = -1;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<std::size_t>(n));
        if (ms < 0 && text.find("painted") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ms < 0) {
        std::fprintf(stderr, "the application never painted its listing\n");
        std::exit(1);
    }
    const std::size_t at = text.find("painted ");
    g_last_rss_kib = at == std::string::npos ? 0 : std::atol(text.c_str() + at + 8);
    return {ms, bench::processor_ms() - cpu0};
}

// One start with home as the home folder and fresh settings.
bench::Cost start_once(const fs::path& home, const fs::path& scratch) {
    static int run = 0;
    const fs::path settings = scratch / ("settings-" + std::to_string(run++));
    fs::create_directories(settings / "config");
    fs::create_directories(settings / "data");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (settings / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (settings / "data").c_str(), 1);
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const bench::Cost cost = time_to_paint();
    fs::remove_all(settings);
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
    const fs::path root =
        fs::temp_directory_path() / ("orvane-bench-startup-" + std::to_string(getpid()));
    const fs::path large = root / "large";
    const fs::path small = root / "small";
    std::printf("generating %d entries in %s\n", kLarge, large.c_str());
    bench::generate_folder(large, kLarge);
    bench::generate_folder(small, 2);

    std::printf("%s window\n", std::getenv("DISPLAY") ? "a real" : "an offscreen");
    bench::print_load("before");
    std::vector<double> large_rss;
    const bench::Comparison c = bench::compare_costs(
        kRounds,
        [&] {
            const bench::Cost cost = start_once(large, root);
            large_rss.push_back(static_cast<double>(g_last_rss_kib) / 1024.0);
            return cost;
        },
        [&] { return start_once(small, root); });
    bench::print_load("after");
    bool ok = bench::report("start to first paint, 100k folder", "the same, 2 entries", c, 1.3);
    ok &= bench::report_value("resident at that paint", bench::median(large_rss), "MiB", 84);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 2;
}
