/*
 * Finds an action by its name and lists the registered ones. The ids come from an array filled at
 * compile time, and a name-sorted copy, built on the first lookup, is searched by bisection.
 */
#include "orvane/ui/action.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace orvane::ui {

namespace {

// Index i holds id i + 1, so the ids must run from 1 without gaps.
constexpr std::array<ActionId, kActionCount> kRegistered = [] {
    std::array<ActionId, kActionCount> all{};
    for (std::size_t i = 0; i < kActionCount; ++i)
        all[i] = static_cast<ActionId>(i + 1);
    return all;
}();

// Names in byte order, for lookup by name.
const std::array<std::pair<std::string_view, ActionId>, kActionCount>& by_name() {
    static const auto sorted = [] {
        std::array<std::pair<std::string_view, ActionId>, kActionCount> rows{};
        for (std::size_t i = 0; i < kActionCount; ++i)
            rows[i] = {action_name(kRegistered[i]), kRegistered[i]};
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    return sorted;
}

}  // namespace

// lower_bound stops at the first name not less than the one asked for, so an unknown name lands on
// a neighbour or the end; hence the equality test.
std::optional<ActionId> build_action(std::string_view name) {
    const auto& rows = by_name();
    auto it = std::lower_bound(rows.begin(), rows.end(), name,
                               [](const auto& row, std::string_view n) { return row.first < n; });
    if (it == rows.end() || it->first != name) return std::nullopt;
    return it->second;
}

std::span<const ActionId> registered_actions() {
    return kRegistered;
}

std::ostream& operator<<(std::ostream& out, ActionId action) {
    return out << action_name(action);
}

}  // namespace orvane::ui
