// build: core
// Host imports of every number type, memory, traps and the loops the benchmarks time.
#include "fnv1a.h"
#include "guest.h"

IMPORT("host", "i32") int32_t host_i32(int32_t);
IMPORT("host", "i64") int64_t host_i64(int64_t);
IMPORT("host", "f32") float host_f32(float);
IMPORT("host", "f64") double host_f64(double);
IMPORT("host", "mixed") double host_mixed(int32_t, int64_t, float, double);
IMPORT("host", "fail") void host_fail(void);
IMPORT("host", "noop") void host_noop(void);

EXPORT("call_i32") int32_t call_i32(int32_t x) { return host_i32(x) + 1; }
EXPORT("call_i64") int64_t call_i64(int64_t x) { return host_i64(x) + 1; }
EXPORT("call_f32") float call_f32(float x) { return host_f32(x) * 2.0f; }
EXPORT("call_f64") double call_f64(double x) { return host_f64(x) * 2.0; }
EXPORT("call_mixed") double call_mixed(int32_t a, int64_t b, float c, double d) {
    return host_mixed(a, b, c, d);
}
EXPORT("call_fail") void call_fail(void) { host_fail(); }
EXPORT("call_noop") void call_noop(void) { host_noop(); }
EXPORT("noop") void noop(void) {}

static unsigned char buffer[256];

EXPORT("buffer") unsigned char* buffer_ptr(void) { return buffer; }
EXPORT("fill") void fill(unsigned char* dst, int32_t len, int32_t byte) {
    for (int32_t i = 0; i < len; ++i) dst[i] = (unsigned char)(byte + i);
}
// Grows memory by `pages` and writes `byte` at the first new byte; gives its address.
EXPORT("grow_and_write") int32_t grow_and_write(int32_t pages, int32_t byte) {
    int32_t old = __builtin_wasm_memory_grow(0, pages);
    if (old < 0) return -1;
    unsigned char* first = (unsigned char*)(uintptr_t)(old * 65536);
    *first = (unsigned char)byte;
    return old * 65536;
}
EXPORT("memory_pages") int32_t memory_pages(void) { return __builtin_wasm_memory_size(0); }
EXPORT("sum") int32_t sum(const unsigned char* p, int32_t len) {
    int32_t total = 0;
    for (int32_t i = 0; i < len; ++i) total += p[i];
    return total;
}

EXPORT("trap_unreachable") void trap_unreachable(void) { __builtin_trap(); }
EXPORT("load") int32_t load(int32_t address) { return *(volatile int32_t*)(uintptr_t)address; }
EXPORT("div") int32_t divide(int32_t a, int32_t b) { return a / b; }
// Recursion on the engine's stack alone: the indirect call keeps the compiler from
// turning it into a loop, and no local lives in linear memory.
int32_t recurse(int32_t n);
static int32_t (*volatile recurse_next)(int32_t) = recurse;
EXPORT("recurse") int32_t recurse(int32_t n) {
    if (n == 0) return 0;
    return recurse_next(n - 1) + 1;
}

// FNV-1a over `len` bytes at `p`.
EXPORT("fnv1a") uint32_t fnv1a(const unsigned char* p, int32_t len) { return fnv1a_bytes(p, len); }
