// orvane:host/container-file: the files behind the handles, the four imports, and the
// private copy of a container whose reads would call into a plug-in.

#include "orvane/plugin_host/vfs/source_descriptor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "orvane/platform/preview_dir.hpp"
#include "orvane/plugin_host/vfs/convert.hpp"
#include "orvane/plugin_host/vfs/guest_mount.hpp"
#include "orvane/plugin_host/vfs/pump.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "wasi/host_streams.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::vfs {

namespace {

using component::HostCall;
using component::TypeKind;
using component::Val;
using ::orvane::vfs::ContainerFile;
using vfs_types::ByteChunk;
using vfs_types::ErrorCode;
using wit::Wit;
using FilePtr = std::shared_ptr<const ContainerFile>;

// Used both to define the imports in the linker and to look up their signatures in the world, so
// the two cannot drift apart.
const char* const kInterface = "orvane:host/container-file";

// The files behind the handles of every instance, by rep: a resource type's destructor is
// shared by all of them and only gets the rep.
class Files {
  public:
    // Hands out reps in rising order and skips 0 and those still in use. After 4294967295 the
    // counter wraps to 0; the next call moves on to 1, and further if 1 still has a file behind
    // it. Reusing a live rep would leave two handles on one entry, and dropping either would
    // remove the file under the other.
    uint32_t add(FilePtr file) {
        std::lock_guard lock(mutex_);
        while (next_ == 0 || map_.contains(next_))
            ++next_;
        const uint32_t rep = next_++;
        map_.emplace(rep, std::move(file));
        return rep;
    }
    // Returns a shared copy, so a caller can go on using the file even if its handle is dropped
    // meanwhile.
    FilePtr get(uint32_t rep) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(rep);
        return it == map_.end() ? nullptr : it->second;
    }
    void erase(uint32_t rep) {
        // Has to be declared before the lock: locals are destroyed in reverse order, so the mutex
        // is released first and the file after it.
        FilePtr gone;  // released outside the lock: the last holder may close a file
        std::lock_guard lock(mutex_);
        auto it = map_.find(rep);
        if (it == map_.end()) return;
        gone = std::move(it->second);
        map_.erase(it);
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uint32_t, FilePtr> map_;
    uint32_t next_ = 1;
};

Files& files() {
    static Files* f = new Files;  // lives as long as any handle might
    return *f;
}

using Result = std::expected<std::optional<Val>, Error>;

// Fails in the same way for a handle the table does not resolve and for a rep without a file. This
// is an Error of the call itself, unlike the file's own failures, which the imports return to the
// guest as an error value.
std::expected<FilePtr, Error> file_of(HostCall& call, const Val& handle) {
    auto rep = call.instance.host_table().rep(container_file_type(), handle.as_handle());
    FilePtr file = rep ? files().get(*rep) : nullptr;
    if (!file) return std::unexpected(Error("bad container-file descriptor"));
    return file;
}

Val code_val(const ErrorCode& code) {
    return Wit<wit::ErrorCode>::to_val(convert::error_code_to_guest(code));
}

Result get_type(HostCall& call, std::vector<Val>& args) {
    PH_TRY(file, file_of(call, args.at(0)));
    auto type = file->get_type();
    if (!type) return Val::err(code_val(type.error()));
    using T = wit::DescriptorType;
    // The guest sees two kinds: whatever is not a directory is reported as a regular file.
    const T answer = type->kind() == vfs_types::DescriptorType::Directory ? T{T::Directory{}}
                                                                          : T{T::RegularFile{}};
    return Val::ok(Wit<T>::to_val(answer));
}

Result stat_size(HostCall& call, std::vector<Val>& args) {
    PH_TRY(file, file_of(call, args.at(0)));
    auto size = file->stat_size();
    if (!size) return Val::err(code_val(size.error()));
    return Val::ok(Val::u64(*size));
}

// Gives the guest a byte stream and a future for its outcome. The producer feeds the stream and,
// through its result slot, settles the shared outcome that the future reads.
Result read_stream(HostCall& call, std::vector<Val>& args) {
    PH_TRY(file, file_of(call, args.at(0)));
    const uint64_t offset = args.at(1).bits;
    auto outcome = std::make_shared<wasi_detail::StreamOutcome>();
    // A slot released without a value, when the guest never reads, is success.
    struct Slot {
        std::shared_ptr<wasi_detail::StreamOutcome> outcome;
        // This also runs after a term was delivered, when the last holder of the slot lets go, so
        // finish() is then called a second time and the first outcome has to stand.
        ~Slot() { outcome->finish(); }
    };
    auto slot = std::make_shared<Slot>();
    slot->outcome = outcome;
    vfs_types::ByteStreamPair data = file->read_stream(offset);
    auto producer = std::make_shared<guest_runtime::ByteChunkProducer>(
        std::move(data.stream),
        [slot](guest_runtime::TermValue term) {
            if (term)
                slot->outcome->finish();
            else
                slot->outcome->finish(code_val(term.error()));
        },
        std::move(data.completion));
    // The import's result is a pair: element 0 is the stream's type and element 1 the future's,
    // and both are needed to create the guest's ends.
    const auto& types =
        wit::world_import(kInterface, "[method]descriptor.read-stream").result->elements;
    PH_TRY(stream,
           call.instance.produce(types.at(0), guest_runtime::byte_chunk_producer(producer)));
    PH_TRY(future, call.instance.produce(types.at(1), wasi_detail::future_of(outcome)));
    return wasi_detail::stream_and_future(stream, future);
}

// The new handle gets its own rep but shares the file, so dropping one of the two leaves the other
// usable; the file goes with its last holder.
Result duplicate(HostCall& call, std::vector<Val>& args) {
    PH_TRY(file, file_of(call, args.at(0)));
    const uint32_t index = add_container_file(call.instance.host_table(), std::move(file));
    return Val::ok(Val::handle(TypeKind::Own, index));
}

// ---- the private copy

struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int f) : fd(f) {}
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
};

