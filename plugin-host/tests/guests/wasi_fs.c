// build: component memory=cm32p2_memory wit=wit/wasi_fs.wit world=wasi-fs
// The whole plug-in world, and a driver that makes one WASI file-system call per export
// call on a preopened directory, and reads the clocks and random sources, with the
// canonical ABI by hand.
#include "world_full.c"

// Imports called synchronously carry the cm32p2 prefix and the short version 0.3; the
// async-lowered ones below use the bare interface name with 0.3.0.
#define FS_TYPES "cm32p2|wasi:filesystem/types@0.3"
#define DRIVER(name) EXPORT("cm32p2|test:wasi-fs/driver|" name)

IMPORT("cm32p2|wasi:filesystem/preopens@0.3", "get-directories") void wasi_get_directories(void* ret);
IMPORT(FS_TYPES, "descriptor_drop") void wasi_descriptor_drop(uint32_t);
// The async methods are lowered async: from a sync export they may not block, and the
// host answers them at once. Up to four flat parameters pass as they are, more through
// memory; the status says whether the call returned.
#define ASYNC(name) IMPORT("wasi:filesystem/types@0.3.0", "[async-lower][method]descriptor." name)
ASYNC("create-directory-at") uint32_t a_create_directory_at(uint32_t, const char*, uint32_t, void*);
ASYNC("remove-directory-at") uint32_t a_remove_directory_at(uint32_t, const char*, uint32_t, void*);
ASYNC("unlink-file-at") uint32_t a_unlink_file_at(uint32_t, const char*, uint32_t, void*);
ASYNC("readlink-at") uint32_t a_readlink_at(uint32_t, const char*, uint32_t, void*);
// Self, path flags, pointer and length are exactly four flat parameters, the most that pass
// directly. The last pointer says where the result goes and is not counted among them.
ASYNC("stat-at") uint32_t a_stat_at(uint32_t, uint32_t, const char*, uint32_t, void*);
ASYNC("set-size") uint32_t a_set_size(uint32_t, uint64_t, void*);
// Six flat parameters are too many, so the first pointer leads to a record of them in memory and
// the second to the room for the result.
ASYNC("rename-at") uint32_t a_rename_at(const void*, void*);
ASYNC("link-at") uint32_t a_link_at(const void*, void*);
ASYNC("symlink-at") uint32_t a_symlink_at(const void*, void*);
ASYNC("open-at") uint32_t a_open_at(const void*, void*);
ASYNC("set-times-at") uint32_t a_set_times_at(const void*, void*);
ASYNC("set-times") uint32_t a_set_times(const void*, void*);

// The low four bits are the call's state, where 2 means returned; a call still running has its
// subtask handle above them, so 0x11 would trap. The trap also guards memory: argument records and
// most result buffers are locals of the callers, and a call left pending could use them after they
// are gone.
static void returned(uint32_t status) {
    if ((status & 0xf) != 2) __builtin_trap();  // the host answers every call at once
}

