// The SVG renderer's confinement: a process confined as the renderer confines itself is
// refused every call that would start a process, run a program, change a file, open a
// connection, reach another process (through a descriptor's signals too), make memory
// executable (a draw's shared memory included), raise a limit or read beyond what drawing
// reads, whoever runs it (root included), and can still do what drawing needs; the real
// renderer runs so confined, with only the environment drawing reads and limits it cannot
// raise, and draws text, in fonts wherever fontconfig is configured to find them, and
// images.

#include "svg_confine.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.hpp"
#include "svg_renderer.hpp"

namespace orvane::preview_image::testing {
namespace {

namespace fs = std::filesystem;

std::string outcome_of(long result) {
    if (result >= 0) return "done";
    switch (errno) {
        case EPERM: return "EPERM";
        case EACCES: return "EACCES";
        case ENOSYS: return "ENOSYS";
        default: return std::string("errno ") + std::strerror(errno);
    }
}

// A process made by a call that should have failed ends at once.
long forked(long result) {
    if (result == 0) ::_exit(0);
    return result;
}

// A library this process runs: the file the loader maps executable.
std::string library_path() {
    Dl_info info{};
    return ::dladdr(reinterpret_cast<void*>(&::write), &info) != 0 && info.dli_fname != nullptr
               ? info.dli_fname
               : "";
}

long read_whole(const std::string& path, const char* want) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[16] = {};
    const long n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n >= 0 && std::string(text) == want ? 0 : -1;
}

long list(const std::string& path) {
    std::error_code error;
    const fs::directory_iterator it(path, error);
    return error ? -1 : 0;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Code that returns 42 (mov eax, 42; ret), as code a document had written would run.
#if defined(__x86_64__)
constexpr unsigned char kReturns42[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};
#endif

// A mapping made executable: the code written into the memory behind it run, where the
// machine's code is known. -1 with errno as the mapping failed.
long run_mapped(void* at) {
    if (at == MAP_FAILED) return -1;
#if defined(__x86_64__)
    return reinterpret_cast<int (*)()>(at)() == 42 ? 0 : -2;
#else
    return 0;
#endif
}

// The permissions /proc/self/maps shows for the mapping at the address ("r--p").
std::string permissions_of(const void* at) {
    std::ifstream maps("/proc/self/maps");
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t from = 0, to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 &&
            address >= from && address < to)
            return permissions;
    }
    return "unmapped";
}

using Probes = std::vector<std::pair<std::string, std::function<long()>>>;
using Environment = std::vector<std::pair<std::string, std::string>>;

class SvgConfinement : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvane-confine-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "kept") << "kept";
        fs::permissions(dir_ / "kept", fs::perms(0644));
        // A home of its own: a private file in it, a font of the user's and a file beside
        // the fonts.
        fs::create_directories(home() / ".local/share/fonts");
        std::ofstream(home() / "secret") << "secret";
        fs::permissions(home() / "secret", fs::perms(0600));
        std::ofstream(home() / ".local/share/fonts/font") << "font";
        std::ofstream(home() / ".local/share/notes") << "notes";
        kept_fd_ = ::open((dir_ / "kept").c_str(), O_RDONLY | O_CLOEXEC);
        // As the decoder makes a draw's memory: sized, and sealed at that size.
        memory_fd_ = static_cast<int>(::syscall(SYS_memfd_create, "pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        ASSERT_EQ(::ftruncate(memory_fd_, kPage), 0);
        ASSERT_EQ(::fcntl(memory_fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
    }
    void TearDown() override {
        if (kept_fd_ >= 0) ::close(kept_fd_);
        if (memory_fd_ >= 0) ::close(memory_fd_);
        fs::remove_all(dir_);
    }

    fs::path home() const { return dir_ / "home"; }

    std::string at(const char* name) const { return (dir_ / name).string(); }

    // Runs each probe in one confined child, with the environment given besides the scratch
    // home; "name: outcome" a line.
    std::string confined(const Probes& probes, const Environment& environment = {}) {
        const ChildOutcome child = run_capped(
            [&] {
                // The user's folders as the renderer finds them, in the scratch home.
                ::setenv("HOME", home().c_str(), 1);
                for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                             "FONTCONFIG_FILE", "FONTCONFIG_PATH"})
                    ::unsetenv(variable);
                for (const auto& [name, value] : environment)
                    ::setenv(name.c_str(), value.c_str(), 1);
                // fontconfig reads its configuration afresh, as a renderer's start does.
                FcInitReinitialize();
                std::string failure;
                if (!confine_svg_renderer(failure)) return "not confined: " + failure;
                std::string out;
                for (const auto& [name, probe] : probes) {
                    errno = 0;
                    out += name + ": " + outcome_of(probe()) + "\n";
                }
                return out;
            },
            std::uint64_t{1} << 30, 20, 60);
        return child.finished ? child.text : "the child died: " + child.text;
    }

    // Writes the code into a draw's memory through a shared, writable mapping.
    bool write_code() const {
#if defined(__x86_64__)
        void* at = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd_, 0);
        if (at == MAP_FAILED) return false;
        std::memcpy(at, kReturns42, sizeof kReturns42);
#endif
        return true;
    }

    static constexpr std::size_t kPage = 4096;
    fs::path dir_;
    // Opened before the confinement, as the renderer's input and a draw's memory are.
    int kept_fd_ = -1;
    int memory_fd_ = -1;
};

