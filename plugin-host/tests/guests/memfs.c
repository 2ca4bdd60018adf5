// build: component world=plugin manifest=top:manifests/memfs.json
// An in-memory file system plug-in with protocol "memfs". Its streaming exports are async
// callback functions: each returns its streams at once through task.return and then
// writes them one step per turn of the event loop, so that the host sees its data only
// while it runs the loop. Listings come in batches of two with the listing future after
// the stream; reads come in chunks of up to 64 KiB, never across a page, with their
// completion; write-stream reads the host's stream to its end. Nothing is written before
// the first turn, when the host holds the returned ends. Like the host's disk, a rename
// replaces nothing, a create or a rename makes missing parents and a scan skips what is
// no directory. File contents lie in 64 KiB pages on a heap that grows the memory, so a
// file may take most of 4 GiB.
// Failure modes are chosen by path name:
//   a read of a file named "fail-read" ends with the completion io after its first chunk;
//   a listing of a directory named "fail-listing" gives the error no-entry after its first
//   batch; a path named "trap" traps; an open whose target URI holds "fail-open" fails
//   with no-entry; a probe of a path holding "ask-host" asks for the network host
//   "memfs.example", which the manifest does not grant.
// The tree at an instance's first open: /docs/readme.txt, /docs/old.txt (mtime in 1969),
// /big.bin (10000 bytes), /fail-read (5000 bytes), /fail-listing/ with three files,
// /empty/.
#include "fs_guest.h"

enum { kYield = 1, kExit = 0 };
enum { kCopyDropped = 1 };
enum {
    kExist = 6,
    kInvalid = 11,
    kIo = 12,
    kIsDirectory = 13,
    kNoEntry = 19,
    kNotDirectory = 23,
    kNotEmpty = 24,
    kUnsupported = 26
};
enum { kTypeDirectory = 2, kTypeRegularFile = 5 };

// ---- memory: the host's lowerings and the file contents, never freed, on a heap that
// grows the memory as it needs

extern uint8_t __heap_base;
static uintptr_t heap_top, heap_end;

static void* alloc(uint32_t align, uint32_t size) {
    enum { kWasmPage = 65536 };
    if (!heap_top) {
        heap_top = (uintptr_t)&__heap_base;
        heap_end = __builtin_wasm_memory_size(0) * (uintptr_t)kWasmPage;
    }
    const uintptr_t at = (heap_top + align - 1) & ~(uintptr_t)(align - 1);
    if (at < heap_top || size > UINTPTR_MAX - at) __builtin_trap();
    if (at + size > heap_end) {
        const uintptr_t pages = (at + size - heap_end + kWasmPage - 1) / kWasmPage;
        if (__builtin_wasm_memory_grow(0, pages) == (size_t)-1) __builtin_trap();
        heap_end += pages * kWasmPage;
    }
    heap_top = at + size;
    return (void*)at;
}

EXPORT("cabi_realloc")
void* cabi_realloc(void* old, uint32_t old_size, uint32_t align, uint32_t size) {
    void* at = alloc(align, size);
    if (old) memcpy(at, old, old_size < size ? old_size : size);
    return at;
}

IMPORT("$root", "[context-get-0]") void* context_get(void);
IMPORT("$root", "[context-set-0]") void context_set(void*);

// ---- the tree

// A file's bytes lie in pages of kPage bytes; a page past the size may hold old bytes.
enum { kPage = 65536 };

typedef struct {
    uint8_t used, is_dir;
    int32_t parent;
    char name[40];
    uint32_t name_len;
    uint8_t** pages;
    uint32_t page_count, page_cap;
    uint32_t size;
    int64_t mtime_s;
    uint32_t mtime_ns;
    uint32_t mode;
} node_t;

enum { kNodes = 128 };
static node_t nodes[kNodes];

static int32_t add_node(int32_t parent, const char* name, uint32_t len, int dir) {
    for (int32_t i = 0; i < kNodes; ++i) {
        if (nodes[i].used) continue;
        if (len > sizeof nodes[i].name) return -1;
        node_t* n = &nodes[i];
        memset(n, 0, sizeof *n);
        n->used = 1;
        n->is_dir = (uint8_t)dir;
        n->parent = parent;
        memcpy(n->name, name, len);
        n->name_len = len;
        n->mtime_s = 1700000000;
        n->mode = dir ? 040755 : 0100644;
        return i;
    }
    return -1;
}

