// What the component guests share: strings and lists as the canonical ABI lays them out,
// a bump allocator behind the guest's realloc, and the resource built-ins' shapes.
#pragma once

#include "guest.h"

typedef struct {
    const char* ptr;
    uint32_t len;
} str_t;

typedef struct {
    void* ptr;
    uint32_t len;
} list_t;

#define STR(s) ((str_t){s, sizeof(s) - 1})

static inline int str_eq(str_t a, const char* b) {
    uint32_t n = 0;
    while (b[n]) ++n;
    return a.len == n && memcmp(a.ptr, b, n) == 0;
}

// Guest memory handed out by realloc; nothing is ever freed.
static uint8_t heap[64 * 1024] __attribute__((aligned(16)));
static uint32_t heap_top;

static inline void* bump(uint32_t align, uint32_t size) {
    heap_top = (heap_top + align - 1) & ~(align - 1);
    void* at = heap + heap_top;
    heap_top += size;
    if (heap_top > sizeof heap) __builtin_trap();
    return at;
}

static inline void* bump_realloc(void* old, uint32_t old_size, uint32_t align, uint32_t size) {
    void* at = bump(align, size);
    if (old) memcpy(at, old, old_size < size ? old_size : size);
    return at;
}

// The return area of a call whose results do not fit in one core value.
static uint8_t ret_area[256] __attribute__((aligned(8)));
