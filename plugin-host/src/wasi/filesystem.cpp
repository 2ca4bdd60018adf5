// wasi:filesystem over preopened directories. Every guest path resolves with openat2 beneath
// the descriptor it is relative to, magic links refused; methods that act on a last
// component without following it open the parent beneath and act on the name with the *at
// calls. A descriptor below a read-only preopen refuses every change.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "orvane/plugin_host/host_state.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "orvane/vfs_types/utf8.hpp"
#include "wasi/host_streams.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {

using component::HostCall;
using component::TypeKind;
using component::Val;
using wit::ErrorCode;
using wit::Wit;

// Gives guests access to files through descriptor handles. link_wasi_filesystem registers the
// bodies; a handle's rep leads through the process-wide Registry to a Desc with the file
// descriptor and its read-only mark. A body resolves its path with open_beneath or open_parent,
// makes the system call and turns errno into an error value here, whereas a returned Error fails
// the call itself. Bodies that change something test the mark first, and open-at passes it on to
// what it opens. Streams run on after their call with a descriptor of their own and report how
// they ended through a StreamOutcome.
wit::ErrorCode wasi_error_from_errno(int err) {
    using E = ErrorCode;
    switch (err) {
        case EACCES:
            return {E::Access{}};
        case EALREADY:
            return {E::Already{}};
        case EBADF:
            return {E::BadDescriptor{}};
        case EBUSY:
            return {E::Busy{}};
        case EDEADLK:
            return {E::Deadlock{}};
        case EDQUOT:
            return {E::Quota{}};
        case EEXIST:
            return {E::Exist{}};
        case EFBIG:
            return {E::FileTooLarge{}};
        case EILSEQ:
            return {E::IllegalByteSequence{}};
        case EINPROGRESS:
            return {E::InProgress{}};
        case EINTR:
            return {E::Interrupted{}};
        case EINVAL:
            return {E::Invalid{}};
        case EIO:
            return {E::Io{}};
        case EISDIR:
            return {E::IsDirectory{}};
        case ELOOP:
            return {E::Loop{}};
        case EMLINK:
            return {E::TooManyLinks{}};
        case EMSGSIZE:
            return {E::MessageSize{}};
        case ENAMETOOLONG:
            return {E::NameTooLong{}};
        case ENODEV:
            return {E::NoDevice{}};
        case ENOENT:
            return {E::NoEntry{}};
        case ENOLCK:
            return {E::NoLock{}};
        case ENOMEM:
            return {E::InsufficientMemory{}};
        case ENOSPC:
            return {E::InsufficientSpace{}};
        case ENOTDIR:
            return {E::NotDirectory{}};
        case ENOTEMPTY:
            return {E::NotEmpty{}};
        case ENOTRECOVERABLE:
            return {E::NotRecoverable{}};
        // On Linux EOPNOTSUPP has the same value, so this label covers both, and a second label
        // for it would not compile.
        case ENOTSUP:
            return {E::Unsupported{}};
        case ENOTTY:
            return {E::NoTty{}};
        case ENXIO:
            return {E::NoSuchDevice{}};
        case EOVERFLOW:
            return {E::Overflow{}};
        case EPERM:
            return {E::NotPermitted{}};
        case EPIPE:
            return {E::Pipe{}};
        case EROFS:
            return {E::ReadOnly{}};
        case ESPIPE:
            return {E::InvalidSeek{}};
        case ETXTBSY:
            return {E::TextFileBusy{}};
        // Seen for a link or rename between file systems. In path resolution the same errno means
        // an escape, which resolve_error handles before it gets here.
        case EXDEV:
            return {E::CrossDevice{}};
        // An errno with no case of its own reaches the guest as its message text.
        default:
            return {E::Other{std::string(std::strerror(err))}};
    }
}

namespace {

const char* const kTypes = "wasi:filesystem/types@0.3.0";
const char* const kPreopens = "wasi:filesystem/preopens@0.3.0";

const ErrorCode kNotPermitted{ErrorCode::NotPermitted{}};
const ErrorCode kInvalid{ErrorCode::Invalid{}};

// Sole owner of a file descriptor: it can be moved but not copied, and closes what it holds when
// destroyed. -1 stands for empty, and a moved-from Fd is left so, which keeps a number from being
// closed twice.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a move onto itself would close the descriptor and leave the object
        // empty.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Gives up the number without closing it; open-at uses this to pass the descriptor to the
    // registry.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// What a descriptor handle stands for. The handle's rep keys it in one registry of the
// process, since a resource type's destructor is shared by every instance.
struct Desc {
    // A bare number, not an owner: a Desc is copied freely, and the registry closes the descriptor
    // when the handle goes.
    int fd = -1;
    // Comes from the preopen and is copied to whatever open-at opens from it, so the mark holds at
    // any depth.
    bool read_only = false;
    uint32_t flags = 0;  // descriptor-flags it was opened with
};

// Hands out a rep for a Desc and keeps the Desc until close. The mutex guards the map and the
// counter together, so that two threads cannot be given the same rep.
class Registry {
  public:
    uint32_t add(Desc d) {
        std::lock_guard lock(mutex_);
        // Zero is skipped, and so are reps still in use once the counter has wrapped: after
        // 4294967295 next_ is 0, moves on to 1, and further still if 1 is taken.
        while (next_ == 0 || map_.contains(next_))
            ++next_;
        const uint32_t rep = next_++;
        map_.emplace(rep, d);
        return rep;
    }
    std::optional<Desc> get(uint32_t rep) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(rep);
        if (it == map_.end()) return std::nullopt;
        // A copy, because a reference into the map could be left dangling by a close on another
        // thread once the lock is gone.
        return it->second;
    }
    void close(uint32_t rep) {
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(rep);
            if (it == map_.end()) return;
            // Taken out under the lock but closed after it, so a slow close holds up no other
            // lookup. An unknown rep has already returned without effect.
            fd = it->second.fd;
            map_.erase(it);
        }
        if (fd >= 0) ::close(fd);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, Desc> map_;
    uint32_t next_ = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // lives as long as any handle might
    return *r;
}

