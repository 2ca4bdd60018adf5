/*
 * Drives the update checks of a whole Orvane root without a network or real waiting. A test fills
 * the transport's script, then calls build(), which hands the environment prepared in SetUp to a
 * new root. From there run_for() moves the manual clock and settles after each second: jobs run,
 * posts take their replies from the script, and results return to the root. The fixture shares the
 * transport, dialogs and reporting with the root, so a test can read afterwards what was
 * requested, opened and reported.
 */
#pragma once

// A root view over the scripted state whose update checks go to a scripted transport, run
// on a hand-driven executor and wait on the fixture's manual clock. Every log line is kept
// with the manual time it was written at.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/app/update_gate/update_gate.hpp"
#include "orvane/backend/http_transport.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/settings.hpp"
#include "panel_fake_executor.hpp"
#include "shell_fake_state.hpp"

namespace orvane::app::testing {

// Answers each post with the next scripted reply; the last one repeats. A reply without a
// response throws.
class ScriptedTransport final : public backend::HttpTransport {
  public:
    struct Reply {
        std::expected<backend::HttpResponse, std::string> result;
        bool throws = false;
    };
    std::deque<Reply> script;
    std::vector<backend::HttpRequest> requests;

    std::expected<backend::HttpResponse, std::string> post(
        const backend::HttpRequest& request) override {
        // Stored before the reply is chosen, so a request answered by an error or an exception is
        // recorded too.
        requests.push_back(request);
        // The reply is copied because pop_front destroys the front element. An empty script gives
        // an error result, not an exception.
        Reply reply = script.empty() ? Reply{std::unexpected("no reply scripted")} : script.front();
        if (script.size() > 1) script.pop_front();
        // error() needs a result that holds no response, so throws may be set only together with
        // an error text, as throwing() does.
        if (reply.throws) throw std::runtime_error(reply.result.error());
        return reply.result;
    }

    static Reply ok(std::string body) { return Reply{backend::HttpResponse{200, {}, std::move(body)}}; }
    static Reply fails(std::string text) { return Reply{std::unexpected(std::move(text))}; }
    static Reply throwing(std::string text) { return Reply{std::unexpected(std::move(text)), true}; }
};

class RecordingDialogs final : public update_gate::UpdateDialogs {
  public:
    std::size_t opened = 0;
    std::size_t refreshed = 0;
    void update_dialog_host(Orvane& root) override {
        ++opened;
        root.overlay() = UpdateDialog{};
    }
    void refresh(Orvane&) override { ++refreshed; }
};

class RecordingReporting final : public Reporting {
  public:
    std::vector<std::string> calls;
    void force_crash() override { calls.push_back("force_crash"); }
    void enable_post_consent() override { calls.push_back("enable_post_consent"); }
    void session_launch_if_needed() override { calls.push_back("session_launch_if_needed"); }
    void on_eula_accepted() override { calls.push_back("on_eula_accepted"); }
    void set_app_active(bool active) override {
        calls.push_back(active ? "set_app_active(true)" : "set_app_active(false)");
    }
    void focus_tick() override { calls.push_back("focus_tick"); }
    void on_app_quit() override { calls.push_back("on_app_quit"); }
};

// extra is pasted in before the closing brace without escaping, so it has to begin with a comma,
// as the texts from release() and motd() do.
inline std::string reply_body(std::string_view update, std::string_view extra = "") {
    return std::string("{\"update\": \"") + std::string(update) + "\"" + std::string(extra) + "}";
}
inline std::string release(std::string_view version) {
    return std::string(R"(, "new": {"version": ")") + std::string(version) +
           R"(", "channel": "eap", "platform": "linux-x86_64", "title": "T", "page_url": "https://p", "download_url": "https://d"})";
}
inline std::string motd(std::string_view id) {
    return std::string(R"(, "motd": {"id": ")") + std::string(id) + R"(", "message": "hello"})";
}

class UpdateGateFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove_all(*core::settings_path());
        // The process id keeps test programs that run side by side out of each other's folder; the
        // removal below clears what an earlier process with the same id left behind.
        data_dir_ = std::filesystem::path(::testing::TempDir()) / ("update-gate-" + std::to_string(::getpid()));
        std::filesystem::remove_all(data_dir_);
        std::filesystem::create_directories(data_dir_);
        env_->backend.base_url = "http://backend.test";
        env_->backend.user_agent = "Orvane/test";
        env_->backend.transport = transport_;
        env_->executor = executor_;
        // device_id_ is read at each call, so a test can reset it even after build() to make the
        // lookup fail.
        env_->device_id = [this]() -> std::expected<std::string, std::string> {
            if (!device_id_) return std::unexpected("no machine id");
            return *device_id_;
        };
        env_->retry_sleep = [](std::chrono::seconds) {};
        env_->data_dir = data_dir_;
        env_->log = [this](std::string_view line) {
            log_.push_back({elapsed(), std::string(line)});
        };
    }
    void TearDown() override {
        // The root goes first, while the executor, the clock and the fields that its callbacks
        // reach through this still exist.
        root_.reset();
        executor_->drop_waiting();
        std::filesystem::remove_all(*core::settings_path());
        std::filesystem::remove_all(data_dir_);
    }

    // A failed ASSERT_TRUE leaves accept() alone, not the calling test, which goes on with the
    // failure recorded.
    static void accept() { ASSERT_TRUE(core::accept_agreement("eula-eap1")); }

    void build() {
        auto state = std::make_unique<FakeState>();
        OrvaneInit init;
        init.state = std::move(state);
        // Clock and timers are the same object, so one advance moves both together.
        init.clock = time_;
        init.timers = time_;
        init.services.update_checks = env_;
        init.services.update_dialogs = dialogs_;
        init.services.reporting = reporting_;
        init.services.app_active = [this] { return active_; };
        root_ = std::make_unique<Orvane>(std::move(init));
    }

    long elapsed() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(time_->now() - start_).count());
    }
    // Runs every job and hand-back, then the queued sync pass.
    void settle() {
        executor_->settle();
        QCoreApplication::processEvents();
    }
    // Moves the manual clock in one-second steps, settling after each.
    void run_for(std::chrono::seconds span) {
        // Single seconds let a timer that is due midway run at its own second and set the next one
        // from there; one jump of 60 s would stamp the log lines with 60.
        for (auto s = std::chrono::seconds(0); s < span; ++s) {
            time_->advance(std::chrono::seconds(1));
            settle();
        }
    }
    // Needs build() first, since root_ is null until then.
    update_gate::UpdateCheckState& state() { return root_->update_check(); }

    // start_ and executor_ are initialised from time_, and members are initialised in the order of
    // declaration, so time_ has to stay above both.
    std::shared_ptr<ui::ManualTime> time_ = std::make_shared<ui::ManualTime>();
    ui::Instant start_ = time_->now();
    std::shared_ptr<panel::testing::FakeExecutor> executor_ =
        std::make_shared<panel::testing::FakeExecutor>(*time_);
    std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
    std::shared_ptr<update_gate::Environment> env_ = std::make_shared<update_gate::Environment>();
    std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
    std::shared_ptr<RecordingReporting> reporting_ = std::make_shared<RecordingReporting>();
    std::optional<std::string> device_id_ = std::string(64, 'a');
    bool active_ = false;
    std::filesystem::path data_dir_;
    std::vector<std::pair<long, std::string>> log_;
    std::unique_ptr<Orvane> root_;
};

}  // namespace orvane::app::testing
