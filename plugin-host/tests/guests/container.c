// build: component world=plugin manifest=top:manifests/container.json
// A read-only archive plug-in with protocol "container", opened on the host's container
// file. An archive is "CTAR", a u32 member count and one 48-byte index entry per member (a
// name of up to 32 bytes, NUL-padded, then the u64 offset and u64 size of its bytes in the
// archive), all little-endian; the members form one flat directory. The index is trusted
// as it stands: a member that reaches past the archive's end reads short and ends with io.
//
// The open checks the lent file with get-type and stat-size (a failure ends the open with
// that error-code; a directory with is-directory), duplicates it twice, keeps the second
// duplicate and drops the first and the lent handle, and returns its status stream. The index is
// read on the next turn through the duplicate, so every read happens after open has returned. A
// member's read-stream is one read-stream of the archive from the member's offset, handed on in
// chunks of 8192 bytes. The duplicate goes when the last descriptor of its archive is dropped.
#include "fs_guest.h"

#define FILE_IMPORT(name) IMPORT("orvane:host/container-file", name)

// What a callback hands back to the host after each turn: yield asks to be called again, exit ends
// the task.
enum { kYield = 1, kExit = 0 };
// Stream copies return a packed value: the status in the low four bits and the element count above
// them. This status means the other end is gone, and it can arrive together with a last non-zero
// count.
enum { kCopyDropped = 1 };
// Case numbers of the host interface's error-code. They cross the boundary as raw bytes, so they
// must match the interface's order and cannot be renumbered here.
enum {
    kInvalid = 11,
    kIo = 12,
    kIsDirectory = 13,
    kNoEntry = 19,
    kNotDirectory = 23,
    kUnsupported = 26,
    kReadOnly = 32
};
enum { kTypeDirectory = 2, kTypeRegularFile = 5 };

// ---- memory: the host's lowerings, never freed

static uint8_t heap[1 << 20] __attribute__((aligned(16)));
static uint32_t heap_top;

// Rounds the top up to the alignment, which must be a power of two: a top of 13 with align 8
// becomes (13 + 7) & ~7 = 16. The size is compared with the room left rather than added to the top
// first, so a huge size cannot wrap past the check. Growing copies the old bytes to a new block
// and leaves the old block as it was.
EXPORT("cabi_realloc")
void* cabi_realloc(void* old, uint32_t old_size, uint32_t align, uint32_t size) {
    heap_top = (heap_top + align - 1) & ~(align - 1);
    if (size > sizeof heap - heap_top) __builtin_trap();
    void* at = heap + heap_top;
    heap_top += size;
    if (old) memcpy(at, old, old_size < size ? old_size : size);
    return at;
}

// One pointer of storage kept per task. new_job stores the job there and run_step fetches it,
// which is how a callback finds its own job among several running ones.
IMPORT("$root", "[context-get-0]") void* context_get(void);
IMPORT("$root", "[context-set-0]") void context_set(void*);

// ---- the host's container file

FILE_IMPORT("[method]descriptor.get-type") void file_get_type(uint32_t, void* ret);
FILE_IMPORT("[method]descriptor.stat-size") void file_stat_size(uint32_t, void* ret);
FILE_IMPORT("[method]descriptor.read-stream") void file_read_stream(uint32_t, uint64_t, void* ret);
FILE_IMPORT("duplicate") void file_duplicate(uint32_t, void* ret);
FILE_IMPORT("[resource-drop]descriptor") void file_drop(uint32_t);
// The result packs count and status: 0x1001 means 0x1001 >> 4 = 256 bytes arrived and the low bits
// say the writer is gone.
FILE_IMPORT("[stream-read-0][method]descriptor.read-stream")
uint32_t file_bytes_read(uint32_t, void*, uint32_t);
FILE_IMPORT("[stream-drop-readable-0][method]descriptor.read-stream")
void file_bytes_drop(uint32_t);
FILE_IMPORT("[future-read-1][method]descriptor.read-stream")
uint32_t file_done_read(uint32_t, void*);
FILE_IMPORT("[future-drop-readable-1][method]descriptor.read-stream") void file_done_drop(uint32_t);