component::ResourceTypeRef descriptor_type_ref() {
    // Built once; the same reference then serves to define the resource, to make handles and to
    // look them up.
    static const component::ResourceTypeRef t = [] {
        auto r = std::make_shared<component::ResourceType>();
        r->name = std::string(kTypes) + "#descriptor";
        r->host_defined = true;
        // Runs with the rep when an owned handle is dropped, and so is the place where a guest's
        // descriptor gets closed.
        r->host_destructor = [](uint32_t rep) { registry().close(rep); };
        return r;
    }();
    return t;
}

using Result = std::expected<std::optional<Val>, Error>;

// Wraps a code as the err case of the call's result. The host function itself has succeeded, and
// the guest can deal with the error and go on.
Val err_val(const ErrorCode& e) {
    return Val::err(Wit<ErrorCode>::to_val(e));
}
Val errno_val(int err) {
    return err_val(wasi_error_from_errno(err));
}
Val unit_ok() {
    return Val::ok(std::nullopt);
}

// ---- resolution

long openat2_beneath(int dir, const std::string& path, uint64_t flags, uint64_t mode = 0) {
    // Zeroed first, because openat2 rejects a request whose unused fields hold anything else.
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    // The kernel checks at each step of the walk that it stays below `dir`, symbolic links and
    // \"..\" included, so there is no gap between a check and the open. An escape fails with
    // EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An escape is refused with not-permitted, the same code as a change below a read-only
// preopen; every other failure keeps its errno.
ErrorCode resolve_error(int err) {
    // In a walk held beneath a directory EXDEV reports an escape, not a second file system.
    if (err == EXDEV) return kNotPermitted;
    return wasi_error_from_errno(err);
}

// Whether a resolution failed with ELOOP for a magic link rather than for a loop: the same
// path then resolves without the restrictions. The descriptor made to find out is only an
// O_PATH one and goes at once.
bool is_magic_link(int dir, const std::string& path, uint64_t flags) {
    open_how how{};
    // O_NOFOLLOW and O_DIRECTORY are kept because they decide how the last component is treated.
    // The others are left out, so that looking creates and truncates nothing.
    how.flags = O_PATH | O_CLOEXEC | (flags & (O_NOFOLLOW | O_DIRECTORY));
    how.resolve = 0;
    const long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    // A real loop fails here as well, and the caller then reports it as a loop.
    if (fd < 0) return false;
    ::close(int(fd));
    return true;
}

// Refuses what should not get as far as the kernel. A NUL would cut the C string short, so that a
// path of a, NUL, b would act on the file a. An empty path passes: openat2 answers it with ENOENT,
// and open_parent tests for it.
std::optional<ErrorCode> check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return kInvalid;
    if (!path.empty() && path.front() == '/') return kNotPermitted;
    return std::nullopt;
}

// The way a guest's path gets opened, either whole or as the parent part from open_parent. The
// mode must stay 0 unless O_CREAT is among the flags, or openat2 fails with EINVAL.
std::expected<Fd, ErrorCode> open_beneath(int dir, const std::string& path, uint64_t flags,
                                          uint64_t mode = 0) {
    if (auto bad = check_path(path)) return std::unexpected(*bad);
    const long fd = openat2_beneath(dir, path, flags, mode);
    if (fd >= 0) return Fd(int(fd));
    // Saved at once, because the probe in is_magic_link makes system calls that can overwrite
    // errno.
    const int err = errno;
    if (err == ELOOP && is_magic_link(dir, path, flags)) return std::unexpected(kNotPermitted);
    return std::unexpected(resolve_error(err));
}

// An open directory and a name in it, ready for the *at calls. The name is not empty and holds no
// slash, so such a call looks in this directory and walks no further.
struct Parent {
    Fd dir;
    std::string name;
};

// The directory holding the last component, opened beneath `dir`, and the component.
std::expected<Parent, ErrorCode> open_parent(int dir, std::string path) {
    if (auto bad = check_path(path)) return std::unexpected(*bad);
    // A trailing slash would leave an empty name: \"a/b/\" is cut to \"a/b\" and then splits into
    // \"a\" and \"b\".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) return std::unexpected(ErrorCode{ErrorCode::NoEntry{}});
    const size_t slash = path.rfind('/');
    // A path of one component lies in `dir` itself, hence \".\"; \"x/y/z\" splits into \"x/y\" and
    // \"z\".
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // ".." names a directory that may lie outside; "." is no entry of its parent.
    if (name == "..") return std::unexpected(kNotPermitted);
    if (name == ".") return std::unexpected(kInvalid);
    // O_PATH is enough to anchor an *at call and needs no read permission on the directory. Held
    // open, it stays the same directory even if the path to it is changed before that call.
    PH_TRY(fd, open_beneath(dir, parent, O_PATH | O_DIRECTORY));
    return Parent{std::move(fd), std::move(name)};
}

// A path that stands for an open descriptor, for calls that will not take an O_PATH one directly.
// The entry is a link, so the call it is given to has to follow links.
std::string proc_path(int fd) {
    return fmt::format("/proc/self/fd/{}", fd);
}

// ---- values

Val descriptor_type_val(mode_t mode) {
    using T = wit::DescriptorType;
    T t;
    // A mode of 0, which entry_type_val passes when it cannot learn the type, matches none of
    // these tests and ends as Other.
    if (S_ISREG(mode))
        t = {T::RegularFile{}};
    else if (S_ISDIR(mode))
        t = {T::Directory{}};
    else if (S_ISLNK(mode))
        t = {T::SymbolicLink{}};
    else if (S_ISBLK(mode))
        t = {T::BlockDevice{}};
    else if (S_ISCHR(mode))
        t = {T::CharacterDevice{}};
    else if (S_ISFIFO(mode))
        t = {T::Fifo{}};
    else if (S_ISSOCK(mode))
        t = {T::Socket{}};
    else
        t = {T::Other{std::nullopt}};
    return Wit<wit::DescriptorType>::to_val(t);
}