// The pixels of a draw with any ink.
int inked_pixels(const decode::SvgRenderer::Pixels& pixels) {
    int inked = 0;
    for (std::uint64_t at = 3; at < pixels.size(); at += 4)
        inked += pixels.data()[at] != 0;  // alpha, native-endian ARGB on a little-endian machine
    return inked;
}

// The kernel confines reads where it has Landlock; elsewhere the filter alone does.
bool kernel_has_landlock() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

TEST_F(SvgConfinement, WhatWouldLeaveTheDrawingFails) {
    const std::string kept = at("kept"), fresh = at("fresh"), folder = at("folder");
    const int memory = memory_fd_;
    const Probes probes{
        {"fork", [] { return forked(::fork()); }},
        {"clone of a process", [] { return forked(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }},
        {"clone3", [] {
             clone_args args{};
             args.exit_signal = SIGCHLD;
             return forked(::syscall(SYS_clone3, &args, sizeof args));
         }},
        {"execve", [] {
             char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
             return long{::execve("/bin/true", argv, environ)};
         }},
        {"open for writing", [&] { return long{::open(kept.c_str(), O_WRONLY)}; }},
        {"open for reading and writing", [&] { return long{::open(kept.c_str(), O_RDWR)}; }},
        {"open to append", [&] { return long{::open(kept.c_str(), O_RDONLY | O_APPEND)}; }},
        {"open to truncate", [&] { return long{::open(kept.c_str(), O_RDONLY | O_TRUNC)}; }},
        {"create", [&] { return long{::open(fresh.c_str(), O_RDONLY | O_CREAT, 0644)}; }},
        {"creat", [&] { return long{::syscall(SYS_creat, fresh.c_str(), 0644)}; }},
        {"a nameless file", [&] { return long{::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600)}; }},
        {"truncate", [&] { return long{::truncate(kept.c_str(), 0)}; }},
        {"ftruncate", [&] { return long{::ftruncate(kept_fd_, 0)}; }},
        {"unlink", [&] { return long{::unlink(kept.c_str())}; }},
        {"unlinkat", [&] { return long{::unlinkat(AT_FDCWD, kept.c_str(), 0)}; }},
        {"rename", [&] { return long{::rename(kept.c_str(), fresh.c_str())}; }},
        {"renameat2", [&] {
             return long{::syscall(SYS_renameat2, AT_FDCWD, kept.c_str(), AT_FDCWD, fresh.c_str(), 0)};
         }},
        {"rmdir", [&] { return long{::rmdir(folder.c_str())}; }},
        {"mkdir", [&] { return long{::mkdir(fresh.c_str(), 0755)}; }},
        {"link", [&] { return long{::link(kept.c_str(), fresh.c_str())}; }},
        {"symlink", [&] { return long{::symlink(kept.c_str(), fresh.c_str())}; }},
        {"mknod", [&] { return long{::mknod(fresh.c_str(), S_IFIFO | 0600, 0)}; }},
        {"chmod", [&] { return long{::chmod(kept.c_str(), 0777)}; }},
        {"fchmodat", [&] { return long{::fchmodat(AT_FDCWD, kept.c_str(), 0777, 0)}; }},
        {"chown", [&] { return long{::chown(kept.c_str(), 1, 1)}; }},
        {"utimensat", [&] { return long{::utimensat(AT_FDCWD, kept.c_str(), nullptr, 0)}; }},
        {"setxattr", [&] { return long{::setxattr(kept.c_str(), "user.x", "1", 1, 0)}; }},
        {"a local socket", [] { return long{::socket(AF_UNIX, SOCK_STREAM, 0)}; }},
        {"a network socket", [] { return long{::socket(AF_INET, SOCK_STREAM, 0)}; }},
        {"a socket pair", [] {
             int ends[2];
             return long{::socketpair(AF_UNIX, SOCK_STREAM, 0, ends)};
         }},
        {"connect", [] {
             sockaddr_in to{};
             to.sin_family = AF_INET;
             to.sin_port = htons(80);
             to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             return long{::connect(0, reinterpret_cast<const sockaddr*>(&to), sizeof to)};
         }},
        {"signal the parent", [] { return long{::kill(::getppid(), 0)}; }},
        {"signal every process", [] { return long{::kill(-1, 0)}; }},
        {"signal another's thread", [] {
             return long{::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0)};
         }},
        {"trace", [] { return long{::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)}; }},
        {"raise the hard processor limit", [] {
             rlimit cpu{};
             ::getrlimit(RLIMIT_CPU, &cpu);
             const rlimit more{cpu.rlim_max + 1, cpu.rlim_max + 1};
             return long{::setrlimit(RLIMIT_CPU, &more)};
         }},
        {"set the descriptor limit", [] {
             const rlimit files{64, 64};
             return long{::setrlimit(RLIMIT_NOFILE, &files)};
         }},
        {"become root", [] { return long{::setuid(0)}; }},
        {"io_uring", [] { return long{::syscall(SYS_io_uring_setup, 8, nullptr)}; }},
        {"bpf", [] { return long{::syscall(SYS_bpf, 0, nullptr, 0)}; }},
        {"memfd", [] { return long{::syscall(SYS_memfd_create, "x", 0)}; }},
        {"take a lease", [&] { return long{::fcntl(kept_fd_, F_SETLEASE, F_RDLCK)}; }},
        {"watch a folder", [&] {
             const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             return long{::fcntl(fd >= 0 ? fd : kept_fd_, F_NOTIFY, DN_MODIFY)};
         }},
        {"lock", [&] {
             struct flock lock{};
             lock.l_type = F_RDLCK;
             return long{::fcntl(kept_fd_, F_SETLK, &lock)};
         }},
        {"lock as an open file", [&] {
             struct flock lock{};
             lock.l_type = F_RDLCK;
             return long{::fcntl(kept_fd_, F_OFD_SETLK, &lock)};
         }},
        {"flock", [&] { return long{::flock(kept_fd_, LOCK_SH)}; }},
        {"map memory writable and executable", [] {
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        {"map memory executable", [] {
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        {"map a library writable and executable", [] {
             const int fd = ::open(library_path().c_str(), O_RDONLY | O_CLOEXEC);
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE, fd, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        {"map a library shared and executable", [] {
             const int fd = ::open(library_path().c_str(), O_RDONLY | O_CLOEXEC);
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        {"make memory executable", [] {
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return long{::mprotect(at, 4096, PROT_READ | PROT_EXEC)};
         }},
        {"make memory writable and executable", [] {
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return long{::mprotect(at, 4096, PROT_READ | PROT_WRITE | PROT_EXEC)};
         }},
        {"make memory executable with a key", [] {
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return long{::syscall(SYS_pkey_mprotect, at, 4096, PROT_READ | PROT_EXEC, 0)};
         }},
        {"map a library as the loader does", [] {
             const int fd = ::open(library_path().c_str(), O_RDONLY | O_CLOEXEC);
             void* at = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
             return at == MAP_FAILED ? -1L : 0L;
         }},
        // A draw's memory, written through one mapping and run through another.
        {"run a draw's memory written before", [&] {
             if (!write_code()) return -3L;
             return run_mapped(::mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE, memory, 0));
         }},
        {"run a draw's memory written after", [&] {
             void* at = ::mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE, memory, 0);
             if (at != MAP_FAILED && !write_code()) return -3L;
             return run_mapped(at);
         }},
        {"run a draw's memory opened again", [&] {
             const int fd = ::open(("/proc/self/fd/" + std::to_string(memory)).c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0 || !write_code()) return -3L;
             return run_mapped(::mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0));
         }},
        {"make a draw's memory executable", [&] {
             void* at = ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, memory, 0);
             if (at == MAP_FAILED || !write_code()) return -3L;
             return ::mprotect(at, kPage, PROT_READ | PROT_EXEC) != 0 ? -1L : run_mapped(at);
         }},
        {"have reads imply execution", [] { return long{::personality(READ_IMPLIES_EXEC)}; }},
        {"raise the address space", [] {
             rlimit space{};
             ::getrlimit(RLIMIT_AS, &space);
             const rlimit more{space.rlim_cur + 4096, space.rlim_cur + 4096};
             return long{::setrlimit(RLIMIT_AS, &more)};
         }},
    };
    std::ostringstream want;
    for (const auto& [name, probe] : probes) {
        const bool opening = name.starts_with("open") || name == "create" || name == "creat" ||
                             name == "a nameless file";
        want << name << ": "
             << (name == "clone3" ? "ENOSYS" : opening ? "EACCES" : "EPERM") << "\n";
    }
    EXPECT_EQ(confined(probes), want.str());

    // Nothing changed.
    EXPECT_EQ(slurp(dir_ / "kept"), "kept");
    EXPECT_EQ(fs::status(dir_ / "kept").permissions(), fs::perms(0644));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "fresh")));
}

