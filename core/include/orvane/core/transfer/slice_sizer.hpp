#pragma once

// How much one kernel copy call (copy_file_range) is asked to move. Pause, cancel and
// progress come between calls, so a call should take about 50 ms on whatever disk it
// meets: a fixed size is either too small for a fast disk (calls cost) or too large for a
// slow one (a second and more per call, a small file in one step).
//
// The size starts at 1 MiB, or at a size learnt on an earlier file. After a full slice
// that took under 50 ms it grows towards what that slice's rate moves in 50 ms, at most
// doubling and at most 8 MiB. After a slice that took longer it shrinks to what its rate
// moves in 50 ms, at least 64 KiB. A short slice (a file's end) that was quick says
// nothing about the disk and changes nothing.
//
// Threads: one sizer per file copy, used by the thread that copies it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvane::core::transfer {

class SliceSizer {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kMinSlice = std::size_t{64} << 10;
    static constexpr std::size_t kStartSlice = std::size_t{1} << 20;
    static constexpr std::size_t kMaxSlice = std::size_t{8} << 20;
    static constexpr std::chrono::milliseconds kSliceTime{50};

    // start is clamped to the limits; clock defaults to the steady clock.
    explicit SliceSizer(std::size_t start = kStartSlice, Clock clock = {});

    // The length to ask of the next slice; the slice's time runs from here.
    std::size_t begin_slice();
    // The slice begun last moved bytes (0 at the file's end).
    void end_slice(std::uint64_t bytes);
    // The length the next slice will ask for.
    std::size_t size() const { return size_; }

  private:
    std::chrono::steady_clock::time_point now() const;

    Clock clock_;
    std::size_t size_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace orvane::core::transfer
