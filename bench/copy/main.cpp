// The transfer engine copying on the local disk (local to local, every attribute kept)
// against cp, side by side, wall and processor time:
//   - one file of 1 GiB of random bytes, against `cp` (targets: at most 1.0x the wall and
//     the processor time),
//   - 20,000 small files in 200 folders, against `cp -a` (targets: at most 0.8x the wall
//     time at 1.0x the processor time), as a later copy of this process and as the first
//     copy of a fresh one (a child that makes one copy, against cp, which always is one);
// and the same two sources copied to another file system, where the kernel copies no range
// (targets: at most 0.9x the wall time at 1.0x the processor time):
//   - to a tmpfs: one this process mounts in a mount namespace of its own when it runs as
//     root, else /dev/shm where that is a tmpfs of its own;
//   - to another disk's file system: the first one mounted from another device that is
//     writable and has room, or the folder --other-disk names; the rows say when there is
//     none.
// Each row names the file systems it copies from and to.
// The two sides take turns, each into a fresh target, so that both meet the same machine; a
// round is one run of each, cp first in odd rounds and the engine first in even ones, so
// that neither always follows the other. Every run starts from the same state (see
// settle_before_run): neither side's earlier copy is left on the target's file system and
// the writeback of what the last run wrote is over. A round's ratio is the engine's time
// over cp's, and the report gives the medians of the rounds' wall and processor-time ratios
// with the lowest and highest, each side's medians with theirs and the load average before
// and after; a row is MET only when both ratios hold. One
// untimed run of each side comes first, so that no round pays for what a process does once
// (cp read from disk; the engine's mount, user-name table and random source). Before every
// timed copy the source is read into the page cache where any of it is missing and then
// checked to be wholly there, so that both sides read from memory; the report says whether
// that held for every run.
//   transfer_copy [--rounds N] [--only large|small|other] [--against-itself] [--other-disk DIR]
//                 [DIR]
//     (DIR: where the data goes, default the temporary folder; the data is removed
//     afterwards. --only other: the rows to other file systems alone. --against-itself
//     puts cp on both sides: the spread a ratio of two equal copies shows on this machine
//     now.)
//   transfer_copy --engine SOURCE TARGET_DIR   (one engine copy, untimed, for profilers)
// cp is started directly, without a shell.

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/local_fs.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr std::uint64_t kLargeSize = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 20000;
constexpr int kSmallDirs = 200;

fs::path g_root;
// The processor time of the last child run (cp, or this program copying once), user and
// system.
double g_child_cpu_s = 0;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Random bytes, fast: splitmix64 from a seed the kernel gives. A repeating pattern would
// let a disk or a host that compresses or deduplicates what it stores treat one side's copy
// differently from the other's.
class RandomBytes {
  public:
    RandomBytes() {
        if (::getrandom(&state_, sizeof state_, 0) != sizeof state_) state_ = 0x9e3779b97f4a7c15;
    }
    void fill(std::vector<char>& block) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            z ^= z >> 31;
            std::memcpy(block.data() + i, &z, 8);
        }
    }

  private:
    std::uint64_t state_ = 0;
};

void make_data(bool with_large, bool with_small) {
    fs::create_directories(g_root / "large");
    if (with_large) {
        std::ofstream out(g_root / "large" / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        RandomBytes random;
        for (std::uint64_t done = 0; done < kLargeSize; done += block.size()) {
            random.fill(block);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const fs::path small = g_root / "small" / "tree";
    if (!with_small) return;
    for (int d = 0; d < kSmallDirs; ++d)
        fs::create_directories(small / ("d" + std::to_string(d)));
    for (int i = 0; i < kSmallFiles; ++i) {
        std::ofstream(small / ("d" + std::to_string(i % kSmallDirs)) / ("f" + std::to_string(i)))
            << std::string(static_cast<std::size_t>(100 + i % 3000), 'x');
    }
}

// Every regular file below root (root itself when it is one).
std::vector<fs::path> files_below(const fs::path& root) {
    if (fs::is_regular_file(root)) return {root};
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
}

// The pages of the file that are in the page cache, and its pages in all.
std::pair<std::size_t, std::size_t> cached_pages(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st;
    if (::fstat(fd, &st) != 0) std::abort();
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return {0, 0};
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) std::abort();
    std::vector<unsigned char> resident((size + page - 1) / page);
    if (::mincore(map, size, resident.data()) != 0) std::abort();
    ::munmap(map, size);
    const auto cached = static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }));
    return {cached, resident.size()};
}

void read_through(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
    }
}

