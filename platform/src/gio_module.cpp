/*
 * Opens the GIO module once per process; concurrent first callers wait for the same static, and a
 * failed opening is kept and not retried.
 */
#include "gio_entries.hpp"
#include "orvane/platform/run_time_module.hpp"

namespace orvane::platform::gio {

Module open_module(const char* file_name) {
    return open_entries_module<Entries>(file_name, kEntriesSymbol);
}

const Module& module() {
    static const Module opened = open_module(ORVANE_DESKTOP_GIO_MODULE_NAME);
    return opened;
}

}  // namespace orvane::platform::gio