// This and the wrappers after it give each async import a synchronous shape: once one returns, the
// result at r is complete.
static void wasi_create_directory_at(uint32_t d, const char* p, uint32_t n, void* r) {
    returned(a_create_directory_at(d, p, n, r));
}
static void wasi_remove_directory_at(uint32_t d, const char* p, uint32_t n, void* r) {
    returned(a_remove_directory_at(d, p, n, r));
}
static void wasi_unlink_file_at(uint32_t d, const char* p, uint32_t n, void* r) {
    returned(a_unlink_file_at(d, p, n, r));
}
static void wasi_readlink_at(uint32_t d, const char* p, uint32_t n, void* r) {
    returned(a_readlink_at(d, p, n, r));
}
static void wasi_stat_at(uint32_t d, uint32_t f, const char* p, uint32_t n, void* r) {
    returned(a_stat_at(d, f, p, n, r));
}
static void wasi_set_size(uint32_t d, uint64_t size, void* r) {
    returned(a_set_size(d, size, r));
}
static void wasi_rename_at(uint32_t d, const char* p, uint32_t n, uint32_t to, const char* q,
                           uint32_t m, void* r) {
    // Each field is a 32-bit word, so a plain array has the record's layout: self at 0, the old
    // path at 4 and 8, the target descriptor at 12, the new path at 16 and 20.
    const uint32_t args[6] = {d, (uint32_t)p, n, to, (uint32_t)q, m};
    returned(a_rename_at(args, r));
}
static void wasi_link_at(uint32_t d, uint32_t f, const char* p, uint32_t n, uint32_t to,
                         const char* q, uint32_t m, void* r) {
    // The path flags are one byte in the record, at 4. A whole word works as well, since memory is
    // little-endian and the pointer after it is aligned to 8 either way.
    const uint32_t args[7] = {d, f, (uint32_t)p, n, to, (uint32_t)q, m};
    returned(a_link_at(args, r));
}
static void wasi_symlink_at(uint32_t d, const char* p, uint32_t n, const char* q, uint32_t m,
                            void* r) {
    const uint32_t args[5] = {d, (uint32_t)p, n, (uint32_t)q, m};
    returned(a_symlink_at(args, r));
}
static void wasi_open_at(uint32_t d, uint32_t f, const char* p, uint32_t n, uint32_t open_flags,
                         uint32_t flags, void* r) {
    // C's padding gives the offsets the canonical ABI expects: self at 0, path flags at 4, the
    // path at 8, open flags at 16 and descriptor flags at 17. The fields must stay in the order of
    // the method's parameters.
    struct {
        uint32_t self;
        uint8_t path_flags;
        str_t path;
        uint8_t open_flags, flags;
    } args = {d, (uint8_t)f, {p, n}, (uint8_t)open_flags, (uint8_t)flags};
    returned(a_open_at(&args, r));
}
// new-timestamp: its case, then the instant.
typedef struct {
    // The 64-bit seconds push the payload to offset 8, with the nanoseconds at 16 and a size of
    // 24. The instant has meaning only when the kind is kTimestamp.
    uint8_t kind;
    int64_t seconds;
    uint32_t nanoseconds;
} timestamp_t;
static void wasi_set_times_at(uint32_t d, uint32_t f, const char* p, uint32_t n, uint32_t ak,
                              int64_t as, uint32_t an, uint32_t mk, int64_t ms, uint32_t mn,
                              void* r) {
    // The path ends at 16, already a multiple of eight, so atime starts there and mtime follows at
    // 40.
    struct {
        uint32_t self;
        uint8_t path_flags;
        str_t path;
        timestamp_t atime, mtime;
    } args = {d, (uint8_t)f, {p, n}, {(uint8_t)ak, as, an}, {(uint8_t)mk, ms, mn}};
    returned(a_set_times_at(&args, r));
}
static void wasi_set_times(uint32_t d, uint32_t ak, int64_t as, uint32_t an, uint32_t mk,
                           int64_t ms, uint32_t mn, void* r) {
    // With no path in between, atime starts at 8: four bytes of padding follow self, because a
    // timestamp is aligned to eight. mtime is at 32.
    struct {
        uint32_t self;
        timestamp_t atime, mtime;
    } args = {d, {(uint8_t)ak, as, an}, {(uint8_t)mk, ms, mn}};
    returned(a_set_times(&args, r));
}

enum { kFollow = 1 };
enum { kCreate = 1, kDirectory = 2, kExclusive = 4, kTruncate = 8 };
// Each value is the bit of the flag's position in the WIT type; mutate-directory is the sixth
// flag, so it is 1 << 5, or 32.
enum { kRead = 1, kWrite = 2, kMutateDirectory = 32 };
// These are case numbers of a variant, so they are chosen one at a time and not combined as the
// flags above are.
enum { kNoChange = 0, kNow = 1, kTimestamp = 2 };

// dirs and names run in parallel, and only their first dir_count entries are valid. load_dirs
// fills them once, and the handles are then kept open for all later exports.
static uint32_t dirs[8];
static str_t names[8];
static uint32_t dir_count;
static int have_dirs;

static void load_dirs(void) {
    if (have_dirs) return;
    have_dirs = 1;
    uint8_t r[8];
    wasi_get_directories(r);
    // The returned list is a pointer at 0 and a count at 4. Each item is a tuple of a handle and a
    // name, 12 bytes long, so item 2 has its handle at 24 and its name at 28.
    const uint8_t* items = *(const uint8_t**)r;
    const uint32_t n = *(uint32_t*)(r + 4);
    for (uint32_t i = 0; i < n && i < 8; ++i) {
        dirs[i] = *(const uint32_t*)(items + 12 * i);
        names[i] = *(const str_t*)(items + 12 * i + 4);
    }
    // The count is held to the room in the arrays: with ten preopens the loop stops after the
    // eighth, and indexes 8 and 9 count as past the end.
    dir_count = n < 8 ? n : 8;
}