// Reads into the page cache whatever of the files is not there; true when afterwards every
// page of every file is cached.
bool warm(const std::vector<fs::path>& files) {
    bool all = true;
    for (const fs::path& f : files) {
        auto [cached, total] = cached_pages(f);
        if (cached == total) continue;
        read_through(f);
        std::tie(cached, total) = cached_pages(f);
        all = all && cached == total;
    }
    return all;
}

// Waits until what was written to the file system holding path is on its disk.
void sync_fs_of(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::syncfs(fd);
    ::close(fd);
}

// Before every timed run, whichever side it is: both sides' earlier copies go, and the
// writeback of what was written and freed is waited for on the target's file system and on
// the data's (syncfs), so that no run pays for the writeback, the block discards or the
// page reclaim of an earlier one. A copy of 1 GiB leaves that much to write back: a run
// that met it, or met the other side's copy still taking a gigabyte of memory, drew the
// slow rounds of a bimodal row, and the median then told which side drew more of them.
// Dropping the page cache would need root and would also throw out the source, which both
// sides are to read from memory.
void settle_before_run(const fs::path& targets, const fs::path& target) {
    for (const char* side : {"out-cp", "out-engine"})
        fs::remove_all(targets / side);
    fs::create_directories(target);
    sync_fs_of(targets);
    sync_fs_of(g_root);
}

// Runs a program (by name, or this one as /proc/self/exe) and waits for it; its processor
// time goes to g_child_cpu_s.
void run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    g_child_cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_engine(const fs::path& source, const fs::path& destination) {
    static const auto mount = *vfs::mount_local_file("file-0");
    core::transfer::TransferRequest request;
    request.kind = core::transfer::TransferKind::Copy;
    request.sources = {vfs::VPath::from_host_path(source).value()};
    request.destination = vfs::VPath::from_host_path(destination).value();
    request.src_fs = mount;
    request.dst_fs = mount;
    auto handle = core::transfer::TransferHandle::spawn_worker(request, {}, false, false).detach();
    // Waited for asleep: a loop that looks would add its own wake-ups to the engine's
    // processor time. The handle keeps the run's state after the join.
    std::move(handle).join();
    if (auto error = handle.take_error()) {
        std::fprintf(stderr, "engine copy failed: %s\n", error->c_str());
        std::abort();
    }
}

struct Comparison {
    std::string what;
    const char* tool;
    double target;
    // The processor-time target; bench::kNoCpuTarget where the time is only printed.
    double cpu_target;
    fs::path source;
    std::function<void(const fs::path& target)> tool_copy;
    std::function<void(const fs::path& target)> engine_copy;
    // Whether engine_copy runs in this process (its processor time is this process's).
    bool engine_in_process = true;
    // Where the two sides' targets are made: the data folder unless the row copies to
    // another file system.
    fs::path targets;
};

// The mounted file system that holds p: its type and mount point, from the longest mount
// point that is a prefix of p.
struct MountedFs {
    std::string type;
    fs::path at;
    std::string device;
    bool writable = false;
};

std::vector<MountedFs> mounted() {
    std::vector<MountedFs> out;
    std::ifstream in("/proc/self/mounts");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        MountedFs m;
        std::string at, options;
        if (!(fields >> m.device >> at >> m.type >> options)) continue;
        // Mount points with blanks are written with octal escapes: not ours to use.
        if (at.find('\\') != std::string::npos) continue;
        m.at = at;
        m.writable = ("," + options + ",").find(",rw,") != std::string::npos;
        out.push_back(std::move(m));
    }
    return out;
}

MountedFs mount_of(const fs::path& p) {
    const std::string path = fs::weakly_canonical(p).string();
    MountedFs best;
    for (const MountedFs& m : mounted()) {
        const std::string at = m.at.string();
        const bool under =
            path == at || at == "/" ||
            (path.starts_with(at) && path.size() > at.size() && path[at.size()] == '/');
        if (under && at.size() >= best.at.string().size()) best = m;
    }
    return best;
}

dev_t device_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A writable folder on a disk's file system other than the data's, with room for two
// copies of the data; none when the machine mounts no such file system.
std::optional<fs::path> other_disk(const fs::path& data, std::uint64_t room) {
    static const char* const kDiskTypes[] = {"ext2", "ext3",     "ext4",   "xfs", "btrfs",
                                             "f2fs", "bcachefs", "nilfs2", "jfs", "reiserfs"};
    const dev_t data_device = device_of(data);
    for (const MountedFs& m : mounted()) {
        if (!m.writable || !m.device.starts_with("/dev/")) continue;
        if (std::find_if(std::begin(kDiskTypes), std::end(kDiskTypes),
                         [&](const char* t) { return m.type == t; }) == std::end(kDiskTypes))
            continue;
        if (device_of(m.at) == data_device || ::access(m.at.c_str(), W_OK) != 0) continue;
        struct statvfs vs {};
        if (::statvfs(m.at.c_str(), &vs) != 0 ||
            static_cast<std::uint64_t>(vs.f_bavail) * vs.f_frsize < room)
            continue;
        return m.at;
    }
    return std::nullopt;
}

