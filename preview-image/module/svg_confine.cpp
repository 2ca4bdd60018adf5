#include "svg_confine.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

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
        SCMP_SYS(dup3), SCMP_SYS(fcntl), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(eventfd2),
        SCMP_SYS(pipe2),
        // What fontconfig and the loader look at.
        SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(statx),
        SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(access), SCMP_SYS(faccessat),
        SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents64),
        SCMP_SYS(getcwd), SCMP_SYS(fadvise64),
        // Memory.
        SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
        SCMP_SYS(madvise),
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

    // Limits of its own: read any; set the processor time and address space (the renderer
    // gives each drawing its own), never above the hard limits, which it cannot raise.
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
    return true;
}

}  // namespace orvane::preview_image
