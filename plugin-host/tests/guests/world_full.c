// build: component memory=cm32p2_memory world=plugin
// A plug-in of the whole world by hand: one protocol "demo", a UI instance, and file-system
// methods that answer with errors. The async-typed functions trap: their streams come later.
// The reduced variants leave exports out with NO_UI, NO_VFS and NO_DIALOG_EVENT; with
// ASYNC_STREAMS the includer gives read-stream, write-stream, open-at and
// scan-directories-at itself.
#include "abi.h"

// A guest that includes this file may act first in the exports it names (see world_hooks.c).
#ifndef BEHAVE
#define BEHAVE(name)
#endif

// LEGACY_NAMES: the older name forms, which async callback exports still need.
#ifdef LEGACY_NAMES
#define FS(name) EXPORT("orvane:vfs/filesystem#" name)
#define VFS(name) EXPORT("orvane:vfs/vfs-plugin#" name)
#define UI(name) EXPORT("orvane:ui/ui-plugin#" name)
#define DTOR(iface, res) EXPORT(iface "#[dtor]" res)
#define RESOURCE_NEW(iface, res) IMPORT("[export]" iface, "[resource-new]" res)
#define HOST_IMPORT(iface, name) IMPORT(iface, name)
#define REALLOC_EXPORT EXPORT("cabi_realloc")
#define INITIALIZE_EXPORT EXPORT("_initialize")
#else
#define FS(name) EXPORT("cm32p2|orvane:vfs/filesystem|" name)
#define VFS(name) EXPORT("cm32p2|orvane:vfs/vfs-plugin|" name)
#define UI(name) EXPORT("cm32p2|orvane:ui/ui-plugin|" name)
#define DTOR(iface, res) EXPORT("cm32p2|" iface "|" res "_dtor")
#define RESOURCE_NEW(iface, res) IMPORT("cm32p2|_ex_" iface, res "_new")
#define HOST_IMPORT(iface, name) IMPORT("cm32p2|" iface, name)
#define REALLOC_EXPORT EXPORT("cm32p2_realloc")
#define INITIALIZE_EXPORT EXPORT("cm32p2_initialize")
#endif

HOST_IMPORT("orvane:host/plugin-host", "log") void host_log(uint32_t level, const char*, uint32_t);

// Live resources of each kind, so that the host sees destructors run.
static uint32_t live_protos, live_instances;

REALLOC_EXPORT void* cabi_realloc(void* old, uint32_t old_size, uint32_t align, uint32_t size) {
    return bump_realloc(old, old_size, align, size);
}

INITIALIZE_EXPORT void initialize(void) {}

static uint8_t* answer(uint32_t size) {
    memset(ret_area, 0, size);
    return ret_area;
}

#ifndef NO_VFS
// result<_, error-code> and the like with an error case and no payload: disc 1, code at 4.
static uint8_t* error_result(uint8_t code) {
    uint8_t* r = answer(20);
    r[0] = 1;
    r[4] = code;
    return r;
}

enum { kAccess = 0, kNoEntry = 19, kUnsupported = 26 };

RESOURCE_NEW("orvane:vfs/filesystem", "descriptor") uint32_t descriptor_new(uint32_t);
RESOURCE_NEW("orvane:vfs/filesystem", "read-directory-result")
uint32_t read_directory_result_new(uint32_t);
RESOURCE_NEW("orvane:vfs/vfs-plugin", "proto") uint32_t proto_new(uint32_t);

