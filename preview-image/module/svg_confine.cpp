#include "svg_confine.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <link.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.hpp"

namespace orvane::preview_image {

namespace {

// An open that could change a file. O_TMPFILE holds O_DIRECTORY, which reading may use.
constexpr unsigned kWritingOpen[] = {O_WRONLY, O_RDWR,   O_CREAT,
                                     O_TRUNC,  O_APPEND, O_TMPFILE & ~O_DIRECTORY};

class Filter {
  public:
    // What is not allowed fails with EPERM: libraries that probe for a call go on without it.
    Filter() : context_(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {}
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() {
        if (context_ != nullptr) seccomp_release(context_);
    }

    bool made() const { return context_ != nullptr; }
    // A tree of the calls rather than a list: the renderer makes many.
    void optimize() {
        if (const int rc = seccomp_attr_set(context_, SCMP_FLTATR_CTL_OPTIMIZE, 2); rc != 0)
            failed_ = -rc;
    }

    // A call the system does not have here (a name of another architecture) is skipped.
    template <class... Conditions>
    void add(std::uint32_t action, int call, Conditions... conditions) {
        if (call < 0 || failed_ != 0) return;
        const scmp_arg_cmp list[] = {conditions..., scmp_arg_cmp{}};
        const int rc = seccomp_rule_add_array(context_, action, call, sizeof...(conditions), list);
        if (rc != 0) failed_ = -rc;
    }
    void allow(std::initializer_list<int> calls) {
        for (const int call : calls)
            add(SCMP_ACT_ALLOW, call);
    }

    // The first error of the rules or of loading them; 0 when loaded.
    int load() {
        if (failed_ == 0) failed_ = -seccomp_load(context_);
        return failed_;
    }

  private:
    scmp_filter_ctx context_;
    int failed_ = 0;
};

void add_rules(Filter& f) {
    f.allow({
        // The socket to the decoder (the memory for pixels comes with a request), and files
        // opened for reading.
        SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(recvmsg), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(write),
        SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(dup), SCMP_SYS(dup2),
        SCMP_SYS(dup3), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(eventfd2), SCMP_SYS(pipe2),
        // What fontconfig and the loader look at.
        SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(statx),
        SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(access), SCMP_SYS(faccessat),
        SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents64),
        SCMP_SYS(getcwd), SCMP_SYS(fadvise64),
        // Memory.
        SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
        // Threads, time, signals to itself, the end.
        SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
        SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
        SCMP_SYS(sched_getparam), SCMP_SYS(sched_getscheduler), SCMP_SYS(getpid),
        SCMP_SYS(gettid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
        SCMP_SYS(getegid), SCMP_SYS(getrusage), SCMP_SYS(getrandom), SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(exit),
        SCMP_SYS(exit_group), SCMP_SYS(getrlimit),
    });

    // Descriptor and status flags, duplicates and the seals of the memory a draw comes
    // with. Not O_ASYNC, owners or signals of a descriptor (a write to a pipe of its own
    // would signal whichever process it names), leases, notices or locks.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD, F_DUPFD_CLOEXEC, F_GET_SEALS})
        f.add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), SCMP_A1_32(SCMP_CMP_EQ, static_cast<unsigned>(command)));
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), SCMP_A1_32(SCMP_CMP_EQ, static_cast<unsigned>(F_SETFL)),
          SCMP_A2_32(SCMP_CMP_MASKED_EQ, O_ASYNC, 0));

    // No memory mapped or made executable, a file's no more than anonymous memory: the code
    // the process runs is loaded (the renderer loads its image loaders first). A private
    // mapping of a file that another mapping writes (a draw's shared memory) would run what
    // was written there.
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(mmap), SCMP_A2_32(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(mprotect), SCMP_A2_32(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));

    // Threads only: a clone that makes a process fails. clone3 hides its flags from the
    // filter, so it is refused as absent and the C library falls back to clone.
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(clone), SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    f.add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));

    // Opening for reading only.
    unsigned writing = 0;
    for (const unsigned flag : kWritingOpen)
        writing |= flag;
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(openat), SCMP_A2_32(SCMP_CMP_MASKED_EQ, writing, 0));
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(open), SCMP_A1_32(SCMP_CMP_MASKED_EQ, writing, 0));
    for (const unsigned flag : kWritingOpen) {
        f.add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), SCMP_A2_32(SCMP_CMP_MASKED_EQ, flag, flag));
        f.add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), SCMP_A1_32(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    f.add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(creat));
    // Its flags are behind a pointer.
    f.add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));

    // abort() and raise() signal this process alone.
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), SCMP_A0_32(SCMP_CMP_EQ, static_cast<unsigned>(::getpid())));

    // Limits of its own: read any; lower the processor time and the address space (the
    // renderer sets its address space once it has all it runs mapped, and bounds a document
    // more tightly when asked to). Every hard limit is its soft one by now, and no
    // capability is left to raise one.
    f.add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), SCMP_A0_32(SCMP_CMP_EQ, 0),
          SCMP_A2_64(SCMP_CMP_EQ, 0));
    for (const int resource : {RLIMIT_CPU, RLIMIT_AS}) {
        f.add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), SCMP_A0_32(SCMP_CMP_EQ, 0),
              SCMP_A1_32(SCMP_CMP_EQ, static_cast<unsigned>(resource)));
        f.add(SCMP_ACT_ALLOW, SCMP_SYS(setrlimit),
              SCMP_A0_32(SCMP_CMP_EQ, static_cast<unsigned>(resource)));
    }

    // Thread names (pango names its threads) and names of mappings (the C library's).
    for (const int option : {PR_SET_NAME, PR_GET_NAME, 0x53564d41 /* PR_SET_VMA */})
        f.add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), SCMP_A0_32(SCMP_CMP_EQ, static_cast<unsigned>(option)));

    // Landlock, which confines the reads once the filter holds: a process can but narrow
    // what it may do itself with it.
