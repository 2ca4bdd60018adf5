/*
 * Checks how transfer timings are collected and printed, using exact summary text. A typical test
 * builds a profile on a hand-moved clock, records time into buckets, advances the clock to set the
 * total, then captures what print_summary writes to stderr. Recorded durations and elapsed time
 * are independent inputs, so a test can make the buckets add up to less or more than the total.
 * Two further tests cover the environment variable that switches profiling on.
 */
#include "orvane/vfs/transfer_profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace orvane::vfs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
struct FakeClock {
    // The time is held by shared pointer so that the profile's clock function and this object see
    // the same value. With a plain member, the function would keep its own copy and advance would
    // have no effect on the profile.
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
    TransferProfile::Clock fn() const {
        // Captures the pointer by value, so the time stays alive even when the FakeClock was a
        // temporary.
        return [now = now] { return *now; };
    }
    // Can be const because it changes the time pointed to, not the pointer.
    void advance(Clock::duration d) const { *now += d; }
};

// GoogleTest allows one stderr capture at a time, so each capture is ended here before the text is
// compared.
std::string printed(TransferProfile& profile, std::string_view label) {
    ::testing::internal::CaptureStderr();
    profile.print_summary(label);
    return ::testing::internal::GetCapturedStderr();
}

// Second line of every non-empty summary, between the heading and the buckets.
constexpr const char* kNote = "  (nested buckets overlap; percentages are not exclusive)\n";

// Accepts exactly "1" or "true" in any mix of cases. The whole value has to match: "11" and
// "truee" rule out prefix matching, and " 1" and "true " show that spaces aren't trimmed.
TEST(TransferProfile, VariableValuesThatTurnItOn) {
    struct Case {
        std::optional<std::string_view> value;
        bool on;
    };
    const Case cases[] = {
        {"1", true},      {"true", true},        {"TRUE", true},  {"True", true},
        {"tRuE", true},   {std::nullopt, false}, {"", false},     {"yes", false},
        {"0", false},     {" 1", false},         {"1 ", false},   {"11", false},
        {"true ", false}, {"truee", false},      {"\xff", false}, {"on", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transfer_profile_enabled_by(c.value), c.on)
            << (c.value ? "\"" + std::string(*c.value) + "\"" : std::string("unset"));
    }
}

TEST(TransferProfile, ProcessProfileFollowsTheVariable) {
    // Reads the real environment, so the check holds whether or not the variable is set for the
    // run. getenv returns null when it is unset, and a string_view must not be built from null,
    // hence the step through nullopt.
    const char* value = std::getenv("ORVANE_TRANSFER_PROFILE");
    EXPECT_EQ(
        transfer_profile::enabled(),
        transfer_profile_enabled_by(value ? std::optional<std::string_view>(value) : std::nullopt));
}

TEST(TransferProfile, DisabledDoesNothingAndPrintsNothing) {
    FakeClock clock;
    TransferProfile profile(false, clock.fn());
    profile.reset();
    profile.record(ProfileBucket::CopyFile, 2s);
    profile.increment(ProfileBucket::Scan);
    profile.record_files_copied(7);
    clock.advance(3s);
    EXPECT_FALSE(profile.enabled());
    // Even the heading is left out, although time has passed and calls were made.
    EXPECT_EQ(printed(profile, "copy"), "");
}

TEST(TransferProfile, SummaryWithAnUnattributedRemainder) {
    FakeClock clock;
    TransferProfile profile(true, clock.fn());
    profile.reset();
    profile.record_files_copied(3);
    // The two records add up: 1500 ms + 500 ms = 2.00s over 2 calls, half of the 4 s total. The 2
    // s left over appear as other/unattributed, with 0 calls.
    profile.record(ProfileBucket::CopyFile, 1500ms);
    profile.record(ProfileBucket::CopyFile, 500ms);
    clock.advance(4s);
    EXPECT_EQ(printed(profile, "copy"),
              std::string("transfer profile (copy, files_done=3): total 4.00s\n") + kNote +
                  "  copy_file                       2.00s  (    2 calls, 50.0%)\n"
                  "  other/unattributed              2.00s  (    0 calls, 50.0%)\n");
}