// An error-code as the canonical ABI lays it out: the case, then other's optional text.
typedef struct {
    // Copied whole from host results. If the case carries text, the bytes hold a pointer into the
    // heap above, which stays valid across turns because that heap never frees.
    uint8_t bytes[16];
} code_t;

// Zeroing the rest marks the optional text as absent, so the host does not follow stale pointer
// bytes.
static code_t code_of(uint8_t c) {
    code_t code;
    memset(&code, 0, sizeof code);
    code.bytes[0] = c;
    return code;
}

// ---- archives

enum { kArchives = 8, kMembers = 32, kEntrySize = 48, kIndexMax = 8 + kEntrySize * kMembers };

// One index entry, decoded. A name that fills all 32 bytes has no terminating NUL, so comparisons
// and lowered strings must go by name_len.
typedef struct {
    char name[32];
    uint32_t name_len;
    uint64_t offset, size;
} member_t;

// A slot is claimed by open_, filled by read_index on a later turn, and released either by a
// failed open_step or by the last descriptor's destructor. The members array is also where
// listings and titles point for their names.
typedef struct {
    uint8_t used;
    uint32_t file;  // the duplicated container file
    uint32_t refs;  // live descriptors
    uint32_t count;
    member_t members[kMembers];
} archive_t;

static archive_t archives[kArchives];

// A descriptor's rep: the archive's number + 1 above, the slot below (0: the root,
// k: member k - 1).
static uint32_t rep_of(int32_t a, int32_t slot) {
    // Archive 2, slot 3 gives (3 << 8) | 3 = 771. The + 1 leaves values below 256 without an
    // archive, so a zero rep traps in archive_of. Slots must stay below 256 to fit the low byte.
    return ((uint32_t)(a + 1) << 8) | (uint32_t)slot;
}
static archive_t* archive_of(uint32_t rep) {
    const int32_t a = (int32_t)(rep >> 8) - 1;
    if (a < 0 || a >= kArchives || !archives[a].used) __builtin_trap();
    return &archives[a];
}
static int32_t slot_of(uint32_t rep) {
    return (int32_t)(rep & 0xff);
}
// Null stands for the root directory; the callers use that to tell a directory from a file.
static const member_t* member_of(uint32_t rep) {
    const int32_t slot = slot_of(rep);
    return slot ? &archive_of(rep)->members[slot - 1] : 0;
}

// Builds the value from the last byte down, so the source needs no alignment: bytes 01 02 followed
// by six zeros give 0x0201 = 513.
static uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads the index of `a`; 0, or the error-code to fail the open with.
static int read_index(archive_t* a, code_t* failure) {
    static uint8_t index[kIndexMax];
    // Reading goes in two stages: first the 8-byte header, then, once the count is known, the
    // entries. With 3 members need grows from 8 to 8 + 48 * 3 = 152, and the loop carries on from
    // the bytes already held.
    uint32_t got = 0, need = 8;
    uint32_t* handles = (uint32_t*)ret_area;
    file_read_stream(a->file, 0, handles);
    // Both handles are copied out at once because ret_area is reused below for the future's
    // result.
    const uint32_t rx = handles[0], fx = handles[1];
    int dropped = 0;
    while (got < need) {
        const uint32_t r = file_bytes_read(rx, index + got, need - got);
        got += r >> 4;
        if (got >= 8 && need == 8) {
            const uint32_t count = *(uint32_t*)(index + 4);
            if (memcmp(index, "CTAR", 4) != 0 || count > kMembers) break;
            need = 8 + kEntrySize * count;
        }
        if ((r & 0xf) == kCopyDropped) {
            dropped = 1;
            break;
        }
    }
    int failed = 0;
    // The future is consulted only when the stream ended. It tells a host read error, which is
    // passed on as it is, from a plain end of file, which is judged by the byte count below.
    if (dropped) {
        uint8_t* done = ret_area;
        memset(done, 0, 20);
        file_done_read(fx, done);
        if (done[0]) {
            memcpy(failure, done + 4, sizeof *failure);
            failed = 1;
        }
    }
    // Both readable ends are dropped on success and failure alike, before any return, so no handle
    // is left behind.
    file_bytes_drop(rx);
    file_done_drop(fx);
    if (failed) return 1;
    // An archive that ends inside its header or its entries, or that does not start with the
    // magic, fails the open as invalid.
    if (got < 8 || got < need || memcmp(index, "CTAR", 4) != 0) {
        *failure = code_of(kInvalid);
        return 1;
    }
    a->count = *(uint32_t*)(index + 4);
    for (uint32_t i = 0; i < a->count; ++i) {
        const uint8_t* e = index + 8 + kEntrySize * i;
        member_t* m = &a->members[i];
        memcpy(m->name, e, 32);
        m->name_len = 0;
        // Stops at the first NUL or at 32, whichever comes first.
        while (m->name_len < 32 && m->name[m->name_len])
            ++m->name_len;
        m->offset = le64(e + 32);
        m->size = le64(e + 40);
    }
    return 0;
}

