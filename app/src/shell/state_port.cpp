/*
 * Puts a narrow port in front of the core application state, which it owns through a unique_ptr.
 * Commands go in through apply(), the shell reads the state back through snapshots and small
 * queries, and results of listing, size and container work are handed in with the side and
 * generation they belong to. The methods decide nothing themselves: they read or set a field of
 * the state, or pass the call on and return its answer.
 */
#include "orvane/app/state_port.hpp"

namespace orvane::app {

// Takes over the state. The methods dereference state_ without a check, so it must not be null.
AppStatePort::AppStatePort(std::unique_ptr<core::app::AppState> state) : state_(std::move(state)) {}

void AppStatePort::apply(AppCommand command) {
    state_->apply(std::move(command));
}

AppSnapshot AppStatePort::snapshot() {
    return state_->snapshot();
}

// Const, unlike snapshot(), so it can be called through a const port. drain_tab_ops() uses it to
// turn a tab id into an index.
AppSnapshot AppStatePort::snapshot_cached() const {
    return state_->snapshot_cached();
}

bool AppStatePort::active_side() const {
    return state_->active_side;
}

std::uint64_t AppStatePort::listing_generation(bool side) const {
    return state_->panel(side).listing_generation;
}

bool AppStatePort::listing_loading(bool side) const {
    return state_->panel(side).listing_loading;
}

bool AppStatePort::has_modal_transfer() const {
    return state_->tasks.modal_id().has_value();
}

bool AppStatePort::has_plugin_dialog() const {
    return state_->plugin_dialog.has_value();
}

bool AppStatePort::has_background_tasks() const {
    return state_->has_background_tasks();
}

// Sets the flag on both panels at once; the port has no call that clears it again.
void AppStatePort::use_background_listing() {
    state_->left.background_listing = true;
    state_->right.background_listing = true;
}

// The exchange leaves nullopt behind, so each toast is handed out once and a second call returns
// nothing until the state sets another.
std::optional<std::string> AppStatePort::take_pending_toast() {
    return std::exchange(state_->pending_toast, std::nullopt);
}

std::optional<std::string> AppStatePort::take_bookmarks_load_notice() {
    return state_->take_bookmarks_load_notice();
}

void AppStatePort::poll_transfer() {
    state_->poll_transfer();
}

// The outcome is moved on into the state, and the returned bool is the state's own answer.
bool AppStatePort::apply_listing_outcome(bool side, std::uint64_t generation,
                                         core::panel::listing_load::ListingOutcome outcome) {
    return state_->apply_listing_outcome(side, generation, std::move(outcome));
}

bool AppStatePort::apply_listing_stat_outcome(
    bool side, std::uint64_t generation, core::panel::listing_stat::ListingStatOutcome outcome) {
    return state_->apply_listing_stat_outcome(side, generation, std::move(outcome));
}

// The name is only a view, so its text must stay alive for the length of the call. The outcome
// holds either a byte count or an error text.
bool AppStatePort::apply_dir_size_outcome(bool side, std::uint64_t generation,
                                          std::string_view name,
                                          std::expected<std::uint64_t, std::string> outcome) {
    return state_->apply_dir_size_outcome(side, generation, name, std::move(outcome));
}

void AppStatePort::set_container_open_progress(bool side, std::uint64_t generation,
                                               float progress, std::optional<std::string> label) {
    state_->set_container_open_progress(side, generation, progress, std::move(label));
}

void AppStatePort::finish_container_open(bool side, std::uint64_t generation,
                                         std::expected<core::panel::MountRef, std::string> result) {
    state_->finish_container_open(side, generation, std::move(result));
}

void AppStatePort::save_tab_sessions() {
    state_->save_tab_sessions();
}

}  // namespace orvane::app
