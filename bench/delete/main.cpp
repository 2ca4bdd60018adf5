// The transfer engine deleting for good on the local disk (scan, plan and removal, as the
// delete dialog runs it) against `rm -rf`, on a tree of 20,000 small files in 200 folders.
// Each side removes a fresh tree every round, made and written out (sync) untimed before
// it, after one unmeasured run of each; the sides take turns, rm first in even rounds and
// the engine first in odd ones (bench/support/compare.hpp); the ratio is the median of the
// pairwise ratios, with their spread, beside each side's median and spread (targets: 0.7x
// the wall time at 1.0x the processor time). rm is started directly, without a shell. The
// trees go below argv[1] (default: the temporary folder).
//   bench_delete --engine TREE   (one engine delete of TREE, untimed, for profilers)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/compare.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/local_fs.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kFiles = 20000;
constexpr int kDirs = 200;
constexpr int kRounds = 7;

void make_tree(const fs::path& root) {
    fs::create_directories(root);
    for (int d = 0; d < kDirs; ++d)
        ::mkdir((root / ("d" + std::to_string(d))).c_str(), 0755);
    std::string data(4096, 'x');
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = root / ("d" + std::to_string(i % kDirs)) / ("f" + std::to_string(i));
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) std::exit(1);
        if (::write(fd, data.data(), static_cast<std::size_t>(100 + i % 3000)) < 0) std::exit(1);
        ::close(fd);
    }
    ::sync();
}

void engine_delete(const fs::path& tree) {
    static const auto mount = *vfs::mount_local_file("file-0");
    core::transfer::TransferRequest request;
    request.kind = core::transfer::TransferKind::Delete;
    request.sources = {vfs::VPath::from_host_path(tree).value()};
    request.source_dir = vfs::VPath::from_host_path(tree.parent_path()).value();
    request.destination = request.source_dir;
    request.src_fs = mount;
    request.delete_permanent = true;
    auto handle = core::transfer::TransferHandle::spawn_worker(request, {}, false, false).detach();
    // Waited for asleep: a loop that looks would add its own wake-ups to the engine's
    // processor time. The handle keeps the run's state after the join.
    std::move(handle).join();
    if (auto error = handle.take_error()) {
        std::fprintf(stderr, "engine delete failed: %s\n", error->c_str());
        std::exit(1);
    }
    if (fs::exists(tree)) {
        std::fprintf(stderr, "engine delete left %s\n", tree.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--engine") {
        engine_delete(fs::absolute(argv[2]));
        return 0;
    }
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string templ = (base / "orvane-delete-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return 1;
    const fs::path root = fs::canonical(templ);
    const fs::path tree = root / "tree";

    std::printf("%d files in %d folders, a fresh tree each run; medians of %d pairs\n", kFiles,
                kDirs, kRounds);
    bench::print_load("before");
    const bench::Comparison c = bench::compare(
        kRounds, [&] { engine_delete(tree); },
        [&] {
            bench::run_command({"rm", "-rf", tree.string()});
        },
        [&] { make_tree(tree); });
    bench::print_load("after");
    const bool ok = bench::report("engine delete for good", "rm -rf", c, 0.7, 1.0);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 2;
}
