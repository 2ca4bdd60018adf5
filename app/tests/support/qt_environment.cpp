// One application object per Qt test executable, on the offscreen platform, with the
// embedded theme installed first (the list-cursor colour is set once per process), and a
// temporary home, data and config folder, so that nothing reads or writes the user's
// profile and the home listing holds only what a test puts there.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "orvane/app/theme.hpp"

namespace {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        root_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root_->isValid());
        const QByteArray base = root_->path().toUtf8();
        for (const char* folder : {"home", "data", "config"})
            ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(base + "/" + folder)));
        ::setenv("HOME", (base + "/home").constData(), 1);
        ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
        static int argc = 1;
        static char name[] = "orvane_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Window tests close main windows; the application outlives them.
        app_->setQuitOnLastWindowClosed(false);
        orvane::app::theme::install_theme();
    }
    void TearDown() override {
        app_.reset();
        root_.reset();
    }

  private:
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QApplication> app_;
};

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
