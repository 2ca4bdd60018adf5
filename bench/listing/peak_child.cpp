// The fresh process of the listing bench's memory figure (linked as bench/CMakeLists.txt
// says, orvane_bench_fresh_process):
//   bench_listing_peak listing DIR   lists DIR through the local mount and holds the listing
//   bench_listing_peak none DIR      lists nothing
// then prints "N entries, peak KiB K", its peak resident size;
//   bench_listing_peak --how         prints how it was linked and what it maps.

#include <cstdio>
#include <cstring>

#include "../support/compare.hpp"
#include "../support/fresh_process.hpp"
#include "orvane/vfs/local_fs.hpp"

using namespace orvane;

int main(int argc, char** argv) {
    if (bench::answered_how_linked(argc, argv)) return 0;
    if (argc != 3) return 2;
    std::size_t n = 0;
    auto mount = *vfs::mount_local_file("file-0");
    if (std::strcmp(argv[1], "listing") == 0) {
        auto listing = mount->read_dir_listing_at(*vfs::VPath::from_host_path(argv[2]));
        if (!listing) return 1;
        n = listing->entries.size();
    }
    std::printf("%zu entries, peak KiB %ld\n", n, bench::peak_rss_kib());
    return 0;
}
