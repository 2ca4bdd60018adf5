#pragma once

// The program's run-time modules (the plug-in engine, the SVG and EXR decoders, GIO, ICU) and
// helper programs (the SVG renderer). They lie in one folder, found from the folder of the
// program's own binary through the install layout the build was configured with
// (run_time_dir_from_binary: "../lib/x86_64-linux-gnu/orvane" for prefix /usr on Debian). The
// build tree keeps the same layout beside its own program. The build's other programs (tests,
// benches, tools), which are never installed, also look in the build tree's folder: only they
// carry its name. An installed program looks nowhere else, so no folder of the build is ever
// trusted by it.
//
// A module once opened stays open for the process's life: handles, files and threads it makes
// may outlive any one user.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

// ---- The layout

// The module folder relative to the folder of the program's binary.
const char* run_time_dir_from_binary();
// The program's read-only data folder (bundled plug-ins) relative to the same folder
// ("../share/orvane").
const char* data_dir_from_binary();

// The folders looked in, in order: the one beside this process's binary, then the build
// tree's for a program of the build that is not installed. Empty when /proc/self/exe cannot
// be read and the program is an installed one.
std::vector<std::filesystem::path> run_time_dirs();

// ---- Opening

// The module's handle, or null with the reason in failure ("no liborvane_x.so" when no folder
// holds it, else the loader's message).
void* open_run_time_module(const char* file_name, std::string& failure);

// The path of the helper program, or empty with the reason in failure.
std::string find_run_time_program(const char* file_name, std::string& failure);

// The address of the module's symbol, or null.
void* run_time_module_symbol(void* handle, const char* symbol);

// A module whose one exported function gives a table of C entries.
template <class Entries>
struct EntriesModule {
    const Entries* entries = nullptr;  // null when the module could not be opened
    std::string failure;               // why not
};

// Opens the module file_name from the run-time folders and takes the entries its function
// `symbol` gives.
template <class Entries>
EntriesModule<Entries> open_entries_module(const char* file_name, const char* symbol) {
    EntriesModule<Entries> m;
    void* handle = open_run_time_module(file_name, m.failure);
    if (!handle) return m;
    using Get = const Entries* (*)();
    const auto get = reinterpret_cast<Get>(run_time_module_symbol(handle, symbol));
    if (get) m.entries = get();
    if (!m.entries) m.failure = std::string("no entries in ") + file_name;
    return m;
}

}  // namespace orvane::platform