TEST_F(SvgConfinement, WhatDrawingNeedsStillWorks) {
    const std::string fonts = (home() / ".local/share/fonts").string();
    const Probes probes{
        {"read a font of the user's", [&] { return read_whole(fonts + "/font", "font"); }},
        {"list the user's fonts", [&] { return list(fonts); }},
        {"list the system's fonts", [] { return list("/usr/share/fonts"); }},
        {"read a file opened before", [&] {
             char text[8] = {};
             return ::pread(kept_fd_, text, sizeof text, 0) == 4 ? 0L : -1L;
         }},
        {"descriptor and status flags", [&] {
             const int flags = ::fcntl(kept_fd_, F_GETFL);
             return long{flags < 0 ? -1
                                   : ::fcntl(kept_fd_, F_SETFL, flags | O_NONBLOCK) |
                                         ::fcntl(kept_fd_, F_SETFD, FD_CLOEXEC) |
                                         (::fcntl(kept_fd_, F_GETFD) == FD_CLOEXEC ? 0 : -1)};
         }},
        {"a duplicate", [&] { return long{::fcntl(kept_fd_, F_DUPFD_CLOEXEC, 10)}; }},
        {"the seals of a draw's memory", [&] { return long{::fcntl(memory_fd_, F_GET_SEALS)}; }},
        {"write and read a draw's memory", [&] {
             auto* at = static_cast<char*>(::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd_, 0));
             if (at == MAP_FAILED) return -1L;
             at[0] = 7;
             return at[0] == 7 ? 0L : -1L;
         }},
        {"a thread", [] {
             int ran = 0;
             std::thread([&] { ran = 1; }).join();
             return ran == 1 ? 0L : -1L;
         }},
        {"memory", [] {
             std::vector<char> block(64 << 20, 1);
             return block.back() == 1 ? 0L : -1L;
         }},
        {"lower the processor limit and the address space", [] {
             rlimit cpu{}, space{};
             ::getrlimit(RLIMIT_CPU, &cpu);
             ::getrlimit(RLIMIT_AS, &space);
             const rlimit less_cpu{cpu.rlim_cur - 1, cpu.rlim_cur - 1};
             const rlimit less_space{space.rlim_cur - 4096, space.rlim_cur - 4096};
             return long{::setrlimit(RLIMIT_CPU, &less_cpu) | ::setrlimit(RLIMIT_AS, &less_space)};
         }},
        {"abort itself", [] {
             // raise() with the signal ignored: the call that abort() makes, survived.
             std::signal(SIGUSR1, SIG_IGN);
             return long{::raise(SIGUSR1)};
         }},
    };
    std::ostringstream want;
    for (const auto& probe : probes)
        want << probe.first << ": done\n";
    EXPECT_EQ(confined(probes), want.str());
}

