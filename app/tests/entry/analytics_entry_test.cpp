// The process entry starts the analytics client before the application object exists. Its
// own executable: no application object may exist when the test begins.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

#include "orvane/app/startup.hpp"

namespace {

using namespace orvane::app;

TEST(AnalyticsEntry, TheClientStartsBeforeTheApplicationObject) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string base = home.path().toStdString();
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);

    std::vector<std::string> order;
    startup::RunHooks hooks;
    hooks.init_analytics = [&order] {
        order.push_back(QCoreApplication::instance() ? "init after the application"
                                                     : "init before the application");
    };
    hooks.exec = [&order](QApplication&) {
        order.push_back("event loop");
        return 7;
    };
    static int argc = 1;
    static char name[] = "analytics_entry_tests";
    static char* argv[] = {name, nullptr};
    EXPECT_EQ(startup::run(argc, argv, std::move(hooks)), 7);
    EXPECT_EQ(order, (std::vector<std::string>{"init before the application", "event loop"}));
}

}  // namespace
