// build: component memory=cm32p2_memory wit=wit/hooks.wit world=hooks
// The whole plug-in world, with exports that can be told to act first: spin for ever, trap,
// call the host's hook, sleep on the monotonic clock (once, or in an endless loop of short
// sleeps), or wait for the host. Waits are only allowed in the exports of async type.
#define BEHAVE(name) behave(name)
static void behave(const char* name);
#include "world_full.c"

IMPORT("cm32p2|test:hooks/hook", "poke") uint32_t hook_poke(uint32_t);
IMPORT("cm32p2|test:hooks/hook", "wait") void hook_wait(uint32_t);
IMPORT("cm32p2|wasi:clocks/monotonic-clock@0.3", "wait-for") void clock_wait_for(uint64_t);

enum { kNothing, kSpin, kTrap, kPoke, kSleepLoop, kSleepOnce, kHostWait };

static struct {
    char name[32];
    uint32_t action, arg;
} rules[8];
static uint32_t rule_count;
static volatile uint32_t spins;

static int same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static void behave(const char* name) {
    for (uint32_t i = 0; i < rule_count; ++i) {
        if (!same(rules[i].name, name)) continue;
        const uint32_t arg = rules[i].arg;
        switch (rules[i].action) {
            case kSpin:
                for (;;) ++spins;
            case kTrap:
                __builtin_trap();
            case kPoke:
                hook_poke(arg);
                return;
            case kSleepLoop:
                for (;;) clock_wait_for(1000000);  // 1 ms
            case kSleepOnce:
                clock_wait_for((uint64_t)arg * 1000000);
                return;
            case kHostWait:
                hook_wait(arg);
                return;
        }
    }
}

EXPORT("cm32p2|test:hooks/driver|behave") void driver_behave(const char* p, uint32_t n,
                                                             uint32_t action, uint32_t arg) {
    uint32_t i = 0;
    while (i < rule_count && !(str_eq((str_t){p, n}, rules[i].name))) ++i;
    if (i == rule_count) {
        if (rule_count == 8 || n >= sizeof rules[0].name) __builtin_trap();
        ++rule_count;
        memcpy(rules[i].name, p, n);
        rules[i].name[n] = 0;
    }
    rules[i].action = action;
    rules[i].arg = arg;
}