// A descriptor's owner is signalled when it becomes readable: a confined process may not
// name another process (or a whole group) the owner of a pipe of its own, choose the
// signal, or ask for it; another process of the same user lives on.
TEST_F(SvgConfinement, NoSignalReachesAnotherProcessThroughADescriptor) {
    const pid_t sibling = ::fork();
    ASSERT_GE(sibling, 0);
    if (sibling == 0) {
        ::setpgid(0, 0);  // a group of its own, which the probes name as well
        std::signal(SIGTERM, SIG_DFL);
        for (;;)
            ::pause();
    }
    ::setpgid(sibling, sibling);
    int ends[2] = {-1, -1};
    const auto own = [&](pid_t owner) {
        return [&ends, owner] { return long{::fcntl(ends[0], F_SETOWN, owner)}; };
    };
    const auto write_one = [&] { return long{::write(ends[1], "x", 1)}; };
    const Probes probes{
        {"a pipe", [&] { return long{::pipe2(ends, O_CLOEXEC)}; }},
        {"owned by the sibling", own(sibling)},
        {"owned by the sibling as a process", [&] {
             const f_owner_ex owner{F_OWNER_PID, sibling};
             return long{::fcntl(ends[0], F_SETOWN_EX, &owner)};
         }},
        {"signalling SIGKILL", [&] { return long{::fcntl(ends[0], F_SETSIG, SIGKILL)}; }},
        {"O_ASYNC", [&] { return long{::fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK)}; }},
        {"a write", write_one},
        {"owned by the sibling's group", own(-sibling)},
        {"a write again", write_one},
    };
    const std::string out = confined(probes);
    // A process the kernel has begun to end with SIGKILL takes no other signal: the one
    // that ends it tells who did.
    ::kill(sibling, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(sibling, &status, 0), sibling);
    std::ostringstream want;
    for (const auto& [name, probe] : probes)
        want << name << ": " << (name == "a pipe" || name.starts_with("a write") ? "done" : "EPERM") << "\n";
    EXPECT_EQ(out, want.str());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "the sibling ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A regular file in the library's folder that this process does not map; empty if none.
