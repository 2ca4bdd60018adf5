#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "orvane/core/transfer/slice_sizer.hpp"

namespace orvane::core::transfer {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told: each slice takes the time it is given.
struct FakeClock {
    std::chrono::steady_clock::time_point at{};
    SliceSizer::Clock clock() {
        return [this] { return at; };
    }
};

// The sizes asked for over slices that each move what was asked and take took.
std::vector<std::size_t> sizes_over(SliceSizer& sizer, FakeClock& fake, int slices,
                                    std::chrono::nanoseconds took) {
    std::vector<std::size_t> out;
    for (int i = 0; i < slices; ++i) {
        const std::size_t asked = sizer.begin_slice();
        out.push_back(asked);
        fake.at += took;
        sizer.end_slice(asked);
    }
    return out;
}

TEST(transfer_slice_sizer, FastSlicesGrowItToItsCap) {
    FakeClock fake;
    SliceSizer sizer(SliceSizer::kStartSlice, fake.clock());
    const std::vector<std::size_t> expected{1 << 20, 2 << 20, 4 << 20, 8 << 20, 8 << 20};
    EXPECT_EQ(sizes_over(sizer, fake, 5, 2ms), expected);
    // A slice that takes no time at all (on the fake clock) grows it the same way.
    SliceSizer instant(SliceSizer::kStartSlice, fake.clock());
    EXPECT_EQ(sizes_over(instant, fake, 5, 0ms), expected);
}

TEST(transfer_slice_sizer, SlowSlicesShrinkItTowards64KiB) {
    FakeClock fake;
    SliceSizer sizer(SliceSizer::kMaxSlice, fake.clock());
    // 8 MiB in a second: a disk of 8 MiB/s gets slices of what it moves in 50 ms.
    sizes_over(sizer, fake, 1, 1s);
    EXPECT_EQ(sizer.size(), std::size_t{6} * SliceSizer::kMinSlice) << "8 MiB * 50/1000, in 64 KiB";
    // Slower still: it ends at 64 KiB, never below.
    sizes_over(sizer, fake, 4, 2s);
    EXPECT_EQ(sizer.size(), SliceSizer::kMinSlice);
}

// The sizes a sizer settles at after one slice of a given time, from 1 MiB.
TEST(transfer_slice_sizer, OneSliceMovesItTowardsFiftyMilliseconds) {
    struct Case {
        std::chrono::milliseconds took;
        std::uint64_t moved;
        std::size_t next;
    };
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const Case cases[] = {
        {40ms, MiB, MiB + MiB / 4},  // grows to what 50 ms would move
        {10ms, MiB, 2 * MiB},        // at most doubling
        {50ms, MiB, MiB},            // on target: kept
        {100ms, MiB, MiB / 2},       // halved
        {100ms, MiB / 2, MiB / 4},   // a short slow slice still tells the rate
        {1ms, MiB / 2, MiB},         // a short quick slice (a file's end) changes nothing
        {1ms, 0, MiB},               // nor does the end itself
    };
    for (const Case& c : cases) {
        FakeClock fake;
        SliceSizer sizer(MiB, fake.clock());
        ASSERT_EQ(sizer.begin_slice(), MiB);
        fake.at += c.took;
        sizer.end_slice(c.moved);
        EXPECT_EQ(sizer.size(), c.next) << c.took.count() << " ms for " << c.moved << " bytes";
    }
}

TEST(transfer_slice_sizer, StartIsKeptWithinTheLimits) {
    EXPECT_EQ(SliceSizer(0).size(), SliceSizer::kMinSlice);
    EXPECT_EQ(SliceSizer(std::size_t{1} << 30).size(), SliceSizer::kMaxSlice);
    EXPECT_EQ(SliceSizer().size(), SliceSizer::kStartSlice);
}

}  // namespace
}  // namespace orvane::core::transfer