// A made-up handle for an index past the preopens.
static uint32_t dir(uint32_t index) {
    // Loading here means that no export has to be called first to set up the directories.
    load_dirs();
    return index < dir_count ? dirs[index] : 0xdead;
}

DRIVER("preopen-names") uint8_t* driver_preopen_names(void) {
    load_dirs();
    *(list_t*)ret_area = (list_t){names, dir_count};
    return ret_area;
}

// result<_, error-code> and result<own descriptor, error-code>: case at 0, code at 4.
static int32_t code(const uint8_t* r) {
    // Error cases are numbered from 0, so -1 is free to mean success. This fits only results whose
    // payload is aligned to four; the stat operation reads its code elsewhere.
    return r[0] ? r[4] : -1;
}

// Opens `path` below `d`, runs nothing on it, and drops it again; answers the open's code.
static int32_t open_only(uint32_t d, uint32_t path_flags, str_t path, uint32_t open_flags,
                         uint32_t flags) {
    // The error is the larger arm: its case at 4, an optional string's case at 8, and that string
    // at 12, which ends at 20.
    uint8_t r[20];
    wasi_open_at(d, path_flags, path.ptr, path.len, open_flags, flags, r);
    if (r[0]) return r[4];
    // The descriptor is owned by this guest, so without the drop each successful open would leave
    // a handle behind.
    wasi_descriptor_drop(*(uint32_t*)(r + 4));
    return -1;
}

// Runs the operation called `name` on `path` below one preopen and answers -1 for success or the
// error's case. `other` matters only to operations that need a second path, and an unknown name
// traps instead of looking like a result.
DRIVER("op")
int32_t driver_op(const char* name_ptr, uint32_t name_len, uint32_t index, const char* path_ptr,
           uint32_t path_len, const char* other_ptr, uint32_t other_len) {
    const str_t name = {name_ptr, name_len}, path = {path_ptr, path_len},
                other = {other_ptr, other_len};
    const uint32_t d = dir(index);
    // Sized for stat, the largest result here: eight bytes for the case and its padding, then 104
    // for the descriptor's attributes.
    uint8_t r[112];
    if (str_eq(name, "mkdir")) {
        wasi_create_directory_at(d, path.ptr, path.len, r);
    } else if (str_eq(name, "rmdir")) {
        wasi_remove_directory_at(d, path.ptr, path.len, r);
    } else if (str_eq(name, "unlink")) {
        wasi_unlink_file_at(d, path.ptr, path.len, r);
    } else if (str_eq(name, "rename")) {
        wasi_rename_at(d, path.ptr, path.len, d, other.ptr, other.len, r);
    } else if (str_eq(name, "rename-to-0")) {
        // Only the destination moves to the first preopen; the source stays below `index`, so any
        // other index makes this a rename across preopens.
        wasi_rename_at(d, path.ptr, path.len, dir(0), other.ptr, other.len, r);
    } else if (str_eq(name, "link")) {
        // With no path flags a symbolic link at `path` is itself linked; link-follow links what it
        // points to.
        wasi_link_at(d, 0, path.ptr, path.len, d, other.ptr, other.len, r);
    } else if (str_eq(name, "link-follow")) {
        wasi_link_at(d, kFollow, path.ptr, path.len, d, other.ptr, other.len, r);
    } else if (str_eq(name, "symlink")) {
        // `path` is the text the new link will hold, and `other` is the place where the link is
        // made.
        wasi_symlink_at(d, path.ptr, path.len, other.ptr, other.len, r);
    } else if (str_eq(name, "open")) {
        // The open operations return at once, since open_only has already made the code and
        // nothing has been written to r.
        return open_only(d, kFollow, path, 0, kRead);
    } else if (str_eq(name, "open-nofollow")) {
        return open_only(d, 0, path, 0, kRead);
    } else if (str_eq(name, "open-dir")) {
        return open_only(d, kFollow, path, kDirectory, kRead);
    } else if (str_eq(name, "open-write")) {
        return open_only(d, kFollow, path, 0, kWrite);
    } else if (str_eq(name, "create")) {
        // kExclusive makes the open fail if the path exists, so success means that a new file was
        // made.
        return open_only(d, kFollow, path, kCreate | kExclusive, kRead | kWrite);
    } else if (str_eq(name, "truncate")) {
        return open_only(d, kFollow, path, kTruncate, kWrite);
    } else if (str_eq(name, "open-mutate")) {
        return open_only(d, kFollow, path, kDirectory, kRead | kMutateDirectory);
    } else if (str_eq(name, "stat")) {
        wasi_stat_at(d, kFollow, path.ptr, path.len, r);
        // The attributes hold 64-bit fields, which align the payload to eight, so the error's case
        // is at 8; code() would read padding at 4.
        return r[0] ? r[8] : -1;
    } else if (str_eq(name, "set-times-at")) {
        // mtime 1000000000.5, atime left.
        wasi_set_times_at(d, 0, path.ptr, path.len, kNoChange, 0, 0, kTimestamp, 1000000000,
                     500000000, r);
    } else if (str_eq(name, "set-times") || str_eq(name, "set-size") ||
               str_eq(name, "mkdir-below")) {
        // The method on a descriptor opened below: as read as the directory allows.
        uint8_t o[20];
        // Three operations share this path: open, act on the new descriptor, drop it. mkdir-below
        // needs a directory open for reading, while the other two first ask for a file they may
        // write.
        const int below_dir = str_eq(name, "mkdir-below");
        wasi_open_at(d, kFollow, path.ptr, path.len, below_dir ? kDirectory : 0,
                below_dir ? kRead : kRead | kWrite, o);
        if (o[0]) {
            // Below a read-only directory ask for reading alone.
            wasi_open_at(d, kFollow, path.ptr, path.len, below_dir ? kDirectory : 0, kRead, o);
            // Only the second open's error is reported. Neither open gave a handle in this case,
            // so there is nothing to drop.
            if (o[0]) return o[4];
        }
        // Whichever open succeeded was the last to write o, so its handle is the one found here.
        const uint32_t f = *(uint32_t*)(o + 4);
        if (below_dir) wasi_create_directory_at(f, other.ptr, other.len, r);
        else if (str_eq(name, "set-size")) wasi_set_size(f, 3, r);
        else wasi_set_times(f, kTimestamp, 1000000000, 0, kTimestamp, 1000000000, 0, r);
        wasi_descriptor_drop(f);
    } else {
        __builtin_trap();
    }
    return code(r);
}

