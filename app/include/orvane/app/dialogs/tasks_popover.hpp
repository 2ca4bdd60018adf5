#pragma once

// The task widget at the right of the window's top row, with its two progress rings, and
// the task popover it opens: a Qt::Popup frame anchored to the widget that lists every task
// but the modal one as a card with its progress and controls. Both are rebuilt from the
// snapshot on every sync pass; every control sends a command through the root view.
//
// UI thread only.

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "orvane/app/dialogs/tasks_model.hpp"
#include "orvane/app/dialogs/transfer_texts.hpp"
#include "orvane/ui/clock.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {
class Orvane;
}

namespace orvane::app::titlebar::tasks {

// A ring painted in the focus accent colour: the share of its value, or a turning arc
// while animated. The turn follows the clock, so each repaint of a busy pass moves it.
class ProgressRing final : public QWidget {
  public:
    ProgressRing(const char* id, double diameter, std::shared_ptr<ui::Clock> clock, QWidget* parent);

    void set_value(float percent, bool animated);
    float value() const { return value_; }
    bool animated() const { return animated_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double diameter_;
    std::shared_ptr<ui::Clock> clock_;
    float value_ = 0;
    bool animated_ = false;
};

// "tasks-widget": the trigger button with the aggregate and the current ring over it.
class TasksWidget final : public QWidget {
  public:
    static constexpr int kSize = 26;

    TasksWidget(Orvane& root, std::shared_ptr<ui::Clock> clock, QWidget* parent);

    void sync(const core::app::AppSnapshot& snapshot, bool popover_open);

    QToolButton* trigger() const { return trigger_; }
    ProgressRing* aggregate_ring() const { return aggregate_; }
    ProgressRing* current_ring() const { return current_; }

  private:
    QToolButton* trigger_;
    ProgressRing* aggregate_;
    ProgressRing* current_;
};

class TaskCard;

// "tasks-popover": one card per task row, or "No active tasks".
class TasksPopover final : public QFrame {
  public:
    static constexpr int kWidth = 320;

    TasksPopover(Orvane& root, QWidget* anchor);
    ~TasksPopover() override;

    void sync(const core::app::AppSnapshot& snapshot, const util::RateSamplers& samplers);
    // Shows the popover below its anchor, right edges aligned.
    void open();

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    Orvane& root_;
    QPointer<QWidget> anchor_;
    QLabel* none_;
    QVBoxLayout* cards_layout_;
    std::vector<std::uint64_t> shown_ids_;
    std::map<std::uint64_t, TaskCard*> cards_;
};

}  // namespace orvane::app::titlebar::tasks