Val instant_val(const timespec& ts) {
    return Val::option(
        Wit<wit::Datetime>::to_val(wit::Datetime{int64_t(ts.tv_sec), uint32_t(ts.tv_nsec)}));
}

Val stat_val(const struct stat& st) {
    // The fields go by position, so their order has to stay that of the record: type, link count,
    // size, then the times of access, modification and status change.
    return Val::record({descriptor_type_val(st.st_mode), Val::u64(st.st_nlink),
                        Val::u64(uint64_t(st.st_size)), instant_val(st.st_atim),
                        instant_val(st.st_mtim), instant_val(st.st_ctim)});
}

// A splitmix64 step. It maps 64-bit values one to one, so different inputs give different outputs,
// while a change of one bit spreads over the whole word.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// (dev, ino) hashed with a key of this process, so guests learn no inode numbers.
Val hash_val(const struct stat& st) {
    // Set at first use and then fixed, so a file hashes alike in later calls and in other
    // instances of the process.
    static const std::array<uint64_t, 2> key = [] {
        std::array<uint64_t, 2> k{};
        if (getrandom(k.data(), sizeof k, 0) != sizeof k) k = {0x1234567u, 0x89abcdefu};
        return k;
    }();
    // One number is mixed before the other goes in. A plain xor could not tell device 1, inode 2
    // from device 2, inode 1, as both give 3. The second word takes the other key and the reverse
    // order.
    const uint64_t lower = mix(mix(key[0] ^ uint64_t(st.st_dev)) ^ uint64_t(st.st_ino));
    const uint64_t upper = mix(mix(key[1] ^ uint64_t(st.st_ino)) ^ uint64_t(st.st_dev));
    return Val::ok(Val::record({Val::u64(lower), Val::u64(upper)}));
}

bool follow(const Val& path_flags) {
    // Bit 0 is the request to follow a link in the last component; an empty word list means no
    // flag is set.
    return !path_flags.flag_words.empty() && (path_flags.flag_words[0] & 1u);
}
uint32_t flag_bits(const Val& v) {
    return v.flag_words.empty() ? 0 : v.flag_words[0];
}

// Converts to what futimens and utimensat expect, where tv_nsec can also hold the special values
// for leaving a time as it is and for taking the current one.
std::expected<timespec, Error> timestamp(const Val& v) {
    PH_TRY(t, Wit<wit::NewTimestamp>::from_val(v));
    timespec ts{};
    if (std::holds_alternative<wit::NewTimestamp::NoChange>(t.value)) {
        ts.tv_nsec = UTIME_OMIT;
    } else if (std::holds_alternative<wit::NewTimestamp::Now>(t.value)) {
        ts.tv_nsec = UTIME_NOW;
    } else {
        const auto& at = std::get<wit::NewTimestamp::Timestamp>(t.value).value;
        // UTIME_NOW and UTIME_OMIT are numbers above this limit, so without the test a guest's
        // nanoseconds could be taken for one of them. Callers turn this Error into the code
        // invalid.
        if (at.nanoseconds >= 1000000000u) return std::unexpected(Error("invalid"));
        ts.tv_sec = time_t(at.seconds);
        ts.tv_nsec = long(at.nanoseconds);
    }
    return ts;
}

// ---- calls

struct Call {
    // References into the running call, so a Call must not be kept beyond it; the stream callbacks
    // capture their own state instead.
    HostCall& call;
    std::vector<Val>& args;

    component::HandleTable& table() { return call.instance.host_table(); }

    std::expected<Desc, Error> desc(size_t arg) {
        // From handle to rep, then from rep to Desc. A failure in either step is an Error and
        // fails the call, since no error code describes a bad handle.
        PH_TRY(rep, table().rep(descriptor_type_ref(), args.at(arg).as_handle()));
        auto d = registry().get(rep);
        if (!d) return std::unexpected(Error("descriptor is closed"));
        return *d;
    }
    std::expected<std::string, Error> text(size_t arg) { return args.at(arg).text; }

    Val own(Desc d) {
        // The Desc is registered first, because the handle is made from its rep. From here on the
        // file descriptor belongs to the registry and is closed with the handle.
        return Val::handle(TypeKind::Own,
                           table().add_own(descriptor_type_ref(), registry().add(d)));
    }
};

using Method = std::function<Result(Call&)>;

// Finds the signature and registers the body. A failure goes into `missing` instead of being
// returned, so the registrations can stand as plain statements, and link_wasi_filesystem must look
// at the list at the end.
void define(component::Linker& linker, const char* iface, const char* name, Method body,
            std::vector<std::pair<std::string, std::string>>& missing) {
    const wit::FunctionDesc* desc = nullptr;
    for (const auto& i : wit::wasi_imports()) {
        if (i.name != iface) continue;
        for (const auto& f : i.functions) {
            if (f.name == name) desc = &f;
        }
    }
    if (!desc) {
        missing.emplace_back(iface, name);
        return;
    }
    auto defined = linker.define_func(
        iface, name, component::FunctionType{desc->params, desc->result, desc->async},
        [body = std::move(body)](HostCall& call, std::vector<Val>& args) -> Result {
            Call c{call, args};
            return body(c);
        });
    // In this case the second field carries the linker's message and not the function's name.
    if (!defined) missing.emplace_back(iface, defined.error().message());
}

// A method that may change something: refused below a read-only preopen.
Result mutating(Call& c, const std::function<Result(const Desc&)>& body) {
    // The mark is tested before the other arguments are read, so a read-only descriptor answers
    // not-permitted even for a malformed path. Just argument 0 is covered: link-at and rename-at
    // test their second descriptor themselves.
    PH_TRY(d, c.desc(0));
    if (d.read_only) return err_val(kNotPermitted);
    return body(d);
}

