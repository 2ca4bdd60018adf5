#include "orvane/vfs/native_descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "host_fs.hpp"
#include "mime_lookup.hpp"
#include "orvane/platform/trash.hpp"
#include "orvane/vfs/path.hpp"
#include "orvane/vfs_types/read_dir_result.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::vfs {

using namespace vfs_types;

namespace {

FsError io_fail(const IoError& e) {
    return FsError::from_io(e);
}

std::string join_host(const std::string& base, std::string_view rel) {
    if (base.empty()) return std::string(rel);
    std::string out = base;
    if (out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
}

// The descriptor-path rules: leading "/" dropped, then validated as a mount path.
FsExpected<VPath> descriptor_vpath(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    std::string text = "/";
    if (first != std::string_view::npos) text.append(path.substr(first));
    return VPath::make(std::move(text));
}

FsExpected<std::string> resolve(const HostNativeFields& fields, const std::string& own,
                                std::string_view path) {
    if (path.empty() || path == ".") return own;
    const VPath vp = ORVANE_TRY(descriptor_vpath(path));
    if (fields.paths_are_host_paths) return vp.str();
    if (vp.is_root()) return fields.root;
    return join_host(fields.root, vp.as_str().substr(1));
}

// Kind, size and times come from a link's target; the record still says it is a link and
// what it points to, and a dangling link gives its own record instead of failing.
FsExpected<DescriptorStat> stat_host_path(const std::string& host,
                                          std::optional<std::string_view> name) {
    struct statx st;
    std::string target;
    auto link = host::statx_through_link(AT_FDCWD, host.c_str(), STATX_BASIC_STATS | STATX_BTIME,
                                         st, &target);
    if (!link) return std::unexpected(io_fail(link.error()));
    if (!name) name = host::utf8_file_name(host);
    return host::descriptor_stat_from(
        st, name, stat_mask::all, *link ? std::optional<std::string_view>(target) : std::nullopt);
}

std::optional<Timestamp> resolve_time(const NewTimestamp& t) {
    switch (t.kind()) {
        case NewTimestamp::Kind::NoChange:
            return std::nullopt;
        case NewTimestamp::Kind::Timestamp:
            return t.time();
        case NewTimestamp::Kind::Now: {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            return Timestamp{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
        }
    }
    return std::nullopt;
}

FsError step_error(std::string_view step, const std::string& path, const IoError& e) {
    return FsError::io(
        IoError(e.kind(), std::string(step).append(" on `").append(path).append("`: ").append(
                              e.to_string())));
}

// Linux has no call that sets a creation time: this step does nothing.
template <class Target>
void set_creation_time(const Target&, Timestamp) {}

FsExpected<void> remove_path(const HostNativeFields& fields, const std::string& host,
                             bool recursive, bool trash) {
    if (trash) {
        if (!fields.allow_trash) return std::unexpected(FsError::NotSupported);
        if (auto r = platform::move_to_trash(host); !r) {
            return std::unexpected(
                FsError::other("Error during a `trash` operation: " + r.error()));
        }
        return {};
    }
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return std::unexpected(FsError::last_os_error());
    if (S_ISLNK(st.st_mode)) {
        // A link goes as itself and is never resolved for its removal, so links that loop
        // or dangle go too. Only a link to a directory asks for the recursive flag, as the
        // directory it stands for would.
        struct stat target;
        if (!recursive && ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            return std::unexpected(io_fail(IoError::from_errno(ENOTDIR)));
        }
        if (::unlink(host.c_str()) != 0) return std::unexpected(FsError::last_os_error());
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        if (recursive) {
            if (auto r = host::remove_dir_all(host); !r) return std::unexpected(io_fail(r.error()));
            return {};
        }
        if (::rmdir(host.c_str()) != 0) return std::unexpected(FsError::last_os_error());
        return {};
    }
    if (::unlink(host.c_str()) != 0) return std::unexpected(FsError::last_os_error());
    return {};
}

FsExpected<void> create_directory(const std::string& host, bool recursive) {
    if (recursive) {
        if (auto r = host::create_dir_all(host); !r) return std::unexpected(io_fail(r.error()));
        return {};
    }
    if (::mkdir(host.c_str(), 0777) != 0) return std::unexpected(FsError::last_os_error());
    return {};
}

// Lists a host directory: names (their exact bytes, UTF-8 or not) and whether each is a
// directory, links followed. d_type answers for most entries; only links and entries of
// unknown type are statted. on_open gets the folder's own size in bytes first, a hint of
// how much the listing holds; on_batch follows the entries of each read from the system.
// The folder is read with getdents64 straight into a buffer here: readdir would copy the
// same records through a buffer of its own, one call per entry.
template <class OnOpen, class OnEntry, class OnBatch>
FsExpected<void> list_host_dir(const std::string& host, OnOpen&& on_open, OnEntry&& on_entry,
                               OnBatch&& on_batch) {
    auto fd = host::open_path(host, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(io_fail(fd.error()));
    const int dfd = fd->get();
    if (struct stat st; ::fstat(dfd, &st) == 0) on_open(static_cast<std::size_t>(st.st_size));
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(dfd, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FsError::last_os_error());
        }
        for (ssize_t at = 0; at < n;) {
            const auto* ent = reinterpret_cast<const dirent64*>(buffer + at);
            at += ent->d_reclen;
            const char* raw = ent->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
            bool is_dir = ent->d_type == DT_DIR;
            if (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = ::fstatat(dfd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            // The exact bytes: a lossy name would reach another file, or none. Whoever shows
            // the name makes it text.
            on_entry(std::string_view(raw), is_dir);
        }
        on_batch();
    }
}

// fill_descriptor_stat for an entry that is no link, over a record that holds what it
// wrote for an earlier name with the same wanted fields and no owner or group: the fields
// left out then are absent still, so only the wanted ones are written.
void refill_plain_stat(const struct statx& st, std::string_view name, StatMask wanted,
                       DescriptorStat& out, MimeLookup& mimes) {
    const bool dir = S_ISDIR(st.stx_mode);
    out.is_dir = dir;
    if (wanted & stat_mask::size) {
        if (dir) {
            out.size.reset();
        } else {
            out.size = st.stx_size;
        }
    }
    if (wanted & stat_mask::times) {
        out.mtime.reset();
        out.btime.reset();
        if (st.stx_mask & STATX_MTIME) out.mtime = host::to_timestamp(st.stx_mtime);
        if (st.stx_mask & STATX_BTIME) out.btime = host::to_timestamp(st.stx_btime);
    }
    if (wanted & stat_mask::mode) out.chmod = st.stx_mode;
    if (wanted & stat_mask::mime) {
        if (const auto mime = mimes(name, dir)) {
            if (out.mime_type) {
                out.mime_type->assign(*mime);
            } else {
                out.mime_type.emplace(*mime);
            }
        } else {
            out.mime_type.reset();
        }
    }
    out.symlink_target.reset();
}

// A listed folder held open for one pass over its names: each name is statted relative to
// it, asking only for the wanted fields. Links are followed as stat_host_path follows them,
// at the cost of one lstat per entry and a stat more per link (and a readlink where the
// target's text is wanted). When the folder cannot be opened any more, names are joined
// onto its path, so the pass fails or succeeds per entry as a stat by path would.
class PassFolder {
  public:
    explicit PassFolder(const std::string& dir) : prefix_(dir) {
        auto fd = host::open_path(dir, O_PATH | O_DIRECTORY);
        if (fd) held_ = std::make_shared<host::UniqueFd>(std::move(*fd));
        dirfd_ = held_ ? held_->get() : -1;
        if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
    }

    // The mask of the last wanted fields, worked out once: a pass asks for the same fields
    // for every name.
    unsigned mask_for(StatMask wanted) {
        if (mask_of_ != wanted) {
            mask_ = host::statx_mask_for(wanted) | STATX_TYPE | STATX_MODE;
            mask_of_ = wanted;
        }
        return mask_;
    }

    // False when the name could not be statted; link tells whether it is a link.
    bool stat(std::string_view name, unsigned mask, struct statx& st, std::string* target,
              bool& link) const {
        if (held_ && name.size() < NAME_MAX + 1) {
            // Most entries are no links: one statx.
            char z[NAME_MAX + 1];
            std::memcpy(z, name.data(), name.size());
            z[name.size()] = 0;
            if (::statx(dirfd_, z, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &st) != 0)
                return false;
            link = S_ISLNK(st.stx_mode);
            if (link) host::follow_statted_link(dirfd_, z, mask, st, target);
            return true;
        }
        std::string child = prefix_;
        child.append(name);
        const IoResult<bool> statted =
            host::statx_through_link(AT_FDCWD, child.c_str(), mask, st, target);
        if (!statted) return false;
        link = *statted;
        return true;
    }

  private:
    std::shared_ptr<host::UniqueFd> held_;  // shared: a pass's function is copyable
    int dirfd_ = -1;
    std::string prefix_;
    std::optional<StatMask> mask_of_;
    unsigned mask_ = 0;
};

// The stat function of one pass over a listed folder (see PassFolder), into the pass's one
// record.
DirStatIntoFn dir_stat_pass(const std::string& dir) {
    return [folder = PassFolder(dir), mimes = MimeLookup(), target = std::string(),
            filled_for = std::optional<StatMask>()](std::string_view name, StatMask wanted,
                                                    DescriptorStat& out) mutable {
        struct statx st;
        bool link = false;
        const bool wants_target = wanted & stat_mask::symlink_target;
        if (!folder.stat(name, folder.mask_for(wanted), st, wants_target ? &target : nullptr, link))
            return false;
        if (!link && filled_for == wanted) {
            refill_plain_stat(st, name, wanted, out, mimes);
            return true;
        }
        host::fill_descriptor_stat(st, name, wanted, out, mimes,
                                   link ? std::optional<std::string_view>(target) : std::nullopt);
        // The pass hands in one record for all its names (see DirStatIntoFn).
        if (!(wanted & (stat_mask::owner | stat_mask::group))) {
            filled_for = wanted;
        } else {
            filled_for.reset();
        }
        return true;
    };
}

// The same stats as records, a block of names at a time. A link's text is never read: a
// record only tells that there is one.
DirStatRecordsFn dir_records_pass(const std::string& dir) {
    return [folder = PassFolder(dir), mimes = MimeLookup()](
               const DirNameList& names, std::span<const std::uint32_t> indexes, StatMask wanted,
               std::span<DirStatRecord> out) mutable {
        const unsigned mask = folder.mask_for(wanted);
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            const std::string_view name = names.name(indexes[k]);
            DirStatRecord& r = out[k];
            struct statx st;
            bool link = false;
            if (!folder.stat(name, mask, st, nullptr, link)) {
                r = DirStatRecord{};
                continue;
            }
            // As fill_descriptor_stat fills a stat, and dir_stat_record reads it.
            const bool is_dir = S_ISDIR(st.stx_mode);
            std::uint8_t flags = DirStatRecord::kStatted;
            if (is_dir) flags |= DirStatRecord::kDir;
            if (link && (wanted & stat_mask::symlink_target)) flags |= DirStatRecord::kLink;
            r.size = st.stx_size;
            if ((wanted & stat_mask::size) && !is_dir) flags |= DirStatRecord::kSize;
            if (wanted & stat_mask::times) {
                if (st.stx_mask & STATX_MTIME) flags |= DirStatRecord::kMtime;
                if (st.stx_mask & STATX_BTIME) flags |= DirStatRecord::kBtime;
            }
            r.mtime = host::to_timestamp(st.stx_mtime);
            r.btime = host::to_timestamp(st.stx_btime);
            r.mode = st.stx_mode;
            if (wanted & stat_mask::mode) flags |= DirStatRecord::kMode;
            r.mime = {};
            if (wanted & stat_mask::mime) {
                if (const auto mime = mimes(name, is_dir)) {
                    r.mime = *mime;
                    flags |= DirStatRecord::kMime;
                }
            }
            r.flags = flags;
        }
    };
}

class FdWriteFuture final : public Future<FsResult<void>> {
  public:
    FdWriteFuture(std::string host, StreamPtr<ByteChunk> data, std::uint64_t offset)
        : host_(std::move(host)), data_(std::move(data)), offset_(offset) {}

    std::optional<FsResult<void>> poll(const Waker&) override { return to_code_result(run()); }

  private:
    FsExpected<void> run() {
        auto fd = host::open_path(host_, O_WRONLY | O_CREAT);
        if (!fd) return std::unexpected(io_fail(fd.error()));
        if (::lseek(fd->get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
            return std::unexpected(FsError::last_os_error());
        }
        const Waker idle;
        for (;;) {
            StreamPoll<ByteChunk> item = data_->poll_next(idle);
            if (item.is_pending()) {
                data_.reset();
                return std::unexpected(FsError::other("write stream pending"));
            }
            if (item.is_ended()) break;
            if (auto w = host::write_all_fd(fd->get(), item.item().bytes()); !w) {
                data_.reset();
                return std::unexpected(FsError::other(w.error().to_string()));
            }
        }
        data_.reset();
        if (auto c = fd->close(); !c) return std::unexpected(FsError::other(c.error().to_string()));
        return {};
    }

    std::string host_;
    StreamPtr<ByteChunk> data_;
    std::uint64_t offset_;
};

// Where a change is applied: a host path, or a file that is open. shown() names it in
// errors.
struct PathTarget {
    const std::string& path;
    const std::string& shown() const { return path; }
    // A path cut short at a NUL would name another file.
    bool can_chown() const { return path.find('\0') == std::string::npos; }
    int chown(uid_t uid, gid_t gid) const { return ::chown(path.c_str(), uid, gid); }
    int chmod(mode_t mode) const { return ::chmod(path.c_str(), mode); }
    // By path: no open, so write-only, mode-000 files and FIFOs work too.
    int set_times(const timespec times[2]) const {
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

struct FdTarget {
    int fd;
    const std::function<std::string()>& name;
    std::string shown() const { return name(); }
    bool can_chown() const { return true; }
    int chown(uid_t uid, gid_t gid) const { return ::fchown(fd, uid, gid); }
    int chmod(mode_t mode) const { return ::fchmod(fd, mode); }
    int set_times(const timespec times[2]) const { return ::futimens(fd, times); }
};

// chown, where a refusal (EPERM, or EINVAL for an id the system cannot map) means the
// owner is not kept, as `cp -a` does for a user who may not give files away: the group
// alone is then tried.
template <class Target>
FsExpected<void> change_owner(const Target& target, std::optional<std::uint32_t> uid,
                              std::optional<std::uint32_t> gid) {
    const auto refused = [](int err) { return err == EPERM || err == EINVAL; };
    const gid_t g = gid ? static_cast<gid_t>(*gid) : static_cast<gid_t>(-1);
    if (target.chown(uid ? static_cast<uid_t>(*uid) : static_cast<uid_t>(-1), g) == 0) return {};
    int err = errno;
    if (refused(err) && uid && gid) {
        if (target.chown(static_cast<uid_t>(-1), g) == 0) return {};
        err = errno;
    }
    if (refused(err)) return {};
    return std::unexpected(step_error("chown", target.shown(), IoError::from_errno(err)));
}

template <class Target>
FsExpected<void> apply_change_to(const Target& target, const StatChange& change) {
    // The owner first: a change of owner clears set-id bits that the mode may carry.
    if ((change.uid || change.gid) && target.can_chown()) {
        if (auto r = change_owner(target, change.uid, change.gid); !r) return r;
    }
    if (change.chmod && target.chmod(static_cast<mode_t>(*change.chmod)) != 0) {
        return std::unexpected(step_error("chmod", target.shown(), IoError::last_os_error()));
    }
    const std::optional<Timestamp> m = resolve_time(change.mtime);
    const std::optional<Timestamp> b = resolve_time(change.btime);
    if (m) {
        const timespec times[2] = {
            {static_cast<time_t>(m->seconds), static_cast<long>(m->nanoseconds)},
            {static_cast<time_t>(m->seconds), static_cast<long>(m->nanoseconds)}};
        if (target.set_times(times) != 0) {
            return std::unexpected(
                step_error("set modified time", target.shown(), IoError::last_os_error()));
        }
    }
    if (b) set_creation_time(target, m ? std::min(*m, *b) : *b);
    return {};
}

}  // namespace

FsExpected<void> apply_stat_change(const std::string& host_path, const StatChange& change) {
    return apply_change_to(PathTarget{host_path}, change);
}

FsExpected<void> apply_stat_change_fd(int fd, const std::function<std::string()>& shown,
                                      const StatChange& change) {
    return apply_change_to(FdTarget{fd, shown}, change);
}

HostNativeDescriptor::HostNativeDescriptor(std::shared_ptr<const HostNativeFields> fields,
                                           std::string host_path)
    : fields_(std::move(fields)), host_path_(std::move(host_path)) {}

FsExpected<std::string> HostNativeDescriptor::resolve_path(std::string_view path) const {
    return resolve(*fields_, host_path_, path);
}

ChromeTitle HostNativeDescriptor::chrome_title() const {
    const auto name = host::utf8_file_name(host_path_);
    return {name ? std::string(*name) : fields_->label, fields_->icon};
}

std::optional<std::filesystem::path> HostNativeDescriptor::host_path() const {
    return host_path_;
}

FuturePtr<FsResult<DescriptorType>> HostNativeDescriptor::get_type() const {
    return lazy_future<FsResult<DescriptorType>>([host = host_path_]() -> FsResult<DescriptorType> {
        auto st = stat_host_path(host, std::nullopt);
        if (!st) return std::unexpected(to_error_code(std::move(st).error()));
        return st->is_dir ? DescriptorType::Directory : DescriptorType::RegularFile;
    });
}

FuturePtr<FsResult<DescriptorFlags>> HostNativeDescriptor::get_flags() const {
    DescriptorFlags flags;
    flags.read = true;
    flags.write = true;
    return ready_future<FsResult<DescriptorFlags>>(flags);
}

FuturePtr<FsResult<void>> HostNativeDescriptor::remove(bool recursive, bool trash) const {
    return lazy_future<FsResult<void>>([fields = fields_, host = host_path_, recursive, trash] {
        return to_code_result(remove_path(*fields, host, recursive, trash));
    });
}

FuturePtr<FsResult<DescriptorStat>> HostNativeDescriptor::stat() const {
    return lazy_future<FsResult<DescriptorStat>>(
        [host = host_path_] { return to_code_result(stat_host_path(host, std::nullopt)); });
}

FuturePtr<FsResult<void>> HostNativeDescriptor::set_stat(const StatChange& change) const {
    return lazy_future<FsResult<void>>(
        [host = host_path_, change] { return to_code_result(apply_stat_change(host, change)); });
}

FuturePtr<FsResult<void>> HostNativeDescriptor::sync() const {
    return ready_future<FsResult<void>>(FsResult<void>{});
}

ByteStreamPair HostNativeDescriptor::read_stream(std::uint64_t offset) const {
    auto fail = [](FsError e) {
        return ByteStreamPair{
            vector_stream<ByteChunk>({}),
            ready_future<FsResult<void>>(std::unexpected(to_error_code(std::move(e))))};
    };
    auto fd = host::open_path(host_path_, O_RDONLY);
    if (!fd) return fail(io_fail(fd.error()));
    if (offset != 0 && ::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(FsError::last_os_error());
    }
    return read_to_byte_stream(std::make_unique<host::FileReader>(std::move(*fd)));
}

FuturePtr<FsResult<void>> HostNativeDescriptor::write_stream(StreamPtr<ByteChunk> data,
                                                             std::uint64_t offset) const {
    return std::make_unique<FdWriteFuture>(host_path_, std::move(data), offset);
}

FuturePtr<FsResult<void>> HostNativeDescriptor::remove_at(std::string_view path, bool recursive,
                                                          bool trash) const {
    return lazy_future<FsResult<void>>([fields = fields_, own = host_path_,
                                        path = std::string(path), recursive,
                                        trash]() -> FsResult<void> {
        auto host = resolve(*fields, own, path);
        if (!host) return std::unexpected(to_error_code(std::move(host).error()));
        return to_code_result(remove_path(*fields, *host, recursive, trash));
    });
}

FuturePtr<FsResult<void>> HostNativeDescriptor::remove_all(std::span<const std::string> names,
                                                           bool recursive, bool trash) const {
    return lazy_future<FsResult<void>>(
        [fields = fields_, own = host_path_,
         names = std::vector<std::string>(names.begin(), names.end()), recursive,
         trash]() -> FsResult<void> {
            for (const std::string& name : names) {
                auto host = resolve(*fields, own, name);
                if (!host) return std::unexpected(to_error_code(std::move(host).error()));
                if (auto r = remove_path(*fields, *host, recursive, trash); !r) {
                    return std::unexpected(to_error_code(std::move(r).error()));
                }
            }
            return {};
        });
}

namespace {

// The folder part of a descriptor path and its last name, when that name is a plain one
// that can be unlinked relative to the folder; ".." and the like are left to resolve,
// which refuses them as before.
struct SplitPath {
    std::string_view folder;
    std::string_view leaf;
    bool plain = false;
};

SplitPath split_for_unlink(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) return {};
    const std::string_view leaf = path.substr(cut + 1);
    const bool plain = !leaf.empty() && leaf.size() <= NAME_MAX && leaf != "." && leaf != ".." &&
                       leaf.find('\0') == std::string_view::npos;
    return {path.substr(0, cut), leaf, plain};
}

// A directory, or a folder that would not open as one: the whole rules of remove_at.
bool needs_whole_rules(int err) {
    return err == EISDIR || err == EPERM || err == ENOTDIR;
}

// The folders kept by all the deletes of the process at once: together they stay within a
// share of its descriptor limit, so that deletes side by side leave its other opens room.
std::atomic<std::size_t> kept_in_process{0};

std::size_t kept_budget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kKeptRemovalFolders;
    if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur / 4);
}

}  // namespace

struct RemovalFolders::Kept {
    // A folder opened for removals, with what it was when opened: a later call finds by its
    // path whether it still stands there.
    struct Folder {
        host::UniqueFd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string host;

        // The same folder still stands at its path: the path is walked afresh, so a parent
        // moved or replaced counts as well; a link now in its place does not match.
        bool still_stands() const {
            struct stat st;
            return ::fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   st.st_ino == ino && st.st_dev == dev;
        }
    };
    using FolderPtr = std::shared_ptr<const Folder>;

    Kept() : budget(kept_budget()) {}
    ~Kept() { kept_in_process.fetch_sub(open.size(), std::memory_order_relaxed); }

    // The folder kept for the folder part of a descriptor path; null where none is.
    FolderPtr find(std::string_view folder) {
        std::lock_guard lock(mutex);
        const auto found = open.find(std::string(folder));
        return found == open.end() ? nullptr : found->second;
    }
    // Once full, the folders kept stay and the others go as without any kept: emptying it
    // would open a folder for each file where more folders than it holds take turns.
    bool has_room() {
        std::lock_guard lock(mutex);
        return room();
    }
    // True when kept, or kept already by a call beside this one.
    bool keep(std::string_view folder, FolderPtr fd) {
        std::lock_guard lock(mutex);
        if (!room()) return false;
        if (!open.emplace(std::string(folder), std::move(fd)).second) return true;
        kept_in_process.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Forgets a folder that no longer stands at its path, unless a fresh one replaced it.
    void drop(std::string_view folder, const Folder* stale) {
        std::lock_guard lock(mutex);
        const auto found = open.find(std::string(folder));
        if (found == open.end() || found->second.get() != stale) return;
        open.erase(found);
        kept_in_process.fetch_sub(1, std::memory_order_relaxed);
    }

    bool room() const {
        return open.size() < kKeptRemovalFolders &&
               kept_in_process.load(std::memory_order_relaxed) < budget;
    }

    const std::size_t budget;
    std::atomic<std::size_t> opened{0};
    std::mutex mutex;
    // Shared with the removals using one.
    std::unordered_map<std::string, FolderPtr> open;
};

RemovalFolders::RemovalFolders() : kept_(std::make_unique<Kept>()) {}
RemovalFolders::~RemovalFolders() = default;

std::size_t RemovalFolders::opened() const {
    return kept_->opened.load(std::memory_order_relaxed);
}

FsExpected<void> HostNativeDescriptor::remove_files_at(std::span<const HostFileToRemove> files,
                                                       const RemovalFolders* folders) const {
    RemovalFolders::Kept* kept = folders ? &folders->kept() : nullptr;
    // The kept folders this call found still at their paths, each looked at once per call:
    // a folder moved away (by the user, to save what is left of it) while a long delete
    // runs must not lose its files at its new place.
    std::unordered_map<std::string_view, RemovalFolders::Kept::FolderPtr> checked;
    RemovalFolders::Kept::FolderPtr dir;
    // The last folder opened, as the descriptor path gave it: a file of that folder is
    // unlinked by its name alone, without resolving or joining its whole path.
    std::string_view dir_text;
    bool have_dir = false;
    char name[NAME_MAX + 1];
    for (std::size_t i = 0; i < files.size(); ++i) {
        const HostFileToRemove& file = files[i];
        const SplitPath split = split_for_unlink(file.path);
        if (!split.plain || !have_dir || split.folder != dir_text) {
            RemovalFolders::Kept::FolderPtr known;
            if (split.plain && kept) {
                if (const auto seen = checked.find(split.folder); seen != checked.end()) {
                    known = seen->second;
                } else if ((known = kept->find(split.folder))) {
                    if (known->still_stands()) {
                        checked.emplace(split.folder, known);
                    } else {
                        kept->drop(split.folder, known.get());
                        known = nullptr;
                    }
                }
            }
            if (known) {
                dir = std::move(known);
            } else {
                const std::string host = ORVANE_TRY(resolve(*fields_, host_path_, file.path));
                const std::size_t slash = host.rfind('/');
                if (!split.plain || slash == std::string::npos || slash + 1 == host.size()) {
                    ORVANE_TRY(remove_path(*fields_, host, file.is_symlink, false));
                    continue;
                }
                // A file whose folder the next file does not share goes by its whole path,
                // unless its folder can be kept: the files may come in an order that changes
                // folder at every file.
                const bool run = i + 1 < files.size() &&
                                 split_for_unlink(files[i + 1].path).folder == split.folder;
                const bool keeping = kept && kept->has_room();
                if (!run && !keeping) {
                    if (::unlinkat(AT_FDCWD, host.c_str(), 0) == 0) continue;
                    const int err = errno;
                    if (needs_whole_rules(err)) {
                        ORVANE_TRY(remove_path(*fields_, host, file.is_symlink, false));
                        continue;
                    }
                    return std::unexpected(io_fail(IoError::from_errno(err)));
                }
                std::string parent = slash == 0 ? std::string("/") : host.substr(0, slash);
                // Not through a final link: such a folder goes the slow way of remove_at.
                auto fd = host::open_path(parent, O_PATH | O_DIRECTORY | O_NOFOLLOW);
                dir = nullptr;
                if (fd) {
                    auto opened = std::make_shared<RemovalFolders::Kept::Folder>();
                    opened->fd = std::move(*fd);
                    struct stat st;
                    // Only a folder known by its identity is kept for later calls.
                    const bool known_as = keeping && ::fstat(opened->fd.get(), &st) == 0;
                    if (known_as) {
                        opened->dev = st.st_dev;
                        opened->ino = st.st_ino;
                        opened->host = std::move(parent);
                    }
                    dir = std::move(opened);
                    if (kept) kept->opened.fetch_add(1, std::memory_order_relaxed);
                    if (known_as && kept->keep(split.folder, dir))
                        checked.emplace(split.folder, dir);
                }
            }
            dir_text = split.folder;
            have_dir = true;
        }
        split.leaf.copy(name, split.leaf.size());
        name[split.leaf.size()] = 0;
        if (dir && ::unlinkat(dir->fd.get(), name, 0) == 0) continue;
        const int err = errno;
        if (!dir || needs_whole_rules(err)) {
            const std::string host = ORVANE_TRY(resolve(*fields_, host_path_, file.path));
            ORVANE_TRY(remove_path(*fields_, host, file.is_symlink, false));
            continue;
        }
        return std::unexpected(io_fail(IoError::from_errno(err)));
    }
    return {};
}

FuturePtr<FsResult<void>> HostNativeDescriptor::rename_at(std::string_view old_path,
                                                          const Descriptor& target,
                                                          std::string_view new_path) const {
    // The target is borrowed for this call only: what is needed of it is read now.
    return lazy_future<FsResult<void>>([fields = fields_, own = host_path_,
                                        old_path = std::string(old_path),
                                        target_host = target.host_path(),
                                        new_path = std::string(new_path)]() -> FsResult<void> {
        auto work = [&]() -> FsExpected<void> {
            const std::string from = ORVANE_TRY(resolve(*fields, own, old_path));
            if (!target_host) return std::unexpected(FsError::NotSupported);
            // The new path obeys the rules of every descriptor path: no "..", no NUL.
            const VPath rel = ORVANE_TRY(descriptor_vpath(new_path));
            const std::string to = rel.is_root()
                                       ? target_host->native()
                                       : join_host(target_host->native(), rel.as_str().substr(1));
            if (const auto parent = host::parent_of(to); parent && !parent->empty()) {
                if (auto r = host::create_dir_all(*parent); !r) {
                    return std::unexpected(io_fail(r.error()));
                }
            }
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
                return {};
            }
            const int err = errno;
            if (err != EINVAL && err != ENOSYS) {
                return std::unexpected(io_fail(IoError::from_errno(err)));
            }
            // The file system refuses the flag: check first, then a plain rename.
            struct stat st;
            if (::lstat(to.c_str(), &st) == 0) return std::unexpected(FsError::AlreadyExists);
            if (::rename(from.c_str(), to.c_str()) != 0) {
                return std::unexpected(FsError::last_os_error());
            }
            return {};
        };
        return to_code_result(work());
    });
}

StreamPtr<OpenStatus> HostNativeDescriptor::open_at(std::string_view path, OpenFlags open_flags,
                                                    DescriptorFlags flags,
                                                    const std::optional<StatChange>& change) const {
    auto work = [&]() -> FsExpected<std::string> {
        std::string host = ORVANE_TRY(resolve_path(path));
        if (open_flags.create) {
            if (const auto parent = host::parent_of(host); parent && !parent->empty()) {
                if (auto r = host::create_dir_all(*parent); !r)
                    return std::unexpected(io_fail(r.error()));
            }
        }
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) {
            const IoError e = IoError::last_os_error();
            if (!(e.kind() == IoErrorKind::NotFound && open_flags.create)) {
                return std::unexpected(io_fail(e));
            }
        } else if (S_ISDIR(st.st_mode)) {
            if (open_flags.create && open_flags.exclusive) {
                return std::unexpected(FsError::AlreadyExists);
            }
            return host;
        }
        int mode;
        if (flags.read && flags.write) {
            mode = O_RDWR;
        } else if (flags.read) {
            mode = O_RDONLY;
        } else if (flags.write) {
            mode = O_WRONLY;
        } else {
            return std::unexpected(io_fail(IoError::from_errno(EINVAL)));
        }
        if ((open_flags.create || open_flags.truncate) && !flags.write) {
            return std::unexpected(io_fail(IoError::from_errno(EINVAL)));
        }
        if (open_flags.create) mode |= O_CREAT | (open_flags.exclusive ? O_EXCL : 0);
        if (open_flags.truncate) mode |= O_TRUNC;
        // Non-blocking, so a FIFO without a peer cannot hang the check; closed at once.
        auto fd = host::open_path(host, mode | O_NONBLOCK | O_NOCTTY);
        if (!fd) return std::unexpected(io_fail(fd.error()));
        fd->reset();
        if (change && change->changes_something()) (void)apply_stat_change(host, *change);
        return host;
    };
    auto host = work();
    if (!host) return failed_open(to_error_code(std::move(host).error()));
    return ready_open(OpenStatus{OpenStatus::Ready{
        std::make_shared<HostNativeDescriptor>(fields_, std::move(*host)), std::nullopt}});
}

FuturePtr<FsResult<DescriptorStat>> HostNativeDescriptor::stat_at(std::string_view path) const {
    return lazy_future<FsResult<DescriptorStat>>(
        [fields = fields_, own = host_path_,
         path = std::string(path)]() -> FsResult<DescriptorStat> {
            auto host = resolve(*fields, own, path);
            if (!host) return std::unexpected(to_error_code(std::move(host).error()));
            const std::size_t slash = path.rfind('/');
            const std::string_view name = slash == std::string::npos
                                              ? std::string_view(path)
                                              : std::string_view(path).substr(slash + 1);
            return to_code_result(
                stat_host_path(*host, name.empty() ? std::nullopt : std::optional(name)));
        });
}

FuturePtr<FsResult<void>> HostNativeDescriptor::set_stat_at(std::string_view path,
                                                            const StatChange& change) const {
    return lazy_future<FsResult<void>>(
        [fields = fields_, own = host_path_, path = std::string(path), change]() -> FsResult<void> {
            auto host = resolve(*fields, own, path);
            if (!host) return std::unexpected(to_error_code(std::move(host).error()));
            return to_code_result(apply_stat_change(*host, change));
        });
}

FuturePtr<FsResult<void>> HostNativeDescriptor::create_directory_at(
    std::string_view path, bool recursive, const std::optional<StatChange>& change) const {
    return lazy_future<FsResult<void>>([fields = fields_, own = host_path_,
                                        path = std::string(path), recursive,
                                        change]() -> FsResult<void> {
        auto host = resolve(*fields, own, path);
        if (!host) return std::unexpected(to_error_code(std::move(host).error()));
        if (auto r = create_directory(*host, recursive); !r) {
            return std::unexpected(to_error_code(std::move(r).error()));
        }
        if (change && change->changes_something()) (void)apply_stat_change(*host, *change);
        return {};
    });
}

FsExpected<std::shared_ptr<const DirNamesReadDirectoryResult>>
HostNativeDescriptor::read_directory_names(std::string_view path, DirNamesWatcher* watcher) const {
    std::string host = ORVANE_TRY(resolve_path(path));
    DirNameList names;
    std::size_t told = 0;
    // However the read ends, the names move or go from here: the watcher hears of it first.
    struct Farewell {
        DirNamesWatcher* watcher;
        ~Farewell() {
            if (watcher) watcher->moving();
        }
    };
    std::optional<Farewell> farewell(std::in_place, Farewell{watcher});
    ORVANE_TRY(list_host_dir(
        host,
        [&](std::size_t dir_size) {
            // Folder sizes run at roughly 40 bytes per entry, half of it the name.
            const std::size_t capped = std::min<std::size_t>(dir_size, std::size_t{1} << 28);
            names.reserve(capped / 40, capped / 2);
            if (watcher) watcher->expecting(names.capacity());
        },
        [&](std::string_view name, bool is_dir) {
            if (watcher && !names.fits(name.size())) watcher->moving();
            names.push_back(name, is_dir);
        },
        [&] {
            if (!watcher || names.size() == told) return;
            watcher->added(names, told, names.size());
            told = names.size();
        }));
    farewell.reset();
    names.shrink_to_fit();
    return std::make_shared<const DirNamesReadDirectoryResult>(
        std::move(names), [dir = host] { return dir_stat_pass(dir); },
        DirStatHints{.mime_by_name = true}, [dir = host] { return dir_records_pass(dir); });
}

ReadDirectoryPair HostNativeDescriptor::read_directory_at(std::string_view path, StatMask) const {
    auto result = read_directory_names(path);
    if (!result) return failed_read_dir(to_error_code(std::move(result).error()));
    // The entries are made from the result's names as they are read: one copy of each name.
    using R = FsResult<std::shared_ptr<const ReadDirectoryResult>>;
    StreamPtr<DirectoryEntry> entries = (*result)->entries();
    return {std::move(entries), ready_future<R>(R(std::move(*result)))};
}

DirStreamPair HostNativeDescriptor::scan_directories_at(std::span<const std::string> paths,
                                                        StatMask) const {
    std::vector<DirectoryEntry> entries;
    for (const std::string& path : paths) {
        auto host = resolve_path(path);
        if (!host) return failed_dir(to_error_code(std::move(host).error()));
        struct stat st;
        if (::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        auto listed = list_host_dir(
            *host, [](std::size_t) {},
            [&](std::string_view name, bool is_dir) {
                entries.push_back(DirectoryEntry{std::string(name), is_dir, nullptr});
            },
            [] {});
        if (!listed) return failed_dir(to_error_code(std::move(listed).error()));
    }
    return dir_entries(std::move(entries));
}

}  // namespace orvane::vfs