// Whether the mount namespace is this process's own: then it may mount a tmpfs that
// nobody else sees and that goes with it. Called before any thread is made.
bool g_own_mounts = false;

void leave_the_shared_mounts() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    g_own_mounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A folder on a tmpfs that is not the data's file system: one mounted at dir here, or one
// made below /dev/shm; none when neither can be had.
std::optional<fs::path> tmpfs_folder(const fs::path& dir, const fs::path& data) {
    fs::create_directories(dir);
    if (g_own_mounts && ::mount("orvane-bench", dir.c_str(), "tmpfs", 0, "size=4g") == 0)
        return dir;
    struct statfs st {};
    if (::statfs("/dev/shm", &st) != 0 || static_cast<long>(st.f_type) != TMPFS_MAGIC ||
        device_of("/dev/shm") == device_of(data))
        return std::nullopt;
    std::string templ = "/dev/shm/orvane-copy-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) return std::nullopt;
    return fs::path(templ);
}

std::string described(const fs::path& p) {
    const MountedFs m = mount_of(p);
    return m.type + " (" + p.string() + ")";
}

struct Timing {
    double wall_s = 0;
    double cpu_s = 0;
    bool cached = false;
};

double own_cpu_s() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One timed copy into a fresh target: its time, its processor time (of this process, or of
// the cp it started), and whether the source was wholly in the page cache when it began.
Timing timed(const std::vector<fs::path>& source_files, const fs::path& targets,
             const fs::path& target, const std::function<void(const fs::path&)>& copy,
             bool in_process) {
    settle_before_run(targets, target);
    Timing t;
    t.cached = warm(source_files);
    const double cpu0 = own_cpu_s();
    const auto t0 = std::chrono::steady_clock::now();
    copy(target);
    t.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu_s = in_process ? own_cpu_s() - cpu0 : g_child_cpu_s;
    return t;
}

// The rounds of one comparison; true when its targets are met.
bool compare(const Comparison& c, int rounds) {
    const std::vector<fs::path> source_files = files_below(c.source);
    const fs::path targets = c.targets.empty() ? g_root : c.targets;
    std::printf("%s:\n", c.what.c_str());
    if (!c.targets.empty())
        std::printf("  from %s to %s\n", described(c.source).c_str(), described(targets).c_str());
    bench::print_load("before");
    const auto tool_run = [&] {
        return timed(source_files, targets, targets / "out-cp", c.tool_copy, false);
    };
    const auto engine_run = [&] {
        return timed(source_files, targets, targets / "out-engine", c.engine_copy,
                     c.engine_in_process);
    };
    (void)tool_run();
    (void)engine_run();
    std::vector<double> tool_ms, engine_ms, tool_cpu, engine_cpu;
    int cold_runs = 0;
    for (int round = 0; round < rounds; ++round) {
        Timing t, e;
        if (round % 2 == 0) {
            t = tool_run();
            e = engine_run();
        } else {
            e = engine_run();
            t = tool_run();
        }
        cold_runs += !t.cached + !e.cached;
        tool_ms.push_back(t.wall_s * 1000);
        engine_ms.push_back(e.wall_s * 1000);
        tool_cpu.push_back(t.cpu_s * 1000);
        engine_cpu.push_back(e.cpu_s * 1000);
        std::printf(
            "  round %d: %s %.0f ms (cpu %.0f), engine %.0f ms (cpu %.0f), ratio %.3f "
            "(cpu %.3f)\n",
            round + 1, c.tool, t.wall_s * 1000, t.cpu_s * 1000, e.wall_s * 1000, e.cpu_s * 1000,
            e.wall_s / t.wall_s, e.cpu_s / std::max(t.cpu_s, 1e-6));
    }
    fs::remove_all(targets / "out-cp");
    fs::remove_all(targets / "out-engine");
    bench::print_load("after");
    const bench::Comparison result = bench::summarize(engine_ms, tool_ms, engine_cpu, tool_cpu);
    const bool met = bench::report("engine", c.tool, result, c.target, c.cpu_target);
    if (cold_runs == 0) {
        std::printf("  page cache: warm for both sides (source wholly cached before all %d runs)\n",
                    2 * rounds);
    } else {
        std::printf("  page cache: NOT warm for %d of %d runs (part of the source not cached)\n",
                    cold_runs, 2 * rounds);
    }
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "--engine") == 0) {
        run_engine(fs::absolute(argv[2]), fs::absolute(argv[3]));
        return 0;
    }
    leave_the_shared_mounts();
    int rounds = 11;
    std::string only;
    bool against_itself = false;
    std::optional<fs::path> other_disk_dir;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--against-itself") == 0) {
            against_itself = true;
        } else if (std::strcmp(argv[i], "--other-disk") == 0 && i + 1 < argc) {
            other_disk_dir = fs::absolute(argv[++i]);
        } else {
            base = argv[i];
        }
    }
    std::string templ = (base / "orvane-copy-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    g_root = templ;
    const bool with_large = only != "small";
    const bool with_small = only != "large";
    make_data(with_large, with_small);
    const fs::path large = g_root / "large" / "big.bin";
    const fs::path small = g_root / "small" / "tree";
    const auto cp_large = [&](const fs::path& t) { run_child({"cp", large.string(), t.string()}); };
    const auto cp_small = [&](const fs::path& t) {
        run_child({"cp", "-a", small.string(), t.string()});
    };
    const auto engine_large = [&](const fs::path& t) { run_engine(large, t); };
    const auto engine_small = [&](const fs::path& t) { run_engine(small, t); };
    std::vector<Comparison> comparisons;
    if (only != "other") {
        comparisons = {
            {"one file of 1 GiB",
             "cp",
             1.0,
             1.0,
             large,
             cp_large,
             engine_large,
             true,
             {}},
            {"20,000 small files in 200 folders, a later copy of this process",
             "cp -a",
             0.8,
             1.0,
             small,
             cp_small,
             engine_small,
             true,
             {}},
            {"20,000 small files in 200 folders, the first copy of a fresh process",
             "cp -a",
             0.8,
             1.0,
             small,
             cp_small,
             [&](const fs::path& t) {
                 run_child({"/proc/self/exe", "--engine", small.string(), t.string()});
             },
             false,
             {}},
        };
    }
    // The rows to other file systems: room for the two sides' copies of the large file.
    const std::uint64_t room = 2 * kLargeSize + (std::uint64_t{512} << 20);
    std::vector<fs::path> made;
    const auto to_other = [&](const std::string& to, const fs::path& dir) {
        comparisons.push_back({"one file of 1 GiB to " + to, "cp", 0.9, 1.0, large, cp_large,
                               engine_large, true, dir});
        comparisons.push_back(
            {"20,000 small files in 200 folders to " + to + ", a later copy of this process",
             "cp -a", 0.9, 1.0, small, cp_small, engine_small, true, dir});
    };
    if (const auto dir = tmpfs_folder(g_root / "tmpfs", g_root)) {
        made.push_back(*dir);
        to_other("a tmpfs", *dir);
    } else {
        std::printf(
            "to a tmpfs: none to be had here (not root, and no /dev/shm of its own): "
            "rows not run\n");
    }
    if (!other_disk_dir) other_disk_dir = other_disk(g_root, room);
    if (other_disk_dir) {
        std::string other = (*other_disk_dir / "orvane-copy-bench-XXXXXX").string();
        if (::mkdtemp(other.data())) {
            made.push_back(other);
            to_other("another disk's file system", other);
        } else {
            std::printf("to another disk's file system: cannot make a folder in %s: rows not run\n",
                        other_disk_dir->c_str());
        }
    } else {
        std::printf(
            "to another disk's file system: %s mounts no other writable one with room "
            "(--other-disk DIR names one): rows not run\n",
            described(g_root).c_str());
    }
    if (against_itself) {
        std::printf("against itself: the engine's side is cp too\n");
        for (Comparison& c : comparisons) {
            c.engine_copy = c.tool_copy;
            c.engine_in_process = false;
        }
    }
    bool all_met = true;
    for (const Comparison& c : comparisons) {
        const bool large_one = c.source == large;
        if (!with_large && large_one) continue;
        if (!with_small && !large_one) continue;
        all_met = compare(c, rounds) && all_met;
    }
    std::printf("%s\n", all_met ? "all targets met" : "TARGET MISSED");
    for (const fs::path& dir : made) {
        if (dir == g_root / "tmpfs") {
            (void)::umount(dir.c_str());
        } else {
            fs::remove_all(dir);
        }
    }
    fs::remove_all(g_root);
    return all_met ? 0 : 1;
}