// The slot a path names below the root, or -1.
static int32_t resolve(uint32_t self, const char* p, uint32_t n) {
    // Leading slashes are skipped, so "/a.txt" is looked up as "a.txt", and "", "/" and "." name
    // the descriptor itself. Anything else needs the root, since a member has nothing below it.
    // Names must match in full length and bytes, and when two members share a name the first one
    // in the index wins.
    while (n && *p == '/')
        ++p, --n;
    if (n == 0 || (n == 1 && *p == '.')) return slot_of(self);
    if (slot_of(self)) return -1;
    const archive_t* a = archive_of(self);
    for (uint32_t i = 0; i < a->count; ++i) {
        if (a->members[i].name_len == n && memcmp(a->members[i].name, p, n) == 0)
            return (int32_t)i + 1;
    }
    return -1;
}

// ---- values as the canonical ABI lays them out

static uint8_t* answer(uint32_t size) {
    memset(ret_area, 0, size);
    return ret_area;
}

// For results whose payload is 4-byte aligned: the failure flag at 0 and the error-code at 4. A
// result that carries 8-byte values keeps its payload at 8 and cannot use this.
static uint8_t* error_result(uint8_t code) {
    uint8_t* r = answer(20);
    r[0] = 1;
    r[4] = code;
    return r;
}

// A file-stat (168 bytes): the size and the mode.
static void put_stat(uint8_t* at, const member_t* m) {
    memset(at, 0, 168);
    *(uint64_t*)at = m ? m->size : 0;
    // The modes are octal: 0100444 is a regular file that everyone may read, 040555 a directory
    // that everyone may read and search. Neither has a write bit.
    at[104] = 1;
    *(uint32_t*)(at + 108) = m ? 0100444 : 040555;
}

// A directory-entry (200 bytes) with its stat.
static void put_entry(uint8_t* at, const member_t* m) {
    // The name is lowered as a pointer into the archive's member table, not as a copy, so the
    // member must stay in place until the entry has been written.
    memset(at, 0, 200);
    *(str_t*)at = (str_t){m->name, m->name_len};
    at[8] = kTypeRegularFile;
    at[24] = 1;
    put_stat(at + 32, m);
}

// ---- resources

FS_IMPORT("[resource-new]descriptor") uint32_t descriptor_new(uint32_t rep);
FS_IMPORT("[resource-new]read-directory-result") uint32_t listing_new(uint32_t rep);
VFS_IMPORT("[resource-new]proto") uint32_t proto_new(uint32_t rep);

// The only place that raises the count, paired with descriptor_dtor. archive_of traps if the
// archive's slot is not in use.
static uint32_t new_descriptor(uint32_t rep) {
    ++archive_of(rep)->refs;
    return descriptor_new(rep);
}

// Each dropped descriptor lowers the count. At zero the duplicated container file is closed and
// the slot becomes free for another open.
FS("[dtor]descriptor") void descriptor_dtor(uint32_t rep) {
    archive_t* a = archive_of(rep);
    if (--a->refs) return;
    file_drop(a->file);
    a->used = 0;
}
// A listing takes no count on the archive, so there is nothing to give back.
FS("[dtor]read-directory-result") void listing_dtor(uint32_t rep) {}
VFS("[dtor]proto") void proto_dtor(uint32_t rep) {}