// The pages that hold bytes [0, end), made as needed; fresh heap memory is zero.
static void reserve(node_t* n, uint64_t end) {
    if (end > UINT32_MAX) __builtin_trap();
    const uint32_t need = (uint32_t)((end + kPage - 1) / kPage);
    if (need > n->page_cap) {
        uint32_t cap = n->page_cap ? n->page_cap : 4;
        while (cap < need)
            cap *= 2;
        uint8_t** grown = alloc(4, cap * sizeof *grown);
        if (n->page_count) memcpy(grown, n->pages, n->page_count * sizeof *grown);
        n->pages = grown;
        n->page_cap = cap;
    }
    while (n->page_count < need)
        n->pages[n->page_count++] = alloc(16, kPage);
}

// Writes len bytes at offset into the file's pages; no bytes writes zeros.
static void fill_pages(node_t* n, uint64_t offset, const uint8_t* bytes, uint32_t len) {
    while (len) {
        uint8_t* page = n->pages[offset / kPage] + offset % kPage;
        const uint32_t room = kPage - (uint32_t)(offset % kPage);
        const uint32_t step = len < room ? len : room;
        if (bytes) {
            memcpy(page, bytes, step);
            bytes += step;
        } else {
            memset(page, 0, step);
        }
        offset += step;
        len -= step;
    }
}

static void put_bytes(node_t* n, uint64_t offset, const uint8_t* bytes, uint32_t len) {
    const uint64_t end = offset + len;
    reserve(n, end);
    if (offset > n->size) fill_pages(n, n->size, 0, (uint32_t)(offset - n->size));
    fill_pages(n, offset, bytes, len);
    if (end > n->size) n->size = (uint32_t)end;
}

static int32_t add_file(int32_t parent, const char* name, uint32_t size) {
    int32_t i = add_node(parent, name, length(name), 0);
    uint8_t pattern[256];
    for (uint32_t k = 0; k < sizeof pattern; ++k)
        pattern[k] = (uint8_t)k;
    for (uint32_t at = 0; at < size; at += sizeof pattern)
        put_bytes(&nodes[i], at, pattern, size - at < sizeof pattern ? size - at : sizeof pattern);
    return i;
}

static void make_tree(void) {
    if (nodes[0].used) return;
    add_node(-1, "", 0, 1);
    int32_t docs = add_node(0, "docs", 4, 1);
    int32_t readme = add_node(docs, "readme.txt", 10, 0);
    static const char text[] = "memfs keeps its files in memory.\n";
    put_bytes(&nodes[readme], 0, (const uint8_t*)text, sizeof text - 1);
    int32_t old = add_file(docs, "old.txt", 3);
    nodes[old].mtime_s = -15778800;  // mid 1969
    nodes[old].mtime_ns = 250000000;
    add_file(0, "big.bin", 10000);
    add_file(0, "fail-read", 5000);
    int32_t failing = add_node(0, "fail-listing", 12, 1);
    add_file(failing, "one", 1);
    add_file(failing, "two", 2);
    add_file(failing, "three", 3);
    add_node(0, "empty", 5, 1);
}

static int name_is(const node_t* n, const char* s) {
    return str_eq((str_t){n->name, n->name_len}, s);
}

static int32_t child(int32_t dir, const char* name, uint32_t len) {
    for (int32_t i = 0; i < kNodes; ++i) {
        if (nodes[i].used && nodes[i].parent == dir && nodes[i].name_len == len &&
            memcmp(nodes[i].name, name, len) == 0)
            return i;
    }
    return -1;
}

// How a walk treats a missing directory: fail with -1, make it, or stop at the deepest
// node that exists.
enum { kFind, kMake, kDeepest };

// The node at path from base ("" and "." are base), or -1; a segment "trap" traps. With
// `last`, the path's last segment is left unresolved in it and its parent is the answer.
static int32_t walk(int32_t base, const char* p, uint32_t n, str_t* last, int how) {
    str_t segments[32];
    uint32_t count = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        while (j < n && p[j] != '/')
            ++j;
        const uint32_t len = j - i;
        if (len == 4 && memcmp(p + i, "trap", 4) == 0) __builtin_trap();
        if (len && !(len == 1 && p[i] == '.')) {
            if (count == 32) return -1;
            segments[count++] = (str_t){p + i, len};
        }
        i = j + 1;
    }
    if (last) {
        *last = count ? segments[--count] : (str_t){0, 0};
    }
    int32_t at = base;
    for (uint32_t k = 0; k < count; ++k) {
        if (!nodes[at].is_dir) return how == kDeepest ? at : -1;
        int32_t next = child(at, segments[k].ptr, segments[k].len);
        if (next < 0 && how == kMake) next = add_node(at, segments[k].ptr, segments[k].len, 1);
        if (next < 0) return how == kDeepest ? at : -1;
        at = next;
    }
    return at;
}

