#pragma once

// The transfer timing profile: call counts and elapsed times in 27 named buckets, with a
// summary table on standard error at the end of each transfer. One process-wide profile,
// switched on by ORVANE_TRANSFER_PROFILE ("1", or "true" in any letter case), read once
// when the profile is first used. While it is off every operation returns at once without
// taking a lock; callers skip taking time stamps when enabled() answers false.
//
// Thread safety: any thread may call anything. enabled() reads a flag fixed at creation;
// every other operation holds the profile's lock for its whole work, printing included,
// so each update is atomic and a summary is one consistent picture.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::vfs {

enum class ProfileBucket : std::uint8_t {
    Scan,
    CopyExecute,
    CopyFile,
    CopyOpenRead,
    CopyOpenWrite,
    CopyIo,
    CreateDir,
    DeleteScan,
    DeleteExecute,
    DeleteRemoveFiles,
    DeleteRemoveDir,
    WasmMutexWait,
    WasmOpenWrite,
    WasmOpenWriteCall,
    WasmOpenWriteCreateDir,
    WasmOpenVpath,
    WasmTruncate,
    WasmWriteStream,
    WasmWriteChunk,
    WasmWriteDrop,
    WasmGuestCall,
    WasmRemove,
    WasmRemoveFiles,
    WasmScanSources,
    WasmScanNextBatch,
    SetMetadataBatch,
    WasmSetMetadataBatch,
};

inline constexpr std::size_t kProfileBucketCount = 27;

// "scan", "copy_execute", ... as the summary prints them.
std::string_view profile_bucket_name(ProfileBucket bucket);

// Whether a value of ORVANE_TRANSFER_PROFILE turns the profile on: exactly "1", or
// "true" ignoring ASCII case. Unset, empty and every other value leave it off.
bool transfer_profile_enabled_by(std::optional<std::string_view> value);

// One profile. The process uses the one of transfer_profile::instance(); tests make their
// own with a clock of their choosing.
class TransferProfile {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // All zero, started now. A disabled profile ignores every operation.
    explicit TransferProfile(bool enabled, Clock clock = std::chrono::steady_clock::now);

    bool enabled() const { return enabled_; }
    // One call and the duration added to the bucket (wrapping at 2^64 nanoseconds).
    void record(ProfileBucket bucket, std::chrono::nanoseconds elapsed);
    // One call, no time.
    void increment(ProfileBucket bucket);
    // Zeroes every bucket and the file count; the interval starts now.
    void reset();
    // Stores the count, replacing the earlier one.
    void record_files_copied(std::uint64_t count);
    // Writes the summary of the interval so far to standard error; the profile is not
    // reset by it.
    void print_summary(std::string_view label);

  private:
    struct BucketTotals {
        std::uint64_t calls = 0;
        std::uint64_t nanoseconds = 0;
    };
    struct ProfileState {
        std::array<BucketTotals, kProfileBucketCount> buckets{};
        std::uint64_t files_copied = 0;
        std::chrono::steady_clock::time_point started;
    };

    std::string format_summary(const ProfileState& state, std::string_view label) const;

    const bool enabled_;
    Clock clock_;
    vfs_types::PoisonableMutex<ProfileState> state_;
};

// The process-wide profile and its operations.
namespace transfer_profile {

// Created on first use, exactly once, from ORVANE_TRANSFER_PROFILE.
TransferProfile& instance();

bool enabled();
void record(ProfileBucket bucket, std::chrono::nanoseconds elapsed);
void increment(ProfileBucket bucket);
void reset();
void record_files_copied(std::uint64_t count);
void print_summary(std::string_view label);

}  // namespace transfer_profile

}  // namespace orvane::vfs