#ifdef SYS_landlock_create_ruleset
    f.allow({SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self});
#endif
}

// Reads confined to what drawing reads, where the kernel has Landlock: the rights of the
// ABI it speaks, all of them handled, so that only reading is granted, and only beneath
// the folders below.
namespace landlock {

// Newer than some system headers.
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDev = 1ULL << 15;
constexpr std::uint64_t kBindTcp = 1ULL << 0;
constexpr std::uint64_t kConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractSockets = 1ULL << 0;
constexpr std::uint64_t kScopeSignals = 1ULL << 1;

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// The ruleset's attributes as of ABI 6; an older kernel takes the longer form as long as
// what it does not know is zero.
struct Ruleset {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

#ifndef SYS_landlock_create_ruleset
// A system without the calls: each fails with ENOSYS.
constexpr long SYS_landlock_create_ruleset = -1, SYS_landlock_add_rule = -1,
               SYS_landlock_restrict_self = -1;
#endif

// The folders whose contents drawing reads, and single files, granted as they resolve now.
// Never the home folder itself, nor one it lies in.
class Roots {
  public:
    Roots() {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return;
        // The home folder and every folder it lies in, as the system resolves them.
        char* real = ::realpath(home, nullptr);
        if (real == nullptr) return;
        std::string path = real;
        std::free(real);
        for (;;) {
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0) closed_.insert({st.st_dev, st.st_ino});
            if (path == "/") break;
            const std::size_t slash = path.find_last_of('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }

    // A folder's tree, or a file alone when the path names one.
    void folder(const std::string& path) { paths_.push_back({path, kRead}); }
    void file(const std::string& path) { paths_.push_back({path, LANDLOCK_ACCESS_FS_READ_FILE}); }

    // Adds each that exists; false when the kernel would not take a rule.
    bool add_to(int ruleset) {
        std::set<std::string> seen;
        for (const auto& [path, access] : paths_) {
            if (!path.starts_with('/') || !seen.insert(path).second) continue;
            const Descriptor at(::open(path.c_str(), O_PATH | O_CLOEXEC));
            if (at.get() < 0) continue;
            struct stat st{};
            if (::fstat(at.get(), &st) != 0 || closed_.contains({st.st_dev, st.st_ino})) continue;
            // A folder's rights on a file would be refused.
            const std::uint64_t allowed = S_ISDIR(st.st_mode) ? access : access & ~LANDLOCK_ACCESS_FS_READ_DIR;
            const landlock_path_beneath_attr beneath{allowed, at.get()};
            if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
                return false;
        }
        return true;
    }

  private:
    std::set<std::pair<dev_t, ino_t>> closed_;
    std::vector<std::pair<std::string, std::uint64_t>> paths_;
};

// Each path of a list of fontconfig's, which it frees.
template <class F>
void each_of(FcStrList* list, F&& fn) {
    if (list == nullptr) return;
    while (const FcChar8* path = FcStrListNext(list))
        fn(std::string(reinterpret_cast<const char*>(path)));
    FcStrListDone(list);
}

void add_drawing_roots(Roots& roots, FcConfig* config) {
    // What fontconfig read when it was set up, the configuration pango draws with: its
    // configuration files and the folders of them it included, the fonts' folders wherever
    // its configuration puts them (a <dir> of the user's included), and its caches. Drawing
    // writes no cache: a font the caches miss is read where it lies.
    if (config != nullptr) {
        const auto add = [&](const std::string& path) { roots.folder(path); };
        each_of(FcConfigGetConfigFiles(config), add);
        each_of(FcConfigGetFontDirs(config), add);
        each_of(FcConfigGetCacheDirs(config), add);
    }
    // The dictionary of Thai line breaks, the MIME database gdk-pixbuf tells pictures' types
    // by, and the aliases of locale names glib reads for a document's languages.
    roots.folder("/usr/share/libthai");
    roots.folder("/usr/share/mime");
    roots.file("/usr/share/locale/locale.alias");
    // Its own status and limits (the C library reads its maps for a thread's stack).
    roots.folder("/proc/self");
    // The program and each library it runs (a sanitizer's report names their functions),
    // not their folders: a folder of the user's libraries stays closed.
    roots.file("/proc/self/exe");
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr) static_cast<Roots*>(data)->file(info->dlpi_name);
            return 0;
        },
        &roots);
}

// Confines the reads to what drawing with fontconfig's configuration reads; an ABI of 0
// when the kernel has no Landlock (or it is turned off), which leaves the filter alone.
int confine_reads(FcConfig* config, std::string& failure) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        if (errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return 0;
        failure = std::string("landlock: ") + std::strerror(errno);
        return -1;
    }
    Ruleset ruleset;
    ruleset.handled_access_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2) ruleset.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) ruleset.handled_access_fs |= kTruncate;
    if (abi >= 4) ruleset.handled_access_net = kBindTcp | kConnectTcp;
    if (abi >= 5) ruleset.handled_access_fs |= kIoctlDev;
    // Signals (SIGIO among them) and abstract sockets only within the renderer.
    if (abi >= 6) ruleset.scoped = kScopeAbstractSockets | kScopeSignals;
    const Descriptor made(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
    if (made.get() < 0) {
        failure = std::string("landlock ruleset: ") + std::strerror(errno);
        return -1;
    }
    Roots roots;
    add_drawing_roots(roots, config);
    if (!roots.add_to(made.get())) {
        failure = std::string("landlock rule: ") + std::strerror(errno);
        return -1;
    }
    if (::syscall(SYS_landlock_restrict_self, made.get(), 0) != 0) {
        failure = std::string("landlock: ") + std::strerror(errno);
        return -1;
    }
    return static_cast<int>(abi);
}

}  // namespace landlock

