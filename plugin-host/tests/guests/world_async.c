// build: component world=plugin define=LEGACY_NAMES define=ASYNC_STREAMS
// The whole world with three callback-lifted exports: read-stream returns its byte stream
// and completion future at once and writes "hello" in a later turn; write-stream reads the
// host's stream to its end, however long the host takes, then hands back its completion
// future and completes it in a later turn; open-at returns its
// status stream at once and sends one ready status with a new descriptor in a later turn;
// scan-directories-at loops for ever in its first callback turn.
#include "world_full.c"

#define ASYNC_FS(name) EXPORT("[async-lift]orvane:vfs/filesystem#" name)
#define CALLBACK_FS(name) EXPORT("[callback][async-lift]orvane:vfs/filesystem#" name)
#define BUILTIN_FS(name) IMPORT("[export]orvane:vfs/filesystem", name)

enum { kExit = 0, kYield = 1 };

// ---- read-stream
BUILTIN_FS("[task-return][method]descriptor.read-stream") void read_stream_return(uint32_t,
                                                                                 uint32_t);
BUILTIN_FS("[stream-new-0][method]descriptor.read-stream") uint64_t bytes_new(void);
BUILTIN_FS("[stream-write-0][method]descriptor.read-stream")
uint32_t bytes_write(uint32_t, const void*, uint32_t);
BUILTIN_FS("[stream-drop-writable-0][method]descriptor.read-stream") void bytes_drop(uint32_t);
BUILTIN_FS("[future-new-1][method]descriptor.read-stream") uint64_t done_new(void);
BUILTIN_FS("[future-write-1][method]descriptor.read-stream") uint32_t done_write(uint32_t,
                                                                               const void*);

static uint32_t bytes_out, done_out;

ASYNC_FS("[method]descriptor.read-stream") uint32_t read_stream(uint32_t self, uint64_t offset) {
    const uint64_t bytes = bytes_new(), done = done_new();
    bytes_out = (uint32_t)(bytes >> 32);
    done_out = (uint32_t)(done >> 32);
    read_stream_return((uint32_t)bytes, (uint32_t)done);
    return kYield;
}
CALLBACK_FS("[method]descriptor.read-stream") uint32_t read_stream_cb(uint32_t event, uint32_t a,
                                                                     uint32_t b) {
    bytes_write(bytes_out, "hello", 5);
    bytes_drop(bytes_out);
    // result<_, error-code> ok: all zero, aligned as the error-code's string.
    static const uint32_t ok[8];
    done_write(done_out, ok);
    return kExit;
}

// ---- write-stream
BUILTIN_FS("[task-return][method]descriptor.write-stream") void write_stream_return(uint32_t);
BUILTIN_FS("[stream-read-0][method]descriptor.write-stream")
uint32_t data_read(uint32_t, void*, uint32_t);
BUILTIN_FS("[stream-drop-readable-0][method]descriptor.write-stream") void data_drop(uint32_t);
BUILTIN_FS("[future-new-1][method]descriptor.write-stream") uint64_t written_new(void);
BUILTIN_FS("[future-write-1][method]descriptor.write-stream") uint32_t written_write(uint32_t,
                                                                                   const void*);

static uint32_t written_out, written_bytes;

ASYNC_FS("[method]descriptor.write-stream") uint32_t write_stream(uint32_t self, uint32_t data,
                                                                 uint64_t offset) {
    static uint8_t buf[64];
    for (;;) {
        const uint32_t got = data_read(data, buf, sizeof buf);
        written_bytes += got >> 4;
        if ((got & 0xf) != 0) break;  // dropped: the host's stream has ended
    }
    data_drop(data);
    const uint64_t written = written_new();
    written_out = (uint32_t)(written >> 32);
    write_stream_return((uint32_t)written);
    return kYield;
}
CALLBACK_FS("[method]descriptor.write-stream") uint32_t write_stream_cb(uint32_t event,
                                                                       uint32_t a, uint32_t b) {
    static const uint32_t ok[8];
    written_write(written_out, ok);
    return kExit;
}

// ---- open-at
BUILTIN_FS("[task-return][method]descriptor.open-at") void open_at_return(uint32_t);
BUILTIN_FS("[stream-new-0][method]descriptor.open-at") uint64_t status_new(void);
BUILTIN_FS("[stream-write-0][method]descriptor.open-at")
uint32_t status_write(uint32_t, const void*, uint32_t);
BUILTIN_FS("[stream-drop-writable-0][method]descriptor.open-at") void status_drop(uint32_t);

static uint32_t status_out;

ASYNC_FS("[method]descriptor.open-at") uint32_t open_at(uint8_t* args) {
    const uint64_t status = status_new();
    status_out = (uint32_t)(status >> 32);
    open_at_return((uint32_t)status);
    return kYield;
}
CALLBACK_FS("[method]descriptor.open-at") uint32_t open_at_cb(uint32_t event, uint32_t a,
                                                             uint32_t b) {
    // open-status ready(open-ready { descriptor, fs-info: none }): case 1, the handle at 4.
    static uint8_t item[128] __attribute__((aligned(8)));
    memset(item, 0, sizeof item);
    item[0] = 1;
    *(uint32_t*)(item + 4) = descriptor_new(0x90);
    status_write(status_out, item, 1);
    status_drop(status_out);
    return kExit;
}

// ---- scan-directories-at
ASYNC_FS("[method]descriptor.scan-directories-at") uint32_t scan_directories_at(
    uint32_t self, void* paths, uint32_t n, uint32_t fields) {
    return kYield;
}
static volatile uint32_t turns;
CALLBACK_FS("[method]descriptor.scan-directories-at") uint32_t scan_cb(uint32_t event, uint32_t a,
                                                                      uint32_t b) {
    for (;;) ++turns;
}
