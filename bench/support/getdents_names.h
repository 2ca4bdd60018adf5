/* The bare reading of a folder that the C reference programs share: a getdents64 loop that
 * keeps every name (but "." and "..") back to back in one buffer, with an end offset and a
 * kind byte each, every array grown by doubling as the C++ containers it stands for.
 * Exits the process when the folder cannot be opened or memory runs out. */
#ifndef ORVANE_BENCH_GETDENTS_NAMES_H
#define ORVANE_BENCH_GETDENTS_NAMES_H

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct dirent64_record {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

static inline void* grow(void* block, size_t* capacity, size_t need, size_t unit) {
    if (need <= *capacity) return block;
    size_t c = *capacity ? *capacity : 16;
    while (c < need) c *= 2;
    void* p = realloc(block, c * unit);
    if (!p) exit(1);
    *capacity = c;
    return p;
}

struct names {
    char* bytes;
    size_t size, capacity;
    uint32_t* ends;
    unsigned char* kinds;
    size_t count, ends_capacity, kinds_capacity;
};

static inline void getdents_names(const char* dir, struct names* out) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) exit(1);
    static _Alignas(8) char buf[1 << 16];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const struct dirent64_record* d = (const struct dirent64_record*)(buf + off);
            off += d->reclen;
            if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0)))
                continue;
            const size_t len = strlen(d->name);
            out->bytes = grow(out->bytes, &out->capacity, out->size + len + 1, 1);
            memcpy(out->bytes + out->size, d->name, len + 1);
            out->size += len;
            out->ends = grow(out->ends, &out->ends_capacity, out->count + 1, sizeof *out->ends);
            out->kinds = grow(out->kinds, &out->kinds_capacity, out->count + 1, 1);
            out->ends[out->count] = (uint32_t)out->size;
            out->kinds[out->count] = d->type;
            ++out->count;
        }
    }
    close(fd);
}

static inline void free_names(struct names* names) {
    free(names->bytes);
    free(names->ends);
    free(names->kinds);
}

#endif