// Every hard limit down to its soft one, so that nothing run later raises a bound it was
// given: past the soft limit it could go on to the hard one (ignoring SIGXCPU would do).
bool fix_limits() {
    for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
        rlimit now{};
        if (::getrlimit(resource, &now) != 0) return false;
        const rlimit fixed{now.rlim_cur, now.rlim_cur};
        if (now.rlim_max != now.rlim_cur && ::setrlimit(resource, &fixed) != 0) return false;
    }
    return true;
}

// Reads that imply execution would make readable memory executable behind the filter.
bool no_read_implies_exec() {
    const int persona = ::personality(0xffffffff);
    return persona >= 0 && ((persona & READ_IMPLIES_EXEC) == 0 ||
                            ::personality(static_cast<unsigned>(persona) & ~READ_IMPLIES_EXEC) >= 0);
}

// The process's threads, as its status counts them; 0 when it cannot be read.
int threads() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char status[4096];
    const ssize_t got = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (got <= 0) return 0;
    status[got] = '\0';
    const char* line = std::strstr(status, "\nThreads:");
    return line ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

// Drops every capability: a renderer started as root could otherwise raise its own hard
// limits or open what is not its own.
bool drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

}  // namespace

bool confine_svg_renderer(std::string& failure) {
    // The filter and Landlock confine the thread that asks and those it starts later: one
    // started before would go on unconfined, in the same memory.
    if (const int running = threads(); running > 1) {
        failure = "threads: " + std::to_string(running) + " running";
        return false;
    }
    if (!fix_limits()) {
        failure = std::string("limits: ") + std::strerror(errno);
        return false;
    }
    if (!no_read_implies_exec()) {
        failure = std::string("personality: ") + std::strerror(errno);
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        failure = std::string("no new privileges: ") + std::strerror(errno);
        return false;
    }
    if (!drop_capabilities()) {
        failure = std::string("capabilities: ") + std::strerror(errno);
        return false;
    }
    Filter filter;
    if (!filter.made()) {
        failure = "system call filter: no memory";
        return false;
    }
    filter.optimize();
    add_rules(filter);
    if (const int error = filter.load(); error != 0) {
        failure = std::string("system call filter: ") + std::strerror(error);
        return false;
    }
    // fontconfig set up (unless it was) under the filter, which lets it write nothing (no
    // cache, no folder for one), before Landlock asks its configuration where fonts are.
    return landlock::confine_reads(FcConfigGetCurrent(), failure) >= 0;
}

}  // namespace orvane::preview_image
