// build: component memory=cm32p2_memory wit=wit/wasi_io.wit world=wasi-io
// The whole plug-in world, and a driver that moves data through the host's WASI streams:
// file reads and writes, directory listings and the standard streams, with blocking stream
// and future built-ins and the canonical ABI by hand.
#include "fnv1a.h"
#include "world_full.c"

#define DRIVER(name) EXPORT("cm32p2|test:wasi-io/driver|" name)
#define FS_TYPES "cm32p2|wasi:filesystem/types@0.3"
// The stream and future built-ins, named after the function whose types they work on.
#define FS_BUILTIN(name) IMPORT("wasi:filesystem/types@0.3.0", name)

IMPORT("cm32p2|wasi:filesystem/preopens@0.3", "get-directories") void wasi_get_directories(void* ret);
IMPORT(FS_TYPES, "descriptor_drop") void wasi_descriptor_drop(uint32_t);
IMPORT("wasi:filesystem/types@0.3.0", "[async-lower][method]descriptor.open-at")
uint32_t a_open_at(const void*, void*);

// Fills two words at ret: the readable end of the byte stream, then the readable end of a future
// that tells how the read ended.
IMPORT(FS_TYPES, "[method]descriptor.read-via-stream")
void read_via_stream(uint32_t self, uint64_t offset, void* ret);
// `data` is the readable end of a stream whose other end this guest writes. The returned future
// gives the outcome.
IMPORT(FS_TYPES, "[method]descriptor.write-via-stream")
uint32_t write_via_stream(uint32_t self, uint32_t data, uint64_t offset);
IMPORT(FS_TYPES, "[method]descriptor.append-via-stream")
uint32_t append_via_stream(uint32_t self, uint32_t data);
IMPORT(FS_TYPES, "[method]descriptor.read-directory") void read_directory(uint32_t self, void* ret);

// The number in a built-in's name counts the streams and futures in the function's type: for
// read-via-stream, 0 is the byte stream and 1 the future.
FS_BUILTIN("[stream-read-0][method]descriptor.read-via-stream")
uint32_t bytes_read(uint32_t s, void* buf, uint32_t n);
FS_BUILTIN("[stream-drop-readable-0][method]descriptor.read-via-stream")
void bytes_drop_readable(uint32_t s);
// Writes, appends and directory listings end in a future of the same type, so this built-in and
// the drop below serve them as well.
FS_BUILTIN("[future-read-1][method]descriptor.read-via-stream")
uint32_t done_read(uint32_t f, void* ret);
FS_BUILTIN("[future-drop-readable-1][method]descriptor.read-via-stream")
void done_drop_readable(uint32_t f);
FS_BUILTIN("[stream-new-0][method]descriptor.write-via-stream") uint64_t bytes_new(void);
FS_BUILTIN("[stream-write-0][method]descriptor.write-via-stream")
uint32_t bytes_write(uint32_t s, const void* buf, uint32_t n);
FS_BUILTIN("[stream-drop-writable-0][method]descriptor.write-via-stream")
void bytes_drop_writable(uint32_t s);
FS_BUILTIN("[stream-read-0][method]descriptor.read-directory")
uint32_t entries_read(uint32_t s, void* buf, uint32_t n);
FS_BUILTIN("[stream-drop-readable-0][method]descriptor.read-directory")
void entries_drop_readable(uint32_t s);

IMPORT("cm32p2|wasi:cli/stdout@0.3", "write-via-stream") uint32_t stdout_write_via_stream(uint32_t);
IMPORT("cm32p2|wasi:cli/stderr@0.3", "write-via-stream") uint32_t stderr_write_via_stream(uint32_t);
IMPORT("cm32p2|wasi:cli/stdin@0.3", "read-via-stream") void stdin_read_via_stream(void* ret);
IMPORT("wasi:cli/stdout@0.3.0", "[stream-new-0]write-via-stream") uint64_t out_new(void);
IMPORT("wasi:cli/stdout@0.3.0", "[stream-write-0]write-via-stream")
uint32_t out_write(uint32_t s, const void* buf, uint32_t n);
IMPORT("wasi:cli/stdout@0.3.0", "[stream-drop-writable-0]write-via-stream")
void out_drop_writable(uint32_t s);
IMPORT("wasi:cli/stdout@0.3.0", "[future-read-1]write-via-stream") uint32_t out_done_read(uint32_t, void*);
IMPORT("wasi:cli/stderr@0.3.0", "[stream-new-0]write-via-stream") uint64_t err_new(void);
IMPORT("wasi:cli/stderr@0.3.0", "[stream-write-0]write-via-stream")
uint32_t err_write(uint32_t s, const void* buf, uint32_t n);
IMPORT("wasi:cli/stderr@0.3.0", "[stream-drop-writable-0]write-via-stream")
void err_drop_writable(uint32_t s);
IMPORT("wasi:cli/stderr@0.3.0", "[future-read-1]write-via-stream") uint32_t err_done_read(uint32_t, void*);
IMPORT("wasi:cli/stdin@0.3.0", "[stream-read-0]read-via-stream")
uint32_t in_read(uint32_t s, void* buf, uint32_t n);
IMPORT("wasi:cli/stdin@0.3.0", "[future-read-1]read-via-stream") uint32_t in_done_read(uint32_t, void*);

