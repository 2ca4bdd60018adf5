// One file of 256 MiB read whole through a plug-in mount (the memfs test guest, connected
// through the mount registry, so every byte crosses its read stream and the host's pump)
// beside the same bytes read from a local file through the local mount. Both sides read
// with Mount::open_read into the same 1 MiB buffer; the local file sits in the page cache.
// The sides take turns; the report gives each side's median wall and processor time and
// throughput, and the medians of the rounds' ratios (plug-in over local) with the lowest
// and highest, against the target of 2x in wall time, with the load before and after.
//   memfs_read_bench [--rounds N] [DIR]   (DIR: the local file's folder, default /tmp)
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/local_fs.hpp"
#include "orvane/vfs/registry.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

constexpr std::size_t kSize = std::size_t{256} << 20;
constexpr std::size_t kBuffer = std::size_t{1} << 20;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "memfs_read_bench: {}\n", what);
    std::exit(1);
}

// The bytes at [at, at + out.size()) of the file both sides hold.
void fill(std::vector<uint8_t>& out, std::size_t at) {
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t((at + i) * 2654435761u >> 24);
}

// Reads the file whole; its bytes are summed, so that nothing is left unread.
uint64_t read_whole(const vfs::Mount& mount, const vfs::VPath& path, std::vector<uint8_t>& buf) {
    auto reader = mount.open_read(path);
    if (!reader) die("open " + path.str() + ": " + reader.error().to_string());
    uint64_t sum = 0, total = 0;
    for (;;) {
        auto got = reader->read(buf);
        if (!got) die("read " + path.str() + ": " + got.error().to_string());
        if (*got == 0) break;
        for (std::size_t i = 0; i < *got; i += 4096)
            sum += buf[i];
        total += *got;
    }
    if (total != kSize) die(fmt::format("{}: read {} bytes", path.str(), total));
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    fs::path dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            dir = a;
    }

    auto host = plugin_host::PluginHost::make();
    if (!host) die(host.error().message());
    auto bundle = plugin_host::read_manifest_bundle_from_wasm_path(ORVANE_MEMFS_WASM);
    if (!bundle) die(bundle.error().chain());
    auto factory = plugin_host::vfs::WasmPluginFactory::make(
        plugin_host::RegisteredPlugin::make(std::move(bundle->manifest), ORVANE_MEMFS_WASM,
                                            bundle->manifest_json, *host),
        plugin_host::MountSessionRegistry::make());
    if (!factory) die(factory.error().to_string());
    auto registry = vfs::MountRegistry::make();
    if (!registry) die(registry.error().to_string());
    registry->register_factory(*factory);
    auto memfs = registry->connect("memfs://bench");
    if (!memfs) die("connect: " + memfs.error().to_string());
    auto disk = vfs::mount_local_file("file-0");
    if (!disk) die(disk.error().to_string());

    // The same bytes into the plug-in's file and into a local one.
    const vfs::VPath in_memfs = *vfs::VPath::make("/bench.bin");
    const fs::path local_file = dir / fmt::format("orvane-memfs-read-{}.bin", ::getpid());
    const vfs::VPath on_disk = *vfs::VPath::from_host_path(local_file);
    std::vector<uint8_t> buf(kBuffer);
    const double write_ms = orvane::bench::time_ms([&] {
        auto writer = (*memfs)->open_write(in_memfs, {});
        if (!writer) die("open_write: " + writer.error().to_string());
        std::ofstream out(local_file, std::ios::binary);
        for (std::size_t at = 0; at < kSize; at += kBuffer) {
            fill(buf, at);
            if (!writer->write(buf) || !writer->flush()) die("write to memfs");
            out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
        }
        if (!writer->finish()) die("finish the memfs write");
        if (!out) die("write " + local_file.string());
    });
    if (read_whole(**memfs, in_memfs, buf) != read_whole(**disk, on_disk, buf))
        die("the two files differ");

    orvane::bench::print_load("before");
    const auto c = orvane::bench::compare(
        rounds, [&] { read_whole(**memfs, in_memfs, buf); },
        [&] { read_whole(**disk, on_disk, buf); });
    std::error_code ec;
    fs::remove(local_file, ec);

    const double mib = double(kSize >> 20);
    fmt::print("set-up: 256 MiB written to both files in {:.0f} ms; {} rounds\n", write_ms, rounds);
    fmt::print("throughput: memfs mount {:.0f} MiB/s, local mount {:.0f} MiB/s\n",
               mib / c.ours_ms * 1e3, mib / c.reference_ms * 1e3);
    orvane::bench::report("read 256 MiB, memfs mount", "local mount", c, 2.0);
    orvane::bench::print_load("after");
    return 0;
}
