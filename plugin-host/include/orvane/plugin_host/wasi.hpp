#pragma once

// The WASI 0.3.0 context of one plug-in instance: its preopened directories, held as
// O_PATH descriptors, through which every guest path resolves beneath its directory.
//
// Threads: a context belongs to one instance and is used on the thread running its loop.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wit/common.hpp"

namespace orvane::plugin_host {

struct PreopenEntry {
    std::string host_path;
    std::string guest_path;
    bool read_only = false;
};

class WasiContext {
  public:
    ~WasiContext();
    WasiContext(const WasiContext&) = delete;
    WasiContext& operator=(const WasiContext&) = delete;

    // Opens the entries in list order; the first that cannot be opened fails the whole
    // context with "wasi preopen <host path>: <why>", and none stays open.
    static std::expected<std::unique_ptr<WasiContext>, Error> make(
        const std::vector<PreopenEntry>& preopens);

    struct Preopen {
        int fd = -1;  // O_PATH directory
        std::string guest_path;
        bool read_only = false;
    };
    const std::vector<Preopen>& preopens() const { return preopens_; }

    // wasi:random/insecure: a generator of this context, seeded from the kernel.
    uint64_t next_insecure();
    // wasi:random/insecure-seed: drawn once per context.
    std::pair<uint64_t, uint64_t> insecure_seed() const { return seed_; }

  private:
    WasiContext();
    std::vector<Preopen> preopens_;
    uint64_t insecure_state_ = 0;
    std::pair<uint64_t, uint64_t> seed_;
};

// The one errno to wasi:filesystem error-code table.
wit::ErrorCode wasi_error_from_errno(int err);

// Defines the functions of wasi:filesystem/types and wasi:filesystem/preopens; their
// calls find the context in the store data, a HostState.
std::expected<void, Error> link_wasi_filesystem(component::Linker& linker);
// wasi:clocks (monotonic waits are the instance loop's timers) and wasi:random.
std::expected<void, Error> link_wasi_clocks_random(component::Linker& linker);
// wasi:cli without a terminal: no environment, arguments or working directory; exit ends
// the running call. wasi:sockets: the host grants no network, so creating a socket and
// looking a name up answer access-denied.
std::expected<void, Error> link_wasi_cli_sockets(component::Linker& linker);

// Bytes from getrandom(2).
void wasi_random_fill(void* data, size_t size);

}  // namespace orvane::plugin_host