// ---- synchronous descriptor methods

FS("[method]descriptor.chrome-title") uint8_t* chrome_title(uint32_t self) {
    uint8_t* r = answer(20);
    const member_t* m = member_of(self);
    *(str_t*)r = m ? (str_t){m->name, m->name_len} : STR("container");
    r[8] = m ? 2 : 1;
    return r;
}
FS("[method]descriptor.get-type") uint8_t* get_type(uint32_t self) {
    uint8_t* r = answer(20);
    r[4] = member_of(self) ? kTypeRegularFile : kTypeDirectory;
    return r;
}
FS("[method]descriptor.get-flags") uint8_t* get_flags(uint32_t self) {
    uint8_t* r = answer(20);
    r[4] = 1;  // read
    return r;
}

// The stat holds 64-bit fields, so the payload starts at 8 and the error case is written there
// instead of at 4. A negative slot is resolve's answer for an unknown path and becomes a no-entry
// error; slot 0 is the root.
static uint8_t* stat_result(uint32_t self, int32_t slot) {
    uint8_t* r = answer(192);
    if (slot < 0) {
        r[0] = 1;
        r[8] = kNoEntry;
        return r;
    }
    const member_t* m = slot ? &archive_of(self)->members[slot - 1] : 0;
    r[8] = m ? kTypeRegularFile : kTypeDirectory;
    put_stat(r + 24, m);
    return r;
}
FS("[method]descriptor.stat") uint8_t* stat(uint32_t self) {
    return stat_result(self, slot_of(self));
}
FS("[method]descriptor.stat-at") uint8_t* stat_at(uint32_t self, const char* p, uint32_t n) {
    return stat_result(self, resolve(self, p, n));
}
FS("[method]descriptor.sync") uint8_t* sync_(uint32_t self) {
    return answer(20);
}

// Nothing in an archive changes.
FS("[method]descriptor.set-stat") uint8_t* set_stat(uint8_t* args) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.set-stat-at") uint8_t* set_stat_at(uint8_t* args) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.remove") uint8_t* remove_(uint32_t self, uint32_t flags) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.remove-at")
uint8_t* remove_at(uint32_t self, const char* p, uint32_t n, uint32_t flags) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.remove-all")
uint8_t* remove_all(uint32_t self, str_t* names, uint32_t n, uint32_t flags) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.rename-at")
uint8_t* rename_at(uint32_t self, const char* op, uint32_t on, uint32_t new_dir, const char* np,
                   uint32_t nn) {
    return error_result(kReadOnly);
}
FS("[method]descriptor.create-directory-at") uint8_t* create_directory_at(uint8_t* args) {
    return error_result(kReadOnly);
}

// ---- asynchronous jobs: one step per turn of the loop

typedef struct job job_t;
// Does one turn of work and returns kYield to be run again or kExit when finished. A step that
// exits must already have closed the ends its job holds.
typedef uint32_t (*step_fn)(job_t*);
// The state of one asynchronous call between turns. The exported function fills it and returns the
// readable ends to the host, then the callback runs the step until it exits. Each operation uses
// just the fields it needs, and buffer must remain the last field because new_job clears only what
// precedes it.
struct job {
    uint8_t used;
    step_fn step;
    uint32_t self;
    int32_t archive, slot;  // slot -1: none
    uint32_t tx, ftx;       // writable ends of the stream and its future
    // A write-stream job keeps the host's incoming data stream in rx instead.
    uint32_t rx, fx;        // readable ends of the archive's stream and its future
    uint64_t at, left;      // the archive offset and the bytes still to read
    // For reads, phase is 0 before the archive stream is opened, 1 while its ends are held and 2
    // once they are dropped. For listings, cursor is the next member to send.
    uint32_t phase, cursor;
    int failed;
    code_t failure;
    uint8_t buffer[8192];
};

enum { kJobs = 64 };
static job_t jobs[kJobs];

