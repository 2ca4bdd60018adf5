#pragma once

// A clean quit on SIGTERM, SIGINT and SIGHUP: the program ends exactly as when its main
// window is closed (layout and tab history written, analytics flushed, status 0).
//
// The handlers only write a byte to a pipe; a socket notifier on the UI thread then closes
// every top-level window, the main window last. The first signal puts the default actions
// back, so a second one ends the process at once.

#include <QObject>
#include <QPointer>

class QSocketNotifier;

namespace orvane::app {

class MainWindow;

class QuitOnSignals final : public QObject {
  public:
    // One per process; installs the handlers.
    explicit QuitOnSignals(MainWindow* main_window);
    // Puts the default actions back.
    ~QuitOnSignals() override;

  private:
    void on_signal();

    QPointer<MainWindow> main_window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane::app