TEST(TransferProfile, BucketsPrintInOrderAndWidenTheirColumns) {
    FakeClock clock;
    TransferProfile profile(true, clock.fn());
    // Counts calls without adding time, and the bucket still prints, as 0.0ms. The six-digit count
    // outgrows the five-character column, which must widen rather than cut it.
    for (int i = 0; i < 123456; ++i)
        profile.increment(ProfileBucket::WasmGuestCall);
    // Buckets are filled out of order here, yet they print in enum order. Times under a second
    // print in ms and longer ones in s. The bucket times sum to slightly more than 100000 s, so no
    // remainder line follows; 99999 s of that total is 99.999%, which rounds to 100.0%.
    profile.record(ProfileBucket::Scan, 12500us);
    profile.record(ProfileBucket::WasmSetMetadataBatch, 99999s);
    profile.record(ProfileBucket::DeleteScan, 2500ms);
    clock.advance(100000s);
    EXPECT_EQ(printed(profile, "delete"),
              std::string("transfer profile (delete, files_done=0): total 100000.00s\n") + kNote +
                  "  scan                           12.5ms  (    1 calls, 0.0%)\n"
                  "  delete_scan                     2.50s  (    1 calls, 0.0%)\n"
                  "  wasm_guest_call                 0.0ms  (123456 calls, 0.0%)\n"
                  "  wasm_set_metadata_batch      99999.00s  (    1 calls, 100.0%)\n");
}

TEST(TransferProfile, NestedBucketsBeyondTheTotalLeaveNoRemainder) {
    FakeClock clock;
    TransferProfile profile(true, clock.fn());
    // Each percentage is taken against the total on its own: 3 s and 2 s of 4 s give 75% and 50%.
    // Their sum of 5 s exceeds the total, so the remainder would be -1 s and its line is dropped.
    profile.record(ProfileBucket::CopyExecute, 3s);
    profile.record(ProfileBucket::CopyIo, 2s);
    clock.advance(4s);
    EXPECT_EQ(printed(profile, "move"),
              std::string("transfer profile (move, files_done=0): total 4.00s\n") + kNote +
                  "  copy_execute                    3.00s  (    1 calls, 75.0%)\n"
                  "  copy_io                         2.00s  (    1 calls, 50.0%)\n");
    // No time elapsed at all: percentages are 0.
    TransferProfile still(true, FakeClock().fn());
    // The total is zero while the bucket holds 1 ms, so a plain division would have no finite
    // result; 0.0% is expected instead.
    still.record(ProfileBucket::CreateDir, 1ms);
    EXPECT_EQ(printed(still, "copy"),
              std::string("transfer profile (copy, files_done=0): total 0.0ms\n") + kNote +
                  "  create_dir                      1.0ms  (    1 calls, 0.0%)\n");
}

TEST(TransferProfile, FileCountReplacesAndResetClears) {
    FakeClock clock;
    TransferProfile profile(true, clock.fn());
    profile.record_files_copied(5);
    // The second call overwrites the first, so the summary shows 2 and not 7.
    profile.record_files_copied(2);
    profile.record(ProfileBucket::CopyFile, 1s);
    clock.advance(1s);
    const std::string first = printed(profile, "copy");
    EXPECT_TRUE(first.starts_with("transfer profile (copy, files_done=2): total 1.00s\n")) << first;
    // Printing does not reset: the next summary still holds the earlier counts.
    clock.advance(1s);
    // The bucket keeps its 1 s while the total grows to 2 s, so its share falls from 100% to 50%.
    EXPECT_NE(printed(profile, "copy")
                  .find("copy_file                       1.00s  (    1 calls, 50.0%)"),
              std::string::npos);

    // Clears the buckets and the file count and also restarts the total: the next summary shows
    // 2.00s, not the 4 s since construction.
    profile.reset();
    clock.advance(2s);
    EXPECT_EQ(printed(profile, "copy"),
              std::string("transfer profile (copy, files_done=0): total 2.00s\n") + kNote +
                  "  other/unattributed              2.00s  (    0 calls, 100.0%)\n");
}

TEST(TransferProfile, BucketNamesInIndexOrder) {
    EXPECT_EQ(profile_bucket_name(ProfileBucket::Scan), "scan");
    EXPECT_EQ(profile_bucket_name(ProfileBucket::DeleteRemoveDir), "delete_remove_dir");
    EXPECT_EQ(profile_bucket_name(ProfileBucket::WasmMutexWait), "wasm_mutex_wait");
    EXPECT_EQ(profile_bucket_name(ProfileBucket::WasmScanNextBatch), "wasm_scan_next_batch");
    EXPECT_EQ(profile_bucket_name(ProfileBucket::WasmSetMetadataBatch), "wasm_set_metadata_batch");
    // Ties the count to the last enumerator. A bucket added after it makes this fail until the
    // line is updated.
    EXPECT_EQ(static_cast<std::size_t>(ProfileBucket::WasmSetMetadataBatch) + 1,
              kProfileBucketCount);
}

}  // namespace
}  // namespace orvane::vfs