// Takes the first free job, clears its state without touching the 8192-byte buffer, and ties it to
// the current task. Everything starts at zero except the slot, because 0 would mean the root. With
// all 64 jobs busy it traps.
static job_t* new_job(step_fn step) {
    for (int i = 0; i < kJobs; ++i) {
        job_t* j = &jobs[i];
        if (j->used) continue;
        memset(j, 0, sizeof *j - sizeof j->buffer);
        j->used = 1;
        j->step = step;
        j->slot = -1;
        context_set(j);
        return j;
    }
    __builtin_trap();
}

// The shared body of the callbacks. The job is released only on exit, so a step must not touch it
// after finishing.
static uint32_t run_step(void) {
    job_t* j = context_get();
    const uint32_t code = j->step(j);
    if (code == kExit) j->used = 0;
    return code;
}

// A result<_, error-code> value of 20 bytes.
static uint8_t* done_value(int failed, code_t code) {
    // One static buffer serves all jobs, so the value has to be written out before the next call.
    // On success the code is ignored.
    static uint8_t v[20] __attribute__((aligned(4)));
    memset(v, 0, 20);
    if (failed) {
        v[0] = 1;
        memcpy(v + 4, &code, sizeof code);
    }
    return v;
}

// -- read-stream: the member's bytes, one archive read

FS_IMPORT("[task-return][method]descriptor.read-stream") void read_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.read-stream") uint64_t read_bytes_new(void);
FS_IMPORT("[future-new-1][method]descriptor.read-stream") uint64_t read_done_new(void);
FS_IMPORT("[stream-write-0][method]descriptor.read-stream")
uint32_t read_bytes_write(uint32_t, const void*, uint32_t);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.read-stream") void read_bytes_drop(uint32_t);
FS_IMPORT("[future-write-1][method]descriptor.read-stream")
uint32_t read_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.read-stream") void read_done_drop(uint32_t);

// Only phase 1 still holds the archive's ends. The byte stream is closed before the outcome is
// written, so a reader that drains the bytes first reaches their end without waiting on the
// future.
static uint32_t read_finish(job_t* j) {
    if (j->phase == 1) {
        file_bytes_drop(j->rx);
        file_done_drop(j->fx);
    }
    read_bytes_drop(j->tx);
    read_done_write(j->ftx, done_value(j->failed, j->failure));
    read_done_drop(j->ftx);
    return kExit;
}

static uint32_t read_step(job_t* j) {
    // Covers three cases: a directory refused at the start, an offset at or past the end, and a
    // member that has been sent in full. In the first two no archive stream was ever opened.
    if (j->failed || j->left == 0) return read_finish(j);
    if (j->phase == 0) {
        uint32_t* handles = (uint32_t*)ret_area;
        file_read_stream(archives[j->archive].file, j->at, handles);
        j->rx = handles[0];
        j->fx = handles[1];
        j->phase = 1;
    }
    // Capping by the bytes left keeps the read inside the member, since the archive stream itself
    // runs on into whatever follows. With 10000 bytes left, the turns ask for at most 8192 and
    // then, if all came, 1808.
    const uint32_t want = j->left < sizeof j->buffer ? (uint32_t)j->left : sizeof j->buffer;
    const uint32_t r = file_bytes_read(j->rx, j->buffer, want);
    const uint32_t got = r >> 4;
    if (got) {
        const uint32_t w = read_bytes_write(j->tx, j->buffer, got);
        if ((w & 0xf) == kCopyDropped) return read_finish(j);  // the host went
        j->left -= got;
    }
    // An end with nothing left is normal, as for a member that closes the archive, and the next
    // turn finishes it. Otherwise the data was short: if the index says 1000 bytes and the archive
    // holds 600 of them, 600 are sent, 400 remain and the read ends with io unless the host gave
    // an error of its own.
    if ((r & 0xf) == kCopyDropped && j->left) {
        // The archive ended first: its own error, else a short member.
        uint8_t* done = ret_area;
        memset(done, 0, 20);
        file_done_read(j->fx, done);
        j->failed = 1;
        memcpy(&j->failure, done + 4, sizeof j->failure);
        if (!done[0]) j->failure = code_of(kIo);
        file_bytes_drop(j->rx);
        file_done_drop(j->fx);
        // Tells read_finish that the archive's ends are already dropped; dropping a handle twice
        // would trap.
        j->phase = 2;
        return read_finish(j);
    }
    return kYield;
}

