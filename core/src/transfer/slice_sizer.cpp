#include "orvane/core/transfer/slice_sizer.hpp"

#include <algorithm>

namespace orvane::core::transfer {

SliceSizer::SliceSizer(std::size_t start, Clock clock)
    : clock_(std::move(clock)), size_(std::clamp(start, kMinSlice, kMaxSlice)) {}

std::chrono::steady_clock::time_point SliceSizer::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::size_t SliceSizer::begin_slice() {
    started_ = now();
    return size_;
}

void SliceSizer::end_slice(std::uint64_t bytes) {
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - started_);
    const bool quick = took < kSliceTime;
    if (quick && bytes < size_) return;
    // What this slice's rate moves in the slice time; unbounded when it took no time.
    std::uint64_t fits = kMaxSlice;
    if (took.count() > 0) {
        const auto target = std::chrono::nanoseconds(kSliceTime).count();
        fits =
            bytes * static_cast<std::uint64_t>(target) / static_cast<std::uint64_t>(took.count());
    }
    std::size_t next = quick ? std::clamp<std::uint64_t>(fits, size_, 2 * std::uint64_t{size_})
                             : std::min<std::uint64_t>(fits, size_);
    // Whole 64 KiB steps, so that slices stay aligned in the file.
    next -= next % kMinSlice;
    size_ = std::clamp(next, kMinSlice, kMaxSlice);
}

}  // namespace orvane::core::transfer
