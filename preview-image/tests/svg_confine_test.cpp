// The SVG renderer's confinement: a process confined as the renderer confines itself is
// refused every call that would start a process, run a program, change a file, open a
// connection or reach another process, whoever runs it (root included), and can still do
// what drawing needs; the real renderer runs so confined and draws text and images.

#include "svg_confine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SvgConfinement : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvane-confine-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "kept") << "kept";
        fs::permissions(dir_ / "kept", fs::perms(0644));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const char* name) const { return (dir_ / name).string(); }

    // Runs each probe in one confined child; "name: outcome" a line.
    std::string confined(const std::vector<std::pair<std::string, std::function<long()>>>& probes) {
        const ChildOutcome child = run_capped(
            [&] {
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

    fs::path dir_;
};

TEST_F(SvgConfinement, WhatWouldLeaveTheDrawingFails) {
    const std::string kept = at("kept"), fresh = at("fresh"), folder = at("folder");
    const std::vector<std::pair<std::string, std::function<long()>>> probes{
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
        {"ftruncate", [&] {
             const int fd = ::open(kept.c_str(), O_RDONLY);
             return fd < 0 ? -1 : long{::ftruncate(fd, 0)};
         }},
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
    const std::string kept = at("kept");
    const std::vector<std::pair<std::string, std::function<long()>>> probes{
        {"read a file", [&] {
             const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
             char text[8] = {};
             const long n = fd < 0 ? -1 : ::read(fd, text, sizeof text);
             if (fd >= 0) ::close(fd);
             return n == 4 && std::string(text) == "kept" ? 0 : -1;
         }},
        {"list a folder", [&] {
             std::error_code error;
             return fs::directory_iterator(dir_, error) != fs::directory_iterator() ? 0L : -1L;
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
        {"lower and raise the processor limit under its hard limit", [] {
             rlimit cpu{};
             ::getrlimit(RLIMIT_CPU, &cpu);
             const rlimit lower{cpu.rlim_max - 2, cpu.rlim_max};
             const rlimit back{cpu.rlim_max - 1, cpu.rlim_max};
             return long{::setrlimit(RLIMIT_CPU, &lower) | ::setrlimit(RLIMIT_CPU, &back)};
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

// The renderer confines itself before it reads the document (its limits, its filter and
// no capabilities show in its status), writes no error output where the window would see
// it, and still draws text, an embedded picture and a filter.
TEST_F(SvgConfinement, TheRendererDrawsConfined) {
    auto renderer = decode::SvgRenderer::start();
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    // A 2 x 1 PNG: red, then blue.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR42mP4z8AAQv8BD/kD/Zh51wAAAAAASUVORK5CYII=";
    const Bytes document = bytes_of(
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='200' height='100'><defs><filter id='f'><feGaussianBlur stdDeviation='1'/>"
        "</filter></defs><text x='10' y='40' font-size='30' filter='url(#f)'>Text</text>"
        "<image x='100' y='0' width='100' height='50' preserveAspectRatio='none' "
        "xlink:href='data:image/png;base64," + png + "'/></svg>");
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
    int inked = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            inked += (argb(x, y) >> 24) != 0;
    EXPECT_GT(inked, 200) << "the text";
}

}  // namespace
}  // namespace orvane::preview_image::testing