static int32_t resolve(int32_t base, const char* p, uint32_t n, str_t* last) {
    return walk(base, p, n, last, kFind);
}

// ---- values as the canonical ABI lays them out

static uint8_t* answer(uint32_t size) {
    memset(ret_area, 0, size);
    return ret_area;
}

// result<_, error-code> and the like: disc 1, the code at 4.
static uint8_t* error_result(uint8_t code) {
    uint8_t* r = answer(20);
    r[0] = 1;
    r[4] = code;
    return r;
}

// stat-fields bits.
enum { kFieldTimes = 2, kFieldMode = 4, kAllFields = 0x7f };

// A file-stat (168 bytes at `at`) with the fields asked for; the size is always there.
static void put_stat(uint8_t* at, const node_t* n, uint32_t fields) {
    memset(at, 0, 168);
    *(uint64_t*)at = n->is_dir ? 0 : n->size;
    if (fields & kFieldTimes) {
        at[32] = 1;  // mtime
        *(int64_t*)(at + 40) = n->mtime_s;
        *(uint32_t*)(at + 48) = n->mtime_ns;
    }
    if (fields & kFieldMode) {
        at[104] = 1;  // chmod
        *(uint32_t*)(at + 108) = n->mode;
    }
}

// A directory-entry (200 bytes at `at`).
static void put_entry(uint8_t* at, const node_t* n, uint32_t fields) {
    memset(at, 0, 200);
    *(str_t*)at = (str_t){n->name, n->name_len};
    at[8] = n->is_dir ? kTypeDirectory : kTypeRegularFile;
    at[24] = 1;
    put_stat(at + 32, n, fields);
}

// ---- resources

FS_IMPORT("[resource-new]descriptor") uint32_t descriptor_new(uint32_t rep);
FS_IMPORT("[resource-new]read-directory-result") uint32_t listing_new(uint32_t rep);
VFS_IMPORT("[resource-new]proto") uint32_t proto_new(uint32_t rep);

// Reps are node index + 1, so that no rep is 0.
static int32_t node_of(uint32_t rep) {
    const int32_t i = (int32_t)rep - 1;
    if (i < 0 || i >= kNodes || !nodes[i].used) __builtin_trap();
    return i;
}

FS("[dtor]descriptor") void descriptor_dtor(uint32_t rep) {}
FS("[dtor]read-directory-result") void listing_dtor(uint32_t rep) {}
VFS("[dtor]proto") void proto_dtor(uint32_t rep) {}

// ---- synchronous descriptor methods

FS("[method]descriptor.chrome-title") uint8_t* chrome_title(uint32_t self) {
    uint8_t* r = answer(20);
    const node_t* n = &nodes[node_of(self)];
    *(str_t*)r = n->name_len ? (str_t){n->name, n->name_len} : STR("memfs");
    r[8] = n->is_dir ? 1 : 2;
    return r;
}
FS("[method]descriptor.get-type") uint8_t* get_type(uint32_t self) {
    uint8_t* r = answer(20);
    r[4] = nodes[node_of(self)].is_dir ? kTypeDirectory : kTypeRegularFile;
    return r;
}
FS("[method]descriptor.get-flags") uint8_t* get_flags(uint32_t self) {
    uint8_t* r = answer(20);
    r[4] = 0x23;  // read, write, mutate-directory
    return r;
}

static uint8_t* stat_result(int32_t i) {
    if (i < 0) {
        // The file stat makes this result 8-aligned, so its payload, the code too, is at 8.
        uint8_t* r = answer(192);
        r[0] = 1;
        r[8] = kNoEntry;
        return r;
    }
    uint8_t* r = answer(192);
    r[8] = nodes[i].is_dir ? kTypeDirectory : kTypeRegularFile;
    put_stat(r + 24, &nodes[i], kAllFields);
    return r;
}
FS("[method]descriptor.stat") uint8_t* stat(uint32_t self) {
    return stat_result(node_of(self));
}
FS("[method]descriptor.stat-at") uint8_t* stat_at(uint32_t self, const char* p, uint32_t n) {
    return stat_result(resolve(node_of(self), p, n, 0));
}

