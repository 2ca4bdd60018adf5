/* The reference of a panel's first open in a fresh process: a C program linked against
 * libc alone that does nothing but the getdents64 loop, keeping every name in one buffer
 * with an end offset and a kind each (and, with --sort, a one-thread sort of the names by
 * their bytes). A C++ program pays about a millisecond more to start (libstdc++, libm,
 * libgcc_s and their initialisers), which is no part of the system calls' cost.
 *   bench_panel_getdents DIR [--sort]
 *
 * The sort is an introsort with the comparison inlined, as std::sort over string views
 * is, so that the processor time of a sorted open is measured against the same work. */

#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>

#include "../support/getdents_names.h"

struct view {
    const char* data;
    size_t size;
};

/* std::string_view's operator<. */
static inline int view_less(struct view a, struct view b) {
    const int c = memcmp(a.data, b.data, a.size < b.size ? a.size : b.size);
    return c < 0 || (c == 0 && a.size < b.size);
}

static inline void swap_views(struct view* a, struct view* b) {
    const struct view t = *a;
    *a = *b;
    *b = t;
}

static void insertion_sort(struct view* v, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const struct view x = v[i];
        size_t j = i;
        for (; j > 0 && view_less(x, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

static void sift_down(struct view* v, size_t root, size_t n) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && view_less(v[child], v[child + 1])) ++child;
        if (!view_less(v[root], v[child])) return;
        swap_views(&v[root], &v[child]);
        root = child;
    }
}

static void heap_sort(struct view* v, size_t n) {
    for (size_t i = n / 2; i-- > 0;) sift_down(v, i, n);
    for (size_t end = n; end-- > 1;) {
        swap_views(&v[0], &v[end]);
        sift_down(v, 0, end);
    }
}

/* Quicksort on a median of three down to runs of 16, heapsort past a depth of 2 log n,
 * then one insertion pass: std::sort's scheme. */
static void intro_sort(struct view* v, size_t n, int depth) {
    while (n > 16) {
        if (depth-- == 0) {
            heap_sort(v, n);
            return;
        }
        const size_t mid = n / 2;
        if (view_less(v[mid], v[0])) swap_views(&v[mid], &v[0]);
        if (view_less(v[n - 1], v[0])) swap_views(&v[n - 1], &v[0]);
        if (view_less(v[n - 1], v[mid])) swap_views(&v[n - 1], &v[mid]);
        const struct view pivot = v[mid];
        size_t i = 0, j = n - 1;
        for (;;) {
            while (view_less(v[i], pivot)) ++i;
            while (view_less(pivot, v[j])) --j;
            if (i >= j) break;
            swap_views(&v[i], &v[j]);
            ++i;
            --j;
        }
        intro_sort(v + j + 1, n - j - 1, depth);
        n = j + 1;
    }
}

static void sort_views(struct view* v, size_t n) {
    int depth = 0;
    for (size_t m = n; m > 1; m >>= 1) depth += 2;
    intro_sort(v, n, depth);
    insertion_sort(v, n);
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    struct names names = {0};
    getdents_names(argv[1], &names);
    if (argc > 2 && strcmp(argv[2], "--sort") == 0) {
        struct view* sorted = malloc((names.count ? names.count : 1) * sizeof *sorted);
        if (!sorted) return 1;
        uint32_t begin = 0;
        for (size_t i = 0; i < names.count; ++i) {
            sorted[i].data = names.bytes + begin;
            sorted[i].size = names.ends[i] - begin;
            begin = names.ends[i];
        }
        sort_views(sorted, names.count);
        return names.count > 1 && view_less(sorted[1], sorted[0]);
    }
    return names.count == 0;
}
