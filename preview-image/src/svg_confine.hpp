#pragma once

// What the SVG renderer (module/svg_render.cpp) may still do once it has read nothing yet:
// it parses and draws documents from anywhere, so it gives up all it does not need before
// it reads a byte of one. The tests confine a process of their own with the same function
// and try what it forbids.
//
// Confined, a process gains no privileges (no set-user-id, no capabilities; it drops those
// it has), and the system lets it make only the calls drawing needs. Threads may be made
// (pango makes its own), other processes may not, nor may programs be run. Files are opened
// for reading only (fontconfig reads its configuration, caches and fonts): opening for
// writing, creating, appending or truncating fails with EACCES, and removing, renaming,
// truncating, linking, changing modes, owners or times fails with EPERM, as do new sockets,
// connections, signals to other processes, tracing, and any other call not on the list.
// A descriptor's flags may be read and set but O_ASYNC, and no owner, signal, lease, notice
// or lock set on it, so that no descriptor signals another process. No memory is mapped
// executable nor made executable, a file's no more than any other (nor do reads imply
// execution): the process runs the code it had loaded before, which is why the renderer
// loads what it would load on demand first. Where the kernel has Landlock, files and
// folders are read only beneath what fontconfig read when it was set up (here, once the
// filter lets it write nothing, unless the caller did it first): its configuration files,
// the fonts' folders it is configured with, wherever they are, and its caches; besides
// them Thai line breaking's dictionary, the MIME database, the locale aliases, the
// process's own /proc entry, and the files of its program and libraries alone, not their
// folders. Never the home folder nor one it lies in, whoever runs it. Without Landlock the
// filter alone confines. Every hard limit is lowered to its soft one: limits may be read
// and the processor time and address space lowered, none raised.

#include <string>

namespace orvane::preview_image {

// Confines the calling process for good, with all its threads to come; call it before any
// other thread starts. False, with the reason, when the system would not have it: the
// process must then read and draw nothing.
bool confine_svg_renderer(std::string& failure);

}  // namespace orvane::preview_image
