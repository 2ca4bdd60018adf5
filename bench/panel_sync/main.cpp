// One sync pass of the root view with its panel views, over a local folder of 100,000
// entries and over one of 1,000, in one run: the pass takes the snapshot, pushes it into
// the tab strip, path strip, header, list and bottom strip, and the list paints its
// visible rows. The cost should follow the visible rows, not the listing (target: the
// large folder's pass within 1.5x of the small one's, in wall and processor time). Both
// root views live side by side; each run is a batch of passes sized so that the small
// folder's takes about 100 ms, the sides take turns (small, large, small, large, ...) and
// the ratios are the medians of the pairwise ratios over all rounds
// (bench/support/compare.hpp). The folders are generated under the temporary folder and
// removed; the windows are offscreen.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../support/compare.hpp"
#include "orvane/app/assets.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/state_port.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/panel/tabs.hpp"
#include "orvane/ui/clock.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

fs::path g_base;

void generate(const fs::path& dir, int entries) {
    fs::create_directories(dir);
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "document-%06d-%s", i,
                      i % 10 == 0 ? "folder" : "notes.txt");
        const fs::path p = dir / name;
        if (i % 10 == 0) {
            ::mkdir(p.c_str(), 0755);
        } else {
            const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
}

// The root view with both panels at the folder, shown offscreen, listings of rows entries
// and stats in.
std::unique_ptr<app::Orvane> root_at(const fs::path& dir, std::size_t rows) {
    auto registry = vfs::MountRegistry::make();
    if (!registry) std::abort();
    auto state = core::app::AppState::with_registries(std::move(*registry), {}, {});
    for (bool side : {false, true}) {
        core::panel::PanelState& old = state->panel(side);
        std::vector<core::panel::TabSession> tabs;
        tabs.push_back(core::panel::TabSession::for_mount_with_history(
            old.mount, *vfs::VPath::make(dir.string()), 0, 30));
        state->panel(side) = core::panel::PanelState::from_tabs(std::move(tabs), 0, {}, true);
    }
    app::OrvaneInit init;
    init.state = std::make_unique<app::AppStatePort>(std::move(state));
    // A clock that never moves: no poll tick runs between the passes.
    auto time = std::make_shared<ui::ManualTime>();
    init.clock = time;
    init.timers = time;
    auto root = std::make_unique<app::Orvane>(std::move(init));
    app::panel::install_panel_views(*root);
    root->resize(1100, 700);
    root->show();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        root->flush_sync();
    }
    for (bool side : {false, true}) {
        if (root->state().state()->panel(side).entries.size() < rows) {
            std::fprintf(stderr, "the listing of %s is not in\n", dir.c_str());
            std::exit(1);
        }
    }
    return root;
}

void sync_pass(app::Orvane& root) {
    root.request_sync();
    root.flush_sync();
    for (bool side : {false, true}) {
        app::panel::PanelView* view = app::panel::panel_view(root, side);
        view->list_viewport()->repaint();
    }
}

void sync_passes(app::Orvane& root, int passes) {
    for (int i = 0; i < passes; ++i)
        sync_pass(root);
}

}  // namespace

int main(int argc, char** argv) {
    char base[] = "/tmp/orvane-panel-sync-XXXXXX";
    if (!::mkdtemp(base)) return 1;
    g_base = base;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", (g_base / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_base / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_base / "config").c_str(), 1);
    fs::create_directories(g_base / "home");
    QApplication app(argc, argv);
    app::assets::register_source(
        std::make_shared<app::assets::EmbeddedSource>(app::assets::kit_source()));
    app::theme::install_theme();

    generate(g_base / "1000", 1000);
    generate(g_base / "100000", 100000);
    auto small = root_at(g_base / "1000", 1000);
    auto large = root_at(g_base / "100000", 100000);

    // Passes per run: doubled until the small folder's batch takes 100 ms.
    int passes = 1;
    while (bench::time_ms([&] { sync_passes(*small, passes); }) < 100 && passes < (1 << 20))
        passes *= 2;

    constexpr int kRounds = 11;
    std::printf("sync pass, %d passes a run; medians of %d pairs\n", passes, kRounds);
    bench::print_load("before");
    const bench::Comparison c = bench::compare(
        kRounds, [&] { sync_passes(*large, passes); }, [&] { sync_passes(*small, passes); });
    bench::print_load("after");
    const bool ok = bench::report("sync pass, 100,000 entries", "1,000 entries", c, 1.5, 1.5);
    std::printf("per pass: %.1f us against %.1f us\n", c.ours_ms * 1e3 / passes,
                c.reference_ms * 1e3 / passes);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    large.reset();
    small.reset();
    std::error_code ec;
    fs::remove_all(g_base, ec);
    return ok ? 0 : 2;
}