// A stat-change at `c`: mtime's case at 24, its time at 32; chmod at 96.
static void apply_change(node_t* n, const uint8_t* c) {
    if (c[24] == 2) {
        n->mtime_s = *(const int64_t*)(c + 32);
        n->mtime_ns = *(const uint32_t*)(c + 40);
    }
    if (c[96]) n->mode = (n->mode & ~07777u) | (*(const uint32_t*)(c + 100) & 07777u);
}
FS("[method]descriptor.set-stat") uint8_t* set_stat(uint8_t* args) {
    apply_change(&nodes[node_of(*(uint32_t*)args)], args + 8);
    return answer(20);
}
FS("[method]descriptor.set-stat-at") uint8_t* set_stat_at(uint8_t* args) {
    const str_t path = *(str_t*)(args + 4);
    int32_t i = resolve(node_of(*(uint32_t*)args), path.ptr, path.len, 0);
    if (i < 0) return error_result(kNoEntry);
    apply_change(&nodes[i], args + 16);
    return answer(20);
}
FS("[method]descriptor.sync") uint8_t* sync_(uint32_t self) {
    return answer(20);
}

static int has_children(int32_t dir) {
    for (int32_t i = 0; i < kNodes; ++i)
        if (nodes[i].used && nodes[i].parent == dir) return 1;
    return 0;
}
static void drop_tree(int32_t i) {
    for (int32_t k = 0; k < kNodes; ++k)
        if (nodes[k].used && nodes[k].parent == i) drop_tree(k);
    nodes[i].used = 0;
}
static uint8_t* remove_node(int32_t i, uint32_t flags) {
    if (i <= 0) return error_result(i < 0 ? kNoEntry : kInvalid);
    if (nodes[i].is_dir && has_children(i) && !(flags & 1)) return error_result(kNotEmpty);
    drop_tree(i);
    return answer(20);
}
FS("[method]descriptor.remove") uint8_t* remove_(uint32_t self, uint32_t flags) {
    return remove_node(node_of(self), flags);
}
FS("[method]descriptor.remove-at")
uint8_t* remove_at(uint32_t self, const char* p, uint32_t n, uint32_t flags) {
    return remove_node(resolve(node_of(self), p, n, 0), flags);
}
FS("[method]descriptor.remove-all")
uint8_t* remove_all(uint32_t self, str_t* names, uint32_t n, uint32_t flags) {
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* r = remove_node(resolve(node_of(self), names[k].ptr, names[k].len, 0), flags);
        if (r[0]) return r;
    }
    return answer(20);
}
FS("[method]descriptor.rename-at")
uint8_t* rename_at(uint32_t self, const char* op, uint32_t on, uint32_t new_dir, const char* np,
                   uint32_t nn) {
    const int32_t from = resolve(node_of(self), op, on, 0);
    if (from <= 0) return error_result(from < 0 ? kNoEntry : kInvalid);
    str_t last;
    // Into itself: refused before any missing parent is made.
    for (int32_t up = walk(node_of(new_dir), np, nn, &last, kDeepest); up >= 0;
         up = nodes[up].parent)
        if (up == from) return error_result(kInvalid);
    const int32_t parent = walk(node_of(new_dir), np, nn, &last, kMake);
    if (parent < 0 || !last.len) return error_result(kNoEntry);
    if (!nodes[parent].is_dir) return error_result(kNotDirectory);
    if (last.len > sizeof nodes[from].name) return error_result(kInvalid);
    const int32_t there = child(parent, last.ptr, last.len);
    if (there == from) return answer(20);
    if (there >= 0) return error_result(kExist);  // nothing is replaced
    nodes[from].parent = parent;
    memcpy(nodes[from].name, last.ptr, last.len);
    nodes[from].name_len = last.len;
    return answer(20);
}
FS("[method]descriptor.create-directory-at") uint8_t* create_directory_at(uint8_t* args) {
    const str_t path = *(str_t*)(args + 4);
    const int recursive = args[12];
    int32_t at = node_of(*(uint32_t*)args);
    uint32_t i = 0;
    int made = 0;
    while (i < path.len) {
        uint32_t j = i;
        while (j < path.len && path.ptr[j] != '/')
            ++j;
        if (j > i) {
            const int last = j >= path.len || j + 1 >= path.len;
            int32_t next = child(at, path.ptr + i, j - i);
            if (next < 0) {
                if (!last && !recursive) return error_result(kNoEntry);
                next = add_node(at, path.ptr + i, j - i, 1);
                if (next < 0) return error_result(kIo);
                made = 1;
                if (args[16]) apply_change(&nodes[next], args + 24);
            } else if (!nodes[next].is_dir) {
                return error_result(last ? kExist : kNotDirectory);
            } else if (last && !recursive) {
                return error_result(kExist);
            }
            at = next;
        }
        i = j + 1;
    }
    return made || recursive ? answer(20) : error_result(kExist);
}