// The shared body of calls that act on one name in a directory. `op` returns 0, or something else
// with errno set; errno is read before the parent directory is closed, which could change it.
Result on_name(Call& c, size_t path_arg, const std::function<int(int dir, const char* name)>& op) {
    return mutating(c, [&](const Desc& d) -> Result {
        auto parent = open_parent(d.fd, c.args.at(path_arg).text);
        if (!parent) return err_val(parent.error());
        if (op(parent->dir.get(), parent->name.c_str()) != 0) return errno_val(errno);
        return unit_ok();
    });
}

Result stat_path(Call& c, const std::function<Val(const struct stat&)>& answer) {
    PH_TRY(d, c.desc(0));
    // Together with O_PATH, O_NOFOLLOW opens a link itself instead of failing, so fstat then
    // describes the link. O_PATH also asks for no read permission on the file.
    const uint64_t nofollow = follow(c.args.at(1)) ? 0 : O_NOFOLLOW;
    auto fd = open_beneath(d.fd, c.args.at(2).text, O_PATH | nofollow);
    if (!fd) return err_val(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return errno_val(errno);
    return answer(st);
}

int set_times_fd(int fd, const timespec times[2]) {
    if (::futimens(fd, times) == 0) return 0;
    // EBADF is how futimens refuses an O_PATH descriptor, such as a preopen or the one
    // set-times-at opens; any other failure is final.
    if (errno != EBADF) return -1;
    return ::utimensat(AT_FDCWD, proc_path(fd).c_str(), times, 0);  // an O_PATH descriptor
}

// ---- streams
//
// Each stream works on a duplicate of the descriptor's file descriptor, so that dropping the
// descriptor under a live stream closes nothing the stream still reads; the duplicate goes
// with the stream.

using component::CopyDest;
using component::CopySource;
using component::StepResult;
using component::Waker;
using wasi_detail::StreamOutcome;

// Items of a directory listing handed over at one read, however much room the guest offers.
constexpr size_t kEntriesPerRead = 256;

// The type of one half of the pair that a stream method returns: element 0 is the stream, element
// 1 the future.
component::TypeRef part(const char* method, size_t element) {
    return wasi_detail::wasi_result_type(kTypes, std::string("[method]descriptor.") + method,
                                         element);
}

// The bare code, as a StreamOutcome takes it, without the err case that err_val puts around it.
Val code_val(const ErrorCode& e) {
    return Wit<ErrorCode>::to_val(e);
}
Val errno_code(int err) {
    return code_val(wasi_error_from_errno(err));
}

// The errno on failure: the process may be out of descriptors, which the guest learns as
// its call's error code.
std::expected<Fd, int> dup_fd(int fd) {
    // A duplicate shares its file position with the original, which is why read-via-stream keeps
    // an offset of its own and passes it with each read.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    return Fd(copy);
}

// A stream that is over before it began: it ends at the guest's first read, and the future
// says why.
Result failed_stream(Call& c, const char* method, const ErrorCode& why) {
    auto outcome = std::make_shared<StreamOutcome>();
    // Settled before either end exists, so the reason is already there when the guest finds the
    // stream closed and turns to the future.
    outcome->finish(code_val(why));
    PH_TRY(stream, c.call.instance.produce(part(method, 0),
                                           [](wasm::Store&, CopyDest&, const Waker&,
                                              bool) -> std::expected<StepResult, Error> {
                                               return StepResult::Dropped;
                                           }));
    PH_TRY(future, c.call.instance.produce(part(method, 1), wasi_detail::future_of(outcome)));
    return wasi_detail::stream_and_future(stream, future);
}

Result read_via_stream(Call& c) {
    PH_TRY(d, c.desc(0));
    const uint64_t offset = c.args.at(1).bits;
    // File offsets are signed, and a larger number would turn negative in pread.
    if (offset > uint64_t(INT64_MAX)) return failed_stream(c, "read-via-stream", kInvalid);
    // What the producer needs from one call to the next: its own descriptor and the place of the
    // next read.
    struct Reader {
        Fd fd;
        uint64_t offset;
    };
    auto fd = dup_fd(d.fd);
    if (!fd) return failed_stream(c, "read-via-stream", wasi_error_from_errno(fd.error()));
    auto reader = std::make_shared<Reader>(Reader{std::move(*fd), offset});
    auto outcome = std::make_shared<StreamOutcome>();
    PH_TRY(stream,
           c.call.instance.produce(
               part("read-via-stream", 0),
               [reader, outcome](wasm::Store&, CopyDest& to, const Waker&,
                                 bool finish) -> std::expected<StepResult, Error> {
                   if (finish) {
                       // The reader gave up early: nothing went wrong.
                       reader->fd.reset();
                       outcome->finish();
                       return StepResult::Completed;
                   }
                   // Without this test pread would be asked for zero bytes and return 0, which the
                   // code below takes for the end of the file.
                   if (to.room == 0) return StepResult::Completed;
                   ssize_t n;
                   do {
                       n = ::pread(reader->fd.get(), to.bytes.data(), to.bytes.size(),
                                   off_t(reader->offset));
                   } while (n < 0 && errno == EINTR);
                   if (n <= 0) {
                       // 0 is the end of the file and settles as a success, a negative count
                       // settles with its code. This comes before the reset, whose close could
                       // change errno.
                       outcome->finish(n < 0 ? std::optional(errno_code(errno)) : std::nullopt);
                       reader->fd.reset();
                       return StepResult::Dropped;
                   }
                   // Moves by what was read, not by what was asked: 50 bytes got at offset 100
                   // make the next read start at 150, so a short read loses nothing.
                   reader->offset += uint64_t(n);
                   PH_TRY_VOID(to.commit(uint32_t(n)));
                   return StepResult::Completed;
               }));
    PH_TRY(future,
           c.call.instance.produce(part("read-via-stream", 1), wasi_detail::future_of(outcome)));
    return wasi_detail::stream_and_future(stream, future);
}

// write-via-stream, or with no offset append-via-stream: every write lands at the end of
// the file at the time it is made, as with O_APPEND.
Result write_via_stream(Call& c, std::optional<uint64_t> offset) {
    const char* const method = offset ? "write-via-stream" : "append-via-stream";
    // The guest's stream has been handed to this call, which must therefore either consume it or,
    // in refuse, drop it.
    const uint32_t data = c.args.at(1).as_handle();
    PH_TRY(d, c.desc(0));
    auto outcome = std::make_shared<StreamOutcome>();
    // The function's result is a future, so a refusal cannot be returned as an err value. The
    // unread stream is dropped, and a future already settled with the code is returned.
    auto refuse = [&](const ErrorCode& why) -> Result {
        PH_TRY_VOID(c.call.instance.drop(data));
        outcome->finish(code_val(why));
        PH_TRY(future,
               c.call.instance.produce(wasi_detail::wasi_result_type(
                                           kTypes, std::string("[method]descriptor.") + method),
                                       wasi_detail::future_of(outcome)));
        return Val::handle(TypeKind::Future, future);
    };
    if (d.read_only) return refuse(kNotPermitted);
    // The offset goes into a signed off_t later on, where a larger one would be negative.
    if (offset && *offset > uint64_t(INT64_MAX)) return refuse(kInvalid);
    struct Writer {
        Fd fd;
        // Empty means append. Zero could not stand for that, being a valid place to write.
        std::optional<uint64_t> offset;
    };
    auto fd = dup_fd(d.fd);
    if (!fd) return refuse(wasi_error_from_errno(fd.error()));
    auto writer = std::make_shared<Writer>(Writer{std::move(*fd), offset});
    PH_TRY_VOID(c.call.instance.consume(
        data,
        [writer, outcome](wasm::Store&, CopySource& from,
                          bool finish) -> std::expected<StepResult, Error> {
            if (finish) {
                writer->fd.reset();
                // A stream that ended through a failure on the writing side is reported as io, any
                // other end as a success.
                outcome->finish(from.failure ? std::optional(code_val({ErrorCode::Io{}}))
                                             : std::nullopt);
                return StepResult::Completed;
            }
            PH_TRY(bytes, from.read_bytes(from.count));
            size_t done = 0;
            // A write may take fewer bytes than offered. If 60 of 100 are written, the next turn
            // offers the remaining 40, at an offset 60 further on.
            while (done < bytes.size()) {
                iovec io{const_cast<uint8_t*>(bytes.data() + done), bytes.size() - done};
                ssize_t n;
                if (writer->offset) {
                    // Subtracting from the limit cannot overflow, while adding to the offset
                    // could. At INT64_MAX - 10 a rest of 10 bytes passes and one of 11 is refused,
                    // before any of that rest is written.
                    if (*writer->offset > uint64_t(INT64_MAX) - io.iov_len) {
                        outcome->finish(code_val({ErrorCode::FileTooLarge{}}));
                        writer->fd.reset();
                        return StepResult::Dropped;
                    }
                    n = ::pwritev2(writer->fd.get(), &io, 1, off_t(*writer->offset), 0);
                } else {
                    // RWF_APPEND has the kernel find the end of the file for this one write,
                    // although the descriptor was not opened with O_APPEND.
                    n = ::pwritev2(writer->fd.get(), &io, 1, -1, RWF_APPEND);
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    // errno is read before the reset can change it. Bytes from earlier turns stay
                    // in the file; the guest learns the code and that no more is taken.
                    outcome->finish(errno_code(errno));
                    writer->fd.reset();
                    return StepResult::Dropped;
                }
                done += size_t(n);
                if (writer->offset) *writer->offset += uint64_t(n);
            }
            return StepResult::Completed;
        }));
    PH_TRY(future, c.call.instance.produce(wasi_detail::wasi_result_type(
                                               kTypes, std::string("[method]descriptor.") + method),
                                           wasi_detail::future_of(outcome)));
    return Val::handle(TypeKind::Future, future);
}

// Translates the type from a directory entry into mode bits, so that listings and stat share
// descriptor_type_val.
Val entry_type_val(unsigned char d_type, int dir, const char* name) {
    mode_t mode = 0;
    switch (d_type) {
        case DT_REG:
            mode = S_IFREG;
            break;
        case DT_DIR:
            mode = S_IFDIR;
            break;
        case DT_LNK:
            mode = S_IFLNK;
            break;
        case DT_BLK:
            mode = S_IFBLK;
            break;
        case DT_CHR:
            mode = S_IFCHR;
            break;
        case DT_FIFO:
            mode = S_IFIFO;
            break;
        case DT_SOCK:
            mode = S_IFSOCK;
            break;
        default: {
            // The file system does not say: ask for the entry itself, not following it.
            struct stat st {};
            // If this fails, say because the entry has been removed since it was read, the mode
            // stays 0 and the type becomes Other; the listing goes on.
            if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) mode = st.st_mode;
        }
    }
    return descriptor_type_val(mode);
}