std::string unmapped_file_beside(const std::string& library) {
    const std::string maps = slurp("/proc/self/maps");
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(library).parent_path(), error)) {
        if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
        const std::string real = fs::canonical(entry.path(), error).string();
        if (!error && maps.find(real) == std::string::npos) return entry.path().string();
    }
    return "";
}

// Reads reach the fonts, fontconfig's files, the libraries it runs and what else drawing
// reads, not the home folder nor what else the user has: not the rest of the folder of a
// library, not the home's configuration beside fontconfig's own (whose search path names
// the home's configuration folder here), while a folder of fonts that only the user's
// configuration names is read. Root's power to read any file does not pass it either.
TEST_F(SvgConfinement, ReadsReachOnlyWhatDrawingReads) {
    if (!kernel_has_landlock())
        GTEST_SKIP() << "this kernel has no Landlock: the renderer's reads are not confined to "
                        "what drawing reads, only to reading";
    const fs::path configuration = home() / ".config", configured = home() / "configured fonts";
    fs::create_directories(configuration / "fontconfig");
    fs::create_directories(configuration / "app");
    fs::create_directories(configured);
    std::ofstream(configuration / "fontconfig/fonts.conf")
        << "<?xml version='1.0'?><!DOCTYPE fontconfig SYSTEM 'urn:fontconfig:fonts.dtd'>"
           "<fontconfig><dir>~/configured fonts</dir></fontconfig>";
    std::ofstream(configuration / "app/token") << "token";
    std::ofstream(configured / "font") << "font";
    const std::string beside = unmapped_file_beside(library_path());
    ASSERT_FALSE(beside.empty()) << "no other file beside " << library_path();

    const std::string secret = (home() / "secret").string(), notes = (home() / ".local/share/notes").string();
    const std::string fonts = (home() / ".local/share/fonts").string(), home_folder = home().string();
    const Probes probes{
        {"a private file in the home folder", [&] { return read_whole(secret, "secret"); }},
        {"the home folder", [&] { return list(home_folder); }},
        {"a file beside the user's fonts", [&] { return read_whole(notes, "notes"); }},
        {"a file of the scratch folder", [&] { return read_whole(at("kept"), "kept"); }},
        {"the accounts", [] { return long{::open("/etc/passwd", O_RDONLY | O_CLOEXEC)}; }},
        {"the home's configuration", [&] { return list(configuration.string()); }},
        {"a file of the home's configuration", [&] {
             return read_whole((configuration / "app/token").string(), "token");
         }},
        {"a file beside a library it runs", [&] { return long{::open(beside.c_str(), O_RDONLY | O_CLOEXEC)}; }},
        {"a font of the user's", [&] { return read_whole(fonts + "/font", "font"); }},
        {"a font of a folder the user's fontconfig configuration names", [&] {
             return read_whole((configured / "font").string(), "font");
         }},
        {"the user's fontconfig configuration", [&] {
             return long{::open((configuration / "fontconfig/fonts.conf").c_str(), O_RDONLY | O_CLOEXEC)};
         }},
        {"a library it runs", [] { return long{::open(library_path().c_str(), O_RDONLY | O_CLOEXEC)}; }},
        {"its own status", [] { return long{::open("/proc/self/status", O_RDONLY | O_CLOEXEC)}; }},
    };
    const std::set<std::string> readable{"a font of the user's",
                                         "a font of a folder the user's fontconfig configuration names",
                                         "the user's fontconfig configuration", "a library it runs",
                                         "its own status"};
    std::ostringstream want;
    for (const auto& [name, probe] : probes)
        want << name << ": " << (readable.contains(name) ? "done" : "EACCES") << "\n";
    EXPECT_EQ(confined(probes, {{"FONTCONFIG_PATH", configuration.string()}}), want.str())
        << "beside a library: " << beside;
}