DRIVER("stat") uint8_t* driver_stat(uint32_t index, const char* ptr, uint32_t len, uint32_t follow) {
    // The host writes straight into ret_area, and the same bytes go back undecoded, errors
    // included.
    wasi_stat_at(dir(index), follow ? kFollow : 0, ptr, len, ret_area);
    return ret_area;
}

DRIVER("readlink") uint8_t* driver_readlink(uint32_t index, const char* ptr, uint32_t len) {
    wasi_readlink_at(dir(index), ptr, len, ret_area);
    return ret_area;
}

IMPORT("cm32p2|wasi:clocks/monotonic-clock@0.3", "now") uint64_t monotonic_now(void);
IMPORT("cm32p2|wasi:clocks/monotonic-clock@0.3", "get-resolution") uint64_t monotonic_res(void);
IMPORT("cm32p2|wasi:clocks/system-clock@0.3", "now") void system_now(void* ret);
IMPORT("cm32p2|wasi:clocks/system-clock@0.3", "get-resolution") uint64_t system_res(void);
IMPORT("cm32p2|wasi:random/random@0.3", "get-random-bytes") void random_bytes(uint64_t, void*);
IMPORT("cm32p2|wasi:random/insecure@0.3", "get-insecure-random-bytes")
void insecure_bytes(uint64_t, void*);
IMPORT("cm32p2|wasi:random/insecure-seed@0.3", "get-insecure-seed") void insecure_seed(void*);

// Static because the returned list points into it, and the host reads the items after the export
// has returned.
static uint64_t clock_values[6] __attribute__((aligned(8)));

