/*
 * Reads loose git objects with strict checks and offers them to the git library as an object
 * database backend. File bytes pass a test of the zlib header, then the object header is inflated
 * into a small buffer, and only when its size claim is plausible is the body inflated and measured
 * against it. The two parse functions work on bytes in memory; the backend callbacks find the file
 * under the objects folder and run the same steps. They return data, a damage report, or
 * GIT_PASSTHROUGH when the file is not there.
 */
#include "loose_objects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "git_handles.hpp"

namespace orvane::git_plugin {

namespace {

// "commit 18446744073709551615\0" is the longest header there is.
constexpr std::size_t kMaxHeader = 32;
// Deflate never packs more than 1032 bytes into one; a size beyond that is a lie.
constexpr std::uint64_t kMaxRatio = 1032;
// The header sits in the first block; this much of a file always holds it.
constexpr std::size_t kHeaderWindow = 64 * 1024;

using Fail = std::unexpected<std::string>;

// Pairs inflateInit with inflateEnd. Callers must test ok() before using z(). Copying is ruled out
// because zlib's internal state is tied to the address of its z_stream and would be freed twice.
class Inflater {
  public:
    Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

  private:
    // Zeroed before the constructor body runs: inflateInit reads the allocator and input fields,
    // and null makes it use its own allocator.
    z_stream z_{};
    bool ok_ = false;
};

// What the library itself takes for a zlib stream: deflate, and a valid check of the two
// header bytes. Anything else it reads as an old packed-style loose file, which git gave
// up long ago and which the library inflates without end when it is damaged.
bool starts_zlib_stream(std::span<const std::uint8_t> file) {
    if (file.size() < 2) return false;
    // The low four bits 8 mean deflate, a clear top bit a window of at most 32 KiB, and the two
    // bytes as a big-endian number must divide by 31. For 78 9c, 0x78 & 0x8f is 0x08 and 0x789c is
    // 30876 = 31 * 996, so it passes.
    const unsigned word = (unsigned{file[0]} << 8) | file[1];
    return (file[0] & 0x8f) == 0x08 && word % 31 == 0;
}

std::optional<LooseKind> kind_of_word(std::string_view word) {
    if (word == "blob") return LooseKind::Blob;
    if (word == "tree") return LooseKind::Tree;
    if (word == "commit") return LooseKind::Commit;
    if (word == "tag") return LooseKind::Tag;
    return std::nullopt;
}

git_object_t object_type(LooseKind kind) {
    switch (kind) {
        case LooseKind::Commit:
            return GIT_OBJECT_COMMIT;
        case LooseKind::Tree:
            return GIT_OBJECT_TREE;
        case LooseKind::Blob:
            return GIT_OBJECT_BLOB;
        case LooseKind::Tag:
            return GIT_OBJECT_TAG;
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a kind is added and not handled.
    return GIT_OBJECT_INVALID;
}

// "kind size\0" at the start of bytes: the header, and its length with the NUL. A size
// has no leading zeros and fits in 64 bits; the kind is one of the four git writes.
std::expected<std::pair<LooseHeader, std::size_t>, std::string> parse_header_text(
    std::string_view bytes) {
    // For "blob 12" and its NUL the result is Blob, size 12 and length 8; the object's data begins
    // at that offset.
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string_view::npos) return Fail("no object header");
    const std::string_view text = bytes.substr(0, nul);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return Fail("no object header");
    const auto kind = kind_of_word(text.substr(0, space));
    if (!kind) return Fail("unknown object kind");
    const std::string_view digits = text.substr(space + 1);
    // A lone "0" is a valid size, that of an empty object; "007" is not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return Fail("bad object size");
    std::uint64_t size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return Fail("bad object size");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so size never wraps. At 1844674407370955161 a further digit 5
        // still fits and gives the 64-bit maximum, while a 6 is refused.
        if (size > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return Fail("bad object size");
        size = size * 10 + digit;
    }
    // Leaves room for the one extra byte that inflate_object adds to the size when it allocates.
    if (size > std::numeric_limits<std::size_t>::max() - 1) return Fail("bad object size");
    return std::pair{LooseHeader{*kind, static_cast<std::size_t>(size)}, nul + 1};
}

// Inflates the header of the stream at z's input into out; what comes after the NUL
// stays in out too. Progress is checked on every step, so damage always ends it.
std::expected<std::pair<LooseHeader, std::size_t>, std::string> inflate_header(
    z_stream& z, std::uint8_t (&out)[kMaxHeader], std::size_t& produced) {
    // The small buffer caps what is inflated before the size is known. Its leftover beyond the
    // header is the start of the object's data, which the caller must carry over.
    z.next_out = out;
    z.avail_out = sizeof out;
    for (;;) {
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced = sizeof out - z.avail_out;
        const std::string_view got(reinterpret_cast<const char*>(out), produced);
        // Looked at before rc, because a tiny object can finish its stream in the very call that
        // delivers the header.
        if (got.find('\0') != std::string_view::npos) return parse_header_text(got);
        if (z.avail_out == 0) return Fail("no object header");
        if (rc == Z_STREAM_END) return Fail("no object header");
        if (rc == Z_BUF_ERROR) return Fail("the zlib stream is cut short");
        if (rc != Z_OK) return Fail("bad zlib data");
    }
}

std::string size_claim_error() {
    return "the header claims more bytes than the file holds";
}

// The whole object of a loose file, its data written where alloc (size + 1 bytes) says.
// alloc may fail (null): out of memory. On failure nothing allocated is kept.
std::expected<LooseHeader, std::string> inflate_object(
    std::span<const std::uint8_t> file, const std::function<std::uint8_t*(std::size_t)>& alloc,
    const std::function<void(std::uint8_t*)>& release, std::uint8_t*& data) {
    data = nullptr;
    if (!starts_zlib_stream(file)) return Fail("not a zlib stream");
    Inflater inflater;
    if (!inflater.ok()) return Fail("cannot start zlib");
    z_stream& z = inflater.z();
    // zlib counts input in 32 bits; larger files go in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t fed = std::min(file.size(), kPiece);
    z.next_in = const_cast<Bytef*>(file.data());
    z.avail_in = static_cast<uInt>(fed);

    std::uint8_t head[kMaxHeader];
    std::size_t produced = 0;
    auto parsed = inflate_header(z, head, produced);
    if (!parsed) return Fail(std::move(parsed).error());
    const auto [header, header_len] = *parsed;
    // Refused before anything is allocated. A 1000-byte file claiming 2000000 bytes fails, as
    // 2000000 / 1032 is 1937. Dividing the claim avoids the overflow that multiplying the file
    // size could cause.
    if (header.size / kMaxRatio > file.size()) return Fail(size_claim_error());
    // Data bytes that came out along with the header. With an 8-byte header and a full 32-byte
    // buffer there are 24 of them, and inflating goes on at data + 24. The test below keeps the
    // copy inside the allocation.
    const std::size_t early = produced - header_len;
    if (early > header.size) return Fail("the data is longer than its header says");

    data = alloc(header.size + 1);
    if (!data) return Fail("out of memory");
    std::memcpy(data, head + header_len, early);
    // One spare byte past the size: a stream that runs on shows itself there.
    std::uint8_t* const out_end = data + header.size + 1;
    z.next_out = data + early;
    z.avail_out = 0;
    int rc = Z_OK;
    for (;;) {
        // The next piece is handed over only when zlib has used up the last one, since next_in is
        // replaced here.
        if (z.avail_in == 0 && fed < file.size()) {
            const std::size_t next = std::min(file.size() - fed, kPiece);
            z.next_in = const_cast<Bytef*>(file.data() + fed);
            z.avail_in = static_cast<uInt>(next);
            fed += next;
        }
        // Output space is counted in 32 bits too, so it is also granted in pieces. There is always
        // at least one byte left: early is at most the size, and the loop ends once out_end is
        // reached.
        if (z.avail_out == 0)
            z.avail_out = static_cast<uInt>(
                std::min<std::size_t>(static_cast<std::size_t>(out_end - z.next_out), kPiece));
        // Every Z_OK made progress; anything else ends the loop.
        rc = inflate(&z, Z_NO_FLUSH);
        // Reaching out_end means that size + 1 bytes came out, one too many. A sound stream leaves
        // the spare byte unused; that free byte also lets zlib go on to the closing checksum and
        // return Z_STREAM_END. If the stream already ended during the header, zlib just repeats
        // that code here.
        if (rc != Z_OK || z.next_out == out_end) break;
    }
    const std::size_t got = static_cast<std::size_t>(z.next_out - data);
    // The order of the tests matters. Excess length comes first because rc may still be Z_OK then.
    // Output room is never zero at the call, so Z_BUF_ERROR can only mean missing input. The last
    // two tests apply to a stream that ended properly: first too little data, then input left
    // over, in the current piece or not yet fed.
    const char* fault = nullptr;
    if (got > header.size)
        fault = "the data is longer than its header says";
    else if (rc == Z_BUF_ERROR)
        fault = "the zlib stream is cut short";
    else if (rc != Z_STREAM_END)
        fault = "bad zlib data";
    else if (got < header.size)
        fault = "the data is shorter than its header says";
    else if (z.avail_in != 0 || fed < file.size())
        fault = "bytes follow the end of the zlib stream";
    if (fault) {
        release(data);
        data = nullptr;
        return Fail(fault);
    }
    // The spare byte becomes a terminating zero, which the size does not count.
    data[header.size] = 0;
    return header;
}

// The whole file at path; none when it is not there (the library answers for that).
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_file(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
    std::uint64_t* file_size = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return Fail(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    }
    // Closes the descriptor on each return below, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) < 0)
        return Fail(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{} is not a file", path));
    // The full size from fstat, even when limit cuts the read short, so a caller can judge a size
    // claim against the whole file.
    if (file_size) *file_size = static_cast<std::uint64_t>(st.st_size);
    std::vector<std::uint8_t> bytes(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit));
    std::size_t have = 0;
    for (;;) {
        // A file that grew since fstat is read on in small steps.
        if (have == bytes.size()) {
            if (have >= limit) break;
            bytes.resize(std::min(limit, have + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

// --- The object database backend ------------------------------------------------------

struct CheckedLoose {
    git_odb_backend parent;  // first: the library hands out its address
    // Owned, and deleted in free_checked. As a pointer it leaves the struct standard-layout
    // whatever std::string looks like inside.
    std::string* objects_dir;
};
// The cast in self_of relies on this: only in a standard-layout struct is the address of the first
// member sure to be that of the struct.
static_assert(std::is_standard_layout_v<CheckedLoose>);

CheckedLoose* self_of(git_odb_backend* backend) {
    return reinterpret_cast<CheckedLoose*>(backend);
}

// The first two hex digits name the folder and the other 38 the file, so an id starting with
// ce0136 is found at ce/0136... under the objects folder.
std::string loose_path(const CheckedLoose& self, const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return fmt::format("{}/{:.2}/{}", *self.objects_dir, hex, hex + 2);
}

// Leaves the message as the library's last error on this thread, where git_error_text() finds it,
// and returns the code for the callback to pass on.
int report(const git_oid& id, std::string_view what) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    const std::string text = fmt::format("loose object {} is damaged: {}", hex, what);
    git_error_set_str(GIT_ERROR_ODB, text.c_str());
    return GIT_ERROR;
}

// Checks the entire object before answering. The output parameters are set only on success. A
// missing file is no error: GIT_PASSTHROUGH lets the library go on to its other backends.
int read_checked(void** out, std::size_t* len, git_object_t* type, git_odb_backend* backend,
                 const git_oid* id) {
    CheckedLoose& self = *self_of(backend);
    auto file = read_file(loose_path(self, *id));
    if (!file) return report(*id, file.error());
    if (!*file) return GIT_PASSTHROUGH;
    std::uint8_t* data = nullptr;
    auto header = inflate_object(
        **file,
        [backend](std::size_t n) {
            // The library takes over this buffer and frees it, so it has to come from the
            // library's own allocator.
            return static_cast<std::uint8_t*>(git_odb_backend_data_alloc(backend, n));
        },
        [backend](std::uint8_t* p) { git_odb_backend_data_free(backend, p); }, data);
    if (!header) return report(*id, header.error());
    *out = data;
    *len = header->size;
    *type = object_type(header->kind);
    return 0;
}

// Reads at most the first 64 KiB and inflates just the header, so it answers for kind and size and
// says nothing about the body.
int read_header_checked(std::size_t* len, git_object_t* type, git_odb_backend* backend,
                        const git_oid* id) {
    CheckedLoose& self = *self_of(backend);
    std::uint64_t file_size = 0;
    auto start = read_file(loose_path(self, *id), kHeaderWindow, &file_size);
    if (!start) return report(*id, start.error());
    if (!*start) return GIT_PASSTHROUGH;
    auto header = parse_loose_header(**start, file_size);
    if (!header) return report(*id, header.error());
    *len = header->size;
    *type = object_type(header->kind);
    return 0;
}

// Finds the one object whose id starts with hex_len digits. A full id needs no search and goes
// straight to read_checked. Otherwise the folder named by the first two digits is listed: for
// "ce01" these are the files in ce whose names start with "01".
int read_prefix_checked(git_oid* out_id, void** out, std::size_t* len, git_object_t* type,
                        git_odb_backend* backend, const git_oid* short_id, std::size_t hex_len) {
    if (hex_len >= GIT_OID_HEXSZ) {
        const int rc = read_checked(out, len, type, backend, short_id);
        if (rc == 0) git_oid_cpy(out_id, short_id);
        return rc;
    }
    CheckedLoose& self = *self_of(backend);
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, short_id);
    const std::string_view prefix(hex, hex_len);
    // With fewer than two digits the folder is not known, so the search is left to the library.
    if (prefix.size() < 2) return GIT_PASSTHROUGH;
    const std::string folder = fmt::format("{}/{}", *self.objects_dir, prefix.substr(0, 2));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return GIT_ENOTFOUND;
    std::optional<std::string> match;
    bool ambiguous = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The length test skips files that are not objects, such as temporary ones.
        if (name.size() != GIT_OID_HEXSZ - 2 || !name.starts_with(prefix.substr(2))) continue;
        // Names within one folder differ, so a second match is always another object.
        if (match) ambiguous = true;
        match = fmt::format("{}{}", prefix.substr(0, 2), name);
    }
    ::closedir(dir);
    if (!match) return GIT_ENOTFOUND;
    if (ambiguous) {
        git_error_set_str(GIT_ERROR_ODB, "ambiguous short object id");
        return GIT_EAMBIGUOUS;
    }
    git_oid full;
    // A name of the right length may still hold something other than hex digits; it then counts as
    // not found.
    if (git_oid_fromstr(&full, match->c_str()) < 0) return GIT_ENOTFOUND;
    const int rc = read_checked(out, len, type, backend, &full);
    if (rc == 0) git_oid_cpy(out_id, &full);
    // The file can vanish between the listing and the read; that too is reported as not found.
    return rc == GIT_PASSTHROUGH ? GIT_ENOTFOUND : rc;
}

// A stream over a loose file is the library's; the file is checked whole first.
int readstream_checked(git_odb_stream**, std::size_t*, git_object_t*, git_odb_backend* backend,
                       const git_oid* id) {
    void* data = nullptr;
    std::size_t len = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    const int rc = read_checked(&data, &len, &type, backend, id);
    if (rc != 0) return rc;
    // The inflated copy served only for the check. Passing through lets the library open its own
    // stream, which reads the file again.
    git_odb_backend_data_free(backend, data);
    return GIT_PASSTHROUGH;
}

// Called by the library when it lets go of the backend. The path goes first, since its pointer
// lives in the struct, which is deleted as the type it was created with.
void free_checked(git_odb_backend* backend) {
    CheckedLoose* self = self_of(backend);
    delete self->objects_dir;
    delete self;
}

}  // namespace

// The buffer grows once, to size + 1, when inflate_object asks for memory; data points into it, so
// it must not be resized until inflating is done.
std::expected<LooseObject, std::string> parse_loose_object(std::span<const std::uint8_t> file) {
    LooseObject object;
    std::vector<std::uint8_t> buffer;
    std::uint8_t* data = nullptr;
    auto header = inflate_object(
        file,
        [&](std::size_t n) {
            buffer.resize(n);
            return buffer.data();
        },
        [&](std::uint8_t*) { buffer.clear(); }, data);
    if (!header) return std::unexpected(std::move(header).error());
    // Drops the spare byte at the end, leaving exactly the object's data.
    buffer.resize(header->size);
    object.kind = header->kind;
    object.data = std::move(buffer);
    return object;
}

// start may be just the beginning of the file, while file_size is the length of all of it. The
// size claim is held against file_size; measured against the first 64 KiB, a large object would be
// refused wrongly.
std::expected<LooseHeader, std::string> parse_loose_header(std::span<const std::uint8_t> start,
                                                           std::uint64_t file_size) {
    if (!starts_zlib_stream(start)) return Fail("not a zlib stream");
    Inflater inflater;
    if (!inflater.ok()) return Fail("cannot start zlib");
    z_stream& z = inflater.z();
    z.next_in = const_cast<Bytef*>(start.data());
    // The cap also keeps the count within zlib's 32-bit field.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(start.size(), kHeaderWindow));
    std::uint8_t head[kMaxHeader];
    std::size_t produced = 0;
    auto parsed = inflate_header(z, head, produced);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    if (parsed->first.size / kMaxRatio > file_size) return Fail(size_claim_error());
    return parsed->first;
}

// The returned pointer is the struct's first member. Once it is added to an object database, that
// database owns it and releases it through free_checked. No write callback is set, so the backend
// only reads.
git_odb_backend* new_checked_loose_reader(const std::string& objects_dir) {
    auto* self = new CheckedLoose{};
    // Comes before the callbacks are set, because it fills the whole parent struct with defaults
    // and would wipe them.
    git_odb_init_backend(&self->parent, GIT_ODB_BACKEND_VERSION);
    self->objects_dir = new std::string(objects_dir);
    self->parent.read = read_checked;
    self->parent.read_prefix = read_prefix_checked;
    self->parent.read_header = read_header_checked;
    self->parent.readstream = readstream_checked;
    self->parent.free = free_checked;
    return &self->parent;
}

}  // namespace orvane::git_plugin