FS("[method]read-directory-result.read-stat-all") uint8_t* read_stat_all(uint32_t self, uint32_t f) {
    BEHAVE("read-stat-all");
    __builtin_trap();
}
FS("[method]descriptor.chrome-title") uint8_t* chrome_title(uint32_t self) {
    BEHAVE("chrome-title");
    uint8_t* r = answer(20);
    *(str_t*)r = STR("Demo");
    r[8] = 1;  // icon: directory
    return r;
}
FS("[method]descriptor.get-type") uint8_t* get_type(uint32_t self) {
    BEHAVE("get-type");
    uint8_t* r = answer(20);
    r[4] = 2;  // ok: directory
    return r;
}
FS("[method]descriptor.get-flags") uint8_t* get_flags(uint32_t self) {
    BEHAVE("get-flags");
    uint8_t* r = answer(20);
    r[4] = 0xc3;  // read, write and two bits no flag names
    return r;
}
FS("[method]descriptor.remove") uint8_t* remove_(uint32_t self, uint32_t flags) {
    BEHAVE("remove");
    return error_result(kAccess);
}
FS("[method]descriptor.stat") uint8_t* stat(uint32_t self) {
    BEHAVE("stat");
    uint8_t* r = answer(192);
    r[8] = 5;                       // regular-file
    *(uint64_t*)(r + 24) = 42;      // size; every optional field none
    return r;
}
FS("[method]descriptor.set-stat") uint8_t* set_stat(uint8_t* args) {
    BEHAVE("set-stat");
    return error_result(kUnsupported);
}
FS("[method]descriptor.sync") uint8_t* sync_(uint32_t self) {
    BEHAVE("sync");
    return answer(20);
}
#ifndef ASYNC_STREAMS
FS("[method]descriptor.read-stream") uint8_t* read_stream(uint32_t self, uint64_t offset) {
    BEHAVE("read-stream");
    __builtin_trap();
}
#endif
#ifndef ASYNC_STREAMS
FS("[method]descriptor.write-stream") uint8_t* write_stream(uint32_t self, uint32_t data,
                                                             uint64_t offset) {
    BEHAVE("write-stream");
    __builtin_trap();
}
#endif
FS("[method]descriptor.remove-at") uint8_t* remove_at(uint32_t self, const char* p, uint32_t n,
                                                     uint32_t flags) {
    BEHAVE("remove-at");
    return str_eq((str_t){p, n}, "x") ? answer(20) : error_result(kNoEntry);
}
FS("[method]descriptor.remove-all") uint8_t* remove_all(uint32_t self, void* names, uint32_t n,
                                                       uint32_t flags) {
    BEHAVE("remove-all");
    return answer(20);
}
FS("[method]descriptor.rename-at") uint8_t* rename_at(uint32_t self, const char* op, uint32_t on,
                                                     uint32_t new_dir, const char* np,
                                                     uint32_t nn) {
    BEHAVE("rename-at");
    return answer(20);
}
#ifndef ASYNC_STREAMS
FS("[method]descriptor.open-at") uint8_t* open_at(uint8_t* args) {
    BEHAVE("open-at");
    __builtin_trap();
}
#endif
FS("[method]descriptor.stat-at") uint8_t* stat_at(uint32_t self, const char* p, uint32_t n) {
    BEHAVE("stat-at");
    // The stat's 8-byte fields put the error's payload at 8.
    uint8_t* r = answer(192);
    r[0] = 1;
    r[8] = kNoEntry;
    return r;
}
FS("[method]descriptor.set-stat-at") uint8_t* set_stat_at(uint8_t* args) {
    BEHAVE("set-stat-at");
    return answer(20);
}
FS("[method]descriptor.create-directory-at") uint8_t* create_directory_at(uint8_t* args) {
    BEHAVE("create-directory-at");
    return answer(20);
}
FS("[method]descriptor.read-directory-at") uint8_t* read_directory_at(uint32_t self,
                                                                     const char* p, uint32_t n,
                                                                     uint32_t fields) {
    BEHAVE("read-directory-at");
    __builtin_trap();
}
#ifndef ASYNC_STREAMS
FS("[method]descriptor.scan-directories-at") uint8_t* scan_directories_at(uint32_t self,
                                                                         void* paths, uint32_t n,
                                                                         uint32_t fields) {
    BEHAVE("scan-directories-at");
    __builtin_trap();
}
#endif
DTOR("orvane:vfs/filesystem", "read-directory-result") void read_directory_result_dtor(uint32_t rep) {}
DTOR("orvane:vfs/filesystem", "descriptor") void descriptor_dtor(uint32_t rep) {}

// ---- protocols

VFS("get-proto") uint8_t* get_proto(const char* p, uint32_t n) {
    BEHAVE("get-proto");
    uint8_t* r = answer(8);
    if (str_eq((str_t){p, n}, "demo")) {
        r[0] = 1;
        *(uint32_t*)(r + 4) = proto_new(0x50 + live_protos++);
    }
    return r;
}
VFS("[method]proto.proto-info") uint8_t* proto_info(uint32_t self) {
    BEHAVE("proto-info");
    uint8_t* r = answer(8);
    // The rep says which proto this is; only "demo" is made.
    *(str_t*)r = self >= 0x50 ? STR("demo") : STR("?");
    return r;
}
// A permission: kind (disc, string at 4), read at 12, write at 13, reason at 16.
typedef struct {
    uint8_t kind;
    str_t payload;
    uint8_t read, write;
    str_t reason;
} permission_t;