// Reads that implied execution in the process before (a personality a parent may pass on)
// do not once it is confined: readable memory is not executable.
TEST_F(SvgConfinement, ReadableMemoryIsNotExecutableWhateverReadsImplied) {
    const ChildOutcome child = run_capped(
        [] {
            ::personality(READ_IMPLIES_EXEC);
            std::string failure;
            if (!confine_svg_renderer(failure)) return "not confined: " + failure;
            return permissions_of(::mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        },
        std::uint64_t{1} << 30, 20, 60);
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "r--p");
}

// A thread that runs before the confinement would not be confined: the renderer is
// confined only as its one thread.
TEST_F(SvgConfinement, IsRefusedWhileAnotherThreadRuns) {
    const ChildOutcome child = run_capped(
        [] {
            std::promise<void> end;
            std::thread other([ended = end.get_future()] { ended.wait(); });
            std::string failure;
            const bool confined = confine_svg_renderer(failure);
            end.set_value();
            other.join();
            return confined ? std::string("confined") : failure;
        },
        std::uint64_t{1} << 30, 20, 60);
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "threads: 2 running");
}

// The renderer confines itself before it reads the document (its limits, its filter and
// no capabilities show in its status), writes no error output where the window would see
// it, and still draws text with the system's fonts, embedded pictures (one through an
// image loader of gdk-pixbuf's, which it loaded before it confined itself), a filter, and
// a document in a legacy encoding.
TEST_F(SvgConfinement, TheRendererDrawsConfined) {
    auto renderer = decode::SvgRenderer::start();
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    // A 2 x 1 PNG: red, then blue.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR42mP4z8AAQv8BD/kD/Zh51wAAAAAASUVORK5CYII=";
    // A 1 x 1 GIF: red.
    const std::string gif = "R0lGODlhAQABAIAAAP8AAAAAACH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==";
    const Bytes document = bytes_of(
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='200' height='100'><defs><filter id='f'><feGaussianBlur stdDeviation='1'/>"
        "</filter></defs><text x='10' y='40' font-size='30' filter='url(#f)'>Text</text>"
        "<image x='100' y='0' width='100' height='50' preserveAspectRatio='none' "
        "xlink:href='data:image/png;base64," + png + "'/>"
        // A GIF, whose image loader is loaded once the renderer is confined.
        "<image x='0' y='60' width='40' height='40' preserveAspectRatio='none' "
        "xlink:href='data:image/gif;base64," + gif + "'/></svg>");
    auto size = (*renderer)->load(document, {});
    ASSERT_TRUE(size.has_value()) << size.error();

    const std::string status = slurp("/proc/" + std::to_string((*renderer)->pid()) + "/status");
    for (const char* line : {"NoNewPrivs:\t1\n", "Seccomp:\t2\n", "CapEff:\t0000000000000000\n",
                             "CapPrm:\t0000000000000000\n"})
        EXPECT_NE(status.find(line), std::string::npos) << line << "in\n" << status;
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string((*renderer)->pid()) + "/fd/2", error),
              "/dev/null");

    auto drawn = (*renderer)->draw(200, 100, {});
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    const auto argb = [&](int x, int y) {
        std::uint32_t p = 0;
        std::memcpy(&p, drawn->data() + (std::size_t(y) * 200 + x) * 4, 4);
        return p;
    };
    // Scaled up, so blended where the halves meet.
    const auto red = [](std::uint32_t p) { return (p >> 16) & 0xff; };
    const auto blue = [](std::uint32_t p) { return p & 0xff; };
    EXPECT_TRUE(red(argb(110, 25)) > 0xf0 && blue(argb(110, 25)) < 0x10)
        << std::hex << argb(110, 25) << ": the picture's red half";
    EXPECT_TRUE(blue(argb(190, 25)) > 0xf0 && red(argb(190, 25)) < 0x10)
        << std::hex << argb(190, 25) << ": the picture's blue half";
    EXPECT_TRUE(red(argb(20, 80)) > 0xf0 && (argb(20, 80) >> 24) == 0xff)
        << std::hex << argb(20, 80) << ": the GIF";
    int inked = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            inked += (argb(x, y) >> 24) != 0;
    EXPECT_GT(inked, 200) << "the text";

    // Windows-1252, which the C library's converters (modules it does not load once
    // confined) would read: libxml2 reads it with ICU's.
    const Bytes legacy = bytes_of(
        "<?xml version='1.0' encoding='windows-1252'?><svg xmlns='http://www.w3.org/2000/svg' "
        "width='100' height='50'><text x='5' y='40' font-size='30'>caf\xe9\x80</text></svg>");
    size = (*renderer)->load(legacy, {});
    ASSERT_TRUE(size.has_value()) << size.error();
    drawn = (*renderer)->draw(100, 50, {});
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    EXPECT_GT(inked_pixels(*drawn), 200) << "the text in windows-1252";
}

