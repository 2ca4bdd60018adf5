#pragma once

// The program's run-time modules (the plug-in engine, the SVG and EXR decoders) and helper
// programs (the SVG renderer): installed beside the program (lib/orvane next to bin/), else
// the build tree's copy. A module once opened stays open for the process's life: handles,
// files and threads it makes may outlive any one user.

#include <string>

namespace orvane::platform {

// The module's handle, or null with the reason in failure.
void* open_run_time_module(const char* file_name, const char* build_path, std::string& failure);

// The path of the helper program, or empty with the reason in failure.
std::string find_run_time_program(const char* file_name, const char* build_path,
                                  std::string& failure);

// The address of the module's symbol, or null.
void* run_time_module_symbol(void* handle, const char* symbol);

// A module whose one exported function gives a table of C entries.
template <class Entries>
struct EntriesModule {
    const Entries* entries = nullptr;  // null when the module could not be opened
    std::string failure;               // why not
};

// Opens the module at file_name beside the program, else at build_path, and takes the
// entries its function `symbol` gives.
template <class Entries>
EntriesModule<Entries> open_entries_module(const char* file_name, const char* build_path,
                                           const char* symbol) {
    EntriesModule<Entries> m;
    void* handle = open_run_time_module(file_name, build_path, m.failure);
    if (!handle) return m;
    using Get = const Entries* (*)();
    const auto get = reinterpret_cast<Get>(run_time_module_symbol(handle, symbol));
    if (get) m.entries = get();
    if (!m.entries) m.failure = std::string("no entries in ") + file_name;
    return m;
}

}  // namespace orvane::platform
