// What the file-system test guests share: strings and lists as the canonical ABI lays them
// out, the return area, and the export and import names of the plug-in world.
#pragma once

#include "guest.h"

typedef struct {
    const char* ptr;
    uint32_t len;
} str_t;

typedef struct {
    const void* ptr;
    uint32_t len;
} list_t;

#define STR(s) ((str_t){s, sizeof(s) - 1})

static uint32_t length(const char* s) {
    uint32_t n = 0;
    while (s[n])
        ++n;
    return n;
}

static int str_eq(str_t a, const char* b) {
    const uint32_t n = length(b);
    return a.len == n && memcmp(a.ptr, b, n) == 0;
}

// The return area of a call whose results do not fit in one core value.
static uint8_t ret_area[256] __attribute__((aligned(8)));

#define FS(name) EXPORT("orvane:vfs/filesystem#" name)
#define FS_ASYNC(name) EXPORT("[async-lift]orvane:vfs/filesystem#" name)
#define FS_CALLBACK(name) EXPORT("[callback][async-lift]orvane:vfs/filesystem#" name)
#define FS_IMPORT(name) IMPORT("[export]orvane:vfs/filesystem", name)
#define VFS(name) EXPORT("orvane:vfs/vfs-plugin#" name)
#define VFS_IMPORT(name) IMPORT("[export]orvane:vfs/vfs-plugin", name)
#define UI(name) EXPORT("orvane:ui/ui-plugin#" name)
