#pragma once

// Gives the keyboard back when a popup goes away. A menu, list popup, popover or secondary
// window that shows while a widget has the keyboard remembers that widget; when it hides,
// however it went (Escape, a choice, a click outside, the window manager's close button),
// that widget gets the keyboard again. A widget gone, hidden or disabled by then gives way
// to its window's fallback (the main window names the active panel's list). That window
// is activated again when a closed window stood in front of it, or when a popup leaves no
// window with the keyboard. Layers inside a window (the dialog layer) count once watched.
//
// What the window system shows and hides by itself (minimising, another desktop) is no
// closing. Where the keyboard went on purpose it stays: a handler that moves it after its
// menu closed (a rename, a dialog it opens) runs after the return, and a widget that took
// it outside the popup while the popup showed (a dialog that came up meanwhile, a click
// into another window) keeps it, unless it came back into the popup since. Qt's own moves
// off a widget that hides are not on purpose.
//
// One per application, an event filter on the QApplication made on first use; it goes
// with the application. UI thread only.

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QWidget;

namespace orvane::ui {

class FocusReturn final : public QObject {
  public:
    // The application's watcher, installed on first use.
    static FocusReturn& instance();

    // Watches a widget inside a window (a layer over the window's content) as a popup.
    void watch(QWidget* layer);
    // What takes the keyboard in `window` when the widget that had it is gone; a later
    // call replaces it. Forgotten when the window goes.
    void set_fallback(QWidget* window, std::function<QWidget*()> fallback);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    FocusReturn();

    struct Opened {
        QPointer<QWidget> popup;
        QPointer<QWidget> before;  // had the keyboard when the popup showed
        QPointer<QWidget> owner;   // the window the keyboard goes back to
        QPointer<QWidget> moved;   // took the keyboard on purpose outside the popup
        bool own_window = false;   // a window of its own, not a menu or a layer
    };
    struct Fallback {
        QPointer<QWidget> window;
        std::function<QWidget*()> widget;
    };

    bool is_popup(const QWidget* widget) const;
    void opened(QWidget* popup);
    void closed(QWidget* popup);
    void focused(QWidget* widget, Qt::FocusReason reason);
    QWidget* fallback_of(const QWidget* window) const;

    std::vector<QPointer<QWidget>> layers_;
    std::vector<Opened> open_;
    std::vector<Fallback> fallbacks_;
};

}  // namespace orvane::ui
