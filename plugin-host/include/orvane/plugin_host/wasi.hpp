#pragma once

// The WASI 0.3.0 context of one plug-in instance: its preopened directories, held as
// O_PATH descriptors, through which every guest path resolves beneath its directory.
//
// Threads: a context belongs to one instance and is used on the thread running its loop.

#include <expected>
#include <memory>
#include <string>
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

  private:
    WasiContext() = default;
    std::vector<Preopen> preopens_;
};

// The one errno to wasi:filesystem error-code table.
wit::ErrorCode wasi_error_from_errno(int err);

// Defines the functions of wasi:filesystem/types and wasi:filesystem/preopens; their
// calls find the context in the store data, a HostState.
std::expected<void, Error> link_wasi_filesystem(component::Linker& linker);

}  // namespace orvane::plugin_host
