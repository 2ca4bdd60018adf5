// build: component memory=cm32p2_memory wit=wit/values.wit world=misbehaving
// Each export breaks one rule of the canonical ABI in what it hands back; `fine` keeps them.
#include "abi.h"

#define FAULT(name) EXPORT("cm32p2|test:values/faults|" name)

// Every allocation the host asks for lands beyond the end of memory.
EXPORT("cm32p2_realloc") void* cabi_realloc(void* old, uint32_t old_size, uint32_t align,
                                            uint32_t size) {
    return (void*)0xfffff000u;
}

EXPORT("cm32p2_initialize") void initialize(void) {}

static uint8_t* zeroed(void) {
    memset(ret_area, 0, sizeof ret_area);
    return ret_area;
}

FAULT("fine") uint32_t fine(void) { return 7; }
FAULT("option-discriminant") uint8_t* option_discriminant(void) {
    uint8_t* r = zeroed();
    r[0] = 2;
    return r;
}
FAULT("error-code-discriminant") uint8_t* error_code_discriminant(void) {
    uint8_t* r = zeroed();
    r[0] = 1;
    r[4] = 37;
    return r;
}
FAULT("ui-node-discriminant") uint8_t* ui_node_discriminant(void) {
    uint8_t* r = zeroed();
    r[0] = 11;
    return r;
}
// some(host-command 8): the payload sits at 4 or 8, by the command's alignment.
FAULT("host-command-discriminant") uint8_t* host_command_discriminant(void) {
    uint8_t* r = zeroed();
    r[0] = 1;
    r[4] = 8;
    r[8] = 8;
    return r;
}
FAULT("string-out-of-bounds") uint8_t* string_out_of_bounds(void) {
    uint8_t* r = zeroed();
    *(str_t*)r = (str_t){(const char*)0xfffffff0u, 100};
    return r;
}
FAULT("invalid-utf8") uint8_t* invalid_utf8(void) {
    uint8_t* r = zeroed();
    *(str_t*)r = (str_t){"\xff\xfe", 2};
    return r;
}
FAULT("misaligned-return-area") uint8_t* misaligned_return_area(void) { return zeroed() + 4; }
FAULT("realloc-out-of-bounds") uint32_t realloc_out_of_bounds(const char* s, uint32_t n) {
    return n;
}

IMPORT("cm32p2|_ex_test:values/faults", "thing_new") uint32_t thing_new(uint32_t rep);
IMPORT("cm32p2|_ex_test:values/faults", "thing_drop") void thing_drop(uint32_t handle);

FAULT("[method]thing.get") uint32_t thing_get(uint32_t rep) { return rep; }
// A handle already dropped.
FAULT("dangling-handle") uint32_t dangling_handle(void) {
    const uint32_t h = thing_new(1);
    thing_drop(h);
    return h;
}
FAULT("keep-borrow") void keep_borrow(uint32_t file) {}
FAULT("hold") void hold(uint32_t file) {}
FAULT("thing_dtor") void thing_dtor(uint32_t rep) {}
