// The main window's dialog layer (Enter asks ok, Escape asks cancel, a dialog over another
// gives it back) and its toasts, driven by keys through the key layer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "orvane/app/keys/default_bindings.hpp"
#include "orvane/app/window.hpp"
#include "orvane/ui/key_system.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

// Each test gets a fresh window with a focused line edit as its content, so keys sent to the focus
// widget have a real target and the tests can check where focus returns. The window shares a
// hand-driven clock with the fixture.
class ShellLayers : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = std::make_unique<ui::KeySystem>();
        keys_->bind_keys(app::keys::default_ui_key_bindings());
        window_ = std::make_unique<app::MainWindow>(keys_.get(), time_);
        content_ = new QLineEdit;
        content_->setObjectName("content");
        window_->set_content(content_);
        window_->resize(800, 500);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        // Activation arrives through the event loop, and QApplication::focusWidget() stays null
        // until a window of the application is active. The loop polls for at most 300 * 10 ms = 3
        // s and then goes on without failing.
        for (int i = 0; i < 300 && QApplication::activeWindow() != window_.get(); ++i)
            QTest::qWait(10);
        content_->setFocus();
    }
    void TearDown() override {
        // The window was given a raw pointer to the key system, so it is destroyed first.
        window_.reset();
        keys_.reset();
    }

    // A dialog with a button that takes the focus.
    app::DialogSpec dialog(const char* id, std::function<bool()> ok, std::function<bool()> cancel) {
        auto* body = new QWidget;
        auto* button = new QPushButton(QString::fromLatin1(id), body);
        button->setObjectName(QString::fromLatin1(id) + "-button");
        (new QVBoxLayout(body))->addWidget(button);
        return {QString::fromLatin1(id), body, std::move(ok), std::move(cancel)};
    }

    // A fatal assertion here leaves only this helper; the calling test carries on after it.
    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
    }

    std::shared_ptr<ui::ManualTime> time_ = std::make_shared<ui::ManualTime>();
    std::unique_ptr<ui::KeySystem> keys_;
    std::unique_ptr<app::MainWindow> window_;
    QLineEdit* content_ = nullptr;
};

TEST_F(ShellLayers, EnterAsksOkAndEscapeAsksCancel) {
    int oks = 0, cancels = 0;
    // Captured by reference, so flipping it later lets the same dialog first refuse Enter and then
    // accept it.
    bool may_close = false;
    window_->dialogs().open(dialog(
        "confirm",
        [&] {
            ++oks;
            return may_close;
        },
        [&] {
            ++cancels;
            return true;
        }));
    auto& layer = window_->dialogs();
    EXPECT_TRUE(layer.isVisible());
    EXPECT_EQ(layer.geometry(), window_->rect());  // the backdrop covers the window
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "confirm-button");

    press(Qt::Key_Return);  // the handler keeps it open
    EXPECT_EQ(oks, 1);
    EXPECT_TRUE(layer.has_dialog());
    may_close = true;
    press(Qt::Key_Return);
    EXPECT_EQ(oks, 2);
    EXPECT_FALSE(layer.has_dialog());
    EXPECT_FALSE(layer.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), content_);  // the focus comes back

    window_->dialogs().open(dialog("second", {}, [&] {
        ++cancels;
        return true;
    }));
    press(Qt::Key_Escape);
    // The counter is shared by both dialogs, so 1 also shows that closing the first one with Enter
    // never ran its cancel handler.
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(layer.has_dialog());
}

TEST_F(ShellLayers, AConfirmationOverADialogPopsBackToIt) {
    auto& layer = window_->dialogs();
    layer.open(dialog("transfer", {}, {}));
    // The pointer is kept across the second open: the covered dialog has to be hidden and shown
    // again as the same widget, not rebuilt.
    QWidget* first = window_->findChild<QWidget*>("transfer-frame");
    ASSERT_NE(first, nullptr);
    layer.open(dialog("confirm", {}, {}));
    EXPECT_EQ(layer.depth(), 2u);
    EXPECT_EQ(layer.top_id(), "confirm");
    EXPECT_FALSE(first->isVisible());

    press(Qt::Key_Escape);
    EXPECT_EQ(layer.depth(), 1u);
    EXPECT_EQ(layer.top_id(), "transfer");
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "transfer-button");
}

TEST_F(ShellLayers, ToastsLeaveAfterTheirLifetime) {
    auto& toasts = window_->notifications();
    toasts.push("Bookmark slot 3 is empty");
    time_->advance(2s);
    toasts.push("second");
    EXPECT_TRUE(toasts.isVisible());
    EXPECT_EQ(toasts.messages(), (QStringList{"Bookmark slot 3 is empty", "second"}));
    // The clock is now at 5 s: the first toast is 5 s old and gone, the second is 3 s old and
    // stays until the next step makes it 5 s old too.
    time_->advance(3s);
    EXPECT_EQ(toasts.messages(), QStringList{"second"});
    time_->advance(2s);
    EXPECT_TRUE(toasts.messages().isEmpty());
    EXPECT_FALSE(toasts.isVisible());

    // The clock doesn't move between these pushes, so "0" and "1" are dropped by the limit of
    // five, not by age.
    for (int i = 0; i < 7; ++i)
        toasts.push(QString::number(i));
    EXPECT_EQ(toasts.messages(), (QStringList{"2", "3", "4", "5", "6"}));  // the newest five
}

}  // namespace
