// Local folders read through the local mount, each figure against the bare system calls in
// this same process, run in turns (see bench/support/compare.hpp), folder by folder:
//   - read_dir_listing_at against a getdents64 loop that keeps every name and its kind in
//     one buffer, as any listing must (target: 1.3x);
//   - the listing and its stat pass (visit_stats for the fields the panel's columns show)
//     against a C loop of readdir and fstatat(dirfd, name) (target: 1.1x, wall and
//     processor time); find's `-printf '%s %T@\n'`, which formats text besides, for
//     context;
//   - the peak resident size of a fresh process of ours (bench_listing_peak, linked as the
//     program ships, bench/CMakeLists.txt) that lists the folder and holds the listing,
//     against a plain C program (bench_listing_names, linked against libc alone) that runs
//     the getdents64 loop and holds the same names and kinds (target: 1.3x); for context,
//     the same child linked statically (bench_listing_peak_static), which no shipped start
//     is: the gap is what the shared runtimes and libraries keep resident.
// The folders are the arguments (say of 10,000, 100,000, 300,000 and 1,000,000 entries);
// without one, a folder of 100,000 is generated under the temporary folder and removed
// afterwards. Nothing here tunes the allocator: the app does not either.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "../support/dir_refs.hpp"
#include "orvane/vfs/local_fs.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr int kEntries = 100000;
constexpr int kRounds = 9;
// The stat rows have a tenth of room under their target and each round is system calls that
// the machine's other load slows unevenly: their medians are taken over more rounds, as the
// panel bench does for its stat pass.
constexpr int kStatRounds = 21;

// The fields the panel's stat pass asks for.
constexpr vfs_types::StatMask kPanelFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

// Every figure of one folder; true when all its targets are met.
bool measure_folder(const std::shared_ptr<const vfs::Mount>& mount, const std::string& host) {
    const vfs::VPath path = *vfs::VPath::from_host_path(host);
    std::size_t listed = 0;
    std::size_t statted = 0;
    const auto listing = [&] {
        auto l = mount->read_dir_listing_at(path);
        if (!l) std::exit(1);
        listed = l->entries.size();
    };
    const auto listing_and_stats = [&] {
        auto l = mount->read_dir_listing_at(path);
        if (!l) std::exit(1);
        statted = 0;
        (void)l->result->visit_stats(
            kPanelFields, [&](std::string_view, bool, const vfs_types::DescriptorStat* st) {
                statted += st != nullptr;
                return true;
            });
    };
    const auto names = [&] { listed = bench::getdents_names(host).ends.size(); };
    const auto c_loop = [&] { (void)bench::readdir_fstatat(host); };
    const auto find = [&] {
        bench::run_command({"find", host, "-maxdepth", "1", "-printf", "%s %T@\n"});
    };

    std::printf("%s, medians of %d rounds (the stat rows %d) run in turns with the reference\n",
                host.c_str(), kRounds, kStatRounds);
    bool ok = true;
    ok &= bench::report("read_dir_listing_at", "getdents64 loop",
                        bench::compare(kRounds, listing, names), 1.3);
    ok &= bench::report("listing + stat pass", "readdir + fstatat loop",
                        bench::compare(kStatRounds, listing_and_stats, c_loop), 1.1, 1.1);
    const bench::Comparison vs_find = bench::compare(kRounds, listing_and_stats, find);
    std::printf("  for context, find -printf '%%s %%T@': %.2f ms (ours %.2fx of it)\n",
                vs_find.reference_ms, vs_find.ratio);

    std::vector<double> ours_peak, ref_peak, ratio, static_peak, static_ratio;
    double base_mb = 0;
    for (int i = 0; i < 3; ++i) {
        const auto reference = [&] {
            ref_peak.push_back(bench::run_for_number(ORVANE_LISTING_NAMES, {host}) / 1024.0);
        };
        const auto ours = [&] {
            ours_peak.push_back(bench::run_for_number(ORVANE_LISTING_PEAK, {"listing", host}) /
                                1024.0);
        };
        if (i % 2 == 0) {
            reference();
            ours();
        } else {
            ours();
            reference();
        }
        ratio.push_back(ours_peak.back() / ref_peak.back());
        base_mb = bench::run_for_number(ORVANE_LISTING_PEAK, {"none", host}) / 1024.0;
#ifdef ORVANE_LISTING_PEAK_STATIC
        static_peak.push_back(
            bench::run_for_number(ORVANE_LISTING_PEAK_STATIC, {"listing", host}) / 1024.0);
        static_ratio.push_back(static_peak.back() / ref_peak.back());
#endif
    }
    const double peak_ratio = bench::median(ratio);
    const bool peak_met = peak_ratio <= 1.3;
    ok &= peak_met;
    std::printf(
        "%-34s %9.2f MB [%.2f..%.2f]  %-26s %9.2f MB [%.2f..%.2f]  ratio %.2fx  target <= "
        "1.30x  %s\n"
        "  (our process, listing nothing, peaks at %.2f MB)\n",
        "peak of a process holding it", bench::median(ours_peak), bench::spread_of(ours_peak).low,
        bench::spread_of(ours_peak).high, "C getdents64 program's", bench::median(ref_peak),
        bench::spread_of(ref_peak).low, bench::spread_of(ref_peak).high, peak_ratio,
        peak_met ? "MET" : "MISSED", base_mb);
    if (!static_peak.empty())
        std::printf("  for context, the same process linked statically, which no shipped start "
                    "is: %.2f MB, ratio %.2fx\n",
                    bench::median(static_peak), bench::median(static_ratio));
    std::printf("entries listed: %zu, statted: %zu\n", listed, statted);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    fs::path generated;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            folders.push_back(fs::canonical(argv[i]).native());
    } else {
        generated =
            fs::temp_directory_path() / ("orvane-bench-listing-" + std::to_string(getpid()));
        std::printf("generating %d entries in %s\n", kEntries, generated.c_str());
        bench::generate_folder(generated, kEntries);
        folders.push_back(fs::canonical(generated).native());
    }
    auto mount = *vfs::mount_local_file("file-0");
    bench::print_load("before");
    std::printf("the memory figure's process of ours is %s",
                bench::run_for_output(ORVANE_LISTING_PEAK, {"--how"}).c_str());
#ifdef ORVANE_LISTING_PEAK_STATIC
    std::printf("for context, the same child built as bench_listing_peak_static is %s",
                bench::run_for_output(ORVANE_LISTING_PEAK_STATIC, {"--how"}).c_str());
#endif
    bool ok = true;
    for (const std::string& host : folders)
        ok &= measure_folder(mount, host);
    bench::print_load("after");
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    if (!generated.empty()) {
        std::error_code ec;
        fs::remove_all(generated, ec);
    }
    return ok ? 0 : 2;
}
