// 64 MiB of a file read through `read-via-stream` into a guest's memory, beside a plain
// read(2) loop of the same file into a buffer of the same size, for a few read sizes. The
// sides take turns (read loop, guest, read loop, guest, ...) over 7 rounds; prints each
// side's median wall and processor time, the medians of the pairwise ratios with their
// spread (bench/support/compare.hpp), and the load before and after; no target is set.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "orvane/plugin_host/plugin.hpp"
#include "support/compare.hpp"

using namespace orvane::plugin_host;
using component::Val;

namespace {

constexpr size_t kFileBytes = size_t(64) << 20;
constexpr int kRounds = 7;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "wasi_bench: {}\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/orvane-wasi-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::filesystem::path file = dir / "data";
    {
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 131) & 0xff);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < kFileBytes; done += chunk.size()) {
            if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) die("write");
        }
        ::close(fd);
    }

    auto host = PluginHost::make();
    if (!host) die(host.error().message());
    auto compiled = host->compile(ORVANE_WASI_IO_WASM);
    if (!compiled) die(compiled.error().chain());
    auto plugin = new_plugin_instance(*host, *compiled, {{dir.string(), "/", true}});
    if (!plugin) die(plugin.error().chain());
    component::Instance& guest = (*plugin)->instance();
    const auto drain = *guest.func("test:wasi-io/driver", "drain");

    std::printf("64 MiB file, medians of %d pairs\n", kRounds);
    orvane::bench::print_load("before");
    for (uint32_t room : {64u << 10, 1u << 20}) {
        std::vector<char> buffer(room);
        const auto c = orvane::bench::compare(
            kRounds,
            [&] {
                auto got = guest.call(
                    drain, std::vector<Val>{Val::u32(0), Val::string("data"), Val::u32(room)});
                if (!got || (*got)->as_signed() != int64_t(kFileBytes))
                    die(got ? fmt::format("drain gave {}", (*got)->as_signed())
                            : got.error().chain());
            },
            [&] {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                size_t total = 0;
                for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
                    total += size_t(n);
                ::close(fd);
                if (total != kFileBytes) die("short read");
            });
        const std::string what = fmt::format("read-via-stream, {} KiB reads", room >> 10);
        std::printf("%-34s %9.2f ms  %-26s %9.2f ms  wall %.2fx (%.2f..%.2f) no target\n",
                    what.c_str(), c.ours_ms, "a plain read loop", c.reference_ms, c.ratio,
                    c.ratio_low, c.ratio_high);
        std::printf("%-34s %9.2f ms  %-26s %9.2f ms  cpu  %.2fx (%.2f..%.2f) no target\n", "",
                    c.ours_cpu_ms, "", c.reference_cpu_ms, c.cpu_ratio, c.cpu_low, c.cpu_high);
    }
    orvane::bench::print_load("after");
    std::filesystem::remove_all(dir);
    return 0;
}