// What a copy built-in answers: its code in the low bits, the items it moved above them.
enum { kCompleted = 0, kDropped = 1 };
// An answer of 0x51 is five items and kDropped. One answer can thus carry the last items and the
// end together, so the loops below use the count before they test the code.
#define COPY_CODE(r) ((r) & 0xf)
#define COPY_COUNT(r) ((r) >> 4)

enum { kFollow = 1 };
enum { kCreate = 1 };
enum { kRead = 1, kWrite = 2 };

// Filled on the first call of dir and kept open from then on; only the first dir_count entries are
// valid.
static uint32_t dirs[8];
static uint32_t dir_count;
static int have_dirs;

static uint32_t dir(uint32_t index) {
    if (!have_dirs) {
        have_dirs = 1;
        uint8_t r[8];
        wasi_get_directories(r);
        const uint8_t* items = *(const uint8_t**)r;
        const uint32_t n = *(uint32_t*)(r + 4);
        // Items are 12 bytes apart, a handle and then a name; the names are skipped. With ten
        // preopens only the first eight are kept.
        for (uint32_t i = 0; i < n && i < 8; ++i)
            dirs[i] = *(const uint32_t*)(items + 12 * i);
        dir_count = n < 8 ? n : 8;
    }
    return index < dir_count ? dirs[index] : 0xdead;
}

// A descriptor below `d`, or the error's case as a negative number minus one.
static int64_t wasi_open(uint32_t d, const char* p, uint32_t n, uint32_t open_flags,
                       uint32_t flags) {
    // The record's offsets come from C's own padding: self at 0, path flags at 4, the path at 8,
    // then the two flag bytes at 16 and 17.
    struct {
        uint32_t self;
        uint8_t path_flags;
        str_t path;
        uint8_t open_flags, flags;
    } args = {d, kFollow, {p, n}, (uint8_t)open_flags, (uint8_t)flags};
    uint8_t r[20] __attribute__((aligned(8)));
    if ((a_open_at(&args, r) & 0xf) != 2) __builtin_trap();  // the host answers at once
    // Case 0 becomes -1 and case 5 becomes -6, so an error is always below zero, and a caller gets
    // the case back as -1 - f. The 64-bit return type keeps every 32-bit handle non-negative.
    if (r[0]) return -1 - (int64_t)r[4];
    return *(uint32_t*)(r + 4);
}

// result<_, error-code> as the futures give it.
static int32_t future_code(const uint8_t* r) {
    return r[0] ? r[4] : -1;
}

static uint8_t buffer[1 << 20];
// Holds the start of a file for the caller, and is static because the host reads it after the
// export has returned.
static uint8_t kept[64 * 1024];

