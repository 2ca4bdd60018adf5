// Lists a 100,000-entry local folder through the local mount and compares, in one run:
//   - read_dir_listing_at with a bare opendir/readdir loop over the same folder (target: 2x),
//   - the stat pass (read_stat_all for size and times) with
//     `find DIR -maxdepth 1 -printf '%s %T@\n'` (target: 1.5x),
//   - the memory a held listing adds (target: under 60 MB).
// Each timing is the best of several warm runs. Without an argument a folder is generated
// under the temporary folder and removed afterwards.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "orvane/vfs/local_fs.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 7;

double best_of(int rounds, const std::function<void()>& fn) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

std::size_t bare_readdir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) std::exit(1);
    std::size_t count = 0;
    while (const dirent* e = readdir(d))
        count += e->d_name[0] != 0;
    closedir(d);
    return count;
}

void run_find(const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"find", dir.c_str(), "-maxdepth", "1", "-printf", "%s %T@\n", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("find");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
}

// The cost of first touching fresh memory of this size (page faults), for context: a
// listing must write its names and entries somewhere.
double first_touch_ms(std::size_t bytes) {
    return best_of(3, [&] {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        for (std::size_t i = 0; i < bytes; i += 4096)
            static_cast<volatile char*>(p)[i] = 1;
        munmap(p, bytes);
    });
}

long rss_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void generate(const fs::path& dir) {
    fs::create_directories(dir);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        // Names of realistic length, mostly files, some folders.
        std::snprintf(name, sizeof name, "document-%06d-%s", i,
                      i % 10 == 0 ? "folder" : "notes.txt");
        const fs::path p = dir / name;
        if (i % 10 == 0) {
            mkdir(p.c_str(), 0755);
        } else {
            const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) {
                if (write(fd, name, i % 97) < 0) std::perror("write");
                close(fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    bool generated = false;
    if (argc > 1) {
        dir = argv[1];
    } else {
        dir = fs::temp_directory_path() / ("orvane-bench-listing-" + std::to_string(getpid()));
        std::printf("generating %d entries in %s\n", kEntries, dir.c_str());
        generate(dir);
        generated = true;
    }
    const std::string host = fs::canonical(dir).native();
    auto mount = *vfs::mount_local_file("file-0");
    const vfs::VPath path = *vfs::VPath::from_host_path(host);

    std::size_t listed = 0;
    const double bare = best_of(kRounds, [&] { listed = bare_readdir(host) - 2; });
    const double listing = best_of(kRounds, [&] {
        auto l = mount->read_dir_listing_at(path);
        if (!l) std::exit(1);
        listed = l->entries.entries().size();
    });

    auto held = mount->read_dir_listing_at(path);
    if (!held) return 1;
    std::size_t statted = 0;
    const auto stat_pass = [&] {
        auto pair =
            held->result->read_stat_all(vfs_types::stat_mask::size | vfs_types::stat_mask::times);
        statted = 0;
        for (;;) {
            auto p = pair.stream->poll_next(vfs_types::Waker());
            if (!p.has_item()) break;
            statted += p.item().stat != nullptr;
        }
    };
    const double stats = best_of(kRounds, stat_pass);
    const double find = best_of(kRounds, [&] { run_find(host); });
    held = std::unexpected(vfs::FsError::NotFound);

    // Memory: a listing held with its directory result, measured after a trim.
    malloc_trim(0);
    const long rss_before = rss_kib();
    const std::size_t heap_before = mallinfo2().uordblks;
    auto kept = mount->read_dir_listing_at(path);
    const std::size_t heap_after = mallinfo2().uordblks;
    const long rss_after = rss_kib();
    const double heap_mb = static_cast<double>(heap_after - heap_before) / (1024.0 * 1024.0);
    const double rss_mb = static_cast<double>(rss_after - rss_before) / 1024.0;

    // The same listing with the allocator keeping freed memory, so repeated listings reuse
    // pages instead of faulting them in again.
    kept = std::unexpected(vfs::FsError::NotFound);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const double warm = best_of(kRounds, [&] {
        auto l = mount->read_dir_listing_at(path);
        if (!l) std::exit(1);
    });
    const double touch = first_touch_ms(heap_after - heap_before);

    std::printf("entries listed: %zu, statted: %zu\n", listed, statted);
    std::printf("bare readdir loop:            %8.2f ms\n", bare);
    std::printf("read_dir_listing_at:          %8.2f ms  ratio %.2fx (target <= 2x)\n", listing,
                listing / bare);
    std::printf("  allocator keeping freed memory: %8.2f ms  ratio %.2fx\n", warm, warm / bare);
    std::printf("  first touch of %.1f MB here:    %8.2f ms\n", heap_mb, touch);
    std::printf("find -printf '%%s %%T@':        %8.2f ms\n", find);
    std::printf("stat pass (size, times):      %8.2f ms  ratio %.2fx (target <= 1.5x)\n", stats,
                stats / find);
    std::printf("listing + stat pass:          %8.2f ms  ratio %.2fx\n", listing + stats,
                (listing + stats) / find);
    std::printf("listing memory: heap %.1f MB, resident %.1f MB (target < 60 MB)\n", heap_mb,
                rss_mb);

    const bool ok =
        listing / bare <= 2.0 && stats / find <= 1.5 && std::max(heap_mb, rss_mb) < 60.0;
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    if (generated) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return ok ? 0 : 2;
}
