#pragma once

// A scripted application state for the root view's unit tests: it records the commands and
// hand-offs it gets, answers the flags the test sets, and by default ignores every command,
// as the real state does while a modal transfer is open. Also listing jobs and lists that
// count what they are asked, and a root view built over all of them on manual time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane/app/root_view.hpp"

namespace orvane::app::testing {

class FakeState final : public StatePort {
  public:
    // The snapshot every query returns; the flags below override its panels' flags.
    AppSnapshot snap;
    std::array<std::uint64_t, 2> generation{1, 1};
    std::array<bool, 2> loading{false, false};
    bool modal = false;
    bool plugin_dialog = false;
    bool background_tasks = false;
    std::optional<std::string> toast;
    std::optional<std::string> bookmarks_notice;
    // Runs after a command is recorded: the test's idea of what the state does with it.
    std::function<void(const AppCommand&)> on_apply;
    bool listing_applies = true;

    // Records.
    std::vector<AppCommand> applied;
    int polls = 0;
    std::vector<std::pair<bool, std::uint64_t>> listing_outcomes;
    std::vector<std::pair<bool, std::uint64_t>> container_opens;

    void apply(AppCommand command) override {
        applied.push_back(std::move(command));
        if (on_apply) on_apply(applied.back());
    }
    AppSnapshot snapshot() override { return snapshot_cached(); }
    AppSnapshot snapshot_cached() const override {
        AppSnapshot s = snap;
        s.left.listing_loading = loading[0];
        s.right.listing_loading = loading[1];
        return s;
    }
    bool active_side() const override { return snap.active_side; }
    std::uint64_t listing_generation(bool side) const override { return generation[side]; }
    bool listing_loading(bool side) const override { return loading[side]; }
    bool has_modal_transfer() const override { return modal; }
    bool has_plugin_dialog() const override { return plugin_dialog; }
    bool has_background_tasks() const override { return background_tasks; }
    void use_background_listing() override {}
    std::optional<std::string> take_pending_toast() override { return std::exchange(toast, {}); }
    std::optional<std::string> take_bookmarks_load_notice() override {
        return std::exchange(bookmarks_notice, {});
    }
    void poll_transfer() override { ++polls; }
    bool apply_listing_outcome(bool side, std::uint64_t gen,
                               core::panel::listing_load::ListingOutcome) override {
        listing_outcomes.emplace_back(side, gen);
        return listing_applies && gen == generation[side];
    }
    bool apply_listing_stat_outcome(bool, std::uint64_t,
                                    core::panel::listing_stat::ListingStatOutcome) override {
        return true;
    }
    bool apply_dir_size_outcome(bool, std::uint64_t, std::string_view,
                                std::expected<std::uint64_t, std::string>) override {
        return true;
    }
    void set_container_open_progress(bool, std::uint64_t, float,
                                     std::optional<std::string>) override {}
    void finish_container_open(bool side, std::uint64_t gen,
                               std::expected<core::panel::MountRef, std::string>) override {
        container_opens.emplace_back(side, gen);
    }

    // The cases of the commands applied, by variant index.
    template <class Case>
    int count() const {
        int n = 0;
        for (const AppCommand& c : applied) n += std::holds_alternative<Case>(c.value);
        return n;
    }
};

class CountingJobs final : public ListingJobs {
  public:
    int listing_work = 0;
    std::vector<std::pair<bool, std::uint64_t>> decorations;
    std::vector<std::pair<bool, std::uint64_t>> stats;
    std::vector<bool> dir_sizes;

    void spawn_listing_work(Orvane&) override { ++listing_work; }
    void spawn_entry_decorations(Orvane&, bool side, std::uint64_t gen) override {
        decorations.emplace_back(side, gen);
    }
    void spawn_listing_stat(Orvane&, bool side, std::uint64_t gen) override {
        stats.emplace_back(side, gen);
    }
    void spawn_dir_size_scans(Orvane&, bool side) override { dir_sizes.push_back(side); }
};

class RecordingLists final : public PanelLists {
  public:
    // "top 1", "row 0 5", in call order.
    std::vector<std::string> calls;
    void scroll_to_top(bool side) override { calls.push_back("top " + std::to_string(side)); }
    void scroll_to_row(bool side, std::size_t row) override {
        calls.push_back("row " + std::to_string(side) + " " + std::to_string(row));
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// A root view over the fakes, on manual time, with the start-up's own calls cleared.
class RootFixture : public ::testing::Test {
  protected:
    void SetUp() override { build(); }

    // A fresh fake state, which becomes state_, on the fixture's time; the caller adds the
    // rest and builds the view.
    OrvaneInit fresh_init() {
        auto state = std::make_unique<FakeState>();
        state_ = state.get();
        OrvaneInit init;
        init.state = std::move(state);
        init.clock = time_;
        init.timers = time_;
        return init;
    }

    void build() {
        OrvaneInit init = fresh_init();
        init.services.listing_jobs = jobs_;
        init.lists = lists_;
        root_ = std::make_unique<Orvane>(std::move(init));
        settle();
        state_->applied.clear();
        *jobs_ = CountingJobs{};
        lists_->calls.clear();
    }

    // Runs the queued sync pass, if any; gives the number of passes so far.
    std::uint64_t settle() {
        QCoreApplication::processEvents();
        return root_->sync_passes();
    }

    std::shared_ptr<ui::ManualTime> time_ = std::make_shared<ui::ManualTime>();
    std::shared_ptr<CountingJobs> jobs_ = std::make_shared<CountingJobs>();
    std::shared_ptr<RecordingLists> lists_ = std::make_shared<RecordingLists>();
    FakeState* state_ = nullptr;
    std::unique_ptr<Orvane> root_;
};

}  // namespace orvane::app::testing
