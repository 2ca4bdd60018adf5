/*
 * Turns termination signals into an orderly quit on the Qt event loop. The signal handler does no
 * more than write a byte to a pipe; a socket notifier on the read end then calls on_signal(),
 * where ordinary code may run. The pipe is shared by the whole process, and the default signal
 * actions return after the first signal or when the object is destroyed.
 */
#include "orvane/app/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>

#include "orvane/app/quit.hpp"
#include "orvane/app/window.hpp"

namespace orvane::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// -1 means not yet created. The pipe is not closed with the object, so a later QuitOnSignals uses
// it again.
int g_pipe[2] = {-1, -1};

void restore_defaults() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

// Async-signal-safe: sigaction, write and errno only.
void on_termination(int) {
    // The handler may interrupt code that is about to read errno, so the value is put back at the
    // end.
    const int saved = errno;
    // With the defaults back, a second signal ends the process at once even if the event loop is
    // stuck.
    restore_defaults();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(MainWindow* main_window) : main_window_(main_window) {
    // Non-blocking at both ends: the handler can't hang on a full pipe, and the read loop in
    // on_signal() ends once the pipe is empty. If the pipe fails, no handler is installed.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("termination signals");
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    restore_defaults();
}

void QuitOnSignals::on_signal() {
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    notifier_->setEnabled(false);
    quit_application(main_window_.data());
}

}  // namespace orvane::app
