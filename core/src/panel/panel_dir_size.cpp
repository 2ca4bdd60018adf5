/*
 * Queues directory size scans, hands them out one at a time and applies their outcomes. A request
 * waits in dir_size_requests until take_pending_dir_size turns it into a job, and
 * dir_size_in_flight then holds back the next one until apply_dir_size_outcome clears it.
 */
#include <cstdio>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/mount.hpp"

namespace orvane::core::panel {

// Works as a switch on the cursor's row: a waiting request is withdrawn, a running scan is told to
// stop, and otherwise a request is queued. False means that nothing was changed.
bool PanelState::begin_dir_size_scan() {
    if (!active_tab_is_listing() || cursor >= entries.size()) return false;
    const EntryLite& row = entries[cursor];
    if (!row.is_dir || row.is_parent) return false;
    auto target = path.join(row.name);
    if (!target) return false;
    if (dir_sizes.contains(mount->id(), target->as_str())) return false;
    const auto before = dir_size_requests.size();
    std::erase_if(dir_size_requests,
                  [&](const dir_size::DirSizeRequest& r) { return r.path == *target; });
    if (dir_size_requests.size() != before) return true;
    if (dir_size_in_flight && dir_size_current == row.name) {
        // The job holds the same flag. The scan still counts as in flight until its outcome is
        // applied.
        if (dir_size_cancel) dir_size_cancel->store(true, std::memory_order_release);
        return true;
    }
    dir_size_requests.push_back({std::move(*target), row.name.str(), mount, listing_generation});
    return true;
}

std::optional<dir_size::DirSizeJob> PanelState::take_pending_dir_size() {
    if (dir_size_in_flight || dir_size_requests.empty()) return std::nullopt;
    dir_size::DirSizeRequest request = std::move(dir_size_requests.front());
    dir_size_requests.pop_front();
    dir_size_cancel = std::make_shared<std::atomic<bool>>(false);
    // The name is copied before the request is moved into the job below.
    dir_size_current = request.name;
    dir_size_in_flight = true;
    return dir_size::DirSizeJob(std::move(request), dir_size_cancel);
}

bool PanelState::apply_dir_size_outcome(std::uint64_t generation, std::string_view name,
                                        std::expected<std::uint64_t, std::string> outcome) {
    // Cleared before the generation check, so that an outcome for an older listing still lets the
    // next request start.
    dir_size_in_flight = false;
    if (dir_size_current == name) dir_size_current.reset();
    dir_size_cancel.reset();
    if (generation != listing_generation) return false;
    if (outcome) {
        if (auto joined = path.join(name)) dir_sizes.set(mount->id(), joined->as_str(), *outcome);
        // A new size can change the row order only when the list is sorted by size.
        if (sort_column == ui_model::ListColumnId::Size) resort_entries();
        return true;
    }
    // A cancelled scan ends quietly, without a status message.
    if (outcome.error() == dir_size::kCancelled) return false;
    std::string status = "directory size scan for `" + std::string(name) + "` (listing `" +
                         mount->display_path(path) + "`): " + outcome.error();
    const std::string line = "orvane [dir size scan]: " + status + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    status_message = std::move(status);
    return false;
}

}  // namespace orvane::core::panel
