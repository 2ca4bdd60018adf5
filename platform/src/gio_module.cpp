#include <dlfcn.h>

#include "gio_entries.hpp"
#include "orvane/platform/run_time_module.hpp"

namespace orvane::platform::gio {

Module open_module(const char* file_name, const char* build_path) {
    Module m;
    void* handle = open_run_time_module(file_name, build_path, m.failure);
    if (!handle) return m;
    using Get = const Entries* (*)();
    const auto get = reinterpret_cast<Get>(dlsym(handle, kEntriesSymbol));
    if (get) m.entries = get();
    if (!m.entries) m.failure = std::string("no entries in ") + file_name;
    return m;
}

const Module& module() {
    static const Module opened =
        open_module(ORVANE_DESKTOP_GIO_MODULE_NAME, ORVANE_DESKTOP_GIO_MODULE_PATH);
    return opened;
}

}  // namespace orvane::platform::gio
