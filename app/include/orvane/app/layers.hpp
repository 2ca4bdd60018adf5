#pragma once

// The two layers a window holds over its content: the dialog layer, an in-window stack of
// modal dialogs over a dimmed backdrop, and the notification layer, which shows toasts.
// Neither opens a window of its own.
//
// A dialog frame declares the key context "Orvane" and listens for Confirm (Enter: an ok
// request) and Cancel (Escape: a cancel request). Each request asks the dialog's handler
// whether the layer may close; a dialog opened over another hides it until it closes, and
// the one below then comes back with the focus. When the last one closes, the keyboard goes
// back where it was (ui::FocusReturn).
//
// While a dialog shows, the keyboard stays in it: Tab and Shift+Tab go round its own
// controls (and do nothing when it has none but the one that holds the keys), and a widget
// of the window behind that takes the focus gives it back to the dialog at once. Popups and
// other windows keep what they take. Space presses the focused control; Enter is the
// dialog's ok request wherever the keyboard is, except on a link that Tab picked in a text
// view, which it follows.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "orvane/ui/clock.hpp"

class QAbstractButton;

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {

// ---- Dialogs

struct DialogSpec {
    QString id;                       // the frame's objectName is the id + "-frame"
    QWidget* content = nullptr;       // taken over by the layer
    std::function<bool()> on_ok;      // answers whether the layer may close; empty: yes
    std::function<bool()> on_cancel;  // likewise
    // A "×" in the frame's corner ("dialog-close") that sends the cancel request.
    bool close_control = false;
    // The frame's fixed width or height in px; 0: what the content asks for.
    int width = 0;
    int height = 0;
    // Runs once when the dialog leaves the layer, whichever way it goes.
    std::function<void()> on_closed = {};
};

class DialogLayer final : public QWidget {
  public:
    // `keys` may be null: Enter and Escape then reach the frame as plain key events.
    DialogLayer(ui::KeySystem* keys, QWidget* parent);
    ~DialogLayer() override;

    // Shows the dialog on top of the stack, focused.
    void open(DialogSpec spec);
    bool has_dialog() const { return !stack_.empty(); }
    std::size_t depth() const { return stack_.size(); }
    // The content of the top dialog, or null.
    QWidget* top_content() const;
    QString top_id() const;

    // An ok or cancel request for the top dialog; true when it closed.
    bool request_ok();
    bool request_cancel();
    // Closes the top dialog without asking it; the one below comes back.
    void close_top();
    void close_all();

    // The emphasised button (property "primary") that shows in the dialog content, or null.
    static QAbstractButton* emphasised_button(const QWidget* content);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // A dialog whose content grows or shrinks is placed again.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab from inside a dialog, and Qt's move off a widget of it that hides.
    bool focusNextPrevChild(bool next) override;

  private:
    struct Entry {
        QPointer<QWidget> frame;
        QPointer<QWidget> content;
        QString id;
        std::function<bool()> on_ok;
        std::function<bool()> on_cancel;
        std::function<void()> on_closed;
        int width = 0;
        int height = 0;
        QPointer<QWidget> focus;  // had the keyboard last inside the frame
    };
    bool request(bool ok);
    void place_top();
    void show_top();
    // The top dialog's frame while it shows, else null.
    QWidget* shown_frame() const;
    // Keeps the keyboard in the top dialog when `now` took it.
    void hold_focus(QWidget* now);

    ui::KeySystem* keys_;
    std::vector<Entry> stack_;
};

// ---- Toasts

class NotificationLayer final : public QWidget {
  public:
    static constexpr ui::Duration kToastLifetime = std::chrono::seconds(5);
    static constexpr std::size_t kMaxToasts = 5;

    // Toasts leave after their lifetime on `timers` (a click removes one at once).
    NotificationLayer(std::shared_ptr<ui::TimerSource> timers, QWidget* parent);
    ~NotificationLayer() override;

    // Shows a toast with the message as plain text, newest at the bottom.
    void push(const QString& message);
    // The messages shown, oldest first.
    QStringList messages() const;
    // Places the layer in the top-right corner of its parent.
    void place();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void remove(QWidget* toast);

    std::shared_ptr<ui::TimerSource> timers_;
    struct Toast {
        QPointer<QWidget> widget;
        ui::TimerId timer = 0;
    };
    std::vector<Toast> toasts_;
};

}  // namespace orvane::app
