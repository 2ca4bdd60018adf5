#pragma once

// Waiting for the event loop in GoogleTest tests. QtTest's QTRY_* macros only log a
// timeout to QtTest's own log and let the test go on passing, so waits go through
// this and are asserted: ASSERT_TRUE(eventually([&] { return ...; })).

#include <QTest>
#include <chrono>
#include <functional>

namespace orvane::app::test_support {

// Runs the event loop until the condition holds; false once the timeout has passed. The
// timeout only guards against a hang: a loaded machine may take seconds for what an idle
// one does at once.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        QTest::qWait(10);
    }
    return true;
}

}  // namespace orvane::app::test_support
