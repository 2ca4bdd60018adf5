#pragma once

// Hand-driven clocks, executor, sink and transport for the backend tests.

#include <chrono>
#include <cstdio>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/backend/executor.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/backend/sink.hpp"

namespace orvane::backend::testing {

class FakeWallClock final : public WallClock {
  public:
    // 2024-05-01T10:00:00Z.
    std::chrono::system_clock::time_point time =
        std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{10};
    std::chrono::system_clock::time_point now() override { return time; }
};

class FakeMonotonicClock final : public MonotonicClock {
  public:
    std::chrono::steady_clock::time_point time{std::chrono::hours{1}};
    std::chrono::steady_clock::time_point now() override { return time; }
};

// Keeps tasks until the test runs them.
class ManualExecutor final : public DelayedExecutor {
  public:
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        tasks.push_back({delay, std::move(task)});
    }
    // Runs the tasks queued so far; tasks they queue wait for the next call.
    void run_pending() {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& task : due)
            task.run();
    }
    std::vector<Task> tasks;
};

// Records every batch; fails while `failures` is above zero.
class RecordingSink final : public AnalyticsSink {
  public:
    std::expected<void, std::string> send_batch(const BatchRecord& batch,
                                                SendBound bound) override {
        batches.push_back(batch);
        bounds.push_back(bound);
        if (failures > 0) {
            --failures;
            return std::unexpected(std::string("HTTP 503 Service Unavailable"));
        }
        return {};
    }
    std::vector<BatchRecord> batches;
    std::vector<SendBound> bounds;
    int failures = 0;
};

// Records every request and answers from a script (200 with an empty body when empty).
class ScriptedTransport final : public HttpTransport {
  public:
    std::expected<HttpResponse, std::string> post(const HttpRequest& request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (replies.empty()) return HttpResponse{.status = 200, .headers = {}, .body = {}};
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
    void reply(int status, std::string body = {}, std::vector<HttpHeader> headers = {}) {
        replies.push_back(HttpResponse{status, std::move(headers), std::move(body)});
    }
    void fail(std::string text) { replies.push_back(std::unexpected(std::move(text))); }

    std::mutex mutex;
    std::vector<HttpRequest> requests;
    std::deque<std::expected<HttpResponse, std::string>> replies;
};

// The error text, or "(no error)" on success.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

// Ids 00000000-0000-4000-8000-000000000001, ...002, ... in order.
inline std::function<std::string()> sequential_uuids() {
    auto next = std::make_shared<int>(0);
    return [next] {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++*next);
        return std::string(text);
    };
}

}  // namespace orvane::backend::testing
