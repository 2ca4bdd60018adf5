/*
 * Adds up calls and time for each kind of transfer work and prints a summary to stderr. A
 * TransferProfile keeps its totals under one lock, and when disabled its recording, reset and
 * printing methods return before taking it. Percentages are measured against the time since
 * construction or the last reset. The free functions at the end forward to one instance for the
 * whole process.
 */
#include "orvane/vfs/transfer_profile.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvane::vfs {

namespace {

// Indexed by the value of ProfileBucket, so the order must match the enum, or totals appear under
// another bucket's name. A missing name still compiles and leaves an empty one at the end.
constexpr std::array<std::string_view, kProfileBucketCount> kBucketNames = {
    "scan",
    "copy_execute",
    "copy_file",
    "copy_open_read",
    "copy_open_write",
    "copy_io",
    "create_dir",
    "delete_scan",
    "delete_execute",
    "delete_remove_files",
    "delete_remove_dir",
    "wasm_mutex_wait",
    "wasm_open_write",
    "wasm_open_write_call",
    "wasm_open_write_create_dir",
    "wasm_open_vpath",
    "wasm_truncate",
    "wasm_write_stream",
    "wasm_write_chunk",
    "wasm_write_drop",
    "wasm_guest_call",
    "wasm_remove",
    "wasm_remove_files",
    "wasm_scan_sources",
    "wasm_scan_next_batch",
    "set_metadata_batch",
    "wasm_set_metadata_batch",
};

// 1500000000 gives "1.50s" and 2500000 gives "2.5ms". Shorter times stay in milliseconds, so 400
// becomes "0.0ms".
std::string format_time(std::uint64_t nanoseconds) {
    const double seconds = static_cast<double>(nanoseconds) / 1e9;
    if (seconds >= 1.0) return fmt::format("{:.2f}s", seconds);
    return fmt::format("{:.1f}ms", seconds * 1000.0);
}

void append_line(std::string& out, std::string_view name, std::uint64_t nanoseconds,
                 std::uint64_t calls, std::uint64_t total) {
    // 50 ms out of a total of 200 ms gives 25.0. Threads that record at the same time can push a
    // bucket above 100.
    const double percent =
        total == 0 ? 0.0 : static_cast<double>(nanoseconds) / static_cast<double>(total) * 100.0;
    fmt::format_to(std::back_inserter(out), "  {:<28} {:>8}  ({:>5} calls, {:.1f}%)\n", name,
                   format_time(nanoseconds), calls, percent);
}

}  // namespace

std::string_view profile_bucket_name(ProfileBucket bucket) {
    // The index is not checked, so bucket must be below kProfileBucketCount.
    return kBucketNames[static_cast<std::size_t>(bucket)];
}

// Accepts exactly "1", or "true" in any mix of upper and lower case: "TRUE" turns profiling on,
// "yes" and " true" do not.
bool transfer_profile_enabled_by(std::optional<std::string_view> value) {
    if (!value) return false;
    if (*value == "1") return true;
    if (value->size() != 4) return false;
    static constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = (*value)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i]) return false;
    }
    return true;
}

TransferProfile::TransferProfile(bool enabled, Clock clock)
    : enabled_(enabled), clock_(std::move(clock)), state_("transfer profile lock") {
    state_.lock()->started = clock_();
}

void TransferProfile::record(ProfileBucket bucket, std::chrono::nanoseconds elapsed) {
    if (!enabled_) return;
    auto state = state_.lock();
    BucketTotals& totals = state->buckets[static_cast<std::size_t>(bucket)];
    totals.calls += 1;
    // elapsed must not be negative, as the unsigned cast would turn -1 into a huge total.
    totals.nanoseconds += static_cast<std::uint64_t>(elapsed.count());
}

// Counts a call without any time, so a bucket may show calls next to "0.0ms".
void TransferProfile::increment(ProfileBucket bucket) {
    if (!enabled_) return;
    state_.lock()->buckets[static_cast<std::size_t>(bucket)].calls += 1;
}

void TransferProfile::reset() {
    if (!enabled_) return;
    // Totals and start time change under one lock, so a summary never mixes two measuring periods.
    auto state = state_.lock();
    state->buckets = {};
    state->files_copied = 0;
    state->started = clock_();
}

void TransferProfile::record_files_copied(std::uint64_t count) {
    if (!enabled_) return;
    // Replaces the earlier value, so count must be the running total and not the files added since
    // the last call.
    state_.lock()->files_copied = count;
}

void TransferProfile::print_summary(std::string_view label) {
    if (!enabled_) return;
    // Held until the text is written, so recording threads wait meanwhile. format_summary gets the
    // locked state as an argument and takes no lock itself.
    auto state = state_.lock();
    const std::string text = format_summary(*state, label);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string TransferProfile::format_summary(const ProfileState& state,
                                            std::string_view label) const {
    const auto elapsed = clock_() - state.started;
    // A clock that stood still or went back counts as 0, which keeps the unsigned cast from
    // wrapping.
    const std::uint64_t total =
        elapsed.count() <= 0
            ? 0
            : static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    std::string out = fmt::format("transfer profile ({}, files_done={}): total {}\n", label,
                                  state.files_copied, format_time(total));
    out += "  (nested buckets overlap; percentages are not exclusive)\n";
    std::uint64_t attributed = 0;
    for (std::size_t i = 0; i < kProfileBucketCount; ++i) {
        const BucketTotals& b = state.buckets[i];
        attributed += b.nanoseconds;
        if (b.calls == 0 && b.nanoseconds == 0) continue;
        append_line(out, kBucketNames[i], b.nanoseconds, b.calls, total);
    }
    // Nested buckets count the same time twice, so attributed can exceed total; the test keeps the
    // subtraction from wrapping. With a total of 100 ms and 70 ms attributed, this line shows 30
    // ms and 0 calls.
    if (attributed < total) append_line(out, "other/unattributed", total - attributed, 0, total);
    return out;
}

namespace transfer_profile {

TransferProfile& instance() {
    static std::once_flag once;
    static TransferProfile* profile = nullptr;
    // The variable is read once, at the first use of the instance, so changing it later has no
    // effect.
    std::call_once(once, [] {
        const char* value = std::getenv("ORVANE_TRANSFER_PROFILE");
        const bool on = transfer_profile_enabled_by(value ? std::optional<std::string_view>(value)
                                                          : std::nullopt);
        // Lives to the end of the process: workers may still record during exit.
        profile = new TransferProfile(on);
    });
    return *profile;
}

bool enabled() {
    return instance().enabled();
}

void record(ProfileBucket bucket, std::chrono::nanoseconds elapsed) {
    instance().record(bucket, elapsed);
}

void increment(ProfileBucket bucket) {
    instance().increment(bucket);
}

void reset() {
    instance().reset();
}

void record_files_copied(std::uint64_t count) {
    instance().record_files_copied(count);
}

void print_summary(std::string_view label) {
    instance().print_summary(label);
}

}  // namespace transfer_profile

}  // namespace orvane::vfs
