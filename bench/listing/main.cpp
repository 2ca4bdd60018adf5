// A 100,000-entry local folder read through the local mount, each figure against the bare
// system calls in this same process, run in turns (see bench/support/compare.hpp):
//   - read_dir_listing_at against a getdents64 loop that keeps every name and its kind in
//     one buffer, as any listing must (target: 1.3x);
//   - the listing and its stat pass (visit_stats for the fields the panel's columns show)
//     against a C loop of readdir and fstatat(dirfd, name) (target: 1.1x); find's
//     `-printf '%s %T@\n'`, which formats text besides, for context;
//   - the peak resident size of a process that lists the folder and holds the listing,
//     against one that runs the getdents64 loop and holds its names (target: 1.3x).
// Without an argument a folder is generated under the temporary folder and removed
// afterwards. Nothing here tunes the allocator: the app does not either.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// The fields the panel's stat pass asks for.
constexpr vfs_types::StatMask kPanelFields =
    vfs_types::stat_mask::size | vfs_types::stat_mask::times | vfs_types::stat_mask::mode |
    vfs_types::stat_mask::mime | vfs_types::stat_mask::symlink_target;

// The child of the memory figure: lists dir one way, holds the result and prints its
// peak resident size in KiB.
int peak_child(const std::string& mode, const std::string& dir) {
    std::size_t n = 0;
    if (mode == "getdents") {
        const bench::NameBuffer names = bench::getdents_names(dir);
        n = names.ends.size();
        std::printf("%zu entries, peak KiB %ld\n", n, bench::peak_rss_kib());
        return 0;
    }
    auto mount = *vfs::mount_local_file("file-0");
    if (mode == "listing") {
        auto listing = mount->read_dir_listing_at(*vfs::VPath::from_host_path(dir));
        if (!listing) return 1;
        n = listing->entries.size();
    }
    std::printf("%zu entries, peak KiB %ld\n", n, bench::peak_rss_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return peak_child(argv[2], argv[3]);
    fs::path dir;
    bool generated = false;
    if (argc > 1) {
        dir = argv[1];
    } else {
        dir = fs::temp_directory_path() / ("orvane-bench-listing-" + std::to_string(getpid()));
        std::printf("generating %d entries in %s\n", kEntries, dir.c_str());
        bench::generate_folder(dir, kEntries);
        generated = true;
    }
    const std::string host = fs::canonical(dir).native();
    auto mount = *vfs::mount_local_file("file-0");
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
        (void)l->result->visit_stats(kPanelFields,
                                     [&](std::string_view, bool, const vfs_types::DescriptorStat* st) {
                                         statted += st != nullptr;
                                         return true;
                                     });
    };
    const auto names = [&] { listed = bench::getdents_names(host).ends.size(); };
    const auto c_loop = [&] { (void)bench::readdir_fstatat(host); };
    const auto find = [&] {
        bench::run_command({"find", host, "-maxdepth", "1", "-printf", "%s %T@\n"});
    };

    std::printf("%d entries, medians of %d rounds run in turns with the reference\n", kEntries,
                kRounds);
    bool ok = true;
    ok &= bench::report("read_dir_listing_at", "getdents64 loop",
                        bench::compare(kRounds, listing, names), 1.3);
    ok &= bench::report("listing + stat pass", "readdir + fstatat loop",
                        bench::compare(kRounds, listing_and_stats, c_loop), 1.1, 1.1);
    const bench::Comparison vs_find = bench::compare(kRounds, listing_and_stats, find);
    std::printf("  for context, find -printf '%%s %%T@': %.2f ms (ours %.2fx of it)\n",
                vs_find.reference_ms, vs_find.ratio);

    std::vector<double> ours_peak, ref_peak, ratio;
    double base_mb = 0;
    for (int i = 0; i < 3; ++i) {
        ref_peak.push_back(bench::run_self_for_number({"--peak", "getdents", host}) / 1024.0);
        ours_peak.push_back(bench::run_self_for_number({"--peak", "listing", host}) / 1024.0);
        ratio.push_back(ours_peak.back() / ref_peak.back());
        base_mb = bench::run_self_for_number({"--peak", "none", host}) / 1024.0;
    }
    const double peak_ratio = bench::median(ratio);
    const bool peak_met = peak_ratio <= 1.3;
    ok &= peak_met;
    std::printf(
        "%-34s %9.2f MB  %-26s %9.2f MB  ratio %.2fx  target <= 1.30x  %s\n"
        "  (a process that lists nothing peaks at %.2f MB)\n",
        "peak of a process holding it", bench::median(ours_peak), "getdents64 loop's",
        bench::median(ref_peak), peak_ratio, peak_met ? "MET" : "MISSED", base_mb);
    std::printf("entries listed: %zu, statted: %zu\n", listed, statted);
    std::printf("%s\n", ok ? "all targets MET" : "some target MISSED");
    if (generated) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return ok ? 0 : 2;
}