DRIVER("clocks") uint8_t* driver_clocks(void) {
    clock_values[0] = monotonic_now();
    // A second reading straight after the first: on a monotonic clock it is equal or later, never
    // earlier.
    clock_values[1] = monotonic_now();
    clock_values[2] = monotonic_res();
    uint8_t now[16] __attribute__((aligned(8)));
    system_now(now);
    // An instant is signed seconds at 0 and nanoseconds at 8. The seconds are carried over bit for
    // bit, so a time before the epoch would appear as a very large number.
    clock_values[3] = *(uint64_t*)now;
    clock_values[4] = *(uint32_t*)(now + 8);
    clock_values[5] = system_res();
    *(list_t*)ret_area = (list_t){clock_values, 6};
    return ret_area;
}

DRIVER("random-bytes") uint8_t* driver_random_bytes(uint32_t secure, uint64_t len) {
    // Only the list's pointer and count land in ret_area. The bytes themselves go to memory
    // allocated for them, so `len` is not bound by the size of ret_area.
    if (secure) random_bytes(len, ret_area);
    else insecure_bytes(len, ret_area);
    return ret_area;
}

DRIVER("insecure-seed") uint8_t* driver_insecure_seed(void) {
    insecure_seed(ret_area);
    return ret_area;
}

IMPORT("cm32p2|wasi:cli/environment@0.3", "get-environment") void get_environment(void* ret);
IMPORT("cm32p2|wasi:cli/environment@0.3", "get-arguments") void get_arguments(void* ret);
IMPORT("cm32p2|wasi:cli/environment@0.3", "get-initial-cwd") void get_initial_cwd(void* ret);
IMPORT("cm32p2|wasi:cli/terminal-stdin@0.3", "get-terminal-stdin") void terminal_stdin(void* ret);
IMPORT("cm32p2|wasi:cli/terminal-stdout@0.3", "get-terminal-stdout")
void terminal_stdout(void* ret);
IMPORT("cm32p2|wasi:cli/terminal-stderr@0.3", "get-terminal-stderr")
void terminal_stderr(void* ret);
IMPORT("cm32p2|wasi:cli/exit@0.3", "exit-with-code") void exit_with_code(uint32_t);
IMPORT("cm32p2|wasi:sockets/types@0.3", "[static]tcp-socket.create")
void tcp_create(uint32_t family, void* ret);
IMPORT("cm32p2|wasi:sockets/types@0.3", "[static]udp-socket.create")
void udp_create(uint32_t family, void* ret);
IMPORT("wasi:sockets/ip-name-lookup@0.3.0", "[async-lower]resolve-addresses")
uint32_t resolve_addresses(const char*, uint32_t, void* ret);

// Shared by the two exports below, so a call to either overwrites the numbers that the other
// returned.
static uint32_t small[8];

DRIVER("cli") uint8_t* driver_cli(void) {
    uint8_t r[16] __attribute__((aligned(8)));
    get_environment(r);
    // Of a returned list only the count, at 4, is kept, so the caller learns how many variables
    // and arguments there are but not their text.
    small[0] = *(uint32_t*)(r + 4);
    get_arguments(r);
    small[1] = *(uint32_t*)(r + 4);
    get_initial_cwd(r);
    // An option starts with its case, so this and the three terminal entries are 1 when the host
    // has something to give and 0 when not.
    small[2] = r[0];
    terminal_stdin(r);
    small[3] = r[0];
    terminal_stdout(r);
    small[4] = r[0];
    terminal_stderr(r);
    small[5] = r[0];
    *(list_t*)ret_area = (list_t){small, 6};
    return ret_area;
}

// result<own socket, error-code>: an error's case at 4; 99 for a success.
static uint32_t socket_code(const uint8_t* r) {
    return r[0] ? r[4] : 99;
}

DRIVER("network") uint8_t* driver_network(void) {
    uint8_t r[20] __attribute__((aligned(8)));
    tcp_create(0, r);
    small[0] = socket_code(r);
    udp_create(1, r);
    small[1] = socket_code(r);
    // A lookup that does not finish at once traps in returned(), as a file-system call would. The
    // error's case is at 4 here too, so socket_code fits although a success is a list and not a
    // socket.
    returned(resolve_addresses("example.org", 11, r));
    small[2] = socket_code(r);
    *(list_t*)ret_area = (list_t){small, 3};
    return ret_area;
}

DRIVER("exit") void driver_exit(uint32_t code) {
    // The exit ends the instance's run, so control does not come back from this call.
    exit_with_code(code);
}
