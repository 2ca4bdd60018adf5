#include "gio_entries.hpp"
#include "orvane/platform/run_time_module.hpp"

namespace orvane::platform::gio {

Module open_module(const char* file_name, const char* build_path) {
    return open_entries_module<Entries>(file_name, build_path, kEntriesSymbol);
}

const Module& module() {
    static const Module opened =
        open_module(ORVANE_DESKTOP_GIO_MODULE_NAME, ORVANE_DESKTOP_GIO_MODULE_PATH);
    return opened;
}

}  // namespace orvane::platform::gio
