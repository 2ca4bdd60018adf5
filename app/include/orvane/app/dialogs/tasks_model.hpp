#pragma once

// What the task widget and the task popover show, from the snapshot alone: the fraction
// of each task, the two rings of the widget, and the controls of each card. Plain values,
// no Qt; UI thread only like the widget.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/core/app/snapshot.hpp"
#include "orvane/core/transfer/task_snapshot.hpp"
#include "orvane/core/transfer/transfer.hpp"

namespace orvane::app::titlebar::tasks {

using core::transfer::TaskSnapshot;
using core::transfer::TransferSnapshot;

struct Fraction {
    float value = 0;
    bool indeterminate = false;
    friend bool operator==(const Fraction&, const Fraction&) = default;
};

// ---- Fractions

// done ÷ total capped at 1; 0 without a known, non-zero total.
float bytes_ratio(std::optional<std::uint64_t> total, std::uint64_t done);
// A completed row 1, a queued row 0; running or awaiting a decision the bytes ratio of a
// known, non-zero total (else 0); before the start and while cancelling half the scan
// ratio, or indeterminate while the files total is 0.
Fraction task_fraction(const TaskSnapshot& row);
// The mean of the rows' fractions, indeterminate rows counting 0.25; 0 without rows.
float aggregate_fraction(std::span<const TaskSnapshot> rows);
// The modal transfer's bytes ratio while it runs or awaits a decision (0.35 and
// indeterminate in its other phases); otherwise the fraction of the current row: the first
// running, else the first running, paused, preparing or awaiting, else the first not
// completed, else the first. 0 with neither.
Fraction current_fraction(const std::optional<TransferSnapshot>& modal,
                          std::span<const TaskSnapshot> rows);

// ---- The widget

struct TriggerRings {
    bool aggregate_shown = false;  // more than one row and 0 < aggregate < 1
    float aggregate_value = 0;     // percent
    bool current_shown = false;    // 0 < current < 1, or indeterminate
    float current_value = 0;       // percent
    bool current_animated = false;
    friend bool operator==(const TriggerRings&, const TriggerRings&) = default;
};
TriggerRings trigger_rings(const core::app::AppSnapshot& snapshot);

// ---- A card

struct RowControls {
    bool start = false;  // run, "▶"
    bool queue = false;  // requeue, "⏳"
    bool pause = false;  // "⏸"
    bool q_badge = false;
    friend bool operator==(const RowControls&, const RowControls&) = default;
};
RowControls controls_for(const TaskSnapshot& row);

// The TaskControl operations of the buttons.
inline constexpr std::uint32_t kRun = 0;
inline constexpr std::uint32_t kPause = 1;
inline constexpr std::uint32_t kRequeue = 2;

struct ConflictButton {
    std::string_view id;
    std::string_view label;
    std::uint8_t decision = 0;
    friend bool operator==(const ConflictButton&, const ConflictButton&) = default;
};
// Skip, Repl and Ren while the row awaits a decision, and their "for all" forms when the
// row offers them; empty otherwise.
std::vector<ConflictButton> conflict_buttons(const TaskSnapshot& row);

}  // namespace orvane::app::titlebar::tasks