DRIVER("read-file")
uint8_t* driver_read_file(uint32_t index, const char* p, uint32_t n, uint64_t offset,
                          uint32_t room, uint64_t stop_after) {
    uint8_t* out = ret_area;
    // The answer is a 24-byte record: the kept bytes as a list at 0, the total at 8, the hash at
    // 16 and the code at 20. Clearing it first gives a failed open a total and hash of zero.
    memset(out, 0, 24);
    *(list_t*)out = (list_t){kept, 0};
    const int64_t f = wasi_open(dir(index), p, n, 0, kRead);
    if (f < 0) {
        *(int32_t*)(out + 20) = (int32_t)(-1 - f);
        return out;
    }
    if (room > sizeof buffer) room = sizeof buffer;
    uint32_t pair[2];
    read_via_stream((uint32_t)f, offset, pair);
    wasi_descriptor_drop((uint32_t)f);  // the stream outlives it
    uint64_t total = 0;
    // The 32-bit FNV-1a start value, which is also the answer for a file with no bytes.
    uint32_t hash = 2166136261u;
    for (;;) {
        // Tested only between reads, so the total can pass the limit: with a limit of 10 and reads
        // of 8 bytes it stops at 16. A limit of 0 reads nothing.
        if (total >= stop_after) break;
        const uint32_t r = bytes_read(pair[0], buffer, room);
        const uint32_t got = COPY_COUNT(r);
        for (uint32_t i = 0; i < got; ++i) {
            hash ^= buffer[i];
            hash *= 16777619u;
        }
        // Only the first 65536 bytes are kept. At a total of 65000, a read of 1000 bytes adds 536
        // to kept, while the hash and the total take in all 1000.
        if (total < sizeof kept) {
            const uint64_t room_left = sizeof kept - total;
            memcpy(kept + total, buffer, got < room_left ? got : (uint32_t)room_left);
        }
        total += got;
        if (COPY_CODE(r) == kDropped) break;
    }
    // The stream goes before the future is read. After an early stop this tells the host that
    // nobody will read on; otherwise the blocking done_read could wait on a stream that is no
    // longer drained.
    bytes_drop_readable(pair[0]);
    uint8_t done[20] __attribute__((aligned(8)));
    done_read(pair[1], done);
    done_drop_readable(pair[1]);
    *(list_t*)out = (list_t){kept, total < sizeof kept ? (uint32_t)total : (uint32_t)sizeof kept};
    *(uint64_t*)(out + 8) = total;
    *(uint32_t*)(out + 16) = hash;
    *(int32_t*)(out + 20) = future_code(done);
    return out;
}

// Reads to the end and only counts. An error from the open or from the future comes back negative
// in wasi_open's encoding, so zero or more is a byte count.
DRIVER("drain") int64_t driver_drain(uint32_t index, const char* p, uint32_t n, uint32_t room) {
    const int64_t f = wasi_open(dir(index), p, n, 0, kRead);
    if (f < 0) return f;
    if (room > sizeof buffer) room = sizeof buffer;
    uint32_t pair[2];
    read_via_stream((uint32_t)f, 0, pair);
    int64_t total = 0;
    for (;;) {
        const uint32_t r = bytes_read(pair[0], buffer, room);
        total += COPY_COUNT(r);
        if (COPY_CODE(r) == kDropped) break;
    }
    bytes_drop_readable(pair[0]);
    uint8_t done[20] __attribute__((aligned(8)));
    done_read(pair[1], done);
    done_drop_readable(pair[1]);
    // The descriptor stays open for the whole read here, while read-file drops it before the first
    // byte.
    wasi_descriptor_drop((uint32_t)f);
    return done[0] ? -1 - (int64_t)done[4] : total;
}

// Writes all of `data` to a stream, `chunk` bytes a write, then ends it.
static void write_all(uint32_t s, const uint8_t* data, uint32_t len, uint32_t chunk,
                      uint32_t (*write)(uint32_t, const void*, uint32_t),
                      void (*drop)(uint32_t)) {
    // A write may move less than it was offered, so the position advances by the count answered.
    // Ten bytes in chunks of four go as 4, 4 and 2 if each is taken whole. A chunk of zero would
    // never advance.
    uint32_t at = 0;
    while (at < len) {
        const uint32_t n = len - at < chunk ? len - at : chunk;
        const uint32_t r = write(s, data + at, n);
        at += COPY_COUNT(r);
        if (COPY_CODE(r) == kDropped) break;
    }
    // Dropping the writable end is the only sign of the end of the data, so it happens on each way
    // out of the loop, and the caller may wait on the future only after it.
    drop(s);
}

DRIVER("write-file")
int32_t driver_write_file(uint32_t index, const char* p, uint32_t n, const uint8_t* data,
                          uint32_t len, uint64_t offset, uint32_t append, uint32_t writable,
                          uint32_t chunk) {
    // Without `writable` nothing is created and the descriptor is for reading alone, yet the write
    // below is still tried, and its outcome comes through the future.
    const int64_t f = wasi_open(dir(index), p, n, writable ? kCreate : 0,
                              writable ? kRead | kWrite : kRead);
    if (f < 0) return (int32_t)(-1 - f);
    const uint64_t pair = bytes_new();
    // The new stream's two ends share one 64-bit value, readable in the low half and writable in
    // the high half: 0x0000000500000004 gives rx 4 and tx 5.
    const uint32_t rx = (uint32_t)pair, tx = (uint32_t)(pair >> 32);
    // The host must hold rx before the first write, because a blocking write needs a reader to
    // take its data.
    const uint32_t done = append ? append_via_stream((uint32_t)f, rx)
                                 : write_via_stream((uint32_t)f, rx, offset);
    wasi_descriptor_drop((uint32_t)f);  // the stream outlives it
    write_all(tx, data, len, chunk ? chunk : 1, bytes_write, bytes_drop_writable);
    uint8_t r[20] __attribute__((aligned(8)));
    done_read(done, r);
    done_drop_readable(done);
    return future_code(r);
}

