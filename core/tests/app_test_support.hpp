#pragma once

// Test support for the application state: a scriptable UI facet that counts its calls, an
// environment without a home directory (so that building a state reads and writes no
// profile file), and panels over in-memory mounts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/app/app_state.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"
#include "settings_test_env.hpp"

namespace orvane::core::app::testing {

using plugin_host::ui::DialogEvent;
using plugin_host::ui::DialogResponse;
using plugin_host::ui::HostCommand;
using plugin_host::ui::PanelChrome;
using plugin_host::ui::PanelContext;
using plugin_host::ui::UiAction;
using plugin_host::ui::UiFacet;
using ui_model::EntryDecoration;
using ui_model::EntryTone;
using ui_model::UiNode;

// n label nodes with ids "{prefix}0", "{prefix}1", ...
inline std::vector<UiNode> labels(const std::string& prefix, int n) {
    std::vector<UiNode> out;
    for (int i = 0; i < n; ++i)
        out.push_back(UiNode{UiNode::Label{prefix + std::to_string(i), "text"}});
    return out;
}

// A facet whose answers are set by the test; every call is counted and its context kept.
// May be called from several threads.
class FakeFacet final : public UiFacet {
  public:
    explicit FakeFacet(std::string id) : id_(std::move(id)) {}

    // --- Script (set before the facet is shared) -------------------------------------
    std::vector<std::string> schemes;
    plugin_host::ui::ChromeSubscriptions subscriptions = {false, false, false, false};
    bool applies = true;
    bool decorates = false;
    std::vector<UiNode> top;
    std::vector<UiNode> bottom;
    std::vector<EntryDecoration> decorations;
    std::optional<HostCommand> action_answer;
    DialogResponse dialog_answer{DialogResponse::Keep{}};
    // Runs in every chrome call before it answers, on the caller's thread.
    std::function<void(const PanelContext&)> on_chrome;

    // --- Records ----------------------------------------------------------------------
    std::atomic<int> applies_calls = 0;
    std::atomic<int> chrome_calls = 0;
    std::atomic<int> decorate_calls = 0;
    std::atomic<int> action_calls = 0;
    std::atomic<int> dialog_calls = 0;
    int calls() const {
        return applies_calls + chrome_calls + decorate_calls + action_calls + dialog_calls;
    }
    PanelContext last_context() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

    // --- UiFacet ------------------------------------------------------------------------
    std::string_view plugin_id() const override { return id_; }
    std::span<const std::string> watched_schemes() const override { return schemes; }
    plugin_host::ui::ChromeSubscriptions chrome_subscriptions() const override {
        return subscriptions;
    }
    bool applies_to(const PanelContext& c) override {
        ++applies_calls;
        keep(c);
        return applies;
    }
    PanelChrome render_panel_chrome(const PanelContext& c) override {
        ++chrome_calls;
        keep(c);
        if (on_chrome) on_chrome(c);
        return PanelChrome{top, bottom};
    }
    bool entry_decorations() const override { return decorates; }
    std::vector<EntryDecoration> decorate_listing(const PanelContext& c,
                                                  std::span<const std::string_view> names) override {
        ++decorate_calls;
        keep(c);
        std::lock_guard lock(mutex_);
        last_names_.assign(names.begin(), names.end());
        return decorations;
    }
    std::optional<HostCommand> handle_action(const PanelContext& c, const UiAction&) override {
        ++action_calls;
        keep(c);
        return action_answer;
    }
    DialogResponse handle_dialog_event(const PanelContext& c, std::string_view,
                                       const DialogEvent&) override {
        ++dialog_calls;
        keep(c);
        return dialog_answer;
    }
    std::vector<std::string> last_names() const {
        std::lock_guard lock(mutex_);
        return last_names_;
    }

  private:
    void keep(const PanelContext& c) {
        std::lock_guard lock(mutex_);
        last_ = c;
    }

    std::string id_;
    mutable std::mutex mutex_;
    PanelContext last_;
    std::vector<std::string> last_names_;
};

// No home directory and no XDG folders for the life of the object: a state built now
// reads and writes no profile file (bookmarks are seeded in memory).
class NoProfile {
  public:
    NoProfile() {
        set_user_database_home_query([] { return std::optional<std::filesystem::path>(); });
    }
    ~NoProfile() { set_user_database_home_query({}); }
    NoProfile(const NoProfile&) = delete;
    NoProfile& operator=(const NoProfile&) = delete;

  private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    core::testing::SavedVariables saved_{kVariables, true};
};

inline vfs::VPath vp(std::string_view text) {
    return *vfs::VPath::make(text);
}

// A panel with one listing tab at the directory, read at once.
inline panel::PanelState panel_at(panel::MountRef mount, std::string_view dir,
                                  bool show_hidden = true) {
    std::vector<panel::TabSession> tabs;
    tabs.push_back(panel::TabSession::for_mount_with_history(std::move(mount), vp(dir), 0, 30));
    return panel::PanelState::from_tabs(std::move(tabs), 0, {}, show_hidden);
}

// Answers every plug-in call the state has waiting, on this thread, as the jobs would on
// theirs, until none is left.
inline void answer_plugin_calls(AppState& state) {
    for (;;) {
        std::vector<ui_plugins::PluginCallWork> calls = state.take_plugin_calls();
        if (calls.empty()) return;
        for (ui_plugins::PluginCallWork& call : calls)
            state.apply(cmd::ApplyPluginAnswer{ui_plugins::PluginCallWork::run(std::move(call))});
    }
}

// The side's stale chrome asked for and its answer applied, on this thread; false when
// nothing was asked.
inline bool answer_chrome(AppState& state, bool side) {
    std::optional<ui_plugins::PanelChromeWork> work = state.take_panel_chrome_work(side);
    if (!work) return false;
    state.apply(cmd::ApplyPanelChrome{ui_plugins::PanelChromeWork::run(std::move(*work)), side});
    return true;
}

// A state built while a NoProfile lives; the panels are then replaced by the test.
inline std::unique_ptr<AppState> bare_state(ui_plugins::UiRegistry registry = {}) {
    auto mounts = vfs::MountRegistry::make();
    EXPECT_TRUE(mounts.has_value());
    return AppState::with_registries(std::move(*mounts), std::move(registry), {});
}

}  // namespace orvane::core::app::testing
