// build: component memory=cm32p2_memory world=plugin
// The whole world, whose probe-open and request-activate trap.
#define BEHAVE(name) trap_in(name)
static void trap_in(const char* name);
#include "world_full.c"

static int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static void trap_in(const char* name) {
    if (same(name, "probe-open") || same(name, "request-activate")) __builtin_trap();
}
