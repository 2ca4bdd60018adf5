/*
 * Replaces the process's allocation functions and operator new, so that a test can learn the
 * largest single request made and have requests above a limit fail. Each request goes through
 * note, which records its size and decides, and then to the sanitizer's allocator when that is
 * linked in, or to glibc's. The state is three process-wide words, shared by all threads. A test
 * arms the probe, runs the code under test and then reads the largest request; nothing disarms it,
 * and arming again starts a new count.
 */
#include "allocation_probe.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

// The sanitizer's entries where it is linked in (null otherwise), and glibc's.
extern "C" {
// Weak, so that a build without the sanitizer still links; the address is then null, which is what
// the functions below test before each call.
void* __interceptor_malloc(std::size_t) __attribute__((weak));
void* __interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_realloc(void*, std::size_t) __attribute__((weak));
void* __interceptor_memalign(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_aligned_alloc(std::size_t, std::size_t) __attribute__((weak));
int __interceptor_posix_memalign(void**, std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_valloc(std::size_t) __attribute__((weak));
void* __interceptor_pvalloc(std::size_t) __attribute__((weak));

// Reached under these names because a call to plain malloc from here would come back to the
// replacement below and recurse.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

// The sanitizer's own start-up allocates through these before its shadow memory is mapped:
// nothing of them may be instrumented.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

namespace {

// Plain words under the compiler's atomic built-ins: std::atomic's members are functions of
// their own, instrumented like any other.
bool armed = false;
// Largest size asked for since the last arming, refused requests included.
std::size_t largest = 0;
// SIZE_MAX refuses nothing, as no size is above it.
std::size_t refused_above = SIZE_MAX;

// Counts the request; false when it is to be refused.
UNINSTRUMENTED bool note(std::size_t size) {
    // Until the probe is armed, requests pass uncounted, so start-up allocations leave no trace in
    // `largest`.
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return true;
    std::size_t seen = __atomic_load_n(&largest, __ATOMIC_RELAXED);
    // A failed exchange loads the current value into `seen`, so the loop retries only while this
    // size is still the larger. With 100 stored and a request of 300, another thread storing 500
    // first makes `seen` 500, and the loop ends with 500 kept.
    while (size > seen && !__atomic_compare_exchange_n(&largest, &seen, size, true,
                                                       __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    // The limit itself is allowed: with 1000 set, 1000 passes and 1001 is refused.
    return size <= __atomic_load_n(&refused_above, __ATOMIC_RELAXED);
}

UNINSTRUMENTED void* refuse() {
    errno = ENOMEM;
    return nullptr;
}

// Does not count; callers must have asked note first.
UNINSTRUMENTED void* aligned(std::size_t alignment, std::size_t size) {
    return __interceptor_memalign ? __interceptor_memalign(alignment, size)
                                  : __libc_memalign(alignment, size);
}

UNINSTRUMENTED void* allocate(std::size_t size) {
    return malloc(size);  // counted there
}

// A request for zero bytes becomes one byte, since operator new must return a non-null pointer
// even then.
UNINSTRUMENTED void* allocate_or_throw(std::size_t size) {
    void* p = allocate(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Asks note itself, because `aligned` goes round the counted entry points. The size is counted as
// given, before zero becomes one.
UNINSTRUMENTED void* allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
    void* p = note(size) ? aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)
                         : nullptr;
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace orvane::preview_image::testing {

// `armed` is set last, so that the first arming does not start counting against a limit not yet
// stored. Passing SIZE_MAX measures without refusing.
void arm_allocation_probe(std::size_t refuse_above) {
    __atomic_store_n(&largest, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&refused_above, refuse_above, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, true, __ATOMIC_SEQ_CST);
}

// Zero when nothing was requested since arming. With a limit of 1000 and requests of 200 and 5000
// it gives 5000, though the second one failed.
std::size_t largest_allocation_request() {
    return __atomic_load_n(&largest, __ATOMIC_SEQ_CST);
}

}  // namespace orvane::preview_image::testing

extern "C" {

UNINSTRUMENTED void* malloc(std::size_t size) {
    if (!note(size)) return refuse();
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

// A product that overflows is counted as SIZE_MAX instead of its wrapped value: with a 64-bit
// size_t, 2^63 items of 2 bytes would wrap to 0 and look harmless.
UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (!note(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total)) return refuse();
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

// Counts the whole new size, not the growth: 1000 bytes grown to 1500 count as 1500. On refusal
// the old block is untouched and still the caller's.
UNINSTRUMENTED void* realloc(void* p, std::size_t size) {
    if (!note(size)) return refuse();
    return __interceptor_realloc ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}

UNINSTRUMENTED void* memalign(std::size_t alignment, std::size_t size) {
    if (!note(size)) return refuse();
    return aligned(alignment, size);
}

// No glibc entry of this name is declared above, so memalign stands in for it.
UNINSTRUMENTED void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (!note(size)) return refuse();
    return __interceptor_aligned_alloc ? __interceptor_aligned_alloc(alignment, size)
                                       : __libc_memalign(alignment, size);
}

// Reports failure by its return value, so it does not go through refuse; `*out` is written only on
// success.
UNINSTRUMENTED int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (!note(size)) return ENOMEM;
    if (__interceptor_posix_memalign) return __interceptor_posix_memalign(out, alignment, size);
    // The checks memalign is not relied on to make. With 8-byte pointers, 4 fails the first test;
    // 24 passes it but fails the second, as 24 & 23 is 16.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

UNINSTRUMENTED void* valloc(std::size_t size) {
    if (!note(size)) return refuse();
    return __interceptor_valloc ? __interceptor_valloc(size) : __libc_valloc(size);
}

// The size is counted as asked for, before any rounding up to whole pages.
UNINSTRUMENTED void* pvalloc(std::size_t size) {
    if (!note(size)) return refuse();
    return __interceptor_pvalloc ? __interceptor_pvalloc(size) : __libc_pvalloc(size);
}

}  // extern "C"

// operator new as the standard library's, over the counted malloc. Replacing it here also
// replaces the sanitizer's, whose delete then frees what malloc gave: the pair stays sound.
UNINSTRUMENTED void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}
UNINSTRUMENTED void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}
// Must not use allocate_or_throw: an exception leaving a noexcept function ends the process, so a
// refusal comes back as null.
UNINSTRUMENTED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size == 0 ? 1 : size);
}
UNINSTRUMENTED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size == 0 ? 1 : size);
}
UNINSTRUMENTED void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned_or_throw(size, alignment);
}
UNINSTRUMENTED void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned_or_throw(size, alignment);
}
// Counted here for the same reason as in allocate_aligned_or_throw, but a refusal gives null.
UNINSTRUMENTED void* operator new(std::size_t size, std::align_val_t alignment,
                                  const std::nothrow_t&) noexcept {
    return note(size) ? aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)
                      : nullptr;
}
UNINSTRUMENTED void* operator new[](std::size_t size, std::align_val_t alignment,
                                    const std::nothrow_t&) noexcept {
    return note(size) ? aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)
                      : nullptr;
}

// free is not replaced here, so blocks return to the allocator that the calls above forwarded to.
// All the forms of delete below do the same.
UNINSTRUMENTED void operator delete(void* p) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// Aligned blocks came from memalign, whose memory free accepts, so the alignment is not needed.
UNINSTRUMENTED void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
UNINSTRUMENTED void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