// ---- asynchronous jobs: one step per turn of the loop

typedef struct job job_t;
typedef uint32_t (*step_fn)(job_t*);
struct job {
    step_fn step;
    int32_t node;      // the file or directory
    uint32_t tx, ftx;  // writable ends of the stream and its future
    uint32_t rx;       // readable end of the host's stream (write-stream)
    uint64_t offset;
    int32_t cursor;  // next node index to list
    uint32_t fields;
    str_t* paths;  // scan-directories-at
    uint32_t path_count, path_at;
    uint32_t phase;
    int failed;
};

static job_t* new_job(step_fn step) {
    job_t* j = alloc(8, sizeof(job_t));
    memset(j, 0, sizeof *j);
    j->step = step;
    context_set(j);
    return j;
}

static uint32_t run_step(void) {
    job_t* j = context_get();
    return j->step(j);
}

// result<_, error-code> futures: a value at `at` of 20 bytes.
static uint8_t* done_value(int failed, uint8_t code) {
    uint8_t* v = alloc(4, 20);
    memset(v, 0, 20);
    if (failed) v[0] = 1, v[4] = code;
    return v;
}

// -- read-stream: chunks of up to a page, then the completion, then the close

FS_IMPORT("[task-return][method]descriptor.read-stream") void read_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.read-stream") uint64_t read_bytes_new(void);
FS_IMPORT("[future-new-1][method]descriptor.read-stream") uint64_t read_done_new(void);
FS_IMPORT("[stream-write-0][method]descriptor.read-stream")
uint32_t read_bytes_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.read-stream") void read_bytes_drop(uint32_t);
FS_IMPORT("[future-write-1][method]descriptor.read-stream")
uint32_t read_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.read-stream") void read_done_drop(uint32_t);

static uint32_t read_step(job_t* j) {
    node_t* n = &nodes[j->node];
    const int failing = name_is(n, "fail-read");
    if (j->phase == 0 && j->offset < n->size && !(failing && j->offset > 0)) {
        // The rest of the page the offset is in: one chunk never crosses a page.
        const uint32_t at = (uint32_t)(j->offset % kPage);
        uint32_t len = n->size - (uint32_t)j->offset;
        if (len > kPage - at) len = kPage - at;
        const uint32_t r = read_bytes_write(j->tx, n->pages[j->offset / kPage] + at, len);
        j->offset += r >> 4;
        if ((r & 0xf) == kCopyDropped) j->phase = 1;
        return kYield;
    }
    read_done_write(j->ftx, done_value(failing, kIo));
    read_done_drop(j->ftx);
    read_bytes_drop(j->tx);
    return kExit;
}

