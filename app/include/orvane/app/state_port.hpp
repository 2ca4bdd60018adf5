#pragma once

// What the root view uses of the application state, behind one narrow interface: commands,
// snapshots, the few flags the shell decides by, and the hand-offs of background jobs.
// `AppStatePort` forwards to the real state; tests put a scripted one in its place.
//
// UI thread only, like the state it stands for.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/app/app_state.hpp"
#include "orvane/core/app/command.hpp"

namespace orvane::app {

using core::app::AppCommand;
using core::app::AppSnapshot;

class StatePort {
  public:
    virtual ~StatePort() = default;

    // ---- Commands and snapshots

    virtual void apply(AppCommand command) = 0;
    // Brings plug-in chrome and preview tabs up to date first.
    virtual AppSnapshot snapshot() = 0;
    virtual AppSnapshot snapshot_cached() const = 0;

    // ---- Flags

    virtual bool active_side() const = 0;  // true: right
    virtual std::uint64_t listing_generation(bool side) const = 0;
    virtual bool listing_loading(bool side) const = 0;
    virtual bool has_modal_transfer() const = 0;
    virtual bool has_plugin_dialog() const = 0;
    virtual bool has_background_tasks() const = 0;
    // Listing reloads of both panels run as background jobs from now on.
    virtual void use_background_listing() = 0;

    // ---- Notices

    virtual std::optional<std::string> take_pending_toast() = 0;
    virtual std::optional<std::string> take_bookmarks_load_notice() = 0;

    // ---- Background work

    virtual void poll_transfer() = 0;
    virtual bool apply_listing_outcome(bool side, std::uint64_t generation,
                                       core::panel::listing_load::ListingOutcome outcome) = 0;
    virtual bool apply_listing_stat_outcome(
        bool side, std::uint64_t generation,
        core::panel::listing_stat::ListingStatOutcome outcome) = 0;
    virtual bool apply_dir_size_outcome(bool side, std::uint64_t generation,
                                        std::string_view name,
                                        std::expected<std::uint64_t, std::string> outcome) = 0;
    virtual void set_container_open_progress(bool side, std::uint64_t generation, float progress,
                                             std::optional<std::string> label) = 0;
    virtual void finish_container_open(
        bool side, std::uint64_t generation,
        std::expected<core::panel::MountRef, std::string> result) = 0;

    // The real state, for the listing jobs; null behind a scripted port.
    virtual core::app::AppState* state() { return nullptr; }

    // ---- Quitting

    // Both panels' tabs into history.json; a failed write is dropped. A scripted port keeps
    // no history.
    virtual void save_tab_sessions() {}
};

class AppStatePort final : public StatePort {
  public:
    explicit AppStatePort(std::unique_ptr<core::app::AppState> state);

    void apply(AppCommand command) override;
    AppSnapshot snapshot() override;
    AppSnapshot snapshot_cached() const override;

    bool active_side() const override;
    std::uint64_t listing_generation(bool side) const override;
    bool listing_loading(bool side) const override;
    bool has_modal_transfer() const override;
    bool has_plugin_dialog() const override;
    bool has_background_tasks() const override;
    void use_background_listing() override;

    std::optional<std::string> take_pending_toast() override;
    std::optional<std::string> take_bookmarks_load_notice() override;

    void poll_transfer() override;
    bool apply_listing_outcome(bool side, std::uint64_t generation,
                               core::panel::listing_load::ListingOutcome outcome) override;
    bool apply_listing_stat_outcome(bool side, std::uint64_t generation,
                                    core::panel::listing_stat::ListingStatOutcome outcome) override;
    bool apply_dir_size_outcome(bool side, std::uint64_t generation, std::string_view name,
                                std::expected<std::uint64_t, std::string> outcome) override;
    void set_container_open_progress(bool side, std::uint64_t generation, float progress,
                                     std::optional<std::string> label) override;
    void finish_container_open(bool side, std::uint64_t generation,
                               std::expected<core::panel::MountRef, std::string> result) override;

    core::app::AppState* state() override { return state_.get(); }
    void save_tab_sessions() override;

  private:
    std::unique_ptr<core::app::AppState> state_;
};

}  // namespace orvane::app
