#pragma once

// The main window: a top-level widget holding the root view's element and, above it, the
// dialog and notification layers. It tells its observers when it closes.
// UI thread only.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "orvane/app/layers.hpp"
#include "orvane/ui/clock.hpp"

namespace orvane::ui {
class KeySystem;
}

namespace orvane::app {

class MainWindow final : public QWidget {
  public:
    MainWindow(ui::KeySystem* keys, std::shared_ptr<ui::TimerSource> timers);
    ~MainWindow() override;

    // The element that fills the window under the layers; the window takes it over.
    void set_content(QWidget* content);
    QWidget* content() const { return content_; }

    DialogLayer& dialogs() { return *dialogs_; }
    NotificationLayer& notifications() { return *notifications_; }

    // Gives the window this size, centred on the primary screen.
    void place_centred(QSize size);

    using ObserverId = std::uint64_t;
    // Observers run in the order they were added when the window closes (once).
    ObserverId on_closed(std::function<void()> observer);
    void remove_closed_observer(ObserverId id);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* content_ = nullptr;
    DialogLayer* dialogs_;
    NotificationLayer* notifications_;
    std::map<ObserverId, std::function<void()>> closed_observers_;
    ObserverId next_observer_ = 1;
    bool closed_ = false;
};

}  // namespace orvane::app