// directory-entry: the type's case at 0 (its other's optional name at 4), the name at 16.
typedef struct {
    // The host fills an array of these directly, so the size must stay at the canonical 24 bytes.
    // The two fields for `other` only keep the name at its offset and are not read here.
    uint8_t type;
    uint32_t other_some;  // the option's case, padded
    str_t other;
    str_t name;
} entry_t;
static entry_t entries[64];
static str_t names_out[512];
static uint8_t types_out[512];

DRIVER("list-dir")
uint8_t* driver_list_dir(uint32_t index, const char* p, uint32_t n, uint32_t room) {
    uint8_t* out = ret_area;
    // The answer is 20 bytes: the names as a list at 0, their types at 8 and the code at 16.
    memset(out, 0, 20);
    // Opened as whatever it is, so that read-directory meets files too.
    const int64_t f = wasi_open(dir(index), p, n, 0, kRead);
    if (f < 0) {
        *(int32_t*)(out + 16) = (int32_t)(-1 - f);
        return out;
    }
    // Room counts entries, not bytes, and the array has 64 places.
    if (room > 64) room = 64;
    uint32_t pair[2];
    read_directory((uint32_t)f, pair);
    uint32_t count = 0;
    for (;;) {
        const uint32_t r = entries_read(pair[0], entries, room);
        // After 512 entries nothing more is stored, but the outer loop reads on until the stream
        // ends, so the future still tells how the whole listing went.
        for (uint32_t i = 0; i < COPY_COUNT(r) && count < 512; ++i, ++count) {
            // Only the pointer and length are copied. The characters lie in memory of their own,
            // so the next read may overwrite entries.
            names_out[count] = entries[i].name;
            types_out[count] = entries[i].type;
        }
        if (COPY_CODE(r) == kDropped) break;
    }
    entries_drop_readable(pair[0]);
    uint8_t done[20] __attribute__((aligned(8)));
    done_read(pair[1], done);
    done_drop_readable(pair[1]);
    wasi_descriptor_drop((uint32_t)f);
    *(list_t*)out = (list_t){names_out, count};
    *(list_t*)(out + 8) = (list_t){types_out, count};
    *(int32_t*)(out + 16) = future_code(done);
    return out;
}

static int32_t stdio_codes[4];

DRIVER("stdio")
uint8_t* driver_stdio(const uint8_t* out, uint32_t out_len, const uint8_t* err,
                      uint32_t err_len) {
    uint8_t r[4];
    uint64_t pair = out_new();
    uint32_t done = stdout_write_via_stream((uint32_t)pair);
    // Seven bytes a write splits even a short text over several copies; stderr below takes up to
    // 4096 at once.
    write_all((uint32_t)(pair >> 32), out, out_len, 7, out_write, out_drop_writable);
    out_done_read(done, r);
    stdio_codes[0] = r[0] ? r[1] : -1;  // result<_, the cli's error-code enum>
    pair = err_new();
    done = stderr_write_via_stream((uint32_t)pair);
    write_all((uint32_t)(pair >> 32), err, err_len, 4096, err_write, err_drop_writable);
    err_done_read(done, r);
    stdio_codes[1] = r[0] ? r[1] : -1;
    uint32_t in[2];
    stdin_read_via_stream(in);
    // The raw answer of a single read is reported, count and code together: 0x30 is three bytes
    // read, and 0x1 is an end with none.
    stdio_codes[2] = (int32_t)in_read(in[0], buffer, 16);
    in_done_read(in[1], r);
    stdio_codes[3] = r[0] ? r[1] : -1;
    *(list_t*)ret_area = (list_t){stdio_codes, 4};
    return ret_area;
}

// Starts a file read and a directory listing and drops each end unread. The answer is -1 unless
// the first open fails.
DRIVER("abandon") int32_t driver_abandon(uint32_t index, const char* p, uint32_t n) {
    const int64_t f = wasi_open(dir(index), p, n, 0, kRead);
    if (f < 0) return (int32_t)(-1 - f);
    uint32_t file[2], listing[2];
    read_via_stream((uint32_t)f, 0, file);
    // The listing is of the preopen itself, not of the file opened above.
    read_directory(dir(index), listing);
    // Both streams are still open when the file's descriptor goes, so the drops below act on a
    // stream without its descriptor.
    wasi_descriptor_drop((uint32_t)f);
    bytes_drop_readable(file[0]);
    done_drop_readable(file[1]);
    entries_drop_readable(listing[0]);
    done_drop_readable(listing[1]);
    return -1;
}