Result read_directory(Call& c) {
    PH_TRY(d, c.desc(0));
    // Opened afresh and not duplicated: the descriptor may be an O_PATH one, which cannot be read,
    // and a duplicate would share its position with other listings.
    const int fd = ::openat(d.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed_stream(c, "read-directory", wasi_error_from_errno(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved because close may overwrite it. A failed fdopendir leaves fd with the caller,
        // while after a success closedir closes it.
        const int err = errno;
        ::close(fd);
        return failed_stream(c, "read-directory", wasi_error_from_errno(err));
    }
    struct Lister {
        DIR* dir = nullptr;
        // Outer empty: still listing. Outer set, inner empty: reached the end in good order. Both
        // set: stopped by that error code.
        std::optional<std::optional<Val>> end;  // how the listing ended, once it has
        ~Lister() { close(); }
        void close() {
            // The exchange clears the pointer, so the destructor does nothing after an earlier
            // close.
            if (dir) ::closedir(std::exchange(dir, nullptr));
        }
    };
    auto lister = std::make_shared<Lister>();
    lister->dir = dir;
    auto outcome = std::make_shared<StreamOutcome>();
    PH_TRY(stream,
           c.call.instance.produce(
               part("read-directory", 0),
               [lister, outcome](wasm::Store&, CopyDest& to, const Waker&,
                                 bool finish) -> std::expected<StepResult, Error> {
                   if (finish) {
                       lister->close();
                       // When the guest stops early, an end not yet told is still reported, error
                       // included; a listing cut short counts as a success.
                       outcome->finish(lister->end ? *lister->end : std::nullopt);
                       return StepResult::Completed;
                   }
                   // The end was met in an earlier call that still had entries to hand over; with
                   // those delivered, it can now be told.
                   if (lister->end) {
                       outcome->finish(*lister->end);
                       lister->close();
                       return StepResult::Dropped;
                   }
                   std::vector<Val> items;
                   const size_t room = std::min<size_t>(to.room, kEntriesPerRead);
                   while (items.size() < room) {
                       // readdir returns null both at the end and on an error, and leaves errno
                       // untouched at the end, so errno must be cleared first to tell the two
                       // apart.
                       errno = 0;
                       const dirent* e = ::readdir(lister->dir);
                       if (!e) {
                           lister->end = errno ? std::optional(errno_code(errno)) : std::nullopt;
                           break;
                       }
                       // Points into storage that a later readdir may reuse, so the record below
                       // gets a copy.
                       const std::string_view name = e->d_name;
                       if (name == "." || name == "..") continue;
                       // A name the guest cannot hold as a string ends the listing, rather
                       // than reaching it changed.
                       if (!vfs_types::is_valid_utf8(name)) {
                           // Names gathered before this one are still delivered; the error is told
                           // at the next call.
                           lister->end = code_val({ErrorCode::IllegalByteSequence{}});
                           break;
                       }
                       items.push_back(
                           Val::record({entry_type_val(e->d_type, ::dirfd(lister->dir), e->d_name),
                                        Val::string(std::string(name))}));
                   }
                   // No entry to hand over. If the end is known it is told at once, without an
                   // empty read in between.
                   if (items.empty()) {
                       if (!lister->end) return StepResult::Completed;  // no room asked
                       outcome->finish(*lister->end);
                       lister->close();
                       return StepResult::Dropped;
                   }
                   // If the end came up in this batch it waits in lister->end, since entries and
                   // the end cannot be given in one step.
                   PH_TRY_VOID(to.write(items));
                   return StepResult::Completed;
               }));
    PH_TRY(future,
           c.call.instance.produce(part("read-directory", 1), wasi_detail::future_of(outcome)));
    return wasi_detail::stream_and_future(stream, future);
}

}  // namespace

WasiContext::WasiContext() {
    uint64_t words[3];
    // One fill serves both uses: the first word starts next_insecure, the other two form the seed,
    // so the seed does not give away the generator's state.
    wasi_random_fill(words, sizeof words);
    insecure_state_ = words[0];
    seed_ = {words[1], words[2]};
}

WasiContext::~WasiContext() {
    // These descriptors belong to the context. Guests were given duplicates, which stay open after
    // this.
    for (auto& p : preopens_)
        ::close(p.fd);
}

std::expected<std::unique_ptr<WasiContext>, Error> WasiContext::make(
    const std::vector<PreopenEntry>& preopens) {
    // Owns what is opened below, so an early return for a bad entry closes the earlier preopens
    // through the destructor.
    std::unique_ptr<WasiContext> ctx(new WasiContext());
    for (const PreopenEntry& e : preopens) {
        // The configured host path is opened as it stands, links followed; the limits on
        // resolution apply to the guest's paths beneath it.
        const int fd = ::open(e.host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected(
                Error(fmt::format("wasi preopen {}: {}", e.host_path, std::strerror(errno))));
        }
        ctx->preopens_.push_back({fd, e.guest_path, e.read_only});
    }
    return ctx;
}

std::expected<void, Error> link_wasi_filesystem(component::Linker& linker) {
    PH_TRY_VOID(linker.define_resource(kTypes, "descriptor", descriptor_type_ref()));
    std::vector<std::pair<std::string, std::string>> missing;
    auto m = [&](const char* name, Method body) {
        // Adds the prefix the table uses, so the short names below have to match what follows it
        // there.
        define(linker, kTypes, (std::string("[method]descriptor.") + name).c_str(), std::move(body),
               missing);
    };

    define(
        linker, kPreopens, "get-directories",
        [](Call& c) -> Result {
            std::vector<Val> out;
            auto* state = static_cast<HostState*>(c.call.data);
            // A caller without WASI state gets an empty list and no error.
            if (state && state->wasi) {
                for (const auto& p : state->wasi->preopens()) {
                    // A fresh duplicate at each call: the guest owns the handle and may drop it,
                    // while the context keeps its own descriptor for the next call.
                    const int fd = ::fcntl(p.fd, F_DUPFD_CLOEXEC, 0);
                    if (fd < 0) return std::unexpected(Error(std::strerror(errno)));
                    const uint32_t all = wit::DescriptorFlags::read | wit::DescriptorFlags::write |
                                         wit::DescriptorFlags::mutate_directory;
                    // These flags are what get-flags reports; whether a change is refused depends
                    // on read_only.
                    const uint32_t flags = p.read_only ? wit::DescriptorFlags::read : all;
                    out.push_back(
                        Val::tuple({c.own({fd, p.read_only, flags}), Val::string(p.guest_path)}));
                }
            }
            return Val::list(std::move(out));
        },
        missing);

    m("read-via-stream", read_via_stream);
    m("write-via-stream", [](Call& c) -> Result { return write_via_stream(c, c.args.at(2).bits); });
    m("append-via-stream", [](Call& c) -> Result { return write_via_stream(c, std::nullopt); });
    m("read-directory", read_directory);
    m("advise", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        const uint64_t off = c.args.at(1).bits, len = c.args.at(2).bits;
        if (off > uint64_t(INT64_MAX) || len > uint64_t(INT64_MAX)) return err_val(kInvalid);
        // Indexed by the number of the advice case, so the order matters: 3 gives
        // POSIX_FADV_WILLNEED. The clamp to 5 keeps the index inside the table.
        static const int advice[] = {POSIX_FADV_NORMAL,   POSIX_FADV_SEQUENTIAL,
                                     POSIX_FADV_RANDOM,   POSIX_FADV_WILLNEED,
                                     POSIX_FADV_DONTNEED, POSIX_FADV_NOREUSE};
        const int rc = ::posix_fadvise(d.fd, off_t(off), off_t(len),
                                       advice[std::min<uint64_t>(c.args.at(3).bits, 5)]);
        // posix_fadvise returns the error number and does not set errno.
        return rc == 0 ? unit_ok() : errno_val(rc);
    });
    m("sync-data", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        return ::fdatasync(d.fd) == 0 ? unit_ok() : errno_val(errno);
    });
    m("sync", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        return ::fsync(d.fd) == 0 ? unit_ok() : errno_val(errno);
    });
    m("get-flags", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        return Val::ok(Wit<wit::DescriptorFlags>::to_val(wit::DescriptorFlags{d.flags}));
    });
    m("get-type", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        struct stat st {};
        if (::fstat(d.fd, &st) != 0) return errno_val(errno);
        return Val::ok(descriptor_type_val(st.st_mode));
    });
    m("set-size", [](Call& c) -> Result {
        return mutating(c, [&](const Desc& d) -> Result {
            const uint64_t size = c.args.at(1).bits;
            // Tested here because ftruncate would see a negative length and answer invalid, which
            // hides the reason.
            if (size > uint64_t(INT64_MAX)) return err_val(ErrorCode{ErrorCode::FileTooLarge{}});
            return ::ftruncate(d.fd, off_t(size)) == 0 ? unit_ok() : errno_val(errno);
        });
    });
    m("set-times", [](Call& c) -> Result {
        return mutating(c, [&](const Desc& d) -> Result {
            timespec times[2];
            auto a = timestamp(c.args.at(1));
            auto b = timestamp(c.args.at(2));
            // Both times are converted before anything is applied, so a bad second one leaves the
            // first unchanged too.
            if (!a || !b) return err_val(kInvalid);
            times[0] = *a;
            times[1] = *b;
            return set_times_fd(d.fd, times) == 0 ? unit_ok() : errno_val(errno);
        });
    });
    m("set-times-at", [](Call& c) -> Result {
        return mutating(c, [&](const Desc& d) -> Result {
            timespec times[2];
            auto a = timestamp(c.args.at(3));
            auto b = timestamp(c.args.at(4));
            if (!a || !b) return err_val(kInvalid);
            times[0] = *a;
            times[1] = *b;
            const std::string& path = c.args.at(2).text;
            // To follow, the target is opened beneath and changed through its descriptor.
            // Otherwise the name is changed in its parent directory, so that a link gets the new
            // times itself.
            if (follow(c.args.at(1))) {
                auto fd = open_beneath(d.fd, path, O_PATH);
                if (!fd) return err_val(fd.error());
                return set_times_fd(fd->get(), times) == 0 ? unit_ok() : errno_val(errno);
            }
            auto parent = open_parent(d.fd, path);
            if (!parent) return err_val(parent.error());
            if (::utimensat(parent->dir.get(), parent->name.c_str(), times, AT_SYMLINK_NOFOLLOW) !=
                0)
                return errno_val(errno);
            return unit_ok();
        });
    });
    m("create-directory-at", [](Call& c) -> Result {
        // The process's umask is taken off these permissions.
        return on_name(c, 1, [](int dir, const char* name) { return ::mkdirat(dir, name, 0777); });
    });
    m("stat", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        struct stat st {};
        if (::fstat(d.fd, &st) != 0) return errno_val(errno);
        return Val::ok(stat_val(st));
    });
    m("stat-at", [](Call& c) -> Result {
        return stat_path(c, [](const struct stat& st) { return Val::ok(stat_val(st)); });
    });
    m("metadata-hash", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        struct stat st {};
        if (::fstat(d.fd, &st) != 0) return errno_val(errno);
        return hash_val(st);
    });
    m("metadata-hash-at", [](Call& c) -> Result { return stat_path(c, hash_val); });
    m("is-same-object", [](Call& c) -> Result {
        PH_TRY(a, c.desc(0));
        PH_TRY(b, c.desc(1));
        struct stat sa {
        }, sb{};
        // The result is a plain boolean with no room for an error code, so a failed fstat counts
        // as not the same.
        if (::fstat(a.fd, &sa) != 0 || ::fstat(b.fd, &sb) != 0) return Val::boolean(false);
        // Inode numbers are unique within one file system alone, hence the device as well.
        return Val::boolean(sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
    });
    m("link-at", [](Call& c) -> Result {
        return mutating(c, [&](const Desc& d) -> Result {
            PH_TRY(to, c.desc(3));
            // mutating has tested the source's descriptor; the new entry is made below this one,
            // which may come from another preopen.
            if (to.read_only) return err_val(kNotPermitted);
            auto target = open_parent(to.fd, c.args.at(4).text);
            if (!target) return err_val(target.error());
            if (follow(c.args.at(1))) {
                // The source resolved beneath, then linked through its descriptor.
                auto fd = open_beneath(d.fd, c.args.at(2).text, O_PATH);
                if (!fd) return err_val(fd.error());
                // Linking an open descriptor directly needs a privilege, while following its /proc
                // entry does not. The file linked is the one that was resolved, even if the path
                // has since come to name another.
                if (::linkat(AT_FDCWD, proc_path(fd->get()).c_str(), target->dir.get(),
                             target->name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                    return errno_val(errno);
                return unit_ok();
            }
            auto source = open_parent(d.fd, c.args.at(2).text);
            if (!source) return err_val(source.error());
            // With flags 0 linkat does not follow, so for a symbolic link the new name refers to
            // the link itself.
            if (::linkat(source->dir.get(), source->name.c_str(), target->dir.get(),
                         target->name.c_str(), 0) != 0)
                return errno_val(errno);
            return unit_ok();
        });
    });
    m("open-at", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        const uint32_t oflags = flag_bits(c.args.at(3));
        const uint32_t flags = flag_bits(c.args.at(4));
        using O = wit::OpenFlags;
        using F = wit::DescriptorFlags;
        // The exclusive flag is not among them, since it has a meaning just together with create,
        // which is.
        const bool changes =
            (oflags & (O::create | O::truncate)) || (flags & (F::write | F::mutate_directory));
        // Tested here and not through mutating, because opening for reading stays allowed below a
        // read-only preopen.
        if (d.read_only && changes) return err_val(kNotPermitted);
        // Keeps a terminal opened by a guest from becoming the controlling terminal of the host
        // process.
        uint64_t how = O_NOCTTY;
        const bool write = flags & F::write;
        const bool read = (flags & F::read) || !write;
        // Read and write give O_RDWR, write alone O_WRONLY; read alone, or neither of them, gives
        // O_RDONLY.
        how |= write ? (read && (flags & F::read) ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (oflags & O::directory) how |= O_DIRECTORY;
        if (oflags & O::create) how |= O_CREAT;
        if (oflags & O::exclusive) how |= O_EXCL;
        if (oflags & O::truncate) how |= O_TRUNC;
        if (!follow(c.args.at(1))) how |= O_NOFOLLOW;
        // On Linux O_SYNC includes what O_DSYNC promises, so the stronger wish is tested first and
        // the weaker needs no bit of its own.
        if (flags & (F::file_integrity_sync | F::requested_write_sync))
            how |= O_SYNC;
        else if (flags & F::data_integrity_sync)
            how |= O_DSYNC;
        // The mode goes along with create alone, because openat2 refuses one without O_CREAT.
        auto fd = open_beneath(d.fd, c.args.at(2).text, how, (oflags & O::create) ? 0666 : 0);
        if (!fd) return err_val(fd.error());
        // The read-only mark is inherited here, which carries a preopen's restriction down to
        // anything opened below it. release passes the descriptor to the registry; without it fd
        // would close it on return.
        return Val::ok(c.own({fd->release(), d.read_only, flags}));
    });
    m("readlink-at", [](Call& c) -> Result {
        PH_TRY(d, c.desc(0));
        // These flags open the link itself, which readlinkat then reads through an empty name.
        auto fd = open_beneath(d.fd, c.args.at(1).text, O_PATH | O_NOFOLLOW);
        if (!fd) return err_val(fd.error());
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(fd->get(), "", target.data(), target.size());
        // With an empty name, ENOENT is the answer for a descriptor that is no link; the guest
        // gets invalid, as readlink says of an ordinary file.
        if (n < 0) return errno_val(errno == ENOENT ? EINVAL : errno);
        // readlinkat adds no terminating NUL and returns the length, so the buffer is cut to it.
        target.resize(size_t(n));
        return Val::ok(Val::string(std::move(target)));
    });
    m("remove-directory-at", [](Call& c) -> Result {
        return on_name(
            c, 1, [](int dir, const char* name) { return ::unlinkat(dir, name, AT_REMOVEDIR); });
    });
    m("unlink-file-at", [](Call& c) -> Result {
        return on_name(c, 1, [](int dir, const char* name) { return ::unlinkat(dir, name, 0); });
    });
    m("rename-at", [](Call& c) -> Result {
        return mutating(c, [&](const Desc& d) -> Result {
            PH_TRY(to, c.desc(2));
            // The entry moves into this directory, so its mark counts as much as the source's.
            if (to.read_only) return err_val(kNotPermitted);
            auto source = open_parent(d.fd, c.args.at(1).text);
            if (!source) return err_val(source.error());
            auto target = open_parent(to.fd, c.args.at(3).text);
            if (!target) return err_val(target.error());
            // renameat follows no link in the last component, so both sides are given as parent
            // and name; an existing target is replaced.
            if (::renameat(source->dir.get(), source->name.c_str(), target->dir.get(),
                           target->name.c_str()) != 0)
                return errno_val(errno);
            return unit_ok();
        });
    });
    m("symlink-at", [](Call& c) -> Result {
        // The target is stored as text and not resolved. One that leads outside, such as \"../x\",
        // can be created, but open_beneath refuses to follow it out. These tests run before the
        // read-only one in on_name, so a bad target is reported first.
        const std::string& target = c.args.at(1).text;
        if (target.find('\0') != std::string::npos) return err_val(kInvalid);
        // A link that names an absolute path would only ever be refused when followed.
        if (!target.empty() && target.front() == '/') return err_val(kNotPermitted);
        return on_name(c, 2, [&](int dir, const char* name) {
            return ::symlinkat(target.c_str(), dir, name);
        });
    });

    if (!missing.empty()) {
        // Names the first failure of the list; a single one makes the whole linking fail.
        return std::unexpected(Error(fmt::format("wasi filesystem: cannot define {} {}",
                                                 missing[0].first, missing[0].second)));
    }
    return {};
}

}  // namespace orvane::plugin_host