// Errors are not returned by the call itself but travel through the future, so the host gets a
// stream and a future even for a directory. For a member at archive offset 200 with size 1000, a
// read from 300 starts at 500 with 700 bytes left. An offset at or past the size leaves zero and
// gives an empty, successful read.
FS_ASYNC("[method]descriptor.read-stream") uint32_t read_stream(uint32_t self, uint64_t offset) {
    job_t* j = new_job(read_step);
    j->archive = (int32_t)(self >> 8) - 1;
    const member_t* m = member_of(self);
    if (!m) {
        j->failed = 1;
        j->failure = code_of(kIsDirectory);
    } else if (offset < m->size) {
        j->at = m->offset + offset;
        j->left = m->size - offset;
    }
    // Each new pair comes packed in 64 bits: the readable end in the low half, which goes to the
    // host, and the writable end in the high half, which the job keeps.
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

// -- write-stream: refused

FS_IMPORT("[task-return][method]descriptor.write-stream") void write_return(uint32_t);
FS_IMPORT("[stream-drop-readable-0][method]descriptor.write-stream")
void write_bytes_drop(uint32_t);
FS_IMPORT("[future-new-1][method]descriptor.write-stream") uint64_t write_done_new(void);
FS_IMPORT("[future-write-1][method]descriptor.write-stream")
uint32_t write_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.write-stream") void write_done_drop(uint32_t);

// Drops the host's data unread and reports read-only through the future.
static uint32_t write_step(job_t* j) {
    write_bytes_drop(j->rx);
    write_done_write(j->ftx, done_value(1, code_of(kReadOnly)));
    write_done_drop(j->ftx);
    return kExit;
}

FS_ASYNC("[method]descriptor.write-stream")
uint32_t write_stream(uint32_t self, uint32_t data, uint64_t offset) {
    job_t* j = new_job(write_step);
    j->rx = data;
    const uint64_t f = write_done_new();
    j->ftx = (uint32_t)(f >> 32);
    write_return((uint32_t)f);
    return kYield;
}
FS_CALLBACK("[method]descriptor.write-stream")
uint32_t write_stream_cb(uint32_t e, uint32_t a, uint32_t b) {
    return run_step();
}

// -- listings: the members, four at a time

typedef uint32_t (*entries_write_fn)(uint32_t, const void*, uint32_t);
// Sends up to four entries from the cursor and returns 0 once none are left. Ten members go out as
// 4, 4 and 2, and the fourth call returns 0. The buffer's 800 bytes are four entries of 200, so
// the two numbers must change together.
static int write_batch(job_t* j, entries_write_fn write) {
    static uint8_t batch[800] __attribute__((aligned(8)));
    const archive_t* a = &archives[j->archive];
    uint32_t count = 0;
    while (count < 4 && j->cursor < a->count)
        put_entry(batch + 200 * count++, &a->members[j->cursor++]);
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
    if (j->failed) {
        list_entries_drop(j->tx);
        list_done_write(j->ftx, done_value(1, j->failure));
        list_done_drop(j->ftx);
        return kExit;
    }
    if (write_batch(j, list_entries_write)) return kYield;
    list_entries_drop(j->tx);
    // Success here carries a handle at byte 4, which done_value cannot express. The listing reuses
    // the directory descriptor's rep, so read_stat_all can find the archive in its upper bits.
    static uint8_t v[20] __attribute__((aligned(4)));
    memset(v, 0, 20);
    *(uint32_t*)(v + 4) = listing_new(j->self);
    list_done_write(j->ftx, v);
    list_done_drop(j->ftx);
    return kExit;
}

FS_ASYNC("[method]descriptor.read-directory-at")
uint32_t read_directory_at(uint32_t self, const char* p, uint32_t n, uint32_t fields) {
    job_t* j = new_job(list_step);
    j->self = self;
    j->archive = (int32_t)(self >> 8) - 1;
    const int32_t slot = resolve(self, p, n);
    // Only the root can be listed. A path that names a member gives not-directory, as does "." on
    // a member's own descriptor.
    if (slot != 0) {
        j->failed = 1;
        j->failure = code_of(slot < 0 ? kNoEntry : kNotDirectory);
    }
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
    stats_done_write(j->ftx, done_value(0, code_of(0)));
    stats_done_drop(j->ftx);
    stats_drop(j->tx);
    return kExit;
}

FS_ASYNC("[method]read-directory-result.read-stat-all")
uint32_t read_stat_all(uint32_t self, uint32_t fields) {
    job_t* j = new_job(stats_step);
    j->archive = (int32_t)(self >> 8) - 1;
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

// -- scans: not offered

FS_IMPORT("[task-return][method]descriptor.scan-directories-at")
void scan_return(uint32_t, uint32_t);
FS_IMPORT("[stream-new-0][method]descriptor.scan-directories-at") uint64_t scan_new(void);
FS_IMPORT("[future-new-1][method]descriptor.scan-directories-at") uint64_t scan_done_new(void);
FS_IMPORT("[stream-drop-writable-0][method]descriptor.scan-directories-at")
void scan_drop(uint32_t);
FS_IMPORT("[future-write-1][method]descriptor.scan-directories-at")
uint32_t scan_done_write(uint32_t, const void*);
FS_IMPORT("[future-drop-writable-1][method]descriptor.scan-directories-at")
void scan_done_drop(uint32_t);

// Closes the stream without an entry and reports unsupported through the future.
static uint32_t scan_step(job_t* j) {
    scan_drop(j->tx);
    scan_done_write(j->ftx, done_value(1, code_of(kUnsupported)));
    scan_done_drop(j->ftx);
    return kExit;
}

FS_ASYNC("[method]descriptor.scan-directories-at")
uint32_t scan_directories_at(uint32_t self, str_t* paths, uint32_t n, uint32_t fields) {
    job_t* j = new_job(scan_step);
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

// -- opens: one final status, written after the task returned

static const uint8_t hints[2] = {6, 10};  // read-only-mount, random-access

// An open-status (28 bytes): ready with a new descriptor, or failed.
static void put_status(uint8_t* at, const job_t* j, int with_info) {
    memset(at, 0, 28);
    if (j->failed) {
        at[0] = 2;
        memcpy(at + 4, &j->failure, sizeof j->failure);
        return;
    }
    // Creating the descriptor raises the archive's count, so a ready status must be built once per
    // open and then handed to the host. The failed case returns earlier and creates none.
    at[0] = 1;
    *(uint32_t*)(at + 4) = new_descriptor(rep_of(j->archive, j->slot));
    if (!with_info) return;
    at[8] = 1;
    at[12] = 2;  // virtual; no capabilities
    *(list_t*)(at + 20) = (list_t){hints, 2};
}

VFS_IMPORT("[task-return][method]proto.open") void open_return(uint32_t);
VFS_IMPORT("[stream-new-0][method]proto.open") uint64_t open_new(void);
VFS_IMPORT("[stream-write-0][method]proto.open")
uint32_t open_write(uint32_t, const void*, uint32_t);
VFS_IMPORT("[stream-drop-writable-0][method]proto.open") void open_drop(uint32_t);

// Runs once and exits. A failure found by open_ is already in the job, and the index is then not
// read.
static uint32_t open_step(job_t* j) {
    static uint8_t status[28] __attribute__((aligned(4)));
    archive_t* a = &archives[j->archive];
    if (!j->failed && read_index(a, &j->failure)) j->failed = 1;
    if (j->failed) {
        // The file is still 0 when the open failed before duplicating it, so there is nothing to
        // close. The slot is released here because no descriptor will exist to do it.
        if (a->file) file_drop(a->file);
        a->used = 0;
    }
    // The new descriptor stands for the archive's root; the job started with -1.
    j->slot = 0;
    put_status(status, j, 1);
    open_write(j->tx, status, 1);
    open_drop(j->tx);
    return kExit;
}

// The open's arguments, flat: self, the source (its case, then the URI's text or the
// lent file's handle), the target's id and URI.
EXPORT("[async-lift]orvane:vfs/vfs-plugin#[method]proto.open")
uint32_t open_(uint32_t self, uint32_t source_case, uint32_t lent, uint32_t sn, const char* ip,
               uint32_t in, const char* up, uint32_t un) {
    job_t* j = new_job(open_step);
    int32_t free_slot = -1;
    for (int32_t i = 0; i < kArchives && free_slot < 0; ++i)
        if (!archives[i].used) free_slot = i;
    // A slot stays taken until its open fails or its last descriptor is dropped, so an open that
    // finds all eight in use traps.
    if (free_slot < 0) __builtin_trap();
    j->archive = free_slot;
    archive_t* a = &archives[free_slot];
    memset(a, 0, sizeof *a);
    // Marked at once, because the index is read on a later turn and another open could otherwise
    // pick the same slot in between. The count stays 0 until put_status creates the root
    // descriptor.
    a->used = 1;
    if (source_case != 1) {
        j->failed = 1;
        j->failure = code_of(kUnsupported);
    } else {
        uint8_t* r = answer(24);
        file_get_type(lent, r);
        if (r[0]) {
            j->failed = 1;
            memcpy(&j->failure, r + 4, sizeof j->failure);
        } else if (r[4] == kTypeDirectory) {
            j->failed = 1;
            j->failure = code_of(kIsDirectory);
        }
        if (!j->failed) {
            // Only whether the size can be had matters here; the value is not kept. Its payload is
            // a 64-bit number, so the error-code sits at 8, while get-type's sits at 4.
            r = answer(24);
            file_stat_size(lent, r);
            if (r[0]) {
                j->failed = 1;
                memcpy(&j->failure, r + 8, sizeof j->failure);
            }
        }
        if (!j->failed) {
            // Two duplicates, the first dropped at once: the second must not depend on it.
            r = answer(20);
            file_duplicate(lent, r);
            const uint32_t first = *(uint32_t*)(r + 4);
            r = answer(20);
            file_duplicate(lent, r);
            a->file = *(uint32_t*)(r + 4);
            file_drop(first);
        }
        // This also runs after a failed check. It stays inside this branch because for a URI
        // source the same argument is not a file handle.
        file_drop(lent);  // a lent handle goes before the call returns
    }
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

// Opens within an archive that is already loaded, so the status needs no index read and no mount
// information. A success adds one more descriptor to the same archive.
static uint32_t open_at_step(job_t* j) {
    static uint8_t status[28] __attribute__((aligned(4)));
    put_status(status, j, 0);
    open_at_write(j->tx, status, 1);
    open_at_drop(j->tx);
    return kExit;
}

// The arguments: self at 0, the path at 4, the open flags at 12, the descriptor flags at
// 13. Anything that would create, truncate or write is refused.
FS_ASYNC("[method]descriptor.open-at") uint32_t open_at(uint8_t* args) {
    job_t* j = new_job(open_at_step);
    const uint32_t self = *(uint32_t*)args;
    const str_t path = *(str_t*)(args + 4);
    j->archive = (int32_t)(self >> 8) - 1;
    j->slot = resolve(self, path.ptr, path.len);
    // Tested before the lookup's result, so asking to create a missing name reports read-only, not
    // no-entry.
    if ((args[12] & 9) || (args[13] & 2)) {
        j->failed = 1;
        j->failure = code_of(kReadOnly);
    } else if (j->slot < 0) {
        j->failed = 1;
        j->failure = code_of(kNoEntry);
    }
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
    // The zeroed answer means no such protocol, and only an exact "container" fills it in. The rep
    // of 1 is a fixed value, as the protocol object has no state of its own.
    uint8_t* r = answer(8);
    if (str_eq((str_t){p, n}, "container")) {
        r[0] = 1;
        *(uint32_t*)(r + 4) = proto_new(1);
    }
    return r;
}
VFS("[method]proto.proto-info") uint8_t* proto_info(uint32_t self) {
    uint8_t* r = answer(8);
    *(str_t*)r = STR("container");
    return r;
}
VFS("[method]proto.probe-open")
uint8_t* probe_open(uint32_t self, const char* p, uint32_t n, uint32_t intent, uint32_t has_mount,
                    const char* mp, uint32_t mn, uint32_t has_path, const char* pp, uint32_t pn) {
    return answer(20);  // ok, no permissions
}

#include "no_ui.h"
