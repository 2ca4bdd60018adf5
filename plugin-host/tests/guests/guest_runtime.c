// build: none (linked into every C guest)
#include "guest.h"

// Plain loops, kept from being turned back into calls of themselves.
#define NO_BUILTIN(name) __attribute__((no_builtin(name)))

NO_BUILTIN("memcpy") void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dst;
}

NO_BUILTIN("memmove") void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    // With dst below src, going upward reads each overlapping byte before it is overwritten;
    // otherwise the copy has to run down from the end.
    if (d < s) {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    } else {
        // The test comes before the decrement, so n = 3 visits 2, 1, 0 and n = 0 visits nothing,
        // though size_t cannot go negative.
        for (size_t i = n; i-- > 0;)
            d[i] = s[i];
    }
    return dst;
}

NO_BUILTIN("memset") void* memset(void* dst, int c, size_t n) {
    unsigned char* d = dst;
    for (size_t i = 0; i < n; ++i)
        d[i] = (unsigned char)c;
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so 0x80 ranks above 0x7f.
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