// Uses pread, which takes the position as an argument and leaves the descriptor's own untouched,
// so several readers can work on one descriptor at different places. Sharing ownership keeps it
// open even after the CopiedFile is gone.
class PreadReader final : public vfs_types::Reader {
  public:
    PreadReader(std::shared_ptr<const OwnedFd> fd, uint64_t offset)
        : fd_(std::move(fd)), offset_(offset) {}
    vfs_types::IoResult<size_t> read(std::span<uint8_t> buf) override {
        ssize_t n;
        // A read interrupted by a signal has transferred nothing and is repeated at the same
        // offset. At the end of the file pread gives 0, which is returned as a size of 0.
        do {
            n = ::pread(fd_->fd, buf.data(), buf.size(), off_t(offset_));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(vfs_types::IoError::last_os_error());
        offset_ += uint64_t(n);
        return size_t(n);
    }

  private:
    std::shared_ptr<const OwnedFd> fd_;
    uint64_t offset_;
};

// An unnamed file holding a copy; each read has its own offset.
class CopiedFile final : public ContainerFile {
  public:
    explicit CopiedFile(std::shared_ptr<const OwnedFd> fd) : fd_(std::move(fd)) {}
    vfs_types::FsResult<vfs_types::DescriptorType> get_type() const override {
        return vfs_types::DescriptorType::RegularFile;
    }
    vfs_types::FsResult<uint64_t> stat_size() const override {
        struct stat st {};
        if (::fstat(fd_->fd, &st) != 0) return std::unexpected(ErrorCode::Io);
        return uint64_t(st.st_size);
    }
    vfs_types::ByteStreamPair read_stream(uint64_t offset) const override {
        return vfs_types::read_to_byte_stream(std::make_unique<PreadReader>(fd_, offset));
    }

  private:
    std::shared_ptr<const OwnedFd> fd_;
};

// A directory has no bytes to copy; it still answers as one, without the plug-in.
class DirectoryStandIn final : public ContainerFile {
  public:
    vfs_types::FsResult<vfs_types::DescriptorType> get_type() const override {
        return vfs_types::DescriptorType::Directory;
    }
    vfs_types::FsResult<uint64_t> stat_size() const override {
        return std::unexpected(ErrorCode::IsDirectory);
    }
    vfs_types::ByteStreamPair read_stream(uint64_t) const override {
        // The failure travels in the completion: the stream itself is empty and ends normally, and
        // the reader learns of IsDirectory afterwards.
        return {vfs_types::vector_stream<ByteChunk>({}),
                vfs_types::ready_future<vfs_types::FsResult<void>>(
                    std::unexpected(ErrorCode::IsDirectory))};
    }
};

std::string os_text(int err) {
    return vfs_types::IoError::from_errno(err).to_string();
}

// A file in `dir` that has no name: O_TMPFILE, or where the file system lacks it, a fresh
// name unlinked at once.
std::expected<int, std::string> unnamed_file(int dir) {
    int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // EOPNOTSUPP comes from a file system without O_TMPFILE, EISDIR from a kernel that does not
    // know the flag. Other errors would hit the named file too, so they are returned at once.
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(os_text(errno));
    // Just a name collision leads to another attempt. A random value of 0x2a gives the name
    // .container-000000000000002a, with zeros filling it up to 16 digits.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r) return std::unexpected(os_text(errno));
        const std::string name = fmt::format(".container-{:016x}", r);
        // O_EXCL makes the call fail on an existing name instead of opening it, so the copy cannot
        // overwrite another file.
        fd = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::unexpected(os_text(errno));
        ::unlinkat(dir, name.c_str(), 0);
        // With the name removed, the open descriptor alone keeps the file alive, and its space is
        // freed when that is closed, even if the process dies.
        return fd;
    }
    return std::unexpected(std::string("no free name"));
}

