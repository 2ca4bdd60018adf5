// FNV-1a, shared by the guest and the native build of the benchmark.
#pragma once

#include <stdint.h>

static inline uint32_t fnv1a_bytes(const unsigned char* p, int32_t len) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}
