/* The reference of the listing's memory figure: a plain C program, linked against libc
 * alone, that reads a folder with a getdents64 loop and holds every name and its kind
 * as any listing must (the names in one buffer, an end offset and a kind byte each,
 * each array grown by doubling), then prints its peak resident size.
 *   bench_listing_names DIR
 * prints "N entries, peak KiB K". */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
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

/* Room for at least need elements of size bytes, doubling; exits when memory runs out. */
static void* grown(void* block, size_t* room, size_t need, size_t size) {
    if (need <= *room) return block;
    size_t next = *room ? *room : 1024;
    while (next < need)
        next *= 2;
    void* moved = realloc(block, next * size);
    if (!moved) exit(1);
    *room = next;
    return moved;
}

static long peak_kib(void) {
    FILE* f = fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    if (!f) return -1;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    fclose(f);
    return kib;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 1;
    char* bytes = NULL;
    uint32_t* ends = NULL;
    unsigned char* kinds = NULL;
    size_t bytes_used = 0, bytes_room = 0, count = 0, ends_room = 0, kinds_room = 0;
    static char buf[1 << 16] __attribute__((aligned(8)));
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const struct dirent64_record* d = (const struct dirent64_record*)(buf + at);
            at += d->reclen;
            if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0)))
                continue;
            const size_t len = strlen(d->name);
            bytes = grown(bytes, &bytes_room, bytes_used + len, 1);
            memcpy(bytes + bytes_used, d->name, len);
            bytes_used += len;
            ends = grown(ends, &ends_room, count + 1, sizeof *ends);
            kinds = grown(kinds, &kinds_room, count + 1, 1);
            ends[count] = (uint32_t)bytes_used;
            kinds[count] = d->type;
            ++count;
        }
    }
    close(fd);
    printf("%zu entries, peak KiB %ld\n", count, peak_kib());
    free(bytes);
    free(ends);
    free(kinds);
    return 0;
}