VFS("[method]proto.probe-open") uint8_t* probe_open(uint32_t self, const char* p, uint32_t n,
                                                   uint32_t intent, uint32_t has_mount,
                                                   const char* mp, uint32_t mn, uint32_t has_path,
                                                   const char* pp, uint32_t pn) {
    BEHAVE("probe-open");
    if (n == 0) return error_result(11);  // invalid
    uint8_t* r = answer(20);
    if (p[0] == '/') {
        permission_t* perm = bump(4, sizeof(permission_t));
        *perm = (permission_t){0, {p, n}, 1, (uint8_t)(intent == 1), STR("browse")};
        *(list_t*)(r + 4) = (list_t){perm, 1};
    }
    return r;
}
VFS("[method]proto.open") uint8_t* open_(uint32_t self, uint32_t a, uint32_t b, uint32_t c,
                                        uint32_t d, uint32_t e, uint32_t f, uint32_t g) {
    BEHAVE("open");
    __builtin_trap();
}
DTOR("orvane:vfs/vfs-plugin", "proto") void proto_dtor(uint32_t rep) { --live_protos; }
#endif

#ifndef NO_UI
RESOURCE_NEW("orvane:ui/ui-plugin", "instance") uint32_t instance_new(uint32_t);

// The parameters of the instance methods: self at 0, the panel context at 4.
#include "panel_context.h"

typedef struct {
    uint32_t self;
    panel_context_t ctx;
    list_t third;  // names of decorate-listing; the action's id string of handle-action
} instance_args_t;

UI("request-activate") uint8_t* request_activate(void) {
    BEHAVE("request-activate");
#ifdef REFUSE_ACTIVATION
    uint8_t* r = answer(16);
    r[0] = 1;                                    // err
    r[4] = 7;                                    // io
    *(str_t*)(r + 8) = STR("activation refused");
    return r;
#else
    host_log(1, "activation asked", 16);
    return answer(16);  // ok, no permissions
#endif
}
UI("activate") uint8_t* activate(void) {
    BEHAVE("activate");
    uint8_t* r = answer(16);
    *(uint32_t*)(r + 4) = instance_new(0x70 + live_instances++);
    return r;
}
UI("[method]instance.applies-to") uint32_t applies_to(instance_args_t* a) {
    BEHAVE("applies-to");
    return a->ctx.writable && a->ctx.panel == 1;
}
UI("[method]instance.render-panel-chrome") uint8_t* render_panel_chrome(instance_args_t* a) {
    BEHAVE("render-panel-chrome");
    return answer(16);  // nothing at the top or the bottom
}
// An entry-decoration: name, then its tone at 8.
typedef struct {
    str_t name;
    uint8_t tone;
} decoration_t;

UI("[method]instance.decorate-listing") uint8_t* decorate_listing(instance_args_t* a) {
    BEHAVE("decorate-listing");
    const str_t* names = a->third.ptr;
    decoration_t* out = bump(4, a->third.len * sizeof(decoration_t));
    uint32_t count = 0;
    for (uint32_t i = 0; i < a->third.len; ++i) {
        if (names[i].len && names[i].ptr[0] == '.') continue;  // hidden names get no tone
        out[count++] = (decoration_t){names[i], (uint8_t)(i % 5)};
    }
    uint8_t* r = answer(8);
    *(list_t*)r = (list_t){out, count};
    return r;
}
UI("[method]instance.handle-action") uint8_t* handle_action(instance_args_t* a) {
    BEHAVE("handle-action");
    const str_t id = *(const str_t*)&a->third;
    uint8_t* r = answer(16);
    if (str_eq(id, "reload")) r[0] = 1, r[8] = 5;  // some(reload-panel)
    if (str_eq(id, "up")) r[0] = 1, r[8] = 3;      // some(go-up)
    return r;
}
#ifndef NO_DIALOG_EVENT
UI("[method]instance.handle-dialog-event") uint8_t* handle_dialog_event(uint8_t* args) {
    BEHAVE("handle-dialog-event");
    return answer(128);  // keep
}
#endif
DTOR("orvane:ui/ui-plugin", "instance") void instance_dtor(uint32_t rep) { --live_instances; }
#endif
