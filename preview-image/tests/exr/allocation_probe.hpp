#pragma once

// The largest single allocation this process asks for, granted or not. Every malloc,
// calloc, realloc, aligned allocation and operator new of the program and of the libraries
// it loads passes through the probe (allocation_probe.cpp replaces them, handing each on
// to the sanitizer's allocator where it is linked in, else to glibc's), so it is linked
// into this one test program alone. Requests count only while the probe is armed; a
// request past the armed bound is counted and refused as a system out of memory would
// refuse it, so that the work goes on to its own failure.

#include <cstddef>

namespace orvane::preview_image::testing {

// Forgets what was counted and counts from now on, refusing requests of more than
// refuse_above bytes.
void arm_allocation_probe(std::size_t refuse_above);

// The largest request since the probe was armed, in bytes.
std::size_t largest_allocation_request();

}  // namespace orvane::preview_image::testing
