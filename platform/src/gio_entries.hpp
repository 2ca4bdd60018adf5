#pragma once

// The C entries of the GLib/GIO module (module/desktop_gio.cpp), which the platform code
// opens at the first call that needs GIO: mapping and relocating GIO and the ten libraries
// under it (GObject, libmount, libselinux, libblkid, ...) and running their initialisers
// takes about 2 ms of every start, and a start that trashes, launches and parses nothing
// never pays it.
//
// Texts the module hands back are allocated with malloc; the caller frees them with free().
// Threads: each entry may be called from the threads its public function allows.

#include <cstddef>
#include <string>

#include "orvane/platform/run_time_module.hpp"

namespace orvane::platform::gio {

struct Entries {
    // g_filename_to_uri without a host; null when GLib makes no URI of the path. The
    // reference the tests hold our own conversion to.
    char* (*filename_to_uri)(const char* path);
    // g_filename_from_uri; *host is set to GLib's host (or null). Null for no path.
    char* (*filename_from_uri)(const char* uri, char** host);
    // g_utf8_make_valid of the bytes.
    char* (*utf8_make_valid)(const char* bytes, std::size_t size);
    // g_app_info_launch_default_for_uri_async; its failure is dropped.
    void (*launch_default_for_uri)(const char* uri);
    // The applications for the file's content type, in GIO's order, at most limit of them,
    // each handed to add (name, .desktop file, theme icon name or "").
    void (*applications_for_file)(const char* file, std::size_t limit,
                                  void (*add)(void* context, const char* name, const char* path,
                                              const char* icon_name),
                                  void* context);
    // Launches the .desktop file's application with the file; nothing when it is broken.
    void (*launch_app_with_file)(const char* file, const char* desktop_file);
    // g_file_trash of the path: null when done, else GIO's message.
    char* (*trash)(const char* path);
};

// The name of the module's one exported symbol, a function returning its entries.
inline constexpr const char* kEntriesSymbol = "orvane_desktop_gio_entries";

using Module = EntriesModule<Entries>;

// Opens the module file_name from the run-time folders and takes its entries.
Module open_module(const char* file_name);

// The program's module, opened at the first call and kept for the process's life.
const Module& module();

// The entries, or null when the module is missing (each caller then answers as GIO would
// on a failure).
inline const Entries* entries() {
    return module().entries;
}

}  // namespace orvane::platform::gio
