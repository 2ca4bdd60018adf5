/*
 * Holds the main window's content with a dialog layer and a notification layer, and keeps all
 * three fitted as the window is resized. The content is swapped in through set_content(), which
 * takes ownership. When a close is accepted, the registered observers run, once in the window's
 * life.
 */
#include "orvane/app/window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace orvane::app {

MainWindow::MainWindow(ui::KeySystem* keys, std::shared_ptr<ui::TimerSource> timers)
    : dialogs_(new DialogLayer(keys, this)),
      notifications_(new NotificationLayer(std::move(timers), this)) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Orvane"));
    setAutoFillBackground(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::set_content(QWidget* content) {
    if (content_ == content) return;
    // The previous content is deleted here, so the check above matters: setting the same widget
    // again would otherwise destroy it and then use it.
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    // No resize event comes just because the content changed, so it is fitted by hand.
    content_->setGeometry(rect());
    content_->show();
    // New content would otherwise stack above its older siblings and cover them.
    content_->lower();
}

void MainWindow::place_centred(QSize size) {
    resize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // An 800x600 window is placed with its corner 400 left of and 300 above the centre of the
        // usable area.
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

// Ids come from a counter that only goes up, so a removed observer's id isn't handed to a later
// one.
MainWindow::ObserverId MainWindow::on_closed(std::function<void()> observer) {
    const ObserverId id = next_observer_++;
    closed_observers_.emplace(id, std::move(observer));
    return id;
}

void MainWindow::remove_closed_observer(ObserverId id) {
    closed_observers_.erase(id);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
    if (dialogs_->has_dialog()) dialogs_->setGeometry(rect());
    notifications_->place();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close leaves the observers waiting for a later attempt; closed_ stops a second
    // accepted close from running them again.
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    // An observer may remove others (or itself) while they run.
    auto observers = closed_observers_;
    // The loop walks the copy but looks each id up in the live map, so an observer removed by an
    // earlier one is skipped.
    for (auto& [id, observer] : observers)
        if (closed_observers_.contains(id)) observer();
}

}  // namespace orvane::app