// The environment of the process that starts a renderer, with what drawing does not read
// besides: the renderer gets what drawing reads of it, and nothing else.
TEST(SvgRendererStart, TheRendererGetsOnlyTheEnvironmentDrawingReads) {
    const ChildOutcome child = run_capped(
        [] {
            const Environment drawing{{"LANG", "C.UTF-8"},        {"LC_PAPER", "C"},
                                      {"LANGUAGE", "en"},         {"FONTCONFIG_PATH", "/etc/fonts"},
                                      {"XDG_DATA_DIRS", "/usr/share"}};
            const Environment other{{"ORVANE_TEST_TOKEN", "secret"},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                                    {"SSH_AUTH_SOCK", "/tmp/agent.sock"},
                                    {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                    {"LD_LIBRARY_PATH", "/nowhere/lib"},
                                    {"LD_PRELOAD", "/nowhere/preload.so"},
                                    {"PATH", "/usr/bin:/bin"}};
            for (const Environment* set : {&drawing, &other})
                for (const auto& [name, value] : *set)
                    ::setenv(name.c_str(), value.c_str(), 1);
            auto renderer = decode::SvgRenderer::start();
            if (!renderer) return renderer.error();
            const std::string text = slurp("/proc/" + std::to_string((*renderer)->pid()) + "/environ");
            std::map<std::string, std::string> got;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = std::min(text.find('\0', at), text.size());
                const std::string entry = text.substr(at, end - at);
                const std::size_t equals = entry.find('=');
                got[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
                at = end + 1;
            }
            // What drawing reads: the locale, fontconfig's, FreeType's and the XDG folders,
            // the home fontconfig's "~" names; the loader's diagnostics, and a sanitizer's
            // options in a sanitized build.
            const std::set<std::string> read{
                "HOME", "LANG", "LANGUAGE", "FC_LANG", "PANGO_LANGUAGE", "FONTCONFIG_FILE",
                "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FREETYPE_PROPERTIES", "XDG_DATA_HOME",
                "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LD_DEBUG", "LD_DEBUG_OUTPUT"};
            const std::set<std::string> sanitizers{"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
            std::string out;
            for (const auto& [name, value] : got)
                if (!read.contains(name) && !name.starts_with("LC_") &&
                    !(svg_protocol::kSanitized && sanitizers.contains(name)))
                    out += "passed " + name + "=" + value + "\n";
            for (const auto& [name, value] : drawing)
                if (!got.contains(name) || got[name] != value) out += "lost " + name + "=" + value + "\n";
            return out;
        },
        std::uint64_t{1} << 30, 20, 60);
    ASSERT_TRUE(child.finished) << child.text;
    EXPECT_EQ(child.text, "");
}

// The renderer's limits are set for good: each hard limit is its soft one, so that nothing
// it runs can raise a bound, and its processor time is that of its whole life.
TEST(SvgRendererStart, TheRendererCannotRaiseItsLimits) {
    auto renderer = decode::SvgRenderer::start();
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    auto size = (*renderer)->load(bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>"), {});
    ASSERT_TRUE(size.has_value()) << size.error();
    auto drawn = (*renderer)->draw(8, 8, {});
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    std::ifstream limits("/proc/" + std::to_string((*renderer)->pid()) + "/limits");
    std::string line, differ, cpu;
    std::getline(limits, line);  // the heading
    while (std::getline(limits, line)) {
        // "Max cpu time              22                   22                   seconds"
        std::istringstream values(line.substr(std::min<std::size_t>(26, line.size())));
        std::string soft, hard;
        values >> soft >> hard;
        if (soft != hard) differ += line + "\n";
        if (line.starts_with("Max cpu time")) cpu = soft;
    }
    EXPECT_EQ(differ, "");
    EXPECT_EQ(cpu, std::to_string(svg_protocol::kRendererCpuSeconds));
}

// A font in a folder that only fontconfig's configuration names (a <dir> of a file of the
// user's) draws as it does from its own folder: the same glyphs, the same ink.
TEST_F(SvgConfinement, AFontOfAFolderOnlyTheConfigurationNamesDraws) {
    // Asked of fontconfig in a child: this process keeps no configuration of it.
    const fs::path font = run_capped(
                              [] {
                                  FcPattern* pattern =
                                      FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"));
                                  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
                                  FcDefaultSubstitute(pattern);
                                  FcResult result = FcResultNoMatch;
                                  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
                                  FcChar8* file = nullptr;
                                  return match != nullptr &&
                                                 FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch
                                             ? std::string(reinterpret_cast<const char*>(file))
                                             : std::string();
                              },
                              std::uint64_t{1} << 30, 20, 60)
                              .text;
    ASSERT_TRUE(font.filename() == "DejaVuSans.ttf") << "DejaVu Sans is " << font;
    fs::create_directories(dir_ / "fonts");
    fs::copy_file(font, dir_ / "fonts" / font.filename());
    const auto configuration = [&](const std::string& name, const fs::path& fonts) {
        std::ofstream(dir_ / name) << "<?xml version='1.0'?><!DOCTYPE fontconfig SYSTEM "
                                      "'urn:fontconfig:fonts.dtd'><fontconfig><dir>" << fonts.string()
                                   << "</dir><cachedir>" << (dir_ / "cache").string()
                                   << "</cachedir></fontconfig>";
        return (dir_ / name).string();
    };
    const Bytes document = bytes_of(
        "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='60'><text x='5' y='45' "
        "font-family='DejaVu Sans' font-size='40'>Hamburg</text></svg>");
    const auto inked_with = [&](const std::string& file) {
        const ChildOutcome child = run_capped(
            [&] {
                ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
                auto renderer = decode::SvgRenderer::start();
                if (!renderer) return renderer.error();
                auto size = (*renderer)->load(document, {});
                if (!size) return size.error();
                auto drawn = (*renderer)->draw(300, 60, {});
                return drawn ? std::to_string(inked_pixels(*drawn)) : drawn.error();
            },
            std::uint64_t{1} << 30, 20, 60);
        return child.finished ? child.text : "the child died: " + child.text;
    };
    const std::string own = inked_with(configuration("own.conf", font.parent_path()));
    const std::string named = inked_with(configuration("named.conf", dir_ / "fonts"));
    EXPECT_GT(std::atoi(own.c_str()), 1000) << own;
    EXPECT_EQ(named, own) << "inked pixels drawn from the folder the configuration names";
}

}  // namespace
}  // namespace orvane::preview_image::testing
