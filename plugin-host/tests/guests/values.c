// build: component memory=cm32p2_memory wit=wit/values.wit world=values
// Echoes values of the plug-in interface, calls the host's plug-in interface from inside its
// exports, and keeps counters as resources of its own.
#include "abi.h"

#define ECHO(name) EXPORT("cm32p2|test:values/echo|" name)
#define CALLS(name) EXPORT("cm32p2|test:values/calls|" name)
#define COUNTERS(name) EXPORT("cm32p2|test:values/counters|" name)

EXPORT("cm32p2_realloc") void* cabi_realloc(void* old, uint32_t old_size, uint32_t align,
                                            uint32_t size) {
    // The canonical ABI calls this export for room in guest memory for the strings and lists it
    // lowers, so the pointers that the exports below receive were handed out here.
    return bump_realloc(old, old_size, align, size);
}

EXPORT("cm32p2_initialize") void initialize(void) {}

// ---- echo: a list comes back as it was lowered into this memory

static uint8_t* same_list(void* ptr, uint32_t len) {
    *(list_t*)ret_area = (list_t){ptr, len};
    // This is the address of the pair, not of the list: a result of more than one flat value goes
    // back through memory.
    return ret_area;
}

#define ECHO_LIST(export, fn) \
    ECHO(export) uint8_t* fn(void* ptr, uint32_t len) { return same_list(ptr, len); }

ECHO_LIST("error-codes", error_codes)
ECHO_LIST("flag-sets", flag_sets)
ECHO_LIST("permissions", permissions)
ECHO_LIST("stats", stats)
ECHO_LIST("entries", entries)
ECHO_LIST("infos", infos)
ECHO_LIST("nodes", nodes)
ECHO_LIST("contexts", contexts)
ECHO_LIST("commands", commands)
ECHO_LIST("responses", responses)
ECHO_LIST("chrome", chrome)

typedef struct {
    // The field order fixes the offsets the host lifts from: a at 0, b at 8, c at 16, d at 24
    // after four bytes of padding, e at 32, f at 36, g at 38 and h at 40.
    int64_t a;
    uint64_t b;
    float c;
    double d;
    uint32_t e;
    int8_t f;
    uint16_t g;
    uint8_t h;
} numbers_t;

// Narrow integers arrive widened to 32 bits, and the casts cut them back to their fields: an f of
// -1 is stored as the one byte 0xff.
ECHO("numbers") uint8_t* numbers(int64_t a, int64_t b, float c, double d, uint32_t e, int32_t f,
                                 int32_t g, int32_t h) {
    *(numbers_t*)ret_area = (numbers_t){a, (uint64_t)b, c, d, e, (int8_t)f, (uint16_t)g, (uint8_t)h};
    return ret_area;
}

// ---- calls into the host

IMPORT("cm32p2|orvane:host/plugin-host", "log") void host_log(uint32_t level, const char*, uint32_t);
IMPORT("cm32p2|orvane:host/plugin-host", "apply-command") void host_apply(void* command, void* ret);
IMPORT("cm32p2|orvane:host/plugin-host", "get-panel-context") void host_panel(uint32_t side,
                                                                              void* ret);

CALLS("call-log") void call_log(uint32_t level, const char* message, uint32_t len) {
    host_log(level, message, len);
}

static uint8_t command[1024] __attribute__((aligned(8)));
static uint8_t answered[1024] __attribute__((aligned(8)));

// result<_, string> from the host: disc at 0, the string at 4; handed on as option<string>.
CALLS("call-apply") uint8_t* call_apply(uint32_t command_case) {
    // Clearing the payload makes any string or list in the command empty, and keeps bytes of an
    // earlier call out of it.
    memset(command, 0, sizeof command);
    command[0] = (uint8_t)command_case;
    memset(answered, 0, sizeof answered);
    host_apply(command, answered);
    // Twelve bytes cover the case and the string's pointer and length at 4 and 8. Error is case 1
    // like some, and success is case 0 like none, so no renumbering is needed.
    memcpy(ret_area, answered, 12);
    return ret_area;
}

CALLS("call-panel") uint32_t call_panel(uint32_t side) {
    memset(answered, 0, sizeof answered);
    host_panel(side, answered);
    return answered[0];
}

// ---- counters

IMPORT("cm32p2|_ex_test:values/counters", "counter_new") uint32_t counter_new(uint32_t rep);
IMPORT("cm32p2|_ex_test:values/counters", "counter_rep") uint32_t counter_rep(uint32_t handle);
IMPORT("cm32p2|_ex_test:values/counters", "counter_drop") void counter_drop(uint32_t handle);
IMPORT("cm32p2|orvane:host/container-file", "descriptor_drop") void file_drop(uint32_t handle);

// A counter's rep is its slot plus one.
static uint32_t values[16];
static uint8_t used[16];

// Takes the lowest free slot, so a slot that counter_dtor freed is given out again and its old
// value overwritten.
static uint32_t new_counter(uint32_t start) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (!used[i]) {
            used[i] = 1;
            values[i] = start;
            // Slot 0 gets rep 1 and slot 15 gets rep 16, so a rep is never zero; each reader takes
            // the one off again.
            return counter_new(i + 1);
        }
    }
    __builtin_trap();
}

COUNTERS("[constructor]counter") uint32_t construct(uint32_t start) { return new_counter(start); }
COUNTERS("make") uint32_t make(uint32_t start) { return new_counter(start); }
// A method is handed the rep itself, not a handle, so counter_rep is not needed. A counter started
// at 5 answers 6.
COUNTERS("[method]counter.bump") uint32_t bump_counter(uint32_t rep) { return ++values[rep - 1]; }
COUNTERS("take") uint32_t take(uint32_t handle) {
    // counter_rep needs a handle that still exists, so the value is read before the drop, which
    // runs counter_dtor and frees the slot.
    const uint32_t value = values[counter_rep(handle) - 1];
    counter_drop(handle);
    return value;
}
COUNTERS("live") uint32_t live(void) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 16; ++i)
        n += used[i];
    return n;
}
COUNTERS("peek") uint32_t peek(uint32_t file) {
    file_drop(file);
    return file;
}
COUNTERS("counter_dtor") void counter_dtor(uint32_t rep) { used[rep - 1] = 0; }