FS_ASYNC("[method]descriptor.read-stream") uint32_t read_stream(uint32_t self, uint64_t offset) {
    job_t* j = new_job(read_step);
    j->node = node_of(self);
    j->offset = offset;
    const uint64_t s = read_bytes_new(), f = read_done_new();
    j->tx = (uint32_t)(s >> 32);
    j->ftx = (uint32_t)(f >> 32);
    read_return((uint32_t)s, (uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]descriptor.read-stream")
uint32_t read_stream_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- write-stream: the host's stream to its end, then the completion

FS_IMPORT("[task-return][method]descriptor.write-stream") void write_return(uint32_t);
FS_IMPORT("[stream-read-0][method]descriptor.write-stream")
uint32_t write_bytes_read(uint32_t, void*, uint32_t);
FS_IMPORT("[stream-drop-readable-0][method]descriptor.write-stream")
void write_bytes_drop(uint32_t);
FS_IMPORT("[future-new-1][method]descriptor.write-stream") uint64_t write_done_new(void);
FS_IMPORT("[future-write-1][method]descriptor.write-stream")
uint32_t write_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.write-stream") void write_done_drop(uint32_t);

static uint8_t write_buffer[65536];

static uint32_t write_step(job_t* j) {
    if (nodes[j->node].is_dir) {
        write_bytes_drop(j->rx);
        write_done_write(j->ftx, done_value(1, kIsDirectory));
        write_done_drop(j->ftx);
        return kExit;
    }
    const uint32_t r = write_bytes_read(j->rx, write_buffer, sizeof write_buffer);
    if (r >> 4) {
        put_bytes(&nodes[j->node], j->offset, write_buffer, r >> 4);
        j->offset += r >> 4;
    }
    if ((r & 0xf) != kCopyDropped) return kYield;
    write_bytes_drop(j->rx);
    write_done_write(j->ftx, done_value(0, 0));
    write_done_drop(j->ftx);
    return kExit;
}

FS_ASYNC("[method]descriptor.write-stream")
uint32_t write_stream(uint32_t self, uint32_t data, uint64_t offset) {
    job_t* j = new_job(write_step);
    j->node = node_of(self);
    j->rx = data;
    j->offset = offset;
    const uint64_t f = write_done_new();
    j->ftx = (uint32_t)(f >> 32);
    write_return((uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]descriptor.write-stream")
uint32_t write_stream_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- listings: entries in batches of two

// Writes up to two more children of j->node after j->cursor; false when none were left.
typedef uint32_t (*entries_write_fn)(uint32_t, const void*, uint32_t);
static int write_batch(job_t* j, entries_write_fn write) {
    static uint8_t batch[400] __attribute__((aligned(8)));
    uint32_t count = 0;
    while (count < 2 && j->cursor < kNodes) {
        const int32_t i = j->cursor++;
        if (nodes[i].used && nodes[i].parent == j->node)
            put_entry(batch + 200 * count++, &nodes[i], j->fields);
    }
    if (!count) return 0;
    write(j->tx, batch, count);
    return 1;
}

FS_IMPORT("[task-return][method]descriptor.read-directory-at") void list_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.read-directory-at") uint64_t list_entries_new(void);
FS_IMPORT("[future-new-1][method]descriptor.read-directory-at") uint64_t list_done_new(void);
FS_IMPORT("[stream-write-0][method]descriptor.read-directory-at")
uint32_t list_entries_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.read-directory-at")
void list_entries_drop(uint32_t);
FS_IMPORT("[future-write-1][method]descriptor.read-directory-at")
uint32_t list_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.read-directory-at")
void list_done_drop(uint32_t);

static uint32_t list_step(job_t* j) {
    if (j->node < 0 || !nodes[j->node].is_dir) {
        list_entries_drop(j->tx);
        list_done_write(j->ftx, done_value(1, j->node < 0 ? kNoEntry : kNotDirectory));
        list_done_drop(j->ftx);
        return kExit;
    }
    if (j->phase == 0 && write_batch(j, list_entries_write)) {
        if (!j->failed && name_is(&nodes[j->node], "fail-listing")) {
            j->failed = 1;
            list_done_write(j->ftx, done_value(1, kNoEntry));
            list_done_drop(j->ftx);
        }
        return kYield;
    }
    if (j->phase == 0) {
        list_entries_drop(j->tx);
        j->phase = 1;
        return kYield;  // the listing result comes a turn after the stream's end
    }
    if (!j->failed) {
        uint8_t* v = alloc(4, 20);
        memset(v, 0, 20);
        *(uint32_t*)(v + 4) = listing_new((uint32_t)j->node + 1);
        list_done_write(j->ftx, v);
        list_done_drop(j->ftx);
    }
    return kExit;
}

FS_ASYNC("[method]descriptor.read-directory-at")
uint32_t read_directory_at(uint32_t self, const char* p, uint32_t n, uint32_t fields) {
    job_t* j = new_job(list_step);
    j->node = resolve(node_of(self), p, n, 0);
    j->fields = fields;
    const uint64_t s = list_entries_new(), f = list_done_new();
    j->tx = (uint32_t)(s >> 32);
    j->ftx = (uint32_t)(f >> 32);
    list_return((uint32_t)s, (uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]descriptor.read-directory-at")
uint32_t read_directory_at_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- the stats of a listing, again in batches

FS_IMPORT("[task-return][method]read-directory-result.read-stat-all")
void stats_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]read-directory-result.read-stat-all") uint64_t stats_new(void);
FS_IMPORT("[future-new-1][method]read-directory-result.read-stat-all")
uint64_t stats_done_new(void);
FS_IMPORT("[stream-write-0][method]read-directory-result.read-stat-all")
uint32_t stats_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]read-directory-result.read-stat-all")
void stats_drop(uint32_t);
FS_IMPORT("[future-write-1][method]read-directory-result.read-stat-all")
uint32_t stats_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]read-directory-result.read-stat-all")
void stats_done_drop(uint32_t);

static uint32_t stats_step(job_t* j) {
    if (write_batch(j, stats_write)) return kYield;
    stats_done_write(j->ftx, done_value(0, 0));  // the completion before the close
    stats_done_drop(j->ftx);
    stats_drop(j->tx);
    return kExit;
}

FS_ASYNC("[method]read-directory-result.read-stat-all")
uint32_t read_stat_all(uint32_t self, uint32_t fields) {
    job_t* j = new_job(stats_step);
    j->node = node_of(self);
    j->fields = fields;
    const uint64_t s = stats_new(), f = stats_done_new();
    j->tx = (uint32_t)(s >> 32);
    j->ftx = (uint32_t)(f >> 32);
    stats_return((uint32_t)s, (uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]read-directory-result.read-stat-all")
uint32_t read_stat_all_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- scans: the entries of each listed directory in turn

FS_IMPORT("[task-return][method]descriptor.scan-directories-at")
void scan_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.scan-directories-at") uint64_t scan_new(void);
FS_IMPORT("[future-new-1][method]descriptor.scan-directories-at") uint64_t scan_done_new(void);
FS_IMPORT("[stream-write-0][method]descriptor.scan-directories-at")
uint32_t scan_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.scan-directories-at")
void scan_drop(uint32_t);
FS_IMPORT("[future-write-1][method]descriptor.scan-directories-at")
uint32_t scan_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.scan-directories-at")
void scan_done_drop(uint32_t);

static uint32_t scan_step(job_t* j) {
    for (;;) {
        if (j->node >= 0 && write_batch(j, scan_write)) return kYield;
        if (j->path_at == j->path_count) break;
        const str_t p = j->paths[j->path_at++];
        j->node = resolve(j->phase, p.ptr, p.len, 0);
        j->cursor = 0;
        // Paths that are missing or no directory are skipped, as a scan of a disk does.
        if (j->node >= 0 && !nodes[j->node].is_dir) j->node = -1;
    }
    scan_drop(j->tx);
    scan_done_write(j->ftx, done_value(0, 0));
    scan_done_drop(j->ftx);
    return kExit;
}

FS_ASYNC("[method]descriptor.scan-directories-at")
uint32_t scan_directories_at(uint32_t self, str_t* paths, uint32_t n, uint32_t fields) {
    job_t* j = new_job(scan_step);
    j->phase = (uint32_t)node_of(self);  // the base of the paths
    j->node = -1;
    j->fields = fields;
    j->paths = paths;
    j->path_count = n;
    const uint64_t s = scan_new(), f = scan_done_new();
    j->tx = (uint32_t)(s >> 32);
    j->ftx = (uint32_t)(f >> 32);
    scan_return((uint32_t)s, (uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]descriptor.scan-directories-at")
uint32_t scan_directories_at_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- opens: in-progress, then ready or failed, written after the task returned

static const uint8_t hints[2] = {1, 10};  // lazy-metadata, random-access

// An open-status at `at` (28 bytes).
static void put_status(uint8_t* at, uint32_t phase, int32_t node, uint8_t error) {
    memset(at, 0, 28);
    if (phase == 0) {
        *(float*)(at + 4) = 0.5f;
        return;
    }
    if (error) {
        at[0] = 2;
        at[4] = error;
        return;
    }
    at[0] = 1;
    *(uint32_t*)(at + 4) = descriptor_new((uint32_t)node + 1);
    at[8] = 1;
    at[12] = 2;  // virtual
    memset(at + 13, 1, 6);
    at[15] = 0;  // no trash
    *(list_t*)(at + 20) = (list_t){(void*)hints, 2};
}

typedef uint32_t (*status_write_fn)(uint32_t, const void*, uint32_t);
typedef void (*status_drop_fn)(uint32_t);

static uint32_t open_step_with(job_t* j, status_write_fn write, status_drop_fn drop) {
    static uint8_t status[28] __attribute__((aligned(4)));
    if (j->phase < 2) {
        put_status(status, j->phase, j->node, (uint8_t)j->failed);
        write(j->tx, status, 1);
        ++j->phase;
        return kYield;
    }
    drop(j->tx);
    return kExit;
}

VFS_IMPORT("[task-return][method]proto.open") void open_return(uint32_t);
VFS_IMPORT("[stream-new-0][method]proto.open") uint64_t open_new(void);
VFS_IMPORT("[stream-write-0][method]proto.open")
uint32_t open_write(uint32_t, const void*, uint32_t);
VFS_IMPORT("[stream-drop-writable-0][method]proto.open") void open_drop(uint32_t);

static uint32_t open_step(job_t* j) {
    return open_step_with(j, open_write, open_drop);
}

static int contains(str_t s, const char* what) {
    const uint32_t n = length(what);
    for (uint32_t i = 0; i + n <= s.len; ++i)
        if (memcmp(s.ptr + i, what, n) == 0) return 1;
    return 0;
}

// The open's arguments, flat: self, the source (case, string), the target's id and URI.
EXPORT("[async-lift]orvane:vfs/vfs-plugin#[method]proto.open")
uint32_t open_(uint32_t self, uint32_t source_case, const char* sp, uint32_t sn, const char* ip,
               uint32_t in, const char* up, uint32_t un) {
    make_tree();
    job_t* j = new_job(open_step);
    j->node = 0;
    const str_t uri = {up, un};
    if (contains(uri, "fail-open")) j->failed = kNoEntry;
    const uint64_t s = open_new();
    j->tx = (uint32_t)(s >> 32);
    open_return((uint32_t)s);
    return kYield;
}
EXPORT("[callback][async-lift]orvane:vfs/vfs-plugin#[method]proto.open")
uint32_t open_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

FS_IMPORT("[task-return][method]descriptor.open-at") void open_at_return(uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.open-at") uint64_t open_at_new(void);
FS_IMPORT("[stream-write-0][method]descriptor.open-at")
uint32_t open_at_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.open-at") void open_at_drop(uint32_t);

static uint32_t open_at_step(job_t* j) {
    return open_step_with(j, open_at_write, open_at_drop);
}

// The arguments: self at 0, the path at 4, the open flags at 12, the descriptor flags at 13.
// The create flag makes a missing file and its missing parents; with exclusive, a file
// that exists fails with exist.
FS_ASYNC("[method]descriptor.open-at") uint32_t open_at(uint8_t* args) {
    job_t* j = new_job(open_at_step);
    const str_t path = *(str_t*)(args + 4);
    str_t last;
    const int32_t base = node_of(*(uint32_t*)args);
    const uint8_t flags = args[12];
    int32_t parent = walk(base, path.ptr, path.len, &last, flags & 1 ? kMake : kFind);
    j->node = parent;
    if (parent >= 0 && last.len) {
        j->node = child(parent, last.ptr, last.len);
        if (j->node >= 0 && (flags & 1) && (flags & 4))
            j->failed = kExist;
        else if (j->node < 0 && (flags & 1) && nodes[parent].is_dir)
            j->node = add_node(parent, last.ptr, last.len, (flags & 2) != 0);
    }
    if (!j->failed && j->node < 0) j->failed = kNoEntry;
    if (!j->failed && (flags & 8) && !nodes[j->node].is_dir) nodes[j->node].size = 0;
    const uint64_t s = open_at_new();
    j->tx = (uint32_t)(s >> 32);
    open_at_return((uint32_t)s);
    return kYield;
}
FS_CALLBACK("[method]descriptor.open-at") uint32_t open_at_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// ---- the protocol

VFS("get-proto") uint8_t* get_proto(const char* p, uint32_t n) {
    uint8_t* r = answer(8);
    if (str_eq((str_t){p, n}, "memfs")) {
        r[0] = 1;
        *(uint32_t*)(r + 4) = proto_new(1);
    }
    return r;
}
VFS("[method]proto.proto-info") uint8_t* proto_info(uint32_t self) {
    uint8_t* r = answer(8);
    *(str_t*)r = STR("memfs");
    return r;
}
// A permission (24 bytes): network-host "memfs.example", read, for "sync".
static const struct {
    uint8_t kind;
    str_t host;
    uint8_t read, write;
    str_t reason;
} sync_host = {1, {"memfs.example", 13}, 1, 0, {"sync", 4}};

VFS("[method]proto.probe-open")
uint8_t* probe_open(uint32_t self, const char* p, uint32_t n, uint32_t intent, uint32_t has_mount,
                    const char* mp, uint32_t mn, uint32_t has_path, const char* pp, uint32_t pn) {
    uint8_t* r = answer(20);  // ok, and no permissions but for "ask-host"
    if (contains((str_t){p, n}, "ask-host")) *(list_t*)(r + 4) = (list_t){&sync_host, 1};
    return r;
}

#ifndef MEMFS_OWN_UI  // an includer may give the UI interface itself
#include "no_ui.h"
#endif
