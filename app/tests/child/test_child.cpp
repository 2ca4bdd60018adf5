// The program the crash and signal tests run as a child. ORVANE_CHILD_MODE picks it:
//   "init-only"    crash reporting on (pending reports sent), then a normal end;
//   "segv"         crash reporting on, then a null-pointer write;
//   "throw"        crash reporting on, then an exception nobody catches;
//   "force-crash"  the real start-up, then Ctrl+Shift+Alt+P in the window;
//   "tabs"         the real start-up, then Ctrl+T and a panel-splitter drag (no release);
//                  prints "ready" once done and runs until it is told to stop.
//   "copy-dialog"  like "tabs", then F5 on the first panel, "ready" once the dialog is up;
//   "count-tabs"   the real start-up, prints "tabs <left panel's tab count>" and quits.
//   "drag-window"  the real start-up with the window at ORVANE_CHILD_GEOMETRY ("x,y,w,h"),
//                  then, once the left panel lists ORVANE_CHILD_ROW, prints the screen
//                  points "row <x> <y>" of that row and "zone <x> <y>" of the left panel's
//                  middle, then "ready", and runs until it is told to stop.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvane/app/crash/sentry.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/core/settings/settings.hpp"

namespace {

using namespace orvane;

void ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

void press(QWidget* fallback, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : fallback, key, modifiers);
    QCoreApplication::processEvents();
}

void open_tab_and_drag(app::startup::Shell& shell) {
    // Keys go to the focused widget, else the window, whether or not it became active.
    (void)QTest::qWaitForWindowActive(shell.window.get(), 2000);
    if (QWidget* list = shell.window->findChild<QWidget*>(QStringLiteral("list-0")))
        list->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    press(shell.window.get(), Qt::Key_T, Qt::ControlModifier);
    if (QWidget* splitter = shell.window->findChild<QWidget*>(QStringLiteral("panel-splitter"))) {
        const QPoint grip(2, splitter->height() / 2);
        QTest::mousePress(splitter, Qt::LeftButton, {}, grip);
        QTest::mouseMove(splitter, grip + QPoint(150, 0));
    }
    QCoreApplication::processEvents();
    if (shell.root) shell.root->flush_sync();
}

std::optional<std::size_t> left_row_of(app::startup::Shell& shell, const std::string& name) {
    const core::app::AppState* state = shell.root ? shell.root->state().state() : nullptr;
    if (!state || shell.root->state().listing_loading(false)) return std::nullopt;
    for (std::size_t i = 0;; ++i) {
        const auto info = state->entry_info(false, i);
        if (!info) return std::nullopt;
        if (info->name == name) return i;
    }
}

void place_and_report(app::startup::Shell& shell) {
    int x = 0, y = 0, w = 600, h = 500;
    if (const char* geometry = std::getenv("ORVANE_CHILD_GEOMETRY"))
        std::sscanf(geometry, "%d,%d,%d,%d", &x, &y, &w, &h);
    shell.window->setGeometry(x, y, w, h);
    if (!QTest::qWaitForWindowExposed(shell.window.get(), 10000)) return;
    const char* env = std::getenv("ORVANE_CHILD_ROW");
    const std::string name = env ? env : "";
    std::optional<std::size_t> row;
    for (int i = 0; i < 1000 && !(row = left_row_of(shell, name)); ++i) {
        shell.root->flush_sync();
        QTest::qWait(10);
    }
    auto* list = shell.window->findChild<QAbstractScrollArea*>(QStringLiteral("list-0"));
    QWidget* zone = shell.window->findChild<QWidget*>(QStringLiteral("drop-zone-0"));
    if (!list || !zone) return;
    if (row) {
        const QPoint at = list->viewport()->mapToGlobal(
            QPoint(60, int(*row) * app::panel::kRowHeight + app::panel::kRowHeight / 2));
        std::printf("row %d %d\n", at.x(), at.y());
    }
    const QPoint middle = zone->mapToGlobal(zone->rect().center());
    std::printf("zone %d %d\n", middle.x(), middle.y());
    ready();
}

// A real fault, not one the sanitizers turn into an orderly exit first.
__attribute__((no_sanitize("undefined", "address"))) void write_through_null() {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("ORVANE_CHILD_MODE");
    const std::string mode = env ? env : "";
    if (mode == "init-only") {
        auto guard = app::sentry::init();
        return 0;
    }
    if (mode == "throw") {
        auto guard = app::sentry::init();
        throw std::runtime_error("nobody catches this");
    }
    if (mode == "segv") {
        auto guard = app::sentry::init();
        write_through_null();
        return 0;
    }
    // The window modes drive the panels and the root's keys: the agreement gate, which
    // would hold the keyboard, has been passed in this profile before.
    (void)core::accept_agreement("eula-eap1");
    return app::startup::run(argc, argv, [mode](app::startup::Shell& shell) {
        app::startup::Shell* held = &shell;
        QTimer::singleShot(0, [mode, held] {
            if (mode == "force-crash") {
                (void)QTest::qWaitForWindowActive(held->window.get(), 2000);
                press(held->window.get(), Qt::Key_P,
                      Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
                return;
            }
            if (mode == "drag-window") {
                place_and_report(*held);
                return;
            }
            if (mode == "count-tabs") {
                const auto snapshot = held->root->state().snapshot_cached();
                std::printf("tabs %zu\n", snapshot.left.tabs.size());
                std::fflush(stdout);
                held->window->close();
                return;
            }
            open_tab_and_drag(*held);
            if (mode == "copy-dialog") {
                // On a loaded machine the home folder may still be listing: keys pressed
                // before it lists would find no row to copy.
                for (int i = 0; i < 1000 && !left_row_of(*held, "docs"); ++i) {
                    held->root->flush_sync();
                    QTest::qWait(10);
                }
                if (QWidget* list = held->window->findChild<QWidget*>(QStringLiteral("list-0")))
                    list->setFocus(Qt::OtherFocusReason);
                press(held->window.get(), Qt::Key_Down, {});
                press(held->window.get(), Qt::Key_F5, {});
                for (int i = 0; i < 1000 && !held->window->dialogs().has_dialog(); ++i)
                    QTest::qWait(10);
                if (!held->window->dialogs().has_dialog()) {
                    std::printf("no dialog\n");
                    std::fflush(stdout);
                    return;
                }
            }
            ready();
        });
    });
}