// Returns 0 or the errno. A write may take fewer bytes than offered: if 6 of 10 are accepted, the
// span shrinks to the remaining 4 and the loop goes on.
int write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes = bytes.subspan(size_t(n));
    }
    return 0;
}

// True for a DescriptorFile whose descriptor is itself a GuestDescriptor. Both casts give null on
// a mismatch, so other kinds of file answer false.
bool reads_enter_a_plugin(const ContainerFile& file) {
    const auto* over = dynamic_cast<const ::orvane::vfs::DescriptorFile*>(&file);
    return over && dynamic_cast<const GuestDescriptor*>(over->descriptor().get());
}

// Reads the whole source through the plug-in once, on the calling thread, so that later reads are
// served from a local file. The type is asked first, since a directory needs no file at all.
vfs_types::FsResult<FilePtr> private_copy(const ContainerFile& source) {
    auto type = source.get_type();
    if (!type) return std::unexpected(std::move(type).error());
    if (type->kind() == vfs_types::DescriptorType::Directory)
        return std::make_shared<DirectoryStandIn>();
    // Marks failures on the copy's side, such as the directory or a write. Errors from the source
    // itself are passed on unchanged, so callers still see the original code.
    auto refuse = [](const std::string& why) {
        return std::unexpected(ErrorCode::other("cannot copy the container: " + why));
    };
    auto dir = platform::open_private_dir(platform::preview_export_dir());
    if (!dir) return refuse(os_text(dir.error().value()));
    const OwnedFd dir_fd(*dir);
    auto made = unnamed_file(dir_fd.fd);
    if (!made) return refuse(made.error());
    auto fd = std::make_shared<const OwnedFd>(*made);

    vfs_types::ByteStreamPair data = source.read_stream(0);
    auto notifier = vfs_types::Notifier::make();
    const vfs_types::Waker waker = notifier->waker();
    for (;;) {
        auto next = data.stream->poll_next(waker);
        // Blocks until the stream signals through the notifier's waker, then polls again.
        if (next.is_pending()) {
            notifier->wait();
            continue;
        }
        if (next.is_ended()) break;
        const vfs_types::ByteChunk chunk = std::move(next).take_item();
        if (int err = write_all(fd->fd, {chunk.data(), chunk.size()}); err != 0)
            return refuse(os_text(err));
    }
    data.stream.reset();
    // The end of the bytes does not prove that the read succeeded. If the completion reports an
    // error, the copy is discarded, and its descriptor is closed on return.
    if (auto done = vfs_types::block_on(*data.completion); !done)
        return std::unexpected(std::move(done).error());
    // The descriptor's position is at the end after the writes, but it needs no rewind because
    // reads use explicit offsets.
    return std::make_shared<CopiedFile>(std::move(fd));
}

}  // namespace

component::ResourceTypeRef container_file_type() {
    // Built once and shared, so adding a handle and looking it up in file_of() use the same type
    // object. The destructor receives a bare rep, which is why the files are kept in one
    // process-wide map.
    static const component::ResourceTypeRef t = [] {
        auto r = std::make_shared<component::ResourceType>();
        r->name = std::string(kInterface) + "#descriptor";
        r->host_defined = true;
        r->host_destructor = [](uint32_t rep) { files().erase(rep); };
        return r;
    }();
    return t;
}

std::expected<void, Error> link_container_file(component::Linker& linker) {
    // The interface is defined before the resource and functions that are placed in it; the first
    // failing step ends the set-up and returns its error.
    PH_TRY_VOID(linker.define_instance(kInterface));
    PH_TRY_VOID(linker.define_resource(kInterface, "descriptor", container_file_type()));
    const std::pair<const char*, component::HostFunction> functions[] = {
        {"[method]descriptor.get-type", get_type},
        {"[method]descriptor.stat-size", stat_size},
        {"[method]descriptor.read-stream", read_stream},
        {"duplicate", duplicate},
    };
    for (const auto& [name, body] : functions) {
        // Parameters, result and the async flag are taken from the world's description, so a name
        // in the table above has to match an import there.
        const wit::FunctionDesc& d = wit::world_import(kInterface, name);
        PH_TRY_VOID(linker.define_func(kInterface, name, {d.params, d.result, d.async}, body));
    }
    return {};
}

// The file is stored first to obtain its rep, then an owning handle is made for it. The result is
// the handle's index in this table, not the rep.
uint32_t add_container_file(component::HandleTable& table, FilePtr file) {
    return table.add_own(container_file_type(), files().add(std::move(file)));
}

// Counts entries across all instances; a file with two handles made by duplicate counts twice.
size_t live_container_files() {
    return files().size();
}

// Null and files that do not lead into a plug-in come back as the same pointer, so the cost of a
// copy falls on guest-backed files alone.
vfs_types::FsResult<FilePtr> readable_without_plugins(FilePtr file) {
    if (!file || !reads_enter_a_plugin(*file)) return file;
    return private_copy(*file);
}

}  // namespace orvane::plugin_host::vfs
