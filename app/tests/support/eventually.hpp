#pragma once

// Waiting for the event loop in GoogleTest tests. QtTest's QTRY_* macros only log a
// timeout to QtTest's own log and let the test go on passing, so waits go through
// this and are asserted: ASSERT_TRUE(eventually([&] { return ...; })).

#include <QTest>
#include <chrono>
#include <functional>

namespace orvane::app::test_support {

// Runs the event loop until the condition holds; false once the timeout has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    for (int waited = 0; waited < timeout.count(); waited += 10) {
        if (condition()) return true;
        QTest::qWait(10);
    }
    return condition();
}

}  // namespace orvane::app::test_support
