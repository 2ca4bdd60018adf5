/* The reference of the listing's memory figure: a plain C program, linked against libc
 * alone, that reads a folder with a getdents64 loop and holds every name and its kind
 * as any listing must (../support/getdents_names.h), then prints its peak resident size.
 *   bench_listing_names DIR
 * prints "N entries, peak KiB K". */

#define _GNU_SOURCE
#include <stdio.h>

#include "../support/getdents_names.h"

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
    struct names names = {0};
    getdents_names(argv[1], &names);
    printf("%zu entries, peak KiB %ld\n", names.count, peak_kib());
    free_names(&names);
    return 0;
}
