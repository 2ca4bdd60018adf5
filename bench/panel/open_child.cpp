// The fresh process of the panel bench's first opens (linked as bench/CMakeLists.txt says,
// orvane_bench_fresh_process):
//   bench_panel_open --open DIR   one open of DIR to sorted rows, then exit
//   bench_panel_open --peak DIR   the same, then prints "peak K held K": its peak resident
//                                 size and its resident size while it holds the panel, in KiB
//   bench_panel_open --how        prints how it was linked and what it maps
// As in the bench's rows in its own process, where the panel is dropped unmeasured, the open
// is what counts: the process ends at once, without dropping the panel or running the static
// destructors.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../support/compare.hpp"
#include "../support/fresh_process.hpp"
#include "orvane/core/panel/panel_state.hpp"
#include "orvane/vfs/local_fs.hpp"

using namespace orvane;

int main(int argc, char** argv) {
    if (bench::answered_how_linked(argc, argv)) return 0;
    if (argc != 3) return 2;
    const bool peak = std::strcmp(argv[1], "--peak") == 0;
    if (!peak && std::strcmp(argv[1], "--open") != 0) return 2;
    const core::panel::PanelState p = core::panel::PanelState::open(
        *vfs::mount_local_file("file-0"), *vfs::VPath::from_host_path(argv[2]), {}, 0);
    if (peak) {
        std::printf("peak %ld held %ld\n", bench::peak_rss_kib(), bench::rss_kib());
        std::fflush(stdout);
    }
    std::_Exit(p.entries.empty() ? 1 : 0);
}
